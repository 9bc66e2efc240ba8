// Conversion driver, document writer and frame elements (module "xfile").
#include "vorrel/xfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>

#include "vorrel/diagnostic.h"
#include "vorrel/xanim.h"
#include "vorrel/xfile3.h"

namespace vorrel {

// ---- text output ------------------------------------------------------------------------

XOut& XOut::operator<<(std::int32_t value) {
    char digits[16];
    auto result = std::to_chars(digits, digits + sizeof digits, value);
    buffer_.append(digits, result.ptr);
    return *this;
}

namespace {
// Writes a float exactly as printf's "%.6f" would, using integer arithmetic on the float's
// binary value; false when the value is too large for the fast path.
bool formatFixed6(float value, std::string& out) {
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    const bool negative = (bits >> 31) != 0;
    const int biased = int((bits >> 23) & 0xFF);
    std::uint64_t mantissa = bits & 0x7FFFFF;
    int exponent;
    if (biased == 0) {
        exponent = -149;  // subnormal
    } else {
        mantissa |= 0x800000;
        exponent = biased - 150;
    }
    // value = mantissa * 2^exponent; millionths = round(value * 10^6), ties to even.
    std::uint64_t millionths;
    if (exponent >= 0) {
        if (exponent > 15) return false;  // beyond 2^39: leave it to the general path
        millionths = (mantissa << exponent) * 1000000u;
    } else {
        const std::uint64_t scaled = mantissa * 1000000u;  // below 2^44
        const int shift = -exponent;
        if (shift >= 64) {
            millionths = 0;
        } else {
            millionths = scaled >> shift;
            const std::uint64_t rest = scaled & ((std::uint64_t(1) << shift) - 1);
            const std::uint64_t half = std::uint64_t(1) << (shift - 1);
            if (rest > half || (rest == half && (millionths & 1))) ++millionths;
        }
    }
    char digits[32];
    char* end = digits + sizeof digits;
    char* p = end;
    std::uint64_t whole = millionths / 1000000u;
    std::uint32_t fraction = std::uint32_t(millionths % 1000000u);
    for (int i = 0; i < 6; ++i) {
        *--p = char('0' + fraction % 10);
        fraction /= 10;
    }
    *--p = '.';
    do {
        *--p = char('0' + whole % 10);
        whole /= 10;
    } while (whole);
    if (negative) *--p = '-';
    out.append(p, end);
    return true;
}
}  // namespace

XOut& XOut::operator<<(float value) {
    if (!std::isfinite(value)) {
        // A corrupt file can carry NaN or infinities; X text has no spelling for them.
        if (!nonFiniteReported_) {
            report_diagnostic("a value that is not a finite number was written as 0.000000\n", "xfile", 60);
            nonFiniteReported_ = true;
        }
        value = 0.0f;
    }
    if (formatFixed6(value, buffer_)) return *this;
    char digits[64];
    auto result = std::to_chars(digits, digits + sizeof digits, double(value), std::chars_format::fixed, 6);
    buffer_.append(digits, result.ptr);
    return *this;
}

void XOut::spill() {
    if (!failed_ && !sink_(buffer_)) failed_ = true;
    buffer_.clear();
}

bool XOut::finish() {
    if (sink_) spill();
    return !failed_;
}

// ---- elements ---------------------------------------------------------------------------

void XElement::setName(std::string_view text) {
    std::size_t n = text.size() < sizeof name - 1 ? text.size() : sizeof name - 1;
    std::memcpy(name, text.data(), n);
    name[n] = '\0';
}

XOut& XHeader::write(XOut& out) const {
    out << "Header{";
    out.endl();
    out << std::int32_t(major) << ";";
    out.endl();
    out << std::int32_t(minor) << ";";
    out.endl();
    out << flags << ";";
    out.endl();
    out << "}";
    out.endl();
    out.endl();
    return out;
}

XOut& XMatrix4x4::write(XOut& out) const {
    for (int k = 0; k < 16; ++k) {
        out << matrix[k] << (k < 15 ? ',' : ';');
        if (k == 3 || k == 7 || k == 11) out.endl();
    }
    return out;
}

XOut& XFrameTransformMatrix::write(XOut& out) const {
    out << "FrameTransformMatrix{";
    out.endl();
    XMatrix4x4::write(out);
    out << ";";
    out.endl();
    out << "}";
    out.endl();
    return out;
}

XFrame::~XFrame() {
    for (auto& child : children) child.reset();
    children.clear();
    transform.reset();
    mesh.reset();
}

XOut& XFrame::write(XOut& out) const {
    out << "Frame ";
    if (name[0]) out << name;
    out << "{";
    out.endl();
    if (transform) transform->write(out);
    if (mesh) mesh->write(out);
    for (const auto& child : children) child->write(out);
    out << "}";
    out.endl();
    return out;
}

// ---- driver -----------------------------------------------------------------------------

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

XFileConverter::~XFileConverter() {
    for (auto& element : elements) element.reset();
    elements.clear();
    frames.clear();
}

bool XFileConverter::load(const char* path, int conversionMode) {
    mode = conversionMode;
    if (!path || !*path) {
        report_diagnostic("入力ファイルがありません。\n", "xfile", 68);
        failure_ = ConversionFailure::NoInput;
        return false;
    }
    if (!acceptedExtension(path, &isObjectFile)) {
        report_diagnostic("未知のファイル形式。\n", "xfile", 57);
        failure_ = ConversionFailure::UnknownExtension;
        return false;
    }
    CaligariFile file;
    {
        std::ifstream in(path, std::ios::in | std::ios::binary);
        if (!in.is_open() || isDirectory(path)) {
            report_diagnostic("cannot open the input file\n", "xfile", 70);
            failure_ = ConversionFailure::CannotOpen;
            return false;
        }
        if (!file.read(in)) return readFailed(file);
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
    failure_ = ConversionFailure::BadText;
    failureDetail_ = std::to_string(file.errorLine) + ": " + file.errorText;
    return false;
}

bool XFileConverter::convertFile(CaligariFile& file) {
    if (file.asciiForm() && !isObjectFile) {
        // The text form of scene chunks is not known, so the scene cannot be found.
        report_diagnostic("the scene chunk of a scene file in ASCII form cannot be read\n", "xfile", 236);
        failure_ = ConversionFailure::AsciiScene;
        return false;
    }
    chunks = &file.chunks;
    bool ok = buildHierarchy();
    // Nothing built refers to the input from here on.
    for (XFrame* frame : frames) frame->sourceChunk = nullptr;
    children_.clear();
    materials_.clear();
    path_.clear();
    chunks = nullptr;
    return ok;
}

bool XFileConverter::buildHierarchy() {
    report_diagnostic("FRAME\n", "xfile", 102);

    std::vector<const CaligariChunk*> candidates;
    for (const auto& chunk : *chunks) {
        ChunkKind kind = chunk->kind();
        if (kind == ChunkKind::Material) materials_[chunk->parentId()].push_back(chunk.get());
        if (static_cast<int>(kind) >= static_cast<int>(ChunkKind::Other)) continue;
        candidates.push_back(chunk.get());
        if (kind == ChunkKind::Group || kind == ChunkKind::Polyhedron || kind == ChunkKind::Camera ||
            kind == ChunkKind::Light)
            children_[chunk->parentId()].push_back(chunk.get());
    }

    if (isObjectFile) {
        for (const CaligariChunk* candidate : candidates) {
            if (candidate->parentId() != 0) continue;
            TransMat identity(TransMat::Identity);
            XFrame* frame = convertNode(*candidate, nullptr, identity);
            if (frame) elements.emplace_back(frame);
            if (tooDeep_) break;
        }
    } else {
        auto root = std::make_unique<XFrame>();
        root->transform = std::make_unique<XFrameTransformMatrix>();
        for (int k = 0; k < 16; ++k) root->transform->matrix[k] = (k % 5 == 0) ? 1.0f : 0.0f;

        std::uint32_t sceneId = 0;
        for (const CaligariChunk* candidate : candidates)
            if (candidate->kind() == ChunkKind::Scene) sceneId = candidate->id();
        if (sceneId == 0) {
            report_diagnostic("シーンが見つかりません。\n", "xfile", 143);
            failure_ = ConversionFailure::NoScene;
            return false;
        }
        for (const CaligariChunk* candidate : candidates) {
            if (candidate->parentId() != sceneId) continue;
            TransMat identity(TransMat::Identity);
            convertNode(*candidate, root.get(), identity);
            break;
        }
        elements.push_back(std::move(root));
    }

    if (tooDeep_) {
        report_diagnostic("the node hierarchy is deeper than 1000 levels\n", "xfile", 110);
        failure_ = ConversionFailure::TooDeep;
        return false;
    }

    if (mode == 0) {
        std::unique_ptr<XAnimationSet> set = buildAnimationSet(*chunks);
        if (set) elements.push_back(std::move(set));
    }
    return true;
}

bool XFileConverter::writeText(XOut& out) const {
    out.standardSeparators = out.standardSeparators || standardSeparators;
    static const char* const preamble[10] = {
        "xof 0303txt 0032",
        "###############################################",
        "#",
        "#This xfile was generated by 'Vorrel'",
        "#",
        "#",
        "###############################################",
        "#",
        "",
        "",
    };
    for (const char* line : preamble) {
        out << line;
        out.endl();
    }
    XHeader header;
    header.write(out);
    for (const auto& element : elements) element->write(out);
    for (const char* line : {"#", "#end of file.", "#"}) {
        out << line;
        out.endl();
    }
    return true;
}

std::string XFileConverter::text(bool separators) const {
    XOut out;
    out.standardSeparators = separators;
    writeText(out);
    return out.take();
}

namespace {
std::string folderOf(const std::string& path) {
    std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}
}  // namespace

bool XFileConverter::write(const char* path) {
    std::string target = path ? path : "";
    // Write through a symbolic link to the file it names, so the link stays a link.
    struct stat link;
    if (!target.empty() && ::lstat(target.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
        if (char* resolved = ::realpath(target.c_str(), nullptr)) {
            target = resolved;
            std::free(resolved);
        }
    }
    std::string temp = folderOf(target) + "/.vorrel-XXXXXX";
    int fd = target.empty() ? -1 : ::mkstemp(temp.data());
    if (fd < 0) {
        std::cerr << std::endl << "file not found.";
        failure_ = ConversionFailure::CannotCreate;
        return false;
    }
    // mkstemp creates the file private to its owner; give it the mode a new file would get.
    mode_t mask = ::umask(0);
    ::umask(mask);
    struct stat existing;
    mode_t permissions = (::stat(target.c_str(), &existing) == 0 && S_ISREG(existing.st_mode))
                             ? (existing.st_mode & 07777)
                             : (0666 & ~mask);
    ::fchmod(fd, permissions);

    XOut out([fd](std::string_view block) {
        const char* p = block.data();
        std::size_t left = block.size();
        while (left > 0) {
            ssize_t n = ::write(fd, p, left);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            p += n;
            left -= std::size_t(n);
        }
        return true;
    });
    writeText(out);
    bool ok = out.finish();
    if (::close(fd) != 0) ok = false;
    if (ok && std::rename(temp.c_str(), target.c_str()) != 0) ok = false;
    if (!ok) {
        ::unlink(temp.c_str());
        failure_ = ConversionFailure::CannotWrite;
    }
    return ok;
}

}  // namespace vorrel
