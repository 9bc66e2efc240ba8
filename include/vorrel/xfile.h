// The X document: its text conventions, the element base class, the frame elements and the
// conversion driver `XFileConverter`.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "vorrel/caligari.h"
#include "vorrel/transmat.h"

namespace vorrel {

// Text output of X elements. Floats are written in fixed notation with six decimals
// (std::to_chars, independent of the locale), integers in decimal, lines end with "\n".
// Text is formatted straight into a char buffer; with a sink the buffer is handed over in
// large blocks, never line by line. A sink that returns false stops the output: nothing more
// reaches it.
class XOut {
public:
    using Sink = std::function<bool(std::string_view)>;
    XOut() = default;
    // `spillSize`: the buffer is handed to the sink whenever a line end finds it this full.
    explicit XOut(Sink sink, std::size_t spillSize = kSpillSize) : sink_(std::move(sink)), spillSize_(spillSize) {}
    XOut(const XOut&) = delete;
    XOut& operator=(const XOut&) = delete;

    XOut& operator<<(std::string_view text) {
        std::memcpy(room(text.size()), text.data(), text.size());
        used_ += text.size();
        return *this;
    }
    XOut& operator<<(const char* text) { return *this << std::string_view(text); }
    XOut& operator<<(char c) {
        *room(1) = c;
        ++used_;
        return *this;
    }
    XOut& operator<<(std::int32_t value);
    XOut& operator<<(float value);
    XOut& endl() {
        *room(1) = '\n';
        ++used_;
        if (sink_ && used_ >= spillSize_) spill();
        return *this;
    }

    // Appends text that ends at a line end (a block of whole lines formatted elsewhere). A
    // block of 64 KiB or more (or the spill size) goes to the sink as it is, after the text
    // before it.
    void appendLines(std::string_view text) {
        if (sink_ && text.size() >= std::min<std::size_t>(spillSize_, 1 << 16)) {
            spill();
            if (!failed_ && !sink_(text)) failed_ = true;
            return;
        }
        *this << text;
        if (sink_ && used_ >= spillSize_) spill();
    }
    // Whether long lists (vertices, faces, texture coordinates, face materials) are formatted
    // in blocks on all cores; the bytes are the same either way (tests compare the two).
    static inline bool parallelLists = true;

    // Texture coordinates with the X grammar's separators ("u;v;," and the last "u;v;;")
    // instead of the default ";;," and ";;;", for readers such as Assimp and Irrlicht.
    bool standardSeparators = false;

    // Hands what is left to the sink; false when the sink refused any block.
    bool finish();
    bool failed() const { return failed_; }
    // The text not yet handed to a sink.
    std::string_view text() const { return {buffer_.data(), used_}; }
    std::string take() {
        buffer_.resize(used_);
        used_ = 0;
        return std::move(buffer_);
    }
    // Formats into `storage`'s memory (its content is dropped): a buffer reused from one
    // output to the next is not grown again.
    void adopt(std::string&& storage) {
        buffer_ = std::move(storage);
        buffer_.resize(buffer_.capacity());
        used_ = 0;
    }

private:
    // Room for `n` more characters at the end of the text.
    char* room(std::size_t n) {
        if (used_ + n > buffer_.size()) grow(n);
        return buffer_.data() + used_;
    }
    void grow(std::size_t n);
    void spill();

    static constexpr std::size_t kSpillSize = 1 << 20;
    std::string buffer_;  // the text is buffer_[0, used_); the rest is room
    std::size_t used_ = 0;
    Sink sink_;
    std::size_t spillSize_ = kSpillSize;
    bool failed_ = false;
    bool nonFiniteReported_ = false;
};

class XElement {
public:
    XElement() { name[0] = '\0'; }
    XElement(const XElement&) = delete;
    XElement& operator=(const XElement&) = delete;
    virtual ~XElement() = default;
    virtual XOut& write(XOut& out) const = 0;
    virtual void unused(int) {}

    // Copies at most 31 characters of `text` into the name.
    void setName(std::string_view text);

    char name[32];
};

class XHeader : public XElement {
public:
    XOut& write(XOut& out) const override;
    std::int16_t major = 1;
    std::int16_t minor = 0;
    std::int32_t flags = 1;
};

class XMatrix4x4 : public XElement {
public:
    XOut& write(XOut& out) const override;
    float matrix[16] = {};
};

class XFrameTransformMatrix : public XMatrix4x4 {
public:
    XOut& write(XOut& out) const override;
};

class XFrame : public XElement {
public:
    ~XFrame() override;
    XOut& write(XOut& out) const override;

    std::unique_ptr<XFrameTransformMatrix> transform;
    std::unique_ptr<XElement> mesh;
    const CaligariChunk* sourceChunk = nullptr;  // valid only during XFileConverter::load
    std::vector<std::unique_ptr<XElement>> children;
};

class XMesh;
class XAnimationSet;
class XAnimation;
class XAnimationKey;

// Why a conversion failed, for callers that explain it to a person.
enum class ConversionFailure {
    None,
    NoInput,           // empty path
    UnknownExtension,  // not .cob, .COB, .scn or .SCN
    CannotOpen,        // the input cannot be opened (failureDetail: the system's cause)
    NotAFile,          // the input is a device or socket, not a regular file or FIFO
    NotTrueSpace,      // the input does not begin with "Caligari "
    TooLarge,          // the input is larger than CaligariFile::kInputLimit
    BadText,           // an ASCII file whose text does not follow the format (failureDetail says where)
    AsciiScene,        // a scene file in ASCII form: its scene chunk cannot be read
    NoScene,           // a scene file without a scene chunk
    TooDeep,           // a hierarchy deeper than kMaxDepth levels
    TooManyFrames,     // chunks that share ids expand the hierarchy past the frame limit
    CannotCreate,      // the output file cannot be created (its folder is missing, say)
    CannotWrite,       // writing, closing or renaming the output failed
    Cancelled,         // the caller asked to stop (XFileConverter::cancelled); nothing was replaced
};

// The stages a conversion reports to its progress callback.
enum class ConversionStage { Reading, Building, Writing, Done };
// Called with the stage, the bytes of the document written so far and an estimate of the
// whole document's size (at least the bytes written); on the converting thread.
using ProgressCallback = std::function<void(ConversionStage, std::uint64_t written, std::uint64_t expected)>;

class XFileConverter {
public:
    static constexpr int kMaxDepth = 1000;

    XFileConverter() = default;
    XFileConverter(const XFileConverter&) = delete;
    XFileConverter& operator=(const XFileConverter&) = delete;
    ~XFileConverter();

    // Reads the trueSpace file at `path` and builds the element tree. Mode 0 builds the
    // hierarchy and the animation set, mode 1 the hierarchy only.
    bool load(const char* path, int mode);
    // The same over a file's bytes in memory; `objectFile` stands for the extension test.
    bool loadBytes(const void* data, std::size_t size, bool objectFile, int mode);
    // Writes the document to `path` through a temporary file in the same folder, renamed
    // over the target only when everything was written. A target that exists and is no
    // regular file (a device, FIFO, terminal) is written straight into; a dangling symbolic
    // link creates the file it names.
    bool write(const char* path);
    // Writes `bytes` to `path` the same way (another document of this conversion: glTF).
    bool writeBytes(const char* path, std::string_view bytes);
    // The same with any writer: `body` writes the whole content into `fd` and returns 0, an
    // errno value for a refused write, or -1 when it has set the failure itself.
    bool writeFile(const char* path, const std::function<int(int fd)>& body);
    // Writes the whole document into an open file descriptor; false (with the system's cause
    // in failureDetail) when the system refuses a write.
    bool writeTo(int fd);
    // Writes `bytes` into an open file descriptor (another document of this conversion).
    bool writeBytesTo(int fd, std::string_view bytes);
    // Marks the conversion failed (for the steps after it that can still fail: glTF output).
    void failWith(ConversionFailure failure, std::string detail) {
        failure_ = failure;
        failureDetail_ = std::move(detail);
    }
    // The bytes of the document the last write delivered.
    std::uint64_t bytesWritten() const { return bytesWritten_; }
    // Writes the whole document; always true.
    bool writeText(XOut& out) const;
    // Whether write uses an unnamed temporary file where the file system has them (tests
    // turn it off to exercise the named temporary).
    static inline bool useUnnamedTemporary = true;
    // The document as text (tests, tools).
    std::string text(bool standardSeparators = false) const;

    // Node, mesh and animation construction.
    XFrame* convertNode(const CaligariChunk& chunk, XFrame* parent, const TransMat& parentWorld);
    std::unique_ptr<XMesh> buildMesh(const CaligariChunk& chunk, const char* meshName, std::uint64_t position);
    std::unique_ptr<XAnimationSet> buildAnimationSet(const std::vector<std::unique_ptr<CaligariChunk>>& chunkList);
    std::unique_ptr<XAnimation> buildAnimation(const XFrame& frame);
    std::unique_ptr<XAnimationKey> convertChannel(const CaligariChunk& chunk, float timeScale);

    // The naming counters (one set per thread); they start at zero and are cleared by every
    // conversion of a node without a parent frame.
    static void resetCounters();

    ConversionFailure failure() const { return failure_; }
    // For BadText: "LINE: expected ..." (the line of the file and what was expected there);
    // for CannotOpen, CannotCreate and CannotWrite the system's cause; for TooManyFrames
    // the whole message.
    const std::string& failureDetail() const { return failureDetail_; }
    // The chunk that the end of the input cut short, if any (the conversion still succeeds).
    const Truncation& truncation() const { return truncation_; }
    // The most node frames a conversion of `chunkCount` chunks builds.
    static std::uint64_t frameLimit(std::size_t chunkCount) {
        return frameLimitCap ? frameLimitCap : 16 * std::uint64_t(chunkCount) + 65536;
    }
    // A lower bound in place of that rule, for the fuzz targets: an input that shares ids
    // fails after a few thousand frames instead of tens of thousands. 0: the rule.
    static inline std::uint64_t frameLimitCap = 0;

    // An estimate of the document's size in bytes, from the counts of its lists.
    std::uint64_t estimatedSize() const;

    ProgressCallback progress;  // empty: nothing is reported
    // Asked where progress is reported; true stops the conversion with the failure
    // Cancelled (a write under way is dropped, the old output stays). Empty: never stops.
    std::function<bool()> cancelled;
    // Write the declarations of the standard templates the document uses after its Header
    // object ("DirectX Text with template").
    bool writeTemplates = false;
    // Keep what the glTF writer needs beyond the X document: each mesh vertex's index in its
    // polyhedron's vertex list and the version 0.12 Vertex channels (XMesh::vertexTracks),
    // and which animation keys came from the file (XAnimationKey::fromFile).
    bool keepSceneData = false;

    // What the conversion built, for reports: one record per converted node in creation
    // order, with its depth (0 for a top-level node), kind, stored name and frame name.
    struct NodeRecord {
        int depth = 0;
        ChunkKind kind = ChunkKind::Other;
        std::string name;  // the name record's bytes (code page 932), with ",N" for a duplicate
        std::string frameName;
        const XElement* mesh = nullptr;  // the node's mesh (polyhedra), owned by the elements
    };
    std::vector<NodeRecord> nodeRecords;
    int vertexChannelCount = 0;  // version 0.12 Vertex channels, which X cannot carry
    std::vector<std::unique_ptr<XElement>> elements;
    std::vector<XFrame*> frames;
    int mode = 0;
    const std::vector<std::unique_ptr<CaligariChunk>>* chunks = nullptr;
    bool isObjectFile = false;
    bool standardSeparators = false;  // used by write

private:
    bool convertFile(CaligariFile& file);
    void writeTemplateDeclarations(XOut& out) const;
    bool buildHierarchy();

    bool readFailed(const CaligariFile& file);
    bool hasTimeBase(std::uint32_t nodeId) const;
    void attachVertexTracks(const std::unordered_map<std::uint32_t, std::vector<const CaligariChunk*>>& vertexChunks);

    ConversionFailure failure_ = ConversionFailure::None;
    std::string failureDetail_;
    std::uint64_t bytesWritten_ = 0;
    Truncation truncation_;
    std::uint64_t frameLimit_ = UINT64_MAX;  // set for each conversion of a file
    bool tooMany_ = false;
    // Whether every node chunk has an id of its own, so that each is converted at most once
    // and a polyhedron's payload can be freed as soon as its mesh is built.
    bool releasePayloads_ = false;
    // Children of every node chunk by parent id, in file order, built once per conversion.
    std::unordered_map<std::uint32_t, std::vector<const CaligariChunk*>> children_;
    // Material chunks by parent id, in file order.
    std::unordered_map<std::uint32_t, std::vector<const CaligariChunk*>> materials_;
    // Chunks on the path from the top-level node down to the node being converted.
    std::vector<const CaligariChunk*> path_;
    bool tooDeep_ = false;
};

// Whether `path` ends in one of the extensions the converter accepts (exact case).
bool acceptedExtension(std::string_view path, bool* objectFile);

}  // namespace vorrel
