// Scene file reader and material reading (module "caligari").
#include "vorrel/caligari.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <istream>
#include <iterator>
#include <streambuf>
#include <system_error>
#include <thread>

#include "vorrel/diagnostic.h"

namespace vorrel {

// The result has exactly `length` bytes: the string starts as zeros and only the part inside
// available_ is copied over it. With 10 bytes available, offset 8 and length 4 give two payload
// bytes and two zeros. The string is allocated before the range is looked at, so the methods below
// check a length with fits() before they pass it here.
std::string PayloadReader::bytes(std::uint64_t offset, std::uint64_t length) const {
    std::string out(static_cast<std::size_t>(length), '\0');
    // This test comes first because available_ - offset is unsigned and would wrap to a huge count
    // for an offset past the end.
    if (offset < available_) {
        std::uint64_t n = std::min<std::uint64_t>(length, available_ - offset);
        std::memcpy(out.data(), data_ + offset, static_cast<std::size_t>(n));
    }
    return out;
}

// The layout is two 16-bit numbers and then the text from offset 4. When the length fails the
// check, valid is false and text is not filled, but duplicateNumber and length still hold what was
// read.
NameRecord NameRecord::read(const PayloadReader& payload) {
    NameRecord record;
    record.duplicateNumber = payload.i16(0);
    record.length = payload.i16(2);
    // The sign test must stay ahead of the cast: a length of -1 would otherwise reach fits() as an
    // enormous unsigned number.
    record.valid = record.length >= 0 && record.length <= kMaxLength && payload.fits(4, std::uint64_t(record.length));
    if (record.valid) record.text = payload.bytes(4, std::uint64_t(record.length));
    return record;
}

// Exactly four bytes are compared, so the tag needs no terminator, and the trailing space of "END
// " is part of the match. A tag that is not in the table is no error; it gives Other.
ChunkKind chunkKindOfTag(const char tag[4]) {
    struct Known {
        const char* tag;
        ChunkKind kind;
    };
    static const Known known[] = {
        {"PolH", ChunkKind::Polyhedron}, {"END ", ChunkKind::End},    {"Mat1", ChunkKind::Material},
        {"Grou", ChunkKind::Group},      {"Came", ChunkKind::Camera}, {"Lght", ChunkKind::Light},
        {"Scen", ChunkKind::Scene},      {"Chan", ChunkKind::Channel},
    };
    for (const Known& k : known)
        if (std::memcmp(tag, k.tag, 4) == 0) return k.kind;
    return ChunkKind::Other;
}

ChunkKind CaligariChunk::kind() const { return chunkKindOfTag(header.tag); }

namespace {
// Building the number from single bytes makes the result independent of the host's byte order and
// of alignment: the bytes 34 12 (hex) give 0x1234.
std::uint16_t le16(const unsigned char* p) { return std::uint16_t(p[0] | (p[1] << 8)); }
// Each byte is widened before its shift, because a byte of 0x80 or more shifted by 24 does not fit
// a signed int.
std::uint32_t le32(const unsigned char* p) {
    return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
           (std::uint32_t(p[3]) << 24);
}
}  // namespace

// `budget` caps the payload bytes taken from the stream, `known` is how many bytes follow the
// header (UINT64_MAX if the stream cannot tell), and `keep` is how many of them stay in memory.
// The return value is true on every path; a caller learns of a short read from the stream's state
// and from supplied_ being below header.size.
bool CaligariChunk::read(std::istream& in, std::uint64_t budget, std::uint64_t known, std::uint64_t keep) {
    payload_.clear();
    payload_.shrink_to_fit();
    supplied_ = 0;
    header = ChunkHeader{};

    // The zeros matter at the end of a file: fields that a short header did not deliver become 0,
    // so size is 0 and no payload is asked for.
    unsigned char raw[20] = {};
    in.read(reinterpret_cast<char*>(raw), sizeof raw);
    std::memcpy(header.tag, raw, 4);
    header.majorVersion = le16(raw + 4);
    header.minorVersion = le16(raw + 6);
    header.id = le32(raw + 8);
    header.parentId = le32(raw + 12);
    header.size = le32(raw + 16);

    const std::uint64_t want = std::min<std::uint64_t>(header.size, budget);
    if (keep < want) {
        // Keep the start, skip the rest: by seeking where the stream can, else by reading.
        payload_.resize(static_cast<std::size_t>(std::min(keep, known)));
        in.read(reinterpret_cast<char*>(payload_.data()), static_cast<std::streamsize>(payload_.size()));
        payload_.resize(static_cast<std::size_t>(in.gcount()));
        supplied_ = payload_.size();
        // The rest is skipped only when the whole head arrived; otherwise the stream has already
        // run out or failed, and supplied_ stays at what was read.
        if (payload_.size() == std::min(keep, known) && in) {
            // The skip is cut to what the stream holds, so the seek cannot pass the end. With want
            // 1000, known 600 and 100 bytes kept, it skips 500 and supplied_ becomes 600.
            const std::uint64_t skip = std::min(want, known) - payload_.size();
            if (known != UINT64_MAX) {
                in.seekg(static_cast<std::streamoff>(skip), std::ios::cur);
                supplied_ += skip;
            } else {
                in.ignore(static_cast<std::streamsize>(want - payload_.size()));
                supplied_ += static_cast<std::uint64_t>(in.gcount());
            }
            // A seek does not set eofbit, so it is set by hand when the file ran out. When the
            // budget did the cutting, supplied_ equals want and the stream stays good, which is
            // how CaligariFile::read tells a file that is too large from a truncated one.
            if (supplied_ < want && known != UINT64_MAX) in.setstate(std::ios::eofbit);
        }
        return true;
    }
    if (known != UINT64_MAX) {
        // The file's size is known: one buffer of exactly what it holds, read at once.
        payload_.resize(static_cast<std::size_t>(std::min(want, known)));
        in.read(reinterpret_cast<char*>(payload_.data()), static_cast<std::streamsize>(payload_.size()));
        payload_.resize(static_cast<std::size_t>(in.gcount()));
        supplied_ = payload_.size();
        // Reading exactly the bytes that are left succeeds without touching the end, so without
        // this peek eofbit would stay clear and the caller would go on to look for another chunk.
        if (supplied_ < want) in.peek();  // at the end: let the stream say so
        return true;
    }
    // A stream of unknown length (a FIFO): the payload grows with what it really delivers,
    // so a header that claims gigabytes costs only the bytes the file holds.
    std::size_t have = 0;
    while (have < want && in) {
        // The first step is at most 64 KiB and later ones double the buffer, so the totals run 64,
        // 128, 256 KiB and so on until `want` caps the last step.
        std::size_t step = static_cast<std::size_t>(std::min<std::uint64_t>(want - have, std::max<std::size_t>(have, 1 << 16)));
        payload_.resize(have + step);
        in.read(reinterpret_cast<char*>(payload_.data() + have), static_cast<std::streamsize>(step));
        std::size_t got = static_cast<std::size_t>(in.gcount());
        have += got;
        if (got < step) break;
    }
    payload_.resize(have);
    supplied_ = have;
    return true;
}

// The size field is taken from the payload, so the two agree from the start. The version fields
// keep their defaults.
std::unique_ptr<CaligariChunk> CaligariChunk::make(const char tag[4], std::uint32_t id, std::uint32_t parentId,
                                                   std::vector<std::uint8_t> payload) {
    auto chunk = std::make_unique<CaligariChunk>();
    std::memcpy(chunk->header.tag, tag, 4);
    chunk->header.id = id;
    chunk->header.parentId = parentId;
    chunk->header.size = static_cast<std::uint32_t>(payload.size());
    chunk->payload_.assign(payload.begin(), payload.end());
    return chunk;
}

// Unlike make(), this keeps the header as given, including its size, which may differ from the
// payload's length.
std::unique_ptr<CaligariChunk> CaligariChunk::fromHeader(const ChunkHeader& header, PayloadBytes payload) {
    auto chunk = std::make_unique<CaligariChunk>();
    chunk->header = header;
    chunk->payload_ = std::move(payload);
    return chunk;
}

void CaligariChunk::appendPayload(const std::vector<std::uint8_t>& bytes) {
    // Bytes held beyond the header's size are dropped first, so the new ones follow the payload
    // proper: size 10 with 12 bytes held, plus 4 new ones, gives 14. If fewer bytes are held than
    // the header claims, nothing is padded and the size shrinks to what is really there.
    payload_.resize(std::min<std::size_t>(payload_.size(), header.size));
    payload_.insert(payload_.end(), bytes.begin(), bytes.end());
    header.size = std::uint32_t(payload_.size());
}

// The type follows a length-prefixed string, so its place depends on that string: a length of 4
// puts it at offset 6. A bad length or a payload that ends too early gives 0, which a caller
// cannot tell from a stored 0.
std::int16_t CaligariChunk::channelType() const {
    PayloadReader p = reader();
    std::int16_t length = p.i16(0);
    if (length < 0 || length > NameRecord::kMaxLength) return 0;
    if (!p.fits(2 + std::uint64_t(length), 2)) return 0;
    return p.i16(2 + std::uint64_t(length));
}

// Two length-prefixed strings come first, and all later offsets move with them. For a set name of
// 3 bytes and the type "Move", the type's length is at 5, the flags at 11, the count at 13 and the
// records at 15. An early return leaves the object before valid is set.
Channel012 Channel012::read(const PayloadReader& p) {
    Channel012 c;
    const std::int16_t setLength = p.i16(0);
    // The extra 2 bytes in the check cover the type's length field, which is read right after the
    // set name.
    if (setLength < 0 || setLength > NameRecord::kMaxLength || !p.fits(2, std::uint64_t(setLength) + 2)) return c;
    c.setName = p.bytes(2, std::uint64_t(setLength));
    std::uint64_t at = 2 + std::uint64_t(setLength);
    const std::int16_t typeLength = p.i16(at);
    if (typeLength < 0 || typeLength > NameRecord::kMaxLength || !p.fits(at + 2, std::uint64_t(typeLength)))
        return c;
    c.typeName = p.bytes(at + 2, std::uint64_t(typeLength));
    at += 2 + std::uint64_t(typeLength);
    if (c.typeName == "Rotate") {
        c.type = Type::Rotate;
        c.recordSize = 24;  // time, acc, four values
    } else if (c.typeName == "Move") {
        c.type = Type::Move;
        c.recordSize = 32;  // time, acc, t, c, b, x, y, z
    } else if (c.typeName == "Scale") {
        // No file shows a scale channel; it is read with Move's record, values at 20.
        c.type = Type::Scale;
        c.recordSize = 32;
    } else if (c.typeName == "Vertex") {
        c.type = Type::Vertex;
        c.recordSize = 20;  // time, acc, x, y, z
        // Only this type has a 4-byte number before the flags, so `at` must move on or the flags
        // and the count would be read from inside it.
        c.vertex = p.i32(at);
        at += 4;
    }
    c.flags = p.i16(at);
    std::int32_t count = p.i16(at + 2);
    c.recordsAt = at + 4;
    // A type name not matched above has no known record size. Its channel still comes out valid,
    // with its names and flags, but with no records to walk.
    if (count < 0 || c.recordSize == 0) count = 0;
    if (c.recordSize) {
        // The count is cut to the whole records that the payload can hold: 100 remaining bytes and
        // 32-byte records turn a claimed 10 into 3. Code that walks `count` records from recordsAt
        // therefore stays inside the payload.
        const std::uint64_t fit = p.remaining(c.recordsAt) / c.recordSize;
        if (std::uint64_t(count) > fit) count = std::int32_t(fit);
    }
    c.count = count;
    c.valid = true;
    return c;
}

std::string Truncation::describe() const {
    return "chunk " + std::string(tag, 4) + " id " + std::to_string(id) + " claims " + std::to_string(claimed) +
           " bytes, only " + std::to_string(present) + " are in the file; " +
           (text ? "its text was read as far as it goes" : "the rest was read as zeros");
}

namespace {
// sizeof includes the terminating NUL, so the comparison in read() uses sizeof - 1, which is 9
// characters with the space.
constexpr char kSignature[] = "Caligari ";
}

bool CaligariFile::read(std::istream& in) { return read(in, false); }

// Streaming stays off here, because a streamed chunk needs a descriptor to read from later and
// only load() sets one up.
bool CaligariFile::read(std::istream& in, bool namesOnly) { return read(in, namesOnly, false); }

// Checks the signature, then hands text to readAscii() or collects binary chunks until an END
// chunk or the end of the input. In the binary form only a wrong signature or too much input
// returns false; a truncated file returns true with the chunks read so far, and `truncation`
// describes the gap.
bool CaligariFile::read(std::istream& in, bool namesOnly, bool stream) {
    in.read(reinterpret_cast<char*>(header), sizeof header);
    const std::size_t got = static_cast<std::size_t>(in.gcount());
    if (got < sizeof kSignature - 1 || std::memcmp(header, kSignature, sizeof kSignature - 1) != 0) {
        error = ReadError::NotTrueSpace;
        errorText = "not a trueSpace file";
        report_diagnostic(DiagnosticId::NotTrueSpace);
        return false;
    }
    // The limit covers the whole input, so the header already read is taken off. The comparison
    // keeps a limit smaller than the header from wrapping to a huge budget.
    const std::uint64_t budget = inputLimit > sizeof header ? inputLimit - sizeof header : 0;
    // Chunks already collected are dropped, so a refused input leaves no partial scene behind.
    auto tooLarge = [&] {
        error = ReadError::TooLarge;
        errorText = "larger than " + std::to_string(inputLimit >> 20) + " MiB, the most that is read";
        report_diagnostic(DiagnosticId::InputTooLarge, "the input is larger than the limit of " + std::to_string(inputLimit) + " bytes\n");
        chunks.clear();
        return false;
    };
    if (asciiForm()) {
        // The text in one buffer, read at once where the stream tells its length (no copy as
        // it grows, no zeros written first), then in blocks for whatever follows.
        std::vector<char, UninitializedAllocator<char>> text;
        const std::streampos start = in.tellg();
        if (start != std::streampos(-1)) {
            in.seekg(0, std::ios::end);
            const std::streampos end = in.tellg();
            in.seekg(start);
            if (end != std::streampos(-1) && end >= start && in) {
                const std::uint64_t length = std::uint64_t(end - start);
                // The length is checked before the buffer is resized, so an oversized text is
                // refused without allocating room for it.
                if (length > budget) return tooLarge();
                text.resize(std::size_t(length));
                in.read(text.data(), std::streamsize(length));
                text.resize(static_cast<std::size_t>(in.gcount()));
            }
            // A failed seek or a short read leaves failbit set, which would stop the block loop
            // below before its first pass. A real read error (badbit) is kept, and the loop then
            // does not run.
            if (!in.bad()) in.clear();
        }
        char block[1 << 16];
        while (in) {
            in.read(block, sizeof block);
            text.insert(text.end(), block, block + in.gcount());
            // Checking after each block means that an endless stream can overrun the budget by at
            // most one block of 64 KiB.
            if (text.size() > budget) return tooLarge();
        }
        // The view points into the local buffer, which is gone once this returns, so readAscii()
        // must copy whatever it wants to keep.
        return readAscii(std::string_view(text.data(), text.size()));
    }
    // How much the stream still holds, where it can tell (files and bytes in memory).
    std::uint64_t remaining = UINT64_MAX;
    const std::streampos here = in.tellg();
    if (here != std::streampos(-1)) {
        in.seekg(0, std::ios::end);
        const std::streampos end = in.tellg();
        in.seekg(here);
        if (end != std::streampos(-1) && end >= here && in) remaining = std::uint64_t(end - here);
        in.clear();
    }
    // Counts 20 bytes for each header plus the payload bytes the stream supplied, whether or not
    // they were kept in memory.
    std::uint64_t consumed = 0;
    for (;;) {
        // A stream that fails without reaching the end of the file (a read error) ends the
        // loop at once instead of appending empty chunks forever.
        if (in.fail() && !in.eof()) break;
        // The next header must fit the budget too. The peek lets an input that ends right at the
        // limit pass: being over by count alone is no error unless another byte follows.
        if (consumed + 20 > budget && in.peek() != std::char_traits<char>::eof()) return tooLarge();
        auto chunk = std::make_unique<CaligariChunk>();
        const std::uint64_t known = remaining == UINT64_MAX ? UINT64_MAX : remaining - std::min<std::uint64_t>(remaining, 20);
        // Browsing keeps the name records of node chunks only.
        std::uint64_t keep = UINT64_MAX;
        bool streamed = false;
        const std::streampos at = namesOnly || stream ? in.tellg() : std::streampos(-1);
        if (namesOnly) {
            char tag[4] = {};
            in.read(tag, 4);
            in.seekg(at);
            const ChunkKind kind = chunkKindOfTag(tag);
            // The kept length is that of the largest NameRecord: two 16-bit numbers and the
            // longest text. The other kinds keep nothing and are skipped over.
            keep = (kind == ChunkKind::Group || kind == ChunkKind::Polyhedron || kind == ChunkKind::Camera ||
                    kind == ChunkKind::Light || kind == ChunkKind::Scene)
                       ? 4 + NameRecord::kMaxLength
                       : 0;
        } else if (stream && at != std::streampos(-1)) {
            // A large polyhedron keeps the node record at its start (name, axes, position);
            // its lists stay in the file.
            unsigned char head[20] = {};
            in.read(reinterpret_cast<char*>(head), sizeof head);
            in.seekg(at);
            // The chunk must be larger than the head as well as reach streamFrom. Otherwise
            // CaligariChunk::read would keep the whole payload and nothing would be left to
            // stream.
            streamed = chunkKindOfTag(reinterpret_cast<const char*>(head)) == ChunkKind::Polyhedron &&
                       le32(head + 16) >= streamFrom && le32(head + 16) > kStreamedHead;
            if (streamed) keep = kStreamedHead;
        }
        chunk->read(in, budget - std::min(budget, consumed + 20), known, keep);
        // `at` is where the header starts, so 20 bytes on is the payload's first byte.
        // PayloadSource::read adds its own offsets to this position.
        if (streamed) chunk->markStreamed(std::uint64_t(at) + 20);
        if (in.bad()) break;
        consumed += 20 + chunk->supplied();
        if (remaining != UINT64_MAX) remaining -= std::min(remaining, 20 + chunk->supplied());
        if (chunk->supplied() < chunk->size()) {
            // Cut short either by the limit (more follows) or by the end of the file.
            if (in && in.peek() != std::char_traits<char>::eof()) return tooLarge();
            if (!truncation.found) {
                truncation.found = true;
                std::memcpy(truncation.tag, chunk->header.tag, 4);
                truncation.id = chunk->id();
                truncation.claimed = chunk->size();
                truncation.present = chunk->supplied();
                report_diagnostic(DiagnosticId::Truncated, "the file is truncated: " + truncation.describe() + "\n");
            }
        }
        // END stops the loop even if bytes follow it, and the END chunk itself is still put in the
        // list.
        bool last = chunk->kind() == ChunkKind::End || in.eof();
        chunks.push_back(std::move(chunk));
        if (last) break;
    }
    return true;
}

namespace {
// Read-only stream buffer over bytes in memory.
class MemoryBuffer : public std::streambuf {
public:
    MemoryBuffer(const void* data, std::size_t size) {
        // The cast is needed only because setg() takes non-const pointers; the class sets no put
        // area. The bytes are not copied and must outlive the buffer.
        char* p = const_cast<char*>(static_cast<const char*>(data));
        setg(p, p, p + size);
    }

protected:
    // Seeking lets the reader know how much is left, as for a file.
    pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode) override {
        char* base = dir == std::ios_base::beg ? eback() : dir == std::ios_base::cur ? gptr() : egptr();
        char* to = base + off;
        // The end itself is a valid target, since seeking there is how read() measures the input.
        // The -1 for other places makes the stream set failbit.
        if (to < eback() || to > egptr()) return pos_type(off_type(-1));
        setg(eback(), to, egptr());
        return pos_type(off_type(to - eback()));
    }
    // seekg() with a saved position comes through here, and the base class version simply fails.
    // Without it, read() could not return to its place after measuring the length.
    pos_type seekpos(pos_type pos, std::ios_base::openmode mode) override {
        return seekoff(off_type(pos), std::ios_base::beg, mode);
    }
};
}  // namespace

bool CaligariFile::readBytes(const void* data, std::size_t size) {
    MemoryBuffer buffer(data, size);
    std::istream in(&buffer);
    return read(in);
}

// Takes over the descriptor, which the destructor closes. `st` must describe that same descriptor
// as it was before the scene was read, because changed() compares against it.
InputSource::InputSource(int fd, const struct ::stat& st)
    : fd_(fd), size_(std::uint64_t(st.st_size)), device_(std::uint64_t(st.st_dev)), inode_(std::uint64_t(st.st_ino)),
      modified_{std::int64_t(st.st_mtim.tv_sec), std::int64_t(st.st_mtim.tv_nsec)},
      statusChanged_{std::int64_t(st.st_ctim.tv_sec), std::int64_t(st.st_ctim.tv_nsec)} {}

InputSource::~InputSource() { ::close(fd_); }

// Fills all `n` bytes or returns false, in which case part of `dst` may be written. pread() takes
// its own offset and does not move the descriptor's, so several threads can share the one
// descriptor.
bool InputSource::readAt(std::uint64_t offset, void* dst, std::size_t n) const {
    if (!readAgain_.load()) {
        // The first read again: the build's first, made before it reads on several threads.
        std::lock_guard<std::mutex> guard(firstRead_);
        // Tested again under the lock: a thread that waited finds the check already made. The flag
        // is set last, so no thread skips the lock before the outcome is in changed_.
        if (!readAgain_.load()) {
            if (beforeSecondRead) beforeSecondRead(fd_);
            changed();  // a file changed since the first read is not read from again
            readAgain_ = true;
        }
    }
    if (changed_) return false;
    char* out = static_cast<char*>(dst);
    while (n > 0) {
        const ssize_t got = ::pread(fd_, out, n, off_t(offset));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            changed_ = true;  // the file is shorter than it was, or cannot be read
            return false;
        }
        out += got;
        offset += std::uint64_t(got);
        n -= std::size_t(got);
    }
    return true;
}

// The answer is sticky: once a difference is seen, or fstat() fails, it stays true and readAt()
// refuses further reads. It looks at the open descriptor, not at the path.
bool InputSource::changed() const {
    if (changed_) return true;
    struct ::stat st;
    if (::fstat(fd_, &st) != 0 || std::uint64_t(st.st_size) != size_ || std::uint64_t(st.st_dev) != device_ ||
        std::uint64_t(st.st_ino) != inode_ || st.st_mtim.tv_sec != modified_[0] || st.st_mtim.tv_nsec != modified_[1] ||
        st.st_ctim.tv_sec != statusChanged_[0] || st.st_ctim.tv_nsec != statusChanged_[1])
        changed_ = true;
    return changed_;
}

// A range past the supplied bytes is no failure. With 100 bytes supplied, offset 90 and n 20, ten
// bytes are real and ten are zero. False means that the file part could not be read, or that there
// is no input to read it from.
bool PayloadSource::read(std::uint64_t offset, void* dst, std::size_t n) const {
    // The part the file supplied, then zeros.
    const std::uint64_t have = supplied();
    const std::size_t inside = offset < have ? std::size_t(std::min<std::uint64_t>(n, have - offset)) : 0;
    char* out = static_cast<char*>(dst);
    std::memset(out + inside, 0, n - inside);
    if (inside == 0) return true;
    if (!chunk_.streamed()) {
        std::memcpy(out, chunk_.payload() + offset, inside);
        return true;
    }
    // The head the read kept, then the file.
    std::size_t done = 0;
    // A range may straddle the kept head. With a head of 100 bytes, offset 90 and n 50, ten bytes
    // come from memory and 40 from the file, starting at payload offset 100.
    if (offset < chunk_.available()) {
        done = std::min<std::size_t>(inside, std::size_t(chunk_.available() - offset));
        std::memcpy(out, chunk_.payload() + offset, done);
    }
    if (done == inside) return true;
    return input_ && input_->readAt(chunk_.payloadOffset() + offset + done, out + done, inside - done);
}

namespace {
// Input from a regular file by pread: the reader seeks in it as in any file stream, and
// reads of whole payloads go straight into their buffers.
class FileBuffer : public std::streambuf {
public:
    // The descriptor is only borrowed: load() closes it or passes it on after this buffer is gone.
    explicit FileBuffer(int fd) : fd_(fd) {}

protected:
    int_type underflow() override {
        if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
        const ssize_t got = readAt(buffer_, sizeof buffer_, position_);
        if (got <= 0) return traits_type::eof();
        setg(buffer_, buffer_, buffer_ + got);
        position_ += std::uint64_t(got);
        return traits_type::to_int_type(*gptr());
    }
    std::streamsize xsgetn(char* dst, std::streamsize n) override {
        std::streamsize done = std::min<std::streamsize>(n, egptr() - gptr());
        if (done > 0) {
            std::memcpy(dst, gptr(), std::size_t(done));
            gbump(int(done));
        }
        if (done == n) return done;
        // Larger remainders go directly to the caller's memory, which saves copying them through
        // the 64 KiB buffer.
        if (n - done < std::streamsize(sizeof buffer_)) {
            // A short read goes through the buffer.
            while (done < n && underflow() != traits_type::eof()) {
                const std::streamsize step = std::min<std::streamsize>(n - done, egptr() - gptr());
                std::memcpy(dst + done, gptr(), std::size_t(step));
                gbump(int(step));
                done += step;
            }
            return done;
        }
        const std::size_t rest = std::size_t(n - done);
        const std::size_t got = rest >= kParallelRead ? readInSlices(dst + done, rest, position_) : readFully(dst + done, rest, position_);
        position_ += got;
        return done + std::streamsize(got);
    }
    pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode) override {
        // The stream's logical position is position_ less the bytes not yet handed out: 65536 with
        // 65504 unread means 32.
        const std::int64_t here = std::int64_t(position_) - (egptr() - gptr());
        std::int64_t to = off;
        if (dir == std::ios_base::cur) {
            to = here + off;
        } else if (dir == std::ios_base::end) {
            struct ::stat st;
            if (::fstat(fd_, &st) != 0) return pos_type(off_type(-1));
            to = std::int64_t(st.st_size) + off;
        }
        if (to < 0) return pos_type(off_type(-1));
        if (to >= std::int64_t(position_) - (egptr() - eback()) && to <= std::int64_t(position_)) {
            // Inside the buffer: the bytes stay.
            setg(eback(), egptr() - (std::int64_t(position_) - to), egptr());
        } else {
            setg(buffer_, buffer_, buffer_);
            position_ = std::uint64_t(to);
        }
        return pos_type(off_type(to));
    }
    pos_type seekpos(pos_type pos, std::ios_base::openmode mode) override {
        return seekoff(off_type(pos), std::ios_base::beg, mode);
    }

private:
    ssize_t readAt(char* dst, std::size_t n, std::uint64_t offset) {
        for (;;) {
            // Only an interrupted call is repeated. The result may still be short, which is why
            // readFully() loops around it.
            const ssize_t got = ::pread(fd_, dst, n, off_t(offset));
            if (got >= 0 || errno != EINTR) return got;
        }
    }
    // Reads until `n` bytes or the end of the file; the bytes read.
    std::size_t readFully(char* dst, std::size_t n, std::uint64_t offset) {
        std::size_t done = 0;
        while (done < n) {
            const ssize_t got = readAt(dst + done, n - done, offset + done);
            if (got <= 0) break;
            done += std::size_t(got);
        }
        return done;
    }
    // A large read (the text of a large ASCII file) in slices on several threads: one thread
    // copies from the system's cache at a fraction of what the memory allows. The bytes read
    // are those up to the first slice that came short.
    static constexpr std::size_t kParallelRead = std::size_t(8) << 20;
    std::size_t readInSlices(char* dst, std::size_t n, std::uint64_t offset) {
        const unsigned cores = std::thread::hardware_concurrency();
        // hardware_concurrency() may return 0, hence the lower bound of 1. There are at most 8
        // slices, and no more than one per whole MiB.
        const std::size_t slices = std::min<std::size_t>(std::max(1u, std::min(cores, 8u)), n / (std::size_t(1) << 20));
        if (slices < 2) return readFully(dst, n, offset);
        // Rounded up so that the slices cover everything and only the tail is smaller: 10 bytes in
        // 4 slices would be 3, 3, 3 and 1.
        const std::size_t each = (n + slices - 1) / slices;
        std::vector<std::size_t> got(slices, 0);
        std::vector<std::thread> threads;
        for (std::size_t k = 1; k < slices; ++k) {
            const std::size_t from = k * each, size = std::min(each, n - std::min(n, from));
            try {
                // Each thread writes its own stretch of `dst` and its own element of `got`, which
                // was sized beforehand, so no lock is needed.
                threads.emplace_back([=, &got] { got[k] = readFully(dst + from, size, offset + from); });
            } catch (const std::system_error&) {
                // If the system gives no more threads, the slice is read here instead, and the
                // result is the same.
                got[k] = readFully(dst + from, size, offset + from);
            }
        }
        got[0] = readFully(dst, std::min(each, n), offset);
        // The counts may be read only after the joins, and destroying a thread that was not joined
        // would end the program.
        for (std::thread& thread : threads) thread.join();
        std::size_t done = 0;
        for (std::size_t k = 0; k < slices; ++k) {
            done += got[k];
            // The count must describe one unbroken run from the start. With slices of 2.5 MiB and
            // the second one delivering 1.5, the result is 4 MiB, even if later slices were
            // filled.
            if (got[k] < std::min(each, n - std::min(n, k * each))) break;
        }
        return done;
    }
    int fd_;
    std::uint64_t position_ = 0;  // the file offset just after the buffer's bytes
    char buffer_[1 << 16];
};
}  // namespace

bool CaligariFile::load(const char* path) { return load(path, false); }
bool CaligariFile::loadNames(const char* path) { return load(path, true); }

bool CaligariFile::load(const char* path, bool namesOnly) {
    error = ReadError::None;
    errorText.clear();
    struct stat st;
    if (!path || ::stat(path, &st) != 0) {
        error = ReadError::CannotOpen;
        errorText = std::strerror(errno);
        return false;
    }
    // A folder opens as a stream that reads nothing, and a device can read forever: only
    // regular files and FIFOs are read.
    if (S_ISDIR(st.st_mode)) {
        error = ReadError::CannotOpen;
        errorText = "it is a folder";
        return false;
    }
    if (!S_ISREG(st.st_mode) && !S_ISFIFO(st.st_mode)) {
        error = ReadError::NotAFile;
        errorText = "not a regular file (a device or socket)";
        return false;
    }
    // This refuses a large file before it is opened. read() still enforces the limit, since a file
    // can grow and a FIFO has no size to check.
    if (S_ISREG(st.st_mode) && std::uint64_t(st.st_size) > inputLimit) {
        error = ReadError::TooLarge;
        errorText = "larger than " + std::to_string(inputLimit >> 20) + " MiB, the most that is read";
        return false;
    }
    if (S_ISREG(st.st_mode)) {
        // A regular file is read by pread, and stays open where payloads stay in it.
        const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
        struct stat opened;
        // The open descriptor is examined again because the path may name another file by now, and
        // InputSource needs the state of the file that is really read.
        if (fd < 0 || ::fstat(fd, &opened) != 0) {
            error = ReadError::CannotOpen;
            errorText = std::strerror(errno);
            if (fd >= 0) ::close(fd);
            return false;
        }
        bool ok;
        {
            FileBuffer buffer(fd);
            std::istream in(&buffer);
            ok = read(in, namesOnly, streamPolyhedra && !namesOnly && S_ISREG(opened.st_mode));
        }
        const bool anyStreamed =
            ok && std::any_of(chunks.begin(), chunks.end(), [](const auto& chunk) { return chunk->streamed(); });
        // Exactly one side closes the descriptor: the InputSource if some payload stayed in the
        // file, otherwise this method at once.
        if (anyStreamed)
            source = std::make_shared<InputSource>(fd, opened);
        else
            ::close(fd);
        return ok;
    }
    std::ifstream in(path, std::ios::in | std::ios::binary);
    if (!in.is_open()) {
        error = ReadError::CannotOpen;
        errorText = std::strerror(errno);
        return false;
    }
    bool ok = read(in, namesOnly);
    in.close();
    return ok;
}

// The lists hold plain pointers to chunks that `file` owns, so the index is usable only while
// those chunks exist. Children keep their file order, and a parent id that matches no chunk still
// gets an entry.
ChildIndex indexChildren(const CaligariFile& file) {
    ChildIndex index;
    for (const auto& chunk : file.chunks) index[chunk->parentId()].push_back(chunk.get());
    return index;
}

// ---- materials --------------------------------------------------------------------------

CaligariMaterial CaligariMaterial::read(const CaligariChunk& source) {
    CaligariMaterial material;
    PayloadReader p = source.reader();
    material.red = p.f32(5);
    material.green = p.f32(9);
    material.blue = p.f32(13);
    material.alpha = p.f32(17);
    material.emissiveLevel = p.f32(21);
    material.specularLevel = p.f32(25);
    material.power = p.f32(29);
    // The byte at 4 counts only for 'a'; 'f' and 's' stand for fixed angles, and any other letter
    // leaves the default.
    switch (p.u8(3)) {
    case 'a': material.facetAngle = float(p.u8(4)); break;
    case 'f': material.facetAngle = 0; break;
    case 's': material.facetAngle = 180; break;
    default: break;
    }

    // Two optional blocks may follow, 'e' and then 't', each with a letter, a length at +3 and its
    // data at +5. An 'e' block of length 10 moves `s` from 37 to 52; without one, 't' is looked
    // for at 37.
    std::uint64_t s = 37;
    if (p.u8(s) == 'e') {
        std::int16_t length = p.i16(s + 3);
        // A length that does not fit ends the reading, but the values already taken are returned,
        // without a texture.
        if (length < 0 || !p.fits(s + 5, std::uint64_t(length))) return material;
        s += 5 + std::uint64_t(length);
    }
    if (p.u8(s) == 't') {
        std::int16_t length = p.i16(s + 3);
        if (length < 0 || !p.fits(s + 5, std::uint64_t(length))) return material;
        std::string name = p.bytes(s + 5, std::uint64_t(length));
        // The record is NUL-terminated: the name ends at its first NUL byte.
        std::size_t nul = name.find('\0');
        if (nul != std::string::npos) name.resize(nul);
        material.hasTexture = true;
        material.textureName = std::move(name);
    }
    return material;
}

}  // namespace vorrel
