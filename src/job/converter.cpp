// The conversion of one file: read, build the scene, write the X document.
#include <cerrno>
#include <cstring>

#include "vorrel/diagnostic.h"
#include "vorrel/files.h"
#include "vorrel/xfile.h"

namespace vorrel {

bool acceptedExtension(std::string_view path, bool* objectFile) {
    if (path.size() < 4) return false;
    std::string_view ext = path.substr(path.size() - 4);
    if (ext == ".cob" || ext == ".COB") {
        if (objectFile) *objectFile = true;
        return true;
    }
    if (ext == ".scn" || ext == ".SCN") {
        if (objectFile) *objectFile = false;
        return true;
    }
    return false;
}

bool XFileConverter::load(const char* path, int conversionMode) {
    mode = conversionMode;
    if (!path || !*path) {
        report_diagnostic(DiagnosticId::NoInput);
        failure_ = ConversionFailure::NoInput;
        return false;
    }
    if (!acceptedExtension(path, &isObjectFile)) {
        report_diagnostic(DiagnosticId::UnknownExtension);
        failure_ = ConversionFailure::UnknownExtension;
        return false;
    }
    if (progress) progress(ConversionStage::Reading, 0, 0);
    CaligariFile file;
    if (!file.load(path)) {
        if (file.error == ReadError::CannotOpen || file.error == ReadError::NotAFile)
            report_diagnostic(DiagnosticId::CannotOpen);
        return readFailed(file);
    }
    return convertFile(file);
}

bool XFileConverter::loadBytes(const void* data, std::size_t size, bool objectFile, int conversionMode) {
    mode = conversionMode;
    isObjectFile = objectFile;
    CaligariFile file;
    if (!file.readBytes(data, size)) return readFailed(file);
    return convertFile(file);
}

bool XFileConverter::readFailed(const CaligariFile& file) {
    failureDetail_ = file.errorText;
    switch (file.error) {
    case ReadError::BadText:
        failure_ = ConversionFailure::BadText;
        failureDetail_ = std::to_string(file.errorLine) + ": " + file.errorText;
        break;
    case ReadError::NotAFile: failure_ = ConversionFailure::NotAFile; break;
    case ReadError::NotTrueSpace: failure_ = ConversionFailure::NotTrueSpace; break;
    case ReadError::TooLarge: failure_ = ConversionFailure::TooLarge; break;
    default: failure_ = ConversionFailure::CannotOpen; break;
    }
    return false;
}

bool XFileConverter::convertFile(CaligariFile& file) {
    if (file.asciiForm() && !isObjectFile) {
        // The text form of scene chunks is not known, so the scene cannot be found.
        report_diagnostic(DiagnosticId::AsciiScene);
        failure_ = ConversionFailure::AsciiScene;
        return false;
    }
    if (progress) progress(ConversionStage::Building, 0, 0);
    NamingCounters fresh;
    const BuildResult built = buildScene(file, {isObjectFile, mode == 0}, counters ? *counters : fresh, scene_);
    switch (built.failure) {
    case BuildFailure::None: return true;
    case BuildFailure::NoScene: failure_ = ConversionFailure::NoScene; break;
    case BuildFailure::TooDeep: failure_ = ConversionFailure::TooDeep; break;
    case BuildFailure::TooManyFrames:
        failure_ = ConversionFailure::TooManyFrames;
        failureDetail_ = built.byteLimit ? "the hierarchy needs more than " + std::to_string(built.byteLimit) +
                                               " bytes of output: chunks share ids"
                                         : "the hierarchy expands to more than " + std::to_string(built.nodeLimit) +
                                               " frames: chunks share ids";
        break;
    }
    return false;
}

void XFileConverter::writeText(XOut& out) const {
    out.standardSeparators = out.standardSeparators || standardSeparators;
    writeX(scene_, writeOptions(), out);
}

std::string XFileConverter::text(bool separators) const {
    XOut out;
    out.standardSeparators = separators;
    writeText(out);
    return out.take();
}

std::uint64_t XFileConverter::estimatedSize() const { return estimateXSize(scene_, writeOptions()); }

bool XFileConverter::writeTo(int fd) {
    int error = 0;
    std::uint64_t written = 0;
    const std::uint64_t expected = progress ? estimatedSize() : 0;
    if (progress) progress(ConversionStage::Writing, 0, expected);
    XOut out([&](std::string_view block) {
        if (!writeAll(fd, block)) {
            error = errno;
            return false;
        }
        written += block.size();
        if (progress) progress(ConversionStage::Writing, written, std::max(expected, written));
        return true;
    });
    writeText(out);
    const bool finished = out.finish();
    bytesWritten_ = written;
    if (finished) {
        if (progress) progress(ConversionStage::Done, written, written);
        return true;
    }
    failure_ = ConversionFailure::CannotWrite;
    failureDetail_ = std::strerror(error);
    return false;
}

bool XFileConverter::write(const char* path) {
    return writeFile(path, [this](int fd) { return writeTo(fd) ? 0 : -1; });
}

bool XFileConverter::writeBytes(const char* path, std::string_view bytes) {
    return writeFile(path, [&](int fd) { return writeBytesTo(fd, bytes) ? 0 : -1; });
}

bool XFileConverter::writeBytesTo(int fd, std::string_view bytes) {
    if (progress) progress(ConversionStage::Writing, 0, bytes.size());
    if (!writeAll(fd, bytes)) {
        failure_ = ConversionFailure::CannotWrite;
        failureDetail_ = std::strerror(errno);
        return false;
    }
    bytesWritten_ = bytes.size();
    if (progress) progress(ConversionStage::Done, bytes.size(), bytes.size());
    return true;
}

bool XFileConverter::writeFile(const char* path, const std::function<int(int fd)>& body) {
    const OutputResult result = writeOutputFile(path ? path : "", body);
    switch (result.failure) {
    case OutputResult::Failure::None: return true;
    case OutputResult::Failure::BodyFailed: break;  // the body set the failure
    case OutputResult::Failure::CannotCreate:
        failure_ = ConversionFailure::CannotCreate;
        failureDetail_ = result.detail;
        break;
    case OutputResult::Failure::CannotWrite:
        failure_ = ConversionFailure::CannotWrite;
        failureDetail_ = result.detail;
        break;
    }
    return false;
}

}  // namespace vorrel
