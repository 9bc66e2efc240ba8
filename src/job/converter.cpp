// The conversion of one file: read, build the scene, write the X document.
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "vorrel/diagnostic.h"
#include "vorrel/files.h"
#include "vorrel/xfile.h"

namespace vorrel {

// Compares the last four characters with the two spellings of each extension, so "a.Cob" is
// refused. `objectFile` is written only when the answer is true; a refused path leaves it as it
// was.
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
    bool changed = false;
    // A failure other than a changed source ends here, since convertFile sets `changed` for that
    // case alone. Reading again would not help with the others.
    if (convertFile(file, &changed) || !changed) return failure_ == ConversionFailure::None;
    // The file changed between the read and the build's second read of a large payload:
    // what was built from it is dropped, and the file is read again, whole, as it is now.
    CaligariFile again;
    again.streamPolyhedra = false;
    if (!again.load(path)) return readFailed(again);
    return convertFile(again);
}

// There is no path to take an extension from, so the caller says whether the bytes are an object
// file or a scene.
bool XFileConverter::loadBytes(const void* data, std::size_t size, bool objectFile, int conversionMode) {
    mode = conversionMode;
    isObjectFile = objectFile;
    CaligariFile file;
    if (!file.readBytes(data, size)) return readFailed(file);
    return convertFile(file);
}

// Returns false in every case, so that a caller can return its result directly. For BadText the
// line number goes in front of the text, as in "12: bad number", and the error report builds on
// that form.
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

bool XFileConverter::convertFile(CaligariFile& file, bool* changed) {
    if (file.asciiForm() && !isObjectFile) {
        // The text form of scene chunks is not known, so the scene cannot be found.
        report_diagnostic(DiagnosticId::AsciiScene);
        failure_ = ConversionFailure::AsciiScene;
        return false;
    }
    if (progress) progress(ConversionStage::Building, 0, 0);
    // The stop request is asked for once, before the build starts; no cancel callback is handed to
    // buildScene.
    if (cancelled && cancelled()) {
        failure_ = ConversionFailure::Cancelled;
        return false;
    }
    // Used when the converter has no counters of its own to point to, so names are then numbered
    // anew in each conversion. Counters set from outside go on from where they stand.
    NamingCounters fresh;
    BuildOptions build;
    build.objectFile = isObjectFile;
    build.animation = mode == 0;
    build.exclude = exclude;
    if (progress)
        build.progress = [this](std::uint64_t done, std::uint64_t total) {
            progress(ConversionStage::Building, done, total);
        };
    const BuildResult built = buildScene(file, build, counters ? *counters : fresh, scene_);
    switch (built.failure) {
    case BuildFailure::None: return true;
    case BuildFailure::NoScene: failure_ = ConversionFailure::NoScene; break;
    // failure_ is left alone here, because load may still read the file again and succeed.
    case BuildFailure::SourceChanged:
        if (changed) *changed = true;
        return false;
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

// Either flag is enough to turn the standard separators on, so text(false) still uses them when
// the converter's own flag is set.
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
    // With progress asked for, the text goes out in blocks of about a thirty-second of the
    // document (1 MiB at most), so that the progress moves in small steps.
    const std::size_t blockSize = progress ? std::size_t(std::clamp<std::uint64_t>(expected / 32, 1 << 14, 1 << 20)) : 1 << 20;
    // How far the document is comes from its list items, whose number is known: the share of
    // them formatted is the share of the document written (the estimate serves until then).
    const std::uint64_t itemsTotal = progress ? countXItems(scene_, writeOptions()) : 0;
    // The callback needs out's item count but is made before out exists, so it goes through this
    // pointer, which must be set before writeText sends the first block.
    XOut* self = nullptr;
    XOut out([&](std::string_view block) {
        if (cancelled && cancelled()) {
            error = ECANCELED;
            return false;
        }
        if (!writeAll(fd, block)) {
            // errno is saved at once, because later calls may change it before the failure is
            // described below.
            error = errno;
            return false;
        }
        written += block.size();
        if (progress) {
            // Scales the bytes written by the share of items formatted: 100 KB after 50 of 200
            // items gives a total of 400 KB. The total is kept at or above `written`, and a zero
            // item count falls back on the estimate, which also avoids dividing by zero.
            std::uint64_t total = std::max(expected, written);
            if (itemsTotal && self->items)
                total = std::max(written, std::uint64_t(double(written) * double(itemsTotal) / double(self->items)));
            progress(ConversionStage::Writing, written, total);
        }
        return true;
    }, blockSize);
    self = &out;
    writeText(out);
    // finish can still send the last block through the callback, so `error` and `written` are
    // final only after it.
    const bool finished = out.finish();
    bytesWritten_ = written;
    if (finished) {
        // The size really written replaces the estimate, so the progress ends at exactly its
        // total.
        if (progress) progress(ConversionStage::Done, written, written);
        return true;
    }
    failure_ = error == ECANCELED ? ConversionFailure::Cancelled : ConversionFailure::CannotWrite;
    failureDetail_ = std::strerror(error);
    return false;
}

// writeTo records its own failure; the -1 merely tells writeFile that the body failed, and it then
// leaves that record as it is.
bool XFileConverter::write(const char* path) {
    return writeFile(path, [this](int fd) { return writeTo(fd) ? 0 : -1; });
}

bool XFileConverter::writeBytes(const char* path, std::string_view bytes) {
    return writeFile(path, [&](int fd) { return writeBytesTo(fd, bytes) ? 0 : -1; });
}

bool XFileConverter::writeBytesTo(int fd, std::string_view bytes) {
    if (progress) progress(ConversionStage::Writing, 0, bytes.size());
    // With progress asked for, in sixteen pieces or so, each told.
    const std::size_t piece = progress ? std::max<std::size_t>(1 << 16, bytes.size() / 16) : bytes.size();
    // Without progress the whole block is one piece. With it, 4 MiB goes out in pieces of 256 KiB,
    // and none but the last is below 64 KiB. Empty input makes the step zero without progress, but
    // the loop is then not entered.
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
        if (!writeAll(fd, bytes.substr(at, piece))) {
            failure_ = ConversionFailure::CannotWrite;
            failureDetail_ = std::strerror(errno);
            return false;
        }
        if (progress) progress(ConversionStage::Writing, std::min(bytes.size(), at + piece), bytes.size());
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
