// Reading trueSpace binary scene (.scn) and object (.cob) files.
//
// A file is a 32-byte header followed by chunks, each a 20-byte header and `size` payload
// bytes. The reader keeps the chunks in file order and interprets only the name record and
// the channel-type word; the other payloads are read by the stages that use them.
#pragma once

#include <sys/stat.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace vorrel {

enum class ChunkKind : int {
    Group = 2,
    Material = 3,
    Polyhedron = 4,
    Camera = 5,
    Light = 6,
    Channel = 7,
    Scene = 8,
    Other = 9,
    End = 38,
};

struct ChunkHeader {
    char tag[4] = {0, 0, 0, 0};
    std::uint16_t majorVersion = 0;
    std::uint16_t minorVersion = 0;
    std::uint32_t id = 0;
    std::uint32_t parentId = 0;
    std::uint32_t size = 0;
};

// Bounds-checked little-endian view of one payload. The payload's nominal length is the
// header's `size`; only the first `available` bytes were supplied by the file. Every byte
// outside what the file supplied reads as zero, so no reader ever leaves the buffer.
class PayloadReader {
public:
    PayloadReader(const std::uint8_t* data, std::size_t available, std::uint32_t size)
        : data_(data), available_(available < size ? available : size), size_(size) {}

    std::uint32_t size() const { return size_; }
    // Bytes from `offset` to the nominal end; 0 at or past it.
    std::uint64_t remaining(std::uint64_t offset) const { return offset < size_ ? size_ - offset : 0; }
    // Whether `length` bytes starting at `offset` lie wholly inside the nominal payload.
    bool fits(std::uint64_t offset, std::uint64_t length) const {
        return offset <= size_ && length <= size_ - offset;
    }

    std::uint8_t u8(std::uint64_t offset) const { return offset < available_ ? data_[offset] : 0; }
    std::int16_t i16(std::uint64_t offset) const {
        return static_cast<std::int16_t>(static_cast<std::uint16_t>(u8(offset) | (u8(offset + 1) << 8)));
    }
    std::uint32_t u32(std::uint64_t offset) const {
        if (offset + 4 <= available_) {
            const std::uint8_t* p = data_ + offset;
            return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
                   (std::uint32_t(p[3]) << 24);
        }
        return std::uint32_t(u8(offset)) | (std::uint32_t(u8(offset + 1)) << 8) |
               (std::uint32_t(u8(offset + 2)) << 16) | (std::uint32_t(u8(offset + 3)) << 24);
    }
    std::int32_t i32(std::uint64_t offset) const { return static_cast<std::int32_t>(u32(offset)); }
    float f32(std::uint64_t offset) const {
        std::uint32_t bits = u32(offset);
        float value;
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }
    // Copies `length` bytes from `offset`, zeros where the file supplied nothing.
    std::string bytes(std::uint64_t offset, std::uint64_t length) const;

private:
    const std::uint8_t* data_;
    std::size_t available_;
    std::uint32_t size_;
};

// The name record at the start of node payloads.
struct NameRecord {
    std::int16_t duplicateNumber = 0;
    std::int16_t length = 0;
    std::string text;
    bool valid = false;  // false when length is negative, above 200 or runs past the payload

    static constexpr int kMaxLength = 200;
    static NameRecord read(const PayloadReader& payload);
};

// The payload of a channel chunk of version 0.12: a set name, a channel type name ("Rotate",
// "Move", "Vertex"), a vertex index for Vertex channels, a flags word, a key count and
// fixed-size key records of 4-byte floats, each beginning with the frame number.
struct Channel012 {
    enum class Type { Unknown, Rotate, Move, Scale, Vertex };

    bool valid = false;  // false when a name length is negative, above 200 or runs past the end
    std::string setName;
    std::string typeName;
    Type type = Type::Unknown;
    std::int32_t vertex = -1;  // Vertex channels only
    std::int16_t flags = 0;
    std::int32_t count = 0;  // key records, cut to those that fit wholly in the payload
    std::uint64_t recordsAt = 0;
    std::uint64_t recordSize = 0;  // 0 for an unknown type

    // Offsets of the values inside one key record: x y z of Move, Scale and Vertex keys, the
    // four stored quaternion values of Rotate keys.
    static constexpr std::uint64_t kMoveValues = 20, kVertexValues = 8, kRotateValues = 8;

    static Channel012 read(const PayloadReader& payload);
};

// An allocator that leaves new bytes uninitialized: a payload buffer is filled by the read
// right after it is sized (and cut to what the read delivered), so zeroing it first would
// touch every page of the input twice.
template <class T>
struct UninitializedAllocator : std::allocator<T> {
    template <class U>
    struct rebind {
        using other = UninitializedAllocator<U>;
    };
    UninitializedAllocator() = default;
    template <class U>
    UninitializedAllocator(const UninitializedAllocator<U>&) noexcept {}
    template <class U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};
using PayloadBytes = std::vector<std::uint8_t, UninitializedAllocator<std::uint8_t>>;

// A regular file kept open after its first read, so that the stages that need a payload the
// read left in the file (a large polyhedron's lists) read it again where it lies. The file's
// identity and times at the first read are kept: a file that another program changed or cut
// in between is noticed, and what was read from it is not used.
class InputSource {
public:
    // Takes `fd` (closed with the source); `snapshot`: its fstat at the first read.
    InputSource(int fd, const struct ::stat& snapshot);
    ~InputSource();
    InputSource(const InputSource&) = delete;
    InputSource& operator=(const InputSource&) = delete;

    // Copies `n` bytes from `offset` into `dst`; false (and changed() from then on) when the
    // file no longer holds them or is no longer the file first read.
    bool readAt(std::uint64_t offset, void* dst, std::size_t n) const;
    // Whether the file was found changed: a read came short, or its size, times or identity
    // differ from the first read's (checked now).
    bool changed() const;

    // Called before the first read again of any source (tests change the file there); the
    // reads wait for it.
    static inline void (*beforeSecondRead)(int fd) = nullptr;

private:
    int fd_;
    std::uint64_t size_;
    std::uint64_t device_, inode_;
    std::int64_t modified_[2], statusChanged_[2];
    // Set from any thread that reads again (the build reads on several at once).
    mutable std::atomic<bool> changed_{false};
    mutable std::atomic<bool> readAgain_{false};
    mutable std::mutex firstRead_;
};

class CaligariChunk {
public:
    ChunkHeader header;

    CaligariChunk() = default;
    CaligariChunk(const CaligariChunk&) = delete;
    CaligariChunk& operator=(const CaligariChunk&) = delete;

    // Reads the header and up to `size` payload bytes, but never more than `budget`; stops
    // early when the stream ends, so the chunk never holds more than the file supplied.
    // `known`: the bytes the stream still holds after the header, when known; the payload is
    // then read into a buffer of exactly its size, at once. Only the first `keep` payload
    // bytes are kept (the rest is skipped); supplied() still counts what the file held.
    // Always true.
    bool read(std::istream& in, std::uint64_t budget = UINT64_MAX, std::uint64_t known = UINT64_MAX,
              std::uint64_t keep = UINT64_MAX);
    // A payload left in the file: only its first bytes are held (available()), the rest is
    // read from `source` when needed, starting at payloadOffset() in the file.
    bool streamed() const { return streamed_; }
    std::uint64_t payloadOffset() const { return payloadOffset_; }
    void markStreamed(std::uint64_t offset) {
        streamed_ = true;
        payloadOffset_ = offset;
    }
    // Frees the payload once nothing will read it again; the header stays as it was.
    void releasePayload() {
        payload_.clear();
        payload_.shrink_to_fit();
    }
    // The payload bytes the file held for this chunk (at least available()).
    std::uint64_t supplied() const { return supplied_; }

    ChunkKind kind() const;
    std::uint32_t id() const { return header.id; }
    std::uint32_t parentId() const { return header.parentId; }
    std::uint32_t size() const { return header.size; }
    const std::uint8_t* payload() const { return payload_.data(); }
    std::size_t available() const { return payload_.size(); }
    PayloadReader reader() const { return PayloadReader(payload_.data(), payload_.size(), header.size); }

    // Channel type word of a channel payload, or 0 when the prefix is malformed.
    std::int16_t channelType() const;
    // Whether the header's version is 0.12, whose channels name their type in text.
    bool isVersion012() const { return header.majorVersion == 0 && header.minorVersion == 12; }
    // Whether the header's version is later than 0.12 (a channel layout not known).
    bool isAfterVersion012() const { return header.majorVersion > 0 || header.minorVersion > 12; }


    // A chunk with the given header and payload (taken over, not copied); the header's size
    // is kept as given.
    static std::unique_ptr<CaligariChunk> fromHeader(const ChunkHeader& header, PayloadBytes payload);
    // Appends bytes to the payload and counts them in the header's size.
    void appendPayload(const std::vector<std::uint8_t>& bytes);

    // Builds a chunk in memory (fixtures and tools).
    static std::unique_ptr<CaligariChunk> make(const char tag[4], std::uint32_t id, std::uint32_t parentId,
                                               std::vector<std::uint8_t> payload);

private:
    PayloadBytes payload_;
    std::uint64_t supplied_ = 0;
    bool streamed_ = false;
    std::uint64_t payloadOffset_ = 0;
};

// The bytes of one payload, wherever they are: in memory, or for a streamed chunk in the
// file. Bytes past what the file supplied read as zeros, as PayloadReader's do.
class PayloadSource {
public:
    PayloadSource(const CaligariChunk& chunk, const InputSource* input) : chunk_(chunk), input_(input) {}
    std::uint32_t size() const { return chunk_.size(); }
    std::uint64_t supplied() const { return chunk_.streamed() ? chunk_.supplied() : chunk_.available(); }
    // Copies bytes [offset, offset + n) into `dst`; false when the file no longer holds them.
    bool read(std::uint64_t offset, void* dst, std::size_t n) const;

private:
    const CaligariChunk& chunk_;
    const InputSource* input_;
};

ChunkKind chunkKindOfTag(const char tag[4]);

// Why a file could not be read.
enum class ReadError {
    None,
    CannotOpen,    // missing, unreadable or a folder
    NotAFile,      // a device or socket: only regular files and FIFOs are read
    NotTrueSpace,  // the first bytes are not "Caligari "
    TooLarge,      // more than CaligariFile::inputLimit bytes
    BadText,       // ASCII text that does not follow the format (errorLine, errorText)
};

// The chunk that the end of the file cut short: its payload was filled with zeros.
struct Truncation {
    bool found = false;
    char tag[4] = {0, 0, 0, 0};
    std::uint32_t id = 0;
    std::uint64_t claimed = 0;  // the header's size
    std::uint64_t present = 0;  // the payload bytes the file held
    bool text = false;          // a chunk of the ASCII form: claimed and present count its text
    // "chunk TAG id N claims S bytes, only R are in the file; the rest was read as zeros"
    // (ASCII: "...; its text was read as far as it goes")
    std::string describe() const;
};

class CaligariFile {
public:
    // The largest input read: a FIFO or a growing file stops here with ReadError::TooLarge.
    static constexpr std::uint64_t kInputLimit = std::uint64_t(4) << 30;

    std::uint8_t header[32] = {};
    std::vector<std::unique_ptr<CaligariChunk>> chunks;

    CaligariFile() = default;
    CaligariFile(const CaligariFile&) = delete;
    CaligariFile& operator=(const CaligariFile&) = delete;
    CaligariFile(CaligariFile&&) = default;
    CaligariFile& operator=(CaligariFile&&) = default;

    // Opens `path` for binary input (never creating it) and reads it; false when the file
    // cannot be opened or its ASCII text does not follow the format.
    bool load(const char* path);
    // The same for browsing: the chunk headers and only the name records of node chunks
    // (enough for the tree), the other payloads skipped, so a large file costs little.
    bool loadNames(const char* path);
    // Reads the header and every chunk up to and including "END ". A file in ASCII form
    // (byte 15 of the header is 'A') is read by its text grammar into the same chunks as its
    // binary twin; false when the text does not follow it (errorLine and errorText say where
    // and what was expected).
    bool read(std::istream& in);
    // `namesOnly`: keep only the name records of node chunks (see loadNames).
    bool read(std::istream& in, bool namesOnly);
    // `stream`: large polyhedra keep only their first kStreamedHead bytes and their place in
    // the file (the stream is a file that load() keeps open).
    bool read(std::istream& in, bool namesOnly, bool stream);
    static constexpr std::uint64_t kStreamedHead = 512;
    // The chunks of an ASCII file's text after the 32-byte header.
    bool readAscii(std::string_view text);
    bool asciiForm() const { return header[15] == 'A'; }
    bool load(const char* path, bool namesOnly);

    ReadError error = ReadError::None;
    int errorLine = 0;      // the file's line where the ASCII text went wrong
    std::string errorText;  // what was expected there, or the cause of another error
    Truncation truncation;  // set when a chunk was cut short by the end of the file
    std::uint64_t inputLimit = kInputLimit;
    // load(): large polyhedra of a regular binary file stay in the file (see InputSource)
    // instead of being read into memory. Off: every payload is read.
    bool streamPolyhedra = true;
    // Polyhedra with payloads of at least this many bytes are streamed.
    static inline std::uint64_t streamFrom = std::uint64_t(1) << 16;
    // The file that streamed payloads are read from; null when none is.
    std::shared_ptr<const InputSource> source;
    // Same as read, over bytes in memory.
    bool readBytes(const void* data, std::size_t size);
};

// The chunks of a file by their parent id, each list in file order: walks the hierarchy
// without scanning the whole chunk list for every node.
using ChildIndex = std::unordered_map<std::uint32_t, std::vector<const CaligariChunk*>>;
ChildIndex indexChildren(const CaligariFile& file);

// The record of one material chunk.
struct CaligariMaterial {
    float red = 0, green = 0, blue = 0, alpha = 0;  // the colour as stored
    float emissiveLevel = 0, specularLevel = 0, power = 0;
    // The smoothing angle in degrees: the stored angle for automatic facets ('a'), 0 for
    // faceted ('f') and 180 for smooth ('s') shading; 40, the value of real files, otherwise.
    float facetAngle = 40;
    bool hasTexture = false;  // the material has a texture record
    std::string textureName;  // its name, up to the first NUL byte
    static CaligariMaterial read(const CaligariChunk& materialChunk);
};

}  // namespace vorrel
