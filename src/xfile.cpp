// Conversion driver, document writer and frame elements (module "xfile").
#include "vorrel/xfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <csignal>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <random>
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
    // An int32 takes at most 11 characters ("-2147483648"), so the 16 reserved always suffice and
    // the to_chars error code needs no check.
    char* at = room(16);
    used_ += std::size_t(std::to_chars(at, at + 16, value).ptr - at);
    return *this;
}

void XOut::grow(std::size_t n) {
    // Doubling keeps repeated appends cheap, used_ + n covers one request larger than the doubled
    // buffer, and 4096 gives an empty buffer its first size, where doubling zero would leave it at
    // zero.
    buffer_.resize(std::max({2 * buffer_.size(), used_ + n, std::size_t(4096)}));
}

namespace {
// Writes a float exactly as printf's "%.6f" would, using integer arithmetic on the float's
// binary value, into `out` (room for 32 characters); the length written, or 0 when the value
// is too large for the fast path.
std::size_t formatFixed6(float value, char* out) {
    // Copying the bits reads the float's representation without the undefined behaviour of a
    // pointer cast.
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    const bool negative = (bits >> 31) != 0;
    const int biased = int((bits >> 23) & 0xFF);
    std::uint64_t mantissa = bits & 0x7FFFFF;
    int exponent;
    if (biased == 0) {
        // A subnormal has no implicit leading bit and shares the exponent of the smallest normal
        // values, so its mantissa is used as stored. Zero takes this path too, and a negative zero
        // keeps its sign, as printf does.
        exponent = -149;  // subnormal
    } else {
        mantissa |= 0x800000;
        exponent = biased - 150;
    }
    // value = mantissa * 2^exponent; millionths = round(value * 10^6), ties to even.
    std::uint64_t millionths;
    if (exponent >= 0) {
        // With exponent at most 15 the shifted mantissa stays below 2^39, and times 1000000 (below
        // 2^20) it stays below 2^59, so the 64-bit product cannot overflow.
        if (exponent > 15) return 0;  // beyond 2^39: leave it to the general path
        millionths = (mantissa << exponent) * 1000000u;
    } else {
        const std::uint64_t scaled = mantissa * 1000000u;  // below 2^44
        const int shift = -exponent;
        // Shifting a 64-bit value by 64 or more is undefined, hence the separate case. The result
        // is exact: scaled is below 2^44, far less than half of 2^64, so it rounds to zero.
        if (shift >= 64) {
            millionths = 0;
        } else {
            millionths = scaled >> shift;
            const std::uint64_t rest = scaled & ((std::uint64_t(1) << shift) - 1);
            const std::uint64_t half = std::uint64_t(1) << (shift - 1);
            // Ties go to the even neighbour. 0.0078125 is 7812.5 millionths and stays at 7812,
            // giving "0.007812"; 0.0234375 is 23437.5 and goes up to 23438, giving "0.023438".
            if (rest > half || (rest == half && (millionths & 1))) ++millionths;
        }
    }
    char digits[32];
    char* end = digits + sizeof digits;
    char* p = end;
    std::uint64_t whole = millionths / 1000000u;
    std::uint32_t fraction = std::uint32_t(millionths % 1000000u);
    // The digits are produced from the right, so p moves backwards from the end of the buffer. The
    // fixed count of six keeps the leading zeros of the fraction: 7812 becomes "007812".
    for (int i = 0; i < 6; ++i) {
        *--p = char('0' + fraction % 10);
        fraction /= 10;
    }
    *--p = '.';
    // The do loop writes one digit even when the whole part is zero, so 0.5 comes out as
    // "0.500000" and not ".500000".
    do {
        *--p = char('0' + whole % 10);
        whole /= 10;
    } while (whole);
    if (negative) *--p = '-';
    const std::size_t length = std::size_t(end - p);
    std::memcpy(out, p, length);
    return length;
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
    // room() reserves space but used_ moves only on success, so when the fast path returns 0 the
    // reserved bytes are simply reused by the general path below.
    if (const std::size_t length = formatFixed6(value, room(32))) {
        used_ += length;
        return *this;
    }
    // The largest float has 39 digits before the point; with a sign, the point and six decimals
    // that is 47 characters, which fits in 64.
    char digits[64];
    auto result = std::to_chars(digits, digits + sizeof digits, double(value), std::chars_format::fixed, 6);
    return *this << std::string_view(digits, std::size_t(result.ptr - digits));
}

void XOut::spill() {
    // The failure is latched: after one refused block the sink is not called again. used_ is reset
    // either way, so text written after a failure is dropped instead of piling up in memory.
    if (!failed_ && !sink_(std::string_view(buffer_.data(), used_))) failed_ = true;
    used_ = 0;
}

bool XOut::finish() {
    // Without a sink the text stays in the buffer, where take() collects it. With one, this hands
    // over the last partial block, so a caller that skips finish() loses the end of the document
    // and misses its errors.
    if (sink_) spill();
    return !failed_;
}

// ---- elements ---------------------------------------------------------------------------

void XElement::setName(std::string_view text) {
    // Longer names are cut to leave room for the terminating zero; write() tests name[0], so an
    // empty name means an unnamed element.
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
        // Commas separate the 16 values and a semicolon ends the array. XFrameTransformMatrix adds
        // a second semicolon, which closes the matrix as a member of the enclosing template.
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
    // Resetting a child runs this destructor for its subtree, so destruction recurses as deep as
    // the tree. For converted trees the depth limit in convertNode also bounds this recursion.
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
    // The transform comes first, then the mesh, then the child frames, which recurse through the
    // same method and so nest inside this frame's braces.
    if (transform) transform->write(out);
    if (mesh) mesh->write(out);
    for (const auto& child : children) child->write(out);
    out << "}";
    out.endl();
    return out;
}

// ---- driver -----------------------------------------------------------------------------

bool acceptedExtension(std::string_view path, bool* objectFile) {
    // The match covers the last four characters in all lower or all upper case: "a.cob" and
    // "a.COB" pass, "a.Cob" does not. objectFile may be null and is left untouched when the
    // extension is refused.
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
    // elements owns the frames, while frames holds plain pointers into those trees. After this
    // loop those pointers dangle, so they may be dropped but not followed.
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
    if (progress) progress(ConversionStage::Reading, 0, 0);
    // The input lives in this local object and dies on return, which is why convertFile cuts every
    // reference to its chunks before it finishes.
    CaligariFile file;
    if (!file.load(path)) {
        if (file.error == ReadError::CannotOpen || file.error == ReadError::NotAFile)
            report_diagnostic("cannot open the input file\n", "xfile", 70);
        return readFailed(file);
    }
    return convertFile(file);
}

bool XFileConverter::loadBytes(const void* data, std::size_t size, bool objectFile, int conversionMode) {
    mode = conversionMode;
    isObjectFile = objectFile;
    CaligariFile file;
    // There is no path to judge here, so the caller states whether the bytes are an object or a
    // scene; the conversion itself is the one load() uses.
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
        report_diagnostic("the scene chunk of a scene file in ASCII form cannot be read\n", "xfile", 236);
        failure_ = ConversionFailure::AsciiScene;
        return false;
    }
    if (progress) progress(ConversionStage::Building, 0, 0);
    if (cancelled && cancelled()) {
        failure_ = ConversionFailure::Cancelled;
        return false;
    }
    // chunks, children_, materials_ and path_ serve buildHierarchy and what it calls, and are
    // valid for that time only. They point into file, so they are cleared below on success and on
    // failure alike.
    chunks = &file.chunks;
    truncation_ = file.truncation;
    // The bound on frames follows from the number of chunks, so convertNode can tell a large input
    // from a small one that expands through shared ids.
    frameLimit_ = frameLimit(file.chunks.size());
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
    std::unordered_map<std::uint32_t, int> nodeIds;
    // One pass builds the indexes before any node is converted, since a child or material may be
    // looked up by a parent id wherever it stands in the list. Release of payloads starts as
    // allowed and a single doubtful id revokes it for the whole conversion.
    releasePayloads_ = true;
    for (const auto& chunk : *chunks) {
        ChunkKind kind = chunk->kind();
        // buildMesh looks materials up by the id of their polyhedron. This comes before the kind
        // filter so that materials are indexed whether or not their kind passes it.
        if (kind == ChunkKind::Material) materials_[chunk->parentId()].push_back(chunk.get());
        // The test relies on the order of the enumerators: kinds declared at or after Other are
        // not candidates. Moving an enumerator changes which chunks are converted.
        if (static_cast<int>(kind) >= static_cast<int>(ChunkKind::Other)) continue;
        candidates.push_back(chunk.get());
        if (kind == ChunkKind::Group || kind == ChunkKind::Polyhedron || kind == ChunkKind::Camera ||
            kind == ChunkKind::Light)
            children_[chunk->parentId()].push_back(chunk.get());
        // A node id shared, or 0 (the id of top-level chunks' parent), lets a node be
        // converted more than once: then every payload stays.
        const bool node = kind == ChunkKind::Group || kind == ChunkKind::Polyhedron || kind == ChunkKind::Camera ||
                          kind == ChunkKind::Light || kind == ChunkKind::Scene;
        // The count runs over ids, not kinds: a group and a light that both carry id 7 bring it to
        // 2 and stop the release. An id of 0 is decided first and is not counted.
        if (node && (chunk->id() == 0 || ++nodeIds[chunk->id()] > 1)) releasePayloads_ = false;
    }

    if (isObjectFile) {
        for (const CaligariChunk* candidate : candidates) {
            if (candidate->parentId() != 0) continue;
            TransMat identity(TransMat::Identity);
            // With a null parent convertNode restarts the name counters, so the numbering begins
            // at zero again for each top-level object. It also gives up ownership of the frame it
            // returns, which the next line takes; null means that the chunk gave no frame.
            XFrame* frame = convertNode(*candidate, nullptr, identity);
            if (frame) elements.emplace_back(frame);
            if (tooDeep_ || tooMany_) break;
        }
    } else {
        auto root = std::make_unique<XFrame>();
        root->transform = std::make_unique<XFrameTransformMatrix>();
        // Indices 0, 5, 10 and 15 are the diagonal of a 4x4 matrix, so the root gets the identity.
        for (int k = 0; k < 16; ++k) root->transform->matrix[k] = (k % 5 == 0) ? 1.0f : 0.0f;

        std::uint32_t sceneId = 0;
        // If there are several scene chunks, the last one wins. A scene with id 0 counts as none,
        // because 0 is the parent id of top-level chunks.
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
            // The result can be ignored because convertNode attaches the new frame to root, which
            // owns it. The first candidate below the scene is the one converted, and its
            // descendants follow through the recursion.
            convertNode(*candidate, root.get(), identity);
            break;
        }
        elements.push_back(std::move(root));
    }

    if (tooDeep_ || tooMany_) {
        // Nothing of a refused hierarchy is kept.
        frames.clear();
        elements.clear();
    }
    if (tooDeep_) {
        report_diagnostic("the node hierarchy is deeper than 1000 levels\n", "xfile", 110);
        failure_ = ConversionFailure::TooDeep;
        return false;
    }
    if (tooMany_) {
        failureDetail_ = "the hierarchy expands to more than " + std::to_string(frameLimit_) +
                         " frames: chunks share ids";
        report_diagnostic(failureDetail_ + "\n", "xfile", 115);
        failure_ = ConversionFailure::TooManyFrames;
        return false;
    }

    // Animation is built in mode 0 alone, and a null set adds no element, so the document then
    // holds just the frames.
    if (mode == 0) {
        std::unique_ptr<XAnimationSet> set = buildAnimationSet(*chunks);
        if (set) elements.push_back(std::move(set));
    }
    return true;
}

bool XFileConverter::writeText(XOut& out) const {
    // The converter's setting can switch standard separators on but not off: a caller that has
    // already set the flag on out keeps it, and text(false) still yields standard separators when
    // the converter asks for them.
    out.standardSeparators = out.standardSeparators || standardSeparators;
    // The first line is the format signature that a reader of X files checks, so it has to stay at
    // the very start of the document.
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
    if (writeTemplates) writeTemplateDeclarations(out);
    for (const auto& element : elements) element->write(out);
    for (const char* line : {"#", "#end of file.", "#"}) {
        out << line;
        out.endl();
    }
    // The result says nothing about whether the bytes arrived. A refused block is remembered
    // inside out, and callers that write through a sink learn of it from finish().
    return true;
}

namespace {
// The standard X templates, each with its GUID and members, in dependency order: a template
// is declared after every template its members name.
struct TemplateDeclaration {
    const char* name;
    // The GUID is stored without angle brackets; writeTemplateDeclarations adds them.
    const char* guid;
    // An initializer_list does not own its strings. It works here because the table has static
    // storage, which keeps the backing arrays alive for the whole run.
    std::initializer_list<const char*> members;
};
// The order of the table is the order of the output, whatever order the elements use the templates
// in. The names are matched as text with those in collectTemplates, so a new entry is written only
// once a name is added there too.
const TemplateDeclaration kTemplates[] = {
    {"Header", "3D82AB43-62DA-11cf-AB39-0020AF71E433", {"WORD major;", "WORD minor;", "DWORD flags;"}},
    {"Vector", "3D82AB5E-62DA-11cf-AB39-0020AF71E433", {"FLOAT x;", "FLOAT y;", "FLOAT z;"}},
    {"Coords2d", "F6F23F44-7686-11cf-8F52-0040333594A3", {"FLOAT u;", "FLOAT v;"}},
    {"Matrix4x4", "F6F23F45-7686-11cf-8F52-0040333594A3", {"array FLOAT matrix[16];"}},
    {"ColorRGBA", "35FF44E0-6C7C-11cf-8F52-0040333594A3", {"FLOAT red;", "FLOAT green;", "FLOAT blue;", "FLOAT alpha;"}},
    {"ColorRGB", "D3E16E81-7835-11cf-8F52-0040333594A3", {"FLOAT red;", "FLOAT green;", "FLOAT blue;"}},
    {"Material", "3D82AB4D-62DA-11cf-AB39-0020AF71E433",
     {"ColorRGBA faceColor;", "FLOAT power;", "ColorRGB specularColor;", "ColorRGB emissiveColor;", "[...]"}},
    {"TextureFilename", "A42790E1-7810-11cf-8F52-0040333594A3", {"STRING filename;"}},
    {"MeshFace", "3D82AB5F-62DA-11cf-AB39-0020AF71E433",
     {"DWORD nFaceVertexIndices;", "array DWORD faceVertexIndices[nFaceVertexIndices];"}},
    {"MeshTextureCoords", "F6F23F40-7686-11cf-8F52-0040333594A3",
     {"DWORD nTextureCoords;", "array Coords2d textureCoords[nTextureCoords];"}},
    {"MeshMaterialList", "F6F23F42-7686-11cf-8F52-0040333594A3",
     {"DWORD nMaterials;", "DWORD nFaceIndexes;", "array DWORD faceIndexes[nFaceIndexes];",
      "[Material <3D82AB4D-62DA-11cf-AB39-0020AF71E433>]"}},
    {"Mesh", "3D82AB44-62DA-11cf-AB39-0020AF71E433",
     {"DWORD nVertices;", "array Vector vertices[nVertices];", "DWORD nFaces;", "array MeshFace faces[nFaces];", "[...]"}},
    {"FrameTransformMatrix", "F6F23F41-7686-11cf-8F52-0040333594A3", {"Matrix4x4 frameMatrix;"}},
    {"Frame", "3D82AB46-62DA-11cf-AB39-0020AF71E433", {"[...]"}},
    {"FloatKeys", "10DD46A9-775B-11cf-8F52-0040333594A3", {"DWORD nValues;", "array FLOAT values[nValues];"}},
    {"TimedFloatKeys", "F406B180-7B3B-11cf-8F52-0040333594A3", {"DWORD time;", "FloatKeys tfkeys;"}},
    {"AnimationKey", "10DD46A8-775B-11cf-8F52-0040333594A3",
     {"DWORD keyType;", "DWORD nKeys;", "array TimedFloatKeys keys[nKeys];"}},
    {"Animation", "3D82AB4F-62DA-11cf-AB39-0020AF71E433", {"[...]"}},
    {"AnimationSet", "3D82AB50-62DA-11cf-AB39-0020AF71E433", {"[Animation <3D82AB4F-62DA-11cf-AB39-0020AF71E433>]"}},
};

// Which templates the elements below `element` write data objects of.
void collectTemplates(const XElement& element, std::vector<std::string>& used) {
    auto use = [&used](std::initializer_list<const char*> names) {
        for (const char* n : names)
            if (std::find(used.begin(), used.end(), n) == used.end()) used.push_back(n);
    };
    if (auto frame = dynamic_cast<const XFrame*>(&element)) {
        use({"Frame"});
        // Matrix4x4 is not written as an object of its own, but the FrameTransformMatrix template
        // names it as a member type, so both have to be declared.
        if (frame->transform) use({"FrameTransformMatrix", "Matrix4x4"});
        if (frame->mesh) collectTemplates(*frame->mesh, used);
        for (const auto& child : frame->children) collectTemplates(*child, used);
    } else if (auto mesh = dynamic_cast<const XMesh*>(&element)) {
        use({"Mesh", "Vector", "MeshFace"});
        if (mesh->textureCoords) use({"MeshTextureCoords", "Coords2d"});
        if (mesh->materialList) {
            use({"MeshMaterialList"});
            for (const auto& material : mesh->materialList->materials) {
                use({"Material", "ColorRGBA", "ColorRGB"});
                if (material->texture.filename) use({"TextureFilename"});
            }
        }
    } else if (dynamic_cast<const XAnimationSet*>(&element)) {
        use({"AnimationSet", "Animation", "AnimationKey", "TimedFloatKeys", "FloatKeys"});
    }
}
}  // namespace

void XFileConverter::writeTemplateDeclarations(XOut& out) const {
    // Header is preset because writeText writes one in every document, although it is not among
    // the elements.
    std::vector<std::string> used = {"Header"};
    for (const auto& element : elements) collectTemplates(*element, used);
    for (const TemplateDeclaration& t : kTemplates) {
        if (std::find(used.begin(), used.end(), t.name) == used.end()) continue;
        out << "template " << t.name << " {";
        out.endl();
        out << " <" << t.guid << ">";
        out.endl();
        for (const char* member : t.members) {
            out << " " << member;
            out.endl();
        }
        out << "}";
        out.endl();
        out.endl();
    }
}

std::string XFileConverter::text(bool separators) const {
    // Without a sink the whole document gathers in memory, so finish() is not needed before
    // take().
    XOut out;
    out.standardSeparators = separators;
    writeText(out);
    return out.take();
}

namespace {
// Bytes a frame subtree writes, from the counts of its lists and typical line lengths.
std::uint64_t estimateElement(const XElement& element) {
    std::uint64_t bytes = 64;
    if (auto frame = dynamic_cast<const XFrame*>(&element)) {
        bytes += 200;
        if (frame->mesh) bytes += estimateElement(*frame->mesh);
        for (const auto& child : frame->children) bytes += estimateElement(*child);
    } else if (auto mesh = dynamic_cast<const XMesh*>(&element)) {
        std::uint64_t corners = 0;
        corners = mesh->faceIndices.size();
        // The casts make the products 64 bits wide. A mesh of 100 vertices and 200 triangles with
        // no empty faces gives 64 + 5300 + 600 * 7 + 1200 + 0 + 600 = 11364 bytes. The figure
        // feeds the progress total, so a rough value does no harm to the output.
        bytes += std::uint64_t(mesh->vertices.size()) * (33 + 20) + corners * 7 + std::uint64_t(mesh->faceCount()) * 6 +
                 std::uint64_t(mesh->emptyFaceTail) * 7 + std::uint64_t(mesh->nFaces) * 3;
    } else if (auto set = dynamic_cast<const XAnimationSet*>(&element)) {
        for (const auto& animation : set->animations)
            for (const XAnimationKey* key :
                 {animation->rotationKey.get(), animation->scaleKey.get(), animation->positionKey.get()})
                if (key) bytes += 40 + 45 * (std::uint64_t(key->keys.size()) + std::uint64_t(key->tailCount));
    }
    return bytes;
}

std::string folderOf(const std::string& path) {
    // "a/b.x" gives "a", "b.x" gives "." and "/b.x" gives "/", so the result can be opened as a
    // folder or have "/" and a name appended.
    std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// A named temporary file is removed when the run is interrupted while it is written; the
// handler may only use what is safe in a signal handler.
char pendingTemporary[PATH_MAX + 1];
// This type is the one the language lets a signal handler share with the code it interrupts.
volatile std::sig_atomic_t pendingSet = 0;
constexpr int kCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP};

extern "C" void removePendingTemporary(int signal) {
    // After the unlink the default action is restored and the signal raised again, so the run
    // still ends by that signal and its parent process sees the true cause.
    if (pendingSet) ::unlink(pendingTemporary);
    pendingSet = 0;
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

// Registers a named temporary for removal on SIGINT, SIGTERM and SIGHUP while it lives.
class PendingTemporary {
public:
    explicit PendingTemporary(const std::string& path) {
        // A path that does not fit is left unregistered and active_ stays false, so the destructor
        // changes nothing. At exactly PATH_MAX characters the extra byte of the buffer holds the
        // terminating zero.
        if (path.size() > PATH_MAX) return;
        std::memcpy(pendingTemporary, path.c_str(), path.size() + 1);
        // The flag goes up after the path is complete, so the handler does not act on a
        // half-copied name. Path and flag are single globals, which means that one object of this
        // class can be live at a time.
        pendingSet = 1;
        struct sigaction action {};
        action.sa_handler = removePendingTemporary;
        sigemptyset(&action.sa_mask);
        for (std::size_t i = 0; i < std::size(kCleanupSignals); ++i) {
            struct sigaction old {};
            ::sigaction(kCleanupSignals[i], nullptr, &old);
            saved_[i] = old;
            // A signal the caller ignores stays ignored.
            if (old.sa_handler != SIG_IGN) ::sigaction(kCleanupSignals[i], &action, nullptr);
        }
        active_ = true;
    }
    ~PendingTemporary() {
        if (!active_) return;
        for (std::size_t i = 0; i < std::size(kCleanupSignals); ++i) ::sigaction(kCleanupSignals[i], &saved_[i], nullptr);
        pendingSet = 0;
    }
    PendingTemporary(const PendingTemporary&) = delete;
    PendingTemporary& operator=(const PendingTemporary&) = delete;

private:
    struct sigaction saved_[std::size(kCleanupSignals)] {};
    bool active_ = false;
};

// Where a document goes: a regular file (written beside it and renamed over it when whole),
// or anything else that exists (a device, FIFO or terminal), written straight into.
struct Target {
    bool stream = false;
    std::string path;
    int error = 0;  // errno of a target that cannot be used
};

Target resolveTarget(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) {
        // Folders also end up here, since they exist and are not regular files; opening one for
        // writing then fails with EISDIR, which writeFile handles.
        if (!S_ISREG(st.st_mode)) return {true, path, 0};
        // Write through a symbolic link to the file it names, so the link stays a link.
        struct stat link;
        // stat followed the link, lstat looks at the link itself. The resolved path matters
        // because the final rename would otherwise replace the link and leave the file behind it
        // unchanged.
        if (::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
            if (char* resolved = ::realpath(path.c_str(), nullptr)) {
                std::string out = resolved;
                std::free(resolved);
                return {false, out, 0};
            }
        }
        return {false, path, 0};
    }
    if (errno == ELOOP) return {false, path, ELOOP};
    if (errno != ENOENT) return {false, path, 0};  // the creation says why
    // A dangling symbolic link: create the file it names, as a shell redirection does.
    std::string current = path;
    // A relative link counts from the folder that holds it: "out/a.x" pointing to "b.x" leads to
    // "out/b.x". The walk ends at the first name that is not a link, existing or not, and a cycle
    // runs out after 40 hops as ELOOP.
    for (int hop = 0; hop < 40; ++hop) {
        struct stat link;
        if (::lstat(current.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) return {false, current, 0};
        std::string next(PATH_MAX, '\0');
        ssize_t n = ::readlink(current.c_str(), next.data(), next.size());
        if (n < 0) return {false, current, errno};
        // readlink reports a length and adds no terminating zero, so the string is cut to that
        // length.
        next.resize(std::size_t(n));
        current = (!next.empty() && next[0] == '/') ? next : folderOf(current) + "/" + next;
    }
    return {false, path, ELOOP};
}

// Writes every byte of `block` to `fd`; false with errno set when the system refuses.
bool writeAll(int fd, std::string_view block) {
    const char* p = block.data();
    std::size_t left = block.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        // write may take just part of the block, so the loop carries on from where it stopped, and
        // a call interrupted before writing anything is repeated.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        // A result of zero sets no errno and would keep the loop turning forever, so it is turned
        // into an error of its own.
        if (n == 0) {
            errno = EIO;
            return false;
        }
        p += n;
        left -= std::size_t(n);
    }
    return true;
}

std::string uniqueName(const std::string& folder) {
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::random_device random;
    std::string name = folder + "/.vorrel-";
    // The size less one leaves out the string's terminating zero. The name is only a proposal:
    // linkat refuses one that is taken, and the caller then draws another.
    for (int i = 0; i < 6; ++i) name += letters[random() % (sizeof letters - 1)];
    return name;
}
}  // namespace

std::uint64_t XFileConverter::estimatedSize() const {
    std::uint64_t bytes = 300;
    for (const auto& element : elements) bytes += estimateElement(*element);
    return bytes;
}

bool XFileConverter::writeTo(int fd) {
    int error = 0;
    std::uint64_t written = 0;
    // The estimate walks the whole element tree, so it is made only when someone watches the
    // progress.
    const std::uint64_t expected = progress ? estimatedSize() : 0;
    if (progress) progress(ConversionStage::Writing, 0, expected);
    XOut out([&](std::string_view block) {
        if (cancelled && cancelled()) {
            error = ECANCELED;
            return false;
        }
        if (!writeAll(fd, block)) {
            // errno is copied at once, since later calls may overwrite it before the failure is
            // recorded below.
            error = errno;
            return false;
        }
        written += block.size();
        // The total is raised when the estimate proves too low: with 1000 expected and 1200
        // written it reports 1200 of 1200, so progress does not pass its total.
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
    // ECANCELED is the mark the sink leaves for a cancelled run, which keeps it apart from a
    // refused write.
    failure_ = error == ECANCELED ? ConversionFailure::Cancelled : ConversionFailure::CannotWrite;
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
    auto wrote = [&](int fd) {
        // The body returns 0 for success, a positive errno to be recorded here, or a negative
        // value when it has already set the failure itself, as writeTo and writeBytesTo do.
        const int error = body(fd);
        if (error > 0) {
            failure_ = ConversionFailure::CannotWrite;
            failureDetail_ = std::strerror(error);
        }
        return error == 0;
    };
    // A null path becomes an empty one, which resolves to an empty target and fails with ENOENT
    // just below.
    const Target target = resolveTarget(path ? path : "");
    auto cannotCreate = [&](int error) {
        std::cerr << std::endl << "file not found.";
        failure_ = ConversionFailure::CannotCreate;
        failureDetail_ = std::strerror(error);
        return false;
    };
    if (target.path.empty()) return cannotCreate(ENOENT);
    if (target.error) return cannotCreate(target.error);

    if (target.stream) {
        // A device, FIFO or terminal is written straight into: replacing it with a regular
        // file would break it (as root, /dev/null itself).
        int fd = ::open(target.path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
        if (fd < 0 && errno == EISDIR) {
            // A folder exists; it is the write, not the creation, that cannot be done.
            failure_ = ConversionFailure::CannotWrite;
            failureDetail_ = std::strerror(EISDIR);
            return false;
        }
        if (fd < 0) return cannotCreate(errno);
        bool ok = wrote(fd);
        // Some write errors surface only at close. An earlier failure takes precedence, so its
        // cause is not overwritten.
        if (::close(fd) != 0 && ok) {
            failure_ = ConversionFailure::CannotWrite;
            failureDetail_ = std::strerror(errno);
            ok = false;
        }
        return ok;
    }

    // A new file gets the mode a new file would get; a replaced one keeps its own.
    mode_t mask = ::umask(0);
    ::umask(mask);
    struct stat existing;
    // The mask is applied by hand because fchmod, which sets these permissions later, ignores it:
    // a mask of 022 gives a new file 0644. The explicit fchmod is needed since mkstemp creates its
    // file with owner access only.
    const mode_t permissions = (::stat(target.path.c_str(), &existing) == 0 && S_ISREG(existing.st_mode))
                                   ? (existing.st_mode & 07777)
                                   : (0666 & ~mask);
    // The temporary has to lie in the target's own folder, because neither linkat nor rename can
    // cross file systems.
    const std::string folder = folderOf(target.path);

    // An unnamed temporary file leaves nothing behind whatever stops the run; it gets a name
    // only when the whole document is in it. Where the file system has none, a named one is
    // removed on SIGINT, SIGTERM and SIGHUP.
    std::string temp;
    std::unique_ptr<PendingTemporary> pending;
    int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, permissions);
    const bool unnamed = fd >= 0 && useUnnamedTemporary;
    if (fd >= 0 && !unnamed) {
        ::close(fd);
        fd = -1;
    }
    if (fd < 0) {
        // These three errors mean that unnamed files are not supported here, so a named one is
        // tried. Others, such as a missing folder or denied access, would stop a named file as
        // well and are reported.
        if (useUnnamedTemporary && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
            return cannotCreate(errno);
        temp = folder + "/.vorrel-XXXXXX";
        fd = ::mkstemp(temp.data());
        if (fd < 0) return cannotCreate(errno);
        pending = std::make_unique<PendingTemporary>(temp);
    }
    ::fchmod(fd, permissions);

    bool ok = wrote(fd);
    if (ok && unnamed) {
        // Give the finished file a name beside the target, then rename it over the target.
        const std::string self = "/proc/self/fd/" + std::to_string(fd);
        for (int attempt = 0; attempt < 100; ++attempt) {
            temp = uniqueName(folder);
            // Registration comes before the link is made, so there is no moment at which the named
            // file exists without the signal cleanup knowing of it.
            pending = std::make_unique<PendingTemporary>(temp);
            if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, temp.c_str(), AT_SYMLINK_FOLLOW) == 0) break;
            const int error = errno;
            // The old registration must end before the next attempt creates another. Otherwise the
            // new object would save our own handler as the caller's, and the old one's destructor
            // would clear the flag the new one had just set.
            pending.reset();
            // An empty name tells the cleanup at the end that there is nothing to remove; a name
            // left here could belong to someone else's file. If it is still empty after the loop,
            // all 100 names were taken.
            temp.clear();
            if (error != EEXIST) {
                failure_ = ConversionFailure::CannotWrite;
                failureDetail_ = std::strerror(error);
                ok = false;
                break;
            }
        }
        if (ok && temp.empty()) {
            failure_ = ConversionFailure::CannotWrite;
            failureDetail_ = std::strerror(EEXIST);
            ok = false;
        }
    }
    // Closing comes before the rename, so that a late write error is seen while the old target is
    // still in place.
    if (::close(fd) != 0 && ok) {
        failure_ = ConversionFailure::CannotWrite;
        failureDetail_ = std::strerror(errno);
        ok = false;
    }
    // The rename swaps the files in one step: another process opening the target finds either the
    // old document or the whole new one.
    if (ok && std::rename(temp.c_str(), target.path.c_str()) != 0) {
        failure_ = ConversionFailure::CannotWrite;
        failureDetail_ = std::strerror(errno);
        ok = false;
    }
    // An unnamed file that was not linked has no name to remove and vanished when its descriptor
    // was closed.
    if (!ok && !temp.empty()) ::unlink(temp.c_str());
    return ok;
}

}  // namespace vorrel
