// Meshes: a polyhedron's vertex, texture coordinate and face lists, and its materials.
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <cstdint>
#include <cstring>
#include <functional>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "build.h"
#include "parallel.h"

namespace vorrel {

std::string textureBaseName(const std::string& filename) {
    // The text after the last '\\' or ':' that is a character of its own: in code page 932 the
    // trail byte of a two-byte character can be 0x5C (as in 表, 0x95 0x5C) and is no separator.
    std::size_t start = 0;
    for (std::size_t i = 0; i < filename.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(filename[i]);
        if (((c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC)) && i + 1 < filename.size()) {
            ++i;
            continue;
        }
        if (c == '\\' || c == ':') start = i + 1;
    }
    std::string base = filename.substr(start);
    for (char& c : base)
        if (c == '"' || static_cast<unsigned char>(c) < 0x20) c = '_';
    return base;
}

namespace build {

void SceneBuilder::buildMaterials(const CaligariChunk& chunk, SceneMesh& mesh) {
    // Materials: match the index field of this polyhedron's material chunks.
    static const ChunkList none;
    auto found = materials_.find(chunk.id());
    const ChunkList& own = found != materials_.end() ? found->second : none;
    std::unordered_map<std::int16_t, const CaligariChunk*> byIndex;
    for (const CaligariChunk* m : own) byIndex.emplace(m->reader().i16(0), m);
    const std::int32_t count = std::int32_t(own.size());
    mesh.materials.resize(own.size());
    for (std::int32_t i = 0; i < count; ++i) {
        auto source = byIndex.find(std::int16_t(i));
        if (i > INT16_MAX || source == byIndex.end()) continue;  // a material the file does not hold
        const CaligariMaterial record = CaligariMaterial::read(*source->second);
        SceneMaterial& material = mesh.materials[std::size_t(i)];
        material.color = {record.red, record.green, record.blue};
        material.alpha = record.alpha;
        material.specular = record.specularLevel;
        material.emissive = record.emissiveLevel;
        material.power = record.power;
        material.facetAngle = record.facetAngle;
        material.hasTexture = record.hasTexture && !record.textureName.empty();
        if (material.hasTexture) material.texture = record.textureName;
    }
}

namespace {

// Sizes a list once (growing it by doubling would hold old and new storage at once).
template <class Vector>
void reserveExactly(Vector& list, std::size_t count) {
    list.reserve(count);
}

std::uint16_t le16(const std::uint8_t* p) { return std::uint16_t(p[0] | (p[1] << 8)); }
std::int32_t le32(const std::uint8_t* p) {
    return std::int32_t(std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
                        (std::uint32_t(p[3]) << 24));
}
float f32(const std::uint8_t* p) {
    const std::int32_t bits = le32(p);
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// A payload's nominal extent: what its header claims, whether or not the file held it.
struct Extent {
    std::uint64_t size;
    bool fits(std::uint64_t offset, std::uint64_t length) const { return offset <= size && length <= size - offset; }
    std::uint64_t remaining(std::uint64_t offset) const { return offset < size ? size - offset : 0; }
};

// A reused buffer over a payload's bytes: get() gives bytes [at, at + n), read from the
// source when they are not in the buffer yet, so a walk over the face records reads the file
// once in large pieces and holds only the piece it is in.
class Window {
public:
    explicit Window(const PayloadSource& source, std::size_t size = 1 << 20) : source_(source), size_(size) {}
    // Null when the file no longer holds the bytes.
    const std::uint8_t* get(std::uint64_t at, std::size_t n) {
        if (at >= begin_ && at + n <= end_) return bytes_.data() + (at - begin_);
        const std::uint64_t supplied = source_.supplied();
        const std::size_t ahead = at < supplied ? std::size_t(std::min<std::uint64_t>(size_, supplied - at)) : 0;
        const std::size_t want = std::max(n, ahead);
        if (bytes_.size() < want) bytes_.resize(want);
        if (!read(at, want)) {
            failed = true;
            begin_ = end_ = 0;
            return nullptr;
        }
        begin_ = at;
        end_ = at + want;
        return bytes_.data();
    }
    bool failed = false;
    // The payload offset just past the bytes held.
    std::uint64_t end() const { return end_; }

private:
    bool read(std::uint64_t at, std::size_t n) { return source_.read(at, bytes_.data(), n); }

    const PayloadSource& source_;
    std::size_t size_;
    PayloadBytes bytes_;
    std::uint64_t begin_ = 0, end_ = 0;
};

// The bytes of a payload from `base` on, read in order by a thread of its own a few pieces
// ahead of the walk that uses them, so that the walk does not wait for each copy from the
// system's cache. Each piece holds kOverlap bytes more than its step: a face record (at most
// 5 + 8 x 32767 bytes) that starts in a piece's step lies wholly in that piece.
class ReadAhead {
public:
    static constexpr std::size_t kStep = std::size_t(1) << 20, kOverlap = std::size_t(1) << 18, kSlots = 3;

    ReadAhead(const PayloadSource& source, std::uint64_t base) : source_(source), base_(base) {
        for (auto& slot : slots_) slot.resize(kStep + kOverlap);
        reader_ = std::thread([this] { readPieces(); });
    }
    ~ReadAhead() {
        {
            std::lock_guard<std::mutex> guard(lock_);
            stop_ = true;
        }
        changed_.notify_all();
        reader_.join();
    }
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    // Bytes [at, at + n) for at >= every earlier call's and n <= kOverlap; null when the file
    // no longer holds them.
    const std::uint8_t* get(std::uint64_t at, std::size_t n) {
        if (at < base_ || n > kOverlap) return nullptr;
        const std::uint64_t piece = (at - base_) / kStep;
        if (piece != current_ || !have_) {
            std::unique_lock<std::mutex> wait(lock_);
            used_ = piece;  // the pieces before it may be read over
            changed_.notify_all();
            changed_.wait(wait, [&] { return ready_ > piece || bad_ || done_; });
            if (ready_ <= piece) {
                if (bad_) {
                    failed = true;
                    return nullptr;
                }
                // Past the pieces read (past what the file supplied): read here.
                wait.unlock();
                staging_.resize(n);
                if (!source_.read(at, staging_.data(), n)) {
                    failed = true;
                    return nullptr;
                }
                have_ = false;
                end_ = at + n;
                return staging_.data();
            }
            current_ = piece;
            have_ = true;
        }
        end_ = base_ + current_ * kStep + kStep + kOverlap;
        return slots_[current_ % kSlots].data() + (at - base_ - current_ * kStep);
    }
    std::uint64_t end() const { return end_; }
    bool failed = false;

private:
    void readPieces() {
        const std::uint64_t supplied = source_.supplied();
        for (std::uint64_t piece = 0;; ++piece) {
            {
                std::unique_lock<std::mutex> wait(lock_);
                changed_.wait(wait, [&] { return stop_ || piece < used_ + kSlots; });
                if (stop_) return;
            }
            const std::uint64_t from = base_ + piece * kStep;
            // Past what the file supplied the bytes are zeros, read as such.
            const bool ok = source_.read(from, slots_[piece % kSlots].data(), kStep + kOverlap);
            {
                std::lock_guard<std::mutex> guard(lock_);
                if (ok) ready_ = piece + 1;
                bad_ = !ok;
            }
            if (ok && from + kStep >= supplied) {
                std::lock_guard<std::mutex> guard(lock_);
                done_ = true;
            }
            changed_.notify_all();
            if (!ok || done_) return;
        }
    }

    const PayloadSource& source_;
    const std::uint64_t base_;
    std::vector<PayloadBytes> slots_ = std::vector<PayloadBytes>(kSlots);
    std::mutex lock_;
    std::condition_variable changed_;
    std::uint64_t ready_ = 0;  // the pieces read so far
    std::uint64_t used_ = 0;   // the piece the walk is in
    bool bad_ = false, stop_ = false, done_ = false;
    std::uint64_t current_ = 0, end_ = 0;
    PayloadBytes staging_;
    bool have_ = false;
    std::thread reader_;
};

// Reads four bytes at `at` (zeros past what the file supplied).
std::int32_t readI32(const PayloadSource& source, std::uint64_t at, bool& failed) {
    std::uint8_t bytes[4];
    if (!source.read(at, bytes, 4)) {
        failed = true;
        return 0;
    }
    return le32(bytes);
}

std::int32_t listCount(std::int32_t count, const Extent& extent, std::uint64_t at, std::uint64_t entrySize) {
    if (count < 0) return 0;
    const std::uint64_t fit = extent.remaining(at + 4) / entrySize;
    return std::uint64_t(count) > fit ? std::int32_t(fit) : count;
}


struct Pair {
    std::int32_t uv, vertex;
};

// A run of face records walked by one thread: where it starts in the payload, how many
// records it holds, and where its faces' entries start in the mesh's lists.
struct FaceBlock {
    std::uint64_t at = 0;
    std::int32_t records = 0;
    std::uint64_t cornerBase = 0, corners = 0;
    std::uint32_t faceBase = 0, faces = 0;
    // The records left out, in file order: holes and faces with a corner outside the vertex
    // list (reported by the calling thread, in file order).
    std::vector<DiagnosticId> leftOut;
    // The block's distinct (UV, vertex) pairs in first-use order; where they start among
    // those of all blocks.
    std::vector<Pair> pairs;
    std::size_t pairBase = 0;
};

constexpr std::int32_t kRecordsPerBlock = 16384;

// A list for the build's own use, whose entries are all written before they are read: it
// is not filled with zeros first.
template <class T>
using Scratch = std::vector<T, UninitializedAllocator<T>>;

// Frees a list's memory (assigning {} would keep it).
template <class List>
void release(List& list) {
    List().swap(list);
}

// The walk over the record heads of one segment of a face list, which cuts the records into
// blocks: from `start` on, every record whose head lies before `end`, until a record that
// cannot be one (a negative corner count, or more bytes than the payload has), which ends the
// faces. Records are not counted against the face count here (the caller cuts there).
struct Segment {
    std::uint64_t start = 0, end = 0;
    // Where the walk ended: the first record at or past `end`, or the one that ended the faces.
    std::uint64_t stop = 0;
    bool ended = false;       // a record ended the faces at `stop`
    bool failed = false;      // the file no longer holds the bytes
    std::int64_t records = 0;
    std::vector<FaceBlock> blocks;
    // The first records walked: a walk begun at a place that is no record start mostly meets
    // the true records after one or two, and is then joined from there.
    struct Head {
        std::uint64_t at;
        std::int16_t corners;
        bool hole;
    };
    static constexpr std::size_t kHeads = 64;
    std::vector<Head> heads;
    // Leaves out the records before the one at `place`, one of `heads`; false when none is.
    bool startAt(std::uint64_t place) {
        std::size_t i = 0;
        while (i < heads.size() && heads[i].at != place) ++i;
        if (i == heads.size()) return false;
        FaceBlock& first = blocks.front();  // the heads all lie in the first block
        for (std::size_t r = 0; r < i; ++r) {
            --first.records;
            --records;
            if (!heads[r].hole) {
                first.corners -= std::uint64_t(heads[r].corners);
                --first.faces;
            }
        }
        first.at = place;
        if (first.records == 0) blocks.erase(blocks.begin());
        start = place;
        heads.erase(heads.begin(), heads.begin() + std::ptrdiff_t(i));
        return true;
    }
};

void walkSegment(const PayloadSource& source, const Extent& extent, Segment& s) {
    Window window(source, std::size_t(1) << 18);
    FaceBlock* block = nullptr;
    std::uint64_t at = s.start;
    s.blocks.clear();
    s.heads.clear();
    s.records = 0;
    s.ended = s.failed = false;
    while (at < s.end) {
        if (!extent.fits(at, 3)) {
            s.ended = true;
            break;
        }
        const std::uint8_t* head = window.get(at, 3);
        if (!head) {
            s.failed = true;
            break;
        }
        const std::int16_t corners = std::int16_t(le16(head + 1));
        const bool hole = (head[0] & 8) != 0;
        const std::uint64_t length = (hole ? 3 : 5) + 8 * std::uint64_t(std::max<std::int16_t>(corners, 0));
        if (corners < 0 || !extent.fits(at, length)) {
            s.ended = true;
            break;
        }
        if (!block || block->records == kRecordsPerBlock) {
            block = &s.blocks.emplace_back();
            block->at = at;
        }
        ++block->records;
        ++s.records;
        if (!hole) {
            block->corners += std::uint64_t(corners);
            ++block->faces;
        }
        if (s.heads.size() < Segment::kHeads) s.heads.push_back({at, corners, hole});
        at += length;
    }
    s.stop = at;
}

// Whether a record probably starts at `at`: it and the records after it, as many as `count`,
// have corner counts of at most 4096, and their first corners name vertices and texture
// coordinates of the lists. Only where a segment's walk starts hangs on it, never what the
// walk finds: a wrong start is found out and walked again.
bool likelyRecord(Window& window, const Extent& extent, std::uint64_t at, std::uint64_t end, std::int32_t vertexCount,
                  std::int32_t uvCount, int count) {
    for (int r = 0; r < count && at < end; ++r) {
        const std::uint8_t* head = window.get(at, 3);
        if (!head) return false;
        const std::int16_t corners = std::int16_t(le16(head + 1));
        const bool hole = (head[0] & 8) != 0;
        if (corners < 0 || corners > 4096) return false;
        const std::uint64_t length = (hole ? 3 : 5) + 8 * std::uint64_t(corners);
        if (!extent.fits(at, length)) return false;
        // Its first corners (up to 16) name a vertex and a texture coordinate each.
        const std::size_t checked = std::min<std::size_t>(std::size_t(corners), 16);
        const std::uint8_t* corner = window.get(at + (hole ? 3 : 5), 8 * checked);
        if (!corner) return false;
        for (std::size_t j = 0; j < checked; ++j) {
            const std::int32_t vertex = le32(corner + 8 * j), uv = le32(corner + 8 * j + 4);
            if (vertex < 0 || vertex >= vertexCount || uv < 0 || uv >= uvCount) return false;
        }
        at += length;
    }
    return true;
}

// Walks the record heads of a long face list from `at` in segments on all cores (see
// segmentBytes), adding their blocks to `blocks` and moving `at` and `f` (the records walked)
// past them. It stops short of the face count, of the end of what the file supplied and of a
// record that ends the faces: the serial walk goes on from there, so the blocks, the counts
// and where they end are the serial walk's, whatever the segments found.
void walkInSegments(const PayloadSource& source, const Extent& extent, std::uint64_t supplied, std::int32_t faceCount,
                    std::int32_t vertexCount, std::int32_t uvCount, std::uint64_t& at, std::int32_t& f,
                    std::vector<FaceBlock>& blocks) {
    // Heads that lie wholly in what the file supplied, in the payload.
    const std::uint64_t end = std::min(supplied, extent.size);
    const std::uint64_t size = std::max<std::uint64_t>(segmentBytes, 64);
    if (end < at + 2 * size || end - at < 3 || std::thread::hardware_concurrency() < 2) return;
    const std::uint64_t last = end - 2;  // a head starting before it lies within `end`
    const std::size_t count = std::size_t(std::min<std::uint64_t>(64, (last - at) / size));
    if (count < 2) return;
    std::vector<Segment> segments(count);
    const std::uint64_t step = (last - at) / count;
    for (std::size_t k = 0; k < count; ++k) {
        segments[k].start = at + k * step;
        segments[k].end = k + 1 < count ? at + (k + 1) * step : last;
    }
    parallelFor(count, [&](std::size_t k) {
        Segment& s = segments[k];
        if (k > 0) {
            // The first place near the segment's beginning where records are likely to start.
            Window window(source, std::size_t(1) << 16);
            const std::uint64_t nominal = s.start, limit = std::min(s.end, nominal + 4096);
            for (std::uint64_t c = nominal; c < limit; ++c)
                if (likelyRecord(window, extent, c, s.end, vertexCount, uvCount, 16)) {
                    s.start = c;
                    break;
                }
        }
        walkSegment(source, extent, s);
    });

    // Joined in order: a segment counts from where the walk before it truly ended, walked
    // again from there when it started elsewhere.
    std::uint64_t place = at;
    std::int64_t records = f;
    for (Segment& s : segments) {
        if (s.start != place) {
            if (place >= s.end) continue;  // the record before reaches past this segment
            if (!s.startAt(place)) {
                s.start = place;
                walkSegment(source, extent, s);
            }
        }
        // What the serial walk does itself: the face count, a record that ends the faces, a
        // failed read.
        if (s.failed || s.ended || records + s.records >= faceCount) break;
        for (FaceBlock& b : s.blocks) blocks.push_back(std::move(b));
        records += s.records;
        place = s.stop;
    }
    at = place;
    f = std::int32_t(records);
}

constexpr std::size_t kPart = 65536;  // list entries per task of the parallel passes

// Whether a face record's corners all name vertices of the list.
bool cornersInside(const std::uint8_t* record, std::int32_t corners, std::int32_t vertexCount) {
    for (std::int32_t j = 0; j < corners; ++j) {
        const std::int32_t vertex = le32(record + 5 + 8 * std::size_t(j));
        if (vertex < 0 || vertex >= vertexCount) return false;
    }
    return true;
}

// Walks a block's records: face(record, corners) for each face of the mesh, leftOut(id) for
// a hole or a face with a corner outside the vertex list. False when the file no longer holds
// the bytes.
template <class Face, class LeftOut>
bool walkBlock(const PayloadSource& source, const FaceBlock& block, std::int32_t vertexCount, const Face& face,
               const LeftOut& leftOut) {
    Window window(source, std::size_t(1) << 16);
    std::uint64_t place = block.at;
    for (std::int32_t r = 0; r < block.records; ++r) {
        const std::uint8_t* head = window.get(place, 3);
        if (!head) return false;
        const std::int16_t corners = std::int16_t(le16(head + 1));
        const bool hole = (head[0] & 8) != 0;
        const std::uint64_t length = (hole ? 3 : 5) + 8 * std::uint64_t(corners);
        if (hole) {
            leftOut(DiagnosticId::HoleFace);
        } else {
            const std::uint8_t* record = window.get(place, std::size_t(length));
            if (!record) return false;
            if (cornersInside(record, corners, vertexCount))
                face(record, corners);
            else
                leftOut(DiagnosticId::FaceOutsideVertices);
        }
        place += length;
    }
    return true;
}

}  // namespace

void SceneBuilder::buildMesh(const CaligariChunk& chunk, SceneMesh& mesh, std::uint64_t position) {
    buildMaterials(chunk, mesh);

    const PayloadSource source(chunk, file_.source.get());
    const Extent extent{chunk.size()};
    bool failed = false;
    std::uint64_t at = position;
    const std::int32_t vertexCount = listCount(readI32(source, at, failed), extent, at, 12);
    const std::uint64_t verticesAt = at + 4;
    at = verticesAt + 12 * std::uint64_t(vertexCount);
    const std::int32_t uvCount = listCount(readI32(source, at, failed), extent, at, 8);
    const std::uint64_t uvsAt = at + 4;
    at = uvsAt + 8 * std::uint64_t(uvCount);
    std::int32_t faceCount = readI32(source, at, failed);
    if (faceCount < 0) faceCount = 0;
    at += 4;
    const std::uint64_t supplied = source.supplied();

    // The F face records, in file order, cut into blocks; bytes after them (draw flags in
    // real files) are no faces. Only the record heads are looked at here.
    std::int32_t emptyTail = 0;
    std::vector<FaceBlock> blocks;
    {
        std::int32_t f = 0;
        // A long face list: most of its heads are walked in segments on all cores first.
        walkInSegments(source, extent, supplied, faceCount, vertexCount, uvCount, at, f, blocks);
        const auto walk = [&](auto& window) {
        FaceBlock* block = nullptr;
        while (f < faceCount) {
            if (at >= supplied && extent.fits(at, 5)) {
                // Everything from here reads as zero: the rest are empty faces with material 0.
                const std::uint64_t fit = extent.remaining(at) / 5;
                const std::uint64_t left = std::uint64_t(faceCount - f);
                emptyTail = std::int32_t(std::min(fit, left));
                break;
            }
            if (!extent.fits(at, 3)) break;
            const std::uint8_t* head = window.get(at, 3);
            if (!head) break;
            // The records whose heads lie in the window, and before the end of what the file
            // supplied, one after the other.
            const std::uint64_t last = std::min(window.end(), supplied);
            bool stop = false;
            do {
                // Each head's place depends on the one before, so the loads form one chain:
                // the lines ahead are asked for early (a hint only, past the window as well).
                __builtin_prefetch(head + 2048);
                const std::int16_t corners = std::int16_t(le16(head + 1));
                if (corners < 0) {
                    stop = true;
                    break;
                }
                const bool hole = (head[0] & 8) != 0;
                const std::uint64_t length = (hole ? 3 : 5) + 8 * std::uint64_t(corners);
                if (!extent.fits(at, length)) {
                    stop = true;
                    break;
                }
                if (!block || block->records == kRecordsPerBlock) {
                    block = &blocks.emplace_back();
                    block->at = at;
                }
                ++block->records;
                if (!hole) {
                    // At most this many corners and faces are the mesh's.
                    block->corners += std::uint64_t(corners);
                    ++block->faces;
                }
                at += length;
                head += length;
                ++f;
            } while (f < faceCount && at + 3 <= last);
            if (stop) break;
        }
        return window.failed;
        };
        // A long face list is read ahead on a thread of its own.
        if (supplied > at && supplied - at >= 4 * ReadAhead::kStep && std::thread::hardware_concurrency() >= 2) {
            ReadAhead ahead(source, at);
            failed = walk(ahead) || failed;
        } else {
            Window window(source);
            failed = walk(window) || failed;
        }
    }
    std::atomic<bool> readFailed{failed};
    // The passes below run on all cores where the mesh is large enough to gain by it; a
    // small one is built by this thread alone (handing work to threads and waiting for
    // them costs more).
    const bool large = blocks.size() >= 4;
    const auto each = [large](std::size_t count, const std::function<void(std::size_t)>& work) {
        if (large) return parallelFor(count, work);
        for (std::size_t i = 0; i < count; ++i) work(i);
    };

    // The lists, sized once for the faces the record heads announce (the faces with a corner
    // outside the vertex list, which are left out, are rare), each filled with its zeros on a
    // thread of its own while the blocks find which records are faces of the mesh.
    std::uint64_t cornerBound = 0;
    std::uint32_t faceBound = 0;
    for (const FaceBlock& block : blocks) cornerBound += block.corners, faceBound += block.faces;
    std::vector<std::int32_t>& indices = mesh.faceIndices;
    std::vector<std::uint32_t>& starts = mesh.faceStart;
    std::vector<std::int32_t>& faceMaterials = mesh.faceMaterials;
    constexpr std::size_t kLists = 3;
    each(kLists + blocks.size(), [&](std::size_t task) {
        if (task < kLists) {
            if (task == 0) {
                reserveExactly(indices, std::size_t(cornerBound));
                indices.resize(std::size_t(cornerBound));
            } else if (faceBound && task == 1) {
                reserveExactly(starts, std::size_t(faceBound) + 1);
                starts.resize(std::size_t(faceBound) + 1);
            } else if (faceBound) {
                reserveExactly(faceMaterials, faceBound);
                faceMaterials.resize(faceBound);
            }
            return;
        }
        FaceBlock& block = blocks[task - kLists];
        block.corners = 0;
        block.faces = 0;
        const bool read = walkBlock(
            source, block, vertexCount,
            [&](const std::uint8_t*, std::int16_t corners) {
                block.corners += std::uint64_t(corners);
                ++block.faces;
            },
            [&](DiagnosticId id) { block.leftOut.push_back(id); });
        if (!read) readFailed = true;
    });
    if (readFailed) {
        sourceChanged_ = true;
        return;
    }
    std::uint64_t cornerTotal = 0;
    std::uint32_t faceTotal = 0;
    for (FaceBlock& block : blocks) {
        for (DiagnosticId id : block.leftOut) report_diagnostic(id);
        release(block.leftOut);
        block.cornerBase = cornerTotal;
        block.faceBase = faceTotal;
        cornerTotal += block.corners;
        faceTotal += block.faces;
    }

    // Cut to the faces found (their memory is given back where many were left out).
    auto fit = [](auto& list, std::size_t size) {
        list.resize(size);
        if (list.capacity() - size > size / 8) list.shrink_to_fit();
    };
    fit(indices, std::size_t(cornerTotal));
    fit(starts, faceTotal ? std::size_t(faceTotal) + 1 : 0);
    fit(faceMaterials, faceTotal);

    // Each block's faces: their starts and materials, and their corners numbered by the
    // block's own distinct (UV, vertex) pairs in first-use order.
    each(blocks.size(), [&](std::size_t b) {
        FaceBlock& block = blocks[b];
        // Open addressing over (UV, vertex), doubled when half full: the table stays
        // proportional to the block's pairs.
        std::size_t capacity = 1024;
        std::vector<std::uint32_t> slots(capacity, UINT32_MAX);
        auto slotOf = [&](std::int32_t uv, std::int32_t vertex) {
            const std::uint64_t key = (std::uint64_t(std::uint32_t(uv)) << 32) | std::uint32_t(vertex);
            std::size_t h = std::size_t((key * 0x9E3779B97F4A7C15ull) >> 32) & (capacity - 1);
            while (slots[h] != UINT32_MAX && (block.pairs[slots[h]].uv != uv || block.pairs[slots[h]].vertex != vertex))
                h = (h + 1) & (capacity - 1);
            return h;
        };
        std::size_t corner = std::size_t(block.cornerBase);
        std::uint32_t face = block.faceBase;
        const auto addFace = [&](const std::uint8_t* record, std::int16_t corners) {
            for (std::int32_t j = 0; j < corners; ++j) {
                const std::int32_t vertex = le32(record + 5 + 8 * std::size_t(j));
                const std::int32_t uv = le32(record + 9 + 8 * std::size_t(j));
                std::size_t h = slotOf(uv, vertex);
                if (slots[h] == UINT32_MAX) {
                    if (2 * (block.pairs.size() + 1) > capacity) {
                        capacity *= 2;
                        slots.assign(capacity, UINT32_MAX);
                        for (std::uint32_t i = 0; i < block.pairs.size(); ++i)
                            slots[slotOf(block.pairs[i].uv, block.pairs[i].vertex)] = i;
                        h = slotOf(uv, vertex);
                    }
                    slots[h] = std::uint32_t(block.pairs.size());
                    block.pairs.push_back({uv, vertex});
                }
                indices[corner++] = std::int32_t(slots[h]);
            }
            starts[face + 1] = std::uint32_t(corner);
            faceMaterials[face] = std::int16_t(le16(record + 3));
            ++face;
        };
        if (!walkBlock(source, block, vertexCount, addFace, [](DiagnosticId) {})) readFailed = true;
        block.pairs.shrink_to_fit();
    });
    if (readFailed) {
        sourceChanged_ = true;
        return;
    }

    // The mesh's vertices are the distinct pairs, ordered by UV index (signed) and, for one
    // UV index, by first use in the walk. A pair's first use is its first entry among the
    // blocks' pairs taken in block order: each block lists its pairs in first-use order.
    Scratch<Pair> entries;  // every block's pairs, in block order
    {
        std::size_t total = 0;
        for (FaceBlock& block : blocks) block.pairBase = total, total += block.pairs.size();
        reserveExactly(entries, total);
        entries.resize(total);
        each(blocks.size(), [&](std::size_t b) {
            std::copy(blocks[b].pairs.begin(), blocks[b].pairs.end(), entries.begin() + std::ptrdiff_t(blocks[b].pairs.size() ? blocks[b].pairBase : 0));
            release(blocks[b].pairs);
        });
    }
#ifdef __GLIBC__
    // The blocks' pairs of a large mesh were allocated by the worker threads, whose heaps
    // keep freed memory: it goes back to the system before the next lists are allocated.
    // (Not for small meshes: trimming makes every core flush its view of the address space,
    // which many small conversions at once would pay again and again.)
    if (large) ::malloc_trim(0);
#endif
    const std::size_t entryCount = entries.size();
    // The entries sorted by UV index, each index's entries in block order.
    Scratch<std::uint32_t> byUv(entryCount);
    {
        const std::size_t scanParts = (entryCount + kPart - 1) / kPart;
        std::vector<std::int64_t> lows(scanParts, INT32_MAX), highs(scanParts, INT32_MIN);
        each(scanParts, [&](std::size_t part) {
            std::int32_t low = INT32_MAX, high = INT32_MIN;
            for (std::size_t i = part * kPart, end = std::min(entryCount, i + kPart); i < end; ++i) {
                low = std::min(low, entries[i].uv);
                high = std::max(high, entries[i].uv);
            }
            lows[part] = low;
            highs[part] = high;
        });
        const std::int64_t lo = entryCount ? *std::min_element(lows.begin(), lows.end()) : 0;
        const std::int64_t hi = entryCount ? *std::max_element(highs.begin(), highs.end()) : 0;
        if (entryCount && std::uint64_t(hi - lo) <= 2 * std::uint64_t(entryCount) + 1024) {
            // A counting sort where the UV indices span a range near the entry count (real
            // files: 0 .. UV count - 1), by ranges of indices, each range on a thread of its
            // own taking the entries in order.
            const std::uint64_t span = std::uint64_t(hi - lo) + 1;
            const std::size_t ranges = std::clamp<std::size_t>(entryCount / kPart, 1, 16);
            // Range r holds the indices [firstOf(r), firstOf(r + 1)).
            const auto firstOf = [&](std::size_t r) { return lo + std::int64_t(std::uint64_t(r) * span / ranges); };
            std::vector<std::size_t> before(ranges + 1, 0);
            each(ranges, [&](std::size_t r) {
                const std::int64_t from = firstOf(r), to = firstOf(r + 1);
                std::size_t n = 0;
                for (const Pair& pair : entries) n += pair.uv >= from && pair.uv < to;
                before[r + 1] = n;
            });
            for (std::size_t r = 1; r <= ranges; ++r) before[r] += before[r - 1];
            each(ranges, [&](std::size_t r) {
                const std::int64_t from = firstOf(r), to = firstOf(r + 1);
                std::vector<std::uint32_t> start(std::size_t(to - from) + 1, 0);
                for (const Pair& pair : entries)
                    if (pair.uv >= from && pair.uv < to) ++start[std::size_t(pair.uv - from) + 1];
                for (std::size_t k = 1; k < start.size(); ++k) start[k] += start[k - 1];
                std::uint32_t* out = byUv.data() + before[r];
                for (std::uint32_t i = 0; i < entryCount; ++i)
                    if (entries[i].uv >= from && entries[i].uv < to) out[start[std::size_t(entries[i].uv - from)]++] = i;
            });
        } else {
            for (std::uint32_t i = 0; i < entryCount; ++i) byUv[i] = i;
            std::stable_sort(byUv.begin(), byUv.end(),
                             [&](std::uint32_t l, std::uint32_t r) { return entries[l].uv < entries[r].uv; });
        }
    }
    // Parts of the sorted entries that begin where the UV index changes, so that all entries
    // of one index are in one part.
    std::vector<std::size_t> partStart;
    for (std::size_t i = 0; i < entryCount; i += kPart) {
        while (i > 0 && i < entryCount && entries[byUv[i]].uv == entries[byUv[i - 1]].uv) ++i;
        if (i < entryCount && (partStart.empty() || partStart.back() < i)) partStart.push_back(i);
    }
    partStart.push_back(entryCount);
    const std::size_t parts = partStart.size() - 1;
    // Each sorted entry's first entry of the same pair (itself where it is the pair's first
    // use), then each entry's vertex number.
    Scratch<std::uint32_t> first(entryCount);
    std::vector<std::uint32_t> distinct(parts + 1, 0);
    each(parts, [&](std::size_t part) {
        std::vector<std::uint32_t> run;
        std::size_t count = 0;
        for (std::size_t i = partStart[part], end = partStart[part + 1]; i < end;) {
            std::size_t j = i + 1;
            while (j < end && entries[byUv[j]].uv == entries[byUv[i]].uv) ++j;
            if (j - i <= 16) {
                for (std::size_t k = i; k < j; ++k) {
                    std::size_t same = k;
                    for (std::size_t m = i; m < k; ++m)
                        if (entries[byUv[m]].vertex == entries[byUv[k]].vertex) {
                            same = m;
                            break;
                        }
                    first[k] = std::uint32_t(same);
                    count += same == k;
                }
            } else {
                // A long run (many vertices share one UV index): each vertex's first entry
                // from a table over the vertices.
                std::size_t capacity = 64;
                while (capacity < 2 * (j - i)) capacity *= 2;
                run.assign(capacity, UINT32_MAX);
                for (std::size_t k = i; k < j; ++k) {
                    const std::int32_t vertex = entries[byUv[k]].vertex;
                    std::size_t h = std::size_t((std::uint64_t(std::uint32_t(vertex)) * 0x9E3779B97F4A7C15ull) >> 32) & (capacity - 1);
                    while (run[h] != UINT32_MAX && entries[byUv[run[h]]].vertex != vertex) h = (h + 1) & (capacity - 1);
                    if (run[h] == UINT32_MAX) {
                        run[h] = std::uint32_t(k);
                        ++count;
                    }
                    first[k] = run[h];
                }
            }
            i = j;
        }
        distinct[part + 1] = std::uint32_t(count);
    });
    for (std::size_t part = 1; part <= parts; ++part) distinct[part] += distinct[part - 1];
    const std::size_t pairCount = distinct[parts];
    Scratch<Pair> pairs;  // the mesh's vertices' pairs, in their order
    reserveExactly(pairs, pairCount);
    pairs.resize(pairCount);
    each(parts, [&](std::size_t part) {
        std::uint32_t next = distinct[part];
        for (std::size_t i = partStart[part], end = partStart[part + 1]; i < end; ++i) {
            if (first[i] == i) {
                pairs[next] = entries[byUv[i]];
                first[i] = next++;
            } else {
                first[i] = first[first[i]];
            }
        }
    });
    // Each entry's vertex number, then every corner's; meanwhile the vertex lists are
    // allocated, and whether the positions can be read in order is found.
    const std::size_t copyParts = (pairCount + kPart - 1) / kPart;
    std::atomic<bool> rising{true};
    {
        Scratch<std::uint32_t> number(entryCount);
        each((entryCount + kPart - 1) / kPart, [&](std::size_t part) {
            for (std::size_t i = part * kPart, end = std::min(entryCount, i + kPart); i < end; ++i) number[byUv[i]] = first[i];
        });
        release(first);
        release(byUv);
        release(entries);
        each(2 + blocks.size() + copyParts, [&](std::size_t task) {
            if (task == 0) {
                reserveExactly(mesh.vertices, pairCount);
                mesh.vertices.resize(pairCount);
            } else if (task == 1) {
                reserveExactly(mesh.uvs, pairCount);
                mesh.uvs.resize(pairCount);
            } else if (task < 2 + blocks.size()) {
                const FaceBlock& block = blocks[task - 2];
                const std::uint32_t* own = number.data() + block.pairBase;
                for (std::size_t c = std::size_t(block.cornerBase), end = c + std::size_t(block.corners); c < end; ++c)
                    indices[c] = std::int32_t(own[indices[c]]);
            } else {
                const std::size_t part = task - 2 - blocks.size();
                for (std::size_t k = part * kPart + 1, end = std::min(pairCount, (part + 1) * kPart); k < end; ++k)
                    if (pairs[k].vertex < pairs[k - 1].vertex) return void(rising = false);
                // The first of a part against the last of the one before.
                if (part > 0 && pairs[part * kPart].vertex < pairs[part * kPart - 1].vertex) rising = false;
            }
        });
    }
    release(blocks);

    // Each vertex's position and texture coordinates. The pairs come in UV order, so the
    // texture coordinates are read in one pass through the list; the positions too where
    // the vertex indices rise with them (real files), else from the list read whole.
    PayloadBytes vertexList;  // the list read whole, where the positions are not read in order
    static const std::uint8_t zeros[12] = {};
    if (!rising) {
        const std::uint64_t bytes = 12 * std::uint64_t(vertexCount);
        const std::uint64_t held = std::min(bytes, verticesAt < supplied ? supplied - verticesAt : 0);
        vertexList.resize(std::size_t(held));
        if (!source.read(verticesAt, vertexList.data(), vertexList.size())) readFailed = true;
    }
    each(copyParts, [&](std::size_t part) {
        Window positions(source, std::size_t(1) << 16), coordinates(source, std::size_t(1) << 16);
        for (std::size_t k = part * kPart, end = std::min(pairCount, (part + 1) * kPart); k < end; ++k) {
            const Pair& pair = pairs[k];
            const std::uint64_t v = 12 * std::uint64_t(pair.vertex);
            const std::uint8_t* p;
            if (rising) {
                p = positions.get(verticesAt + v, 12);
            } else if (v + 12 <= vertexList.size()) {
                p = vertexList.data() + v;
            } else {
                // At the end of what the file supplied: its last bytes, then zeros.
                p = v < vertexList.size() ? positions.get(verticesAt + v, 12) : zeros;
            }
            if (!p) return void(readFailed = true);
            mesh.vertices[k] = {-f32(p), f32(p + 4), f32(p + 8)};
            if (pair.uv >= 0 && pair.uv < uvCount) {
                const std::uint8_t* t = coordinates.get(uvsAt + 8 * std::uint64_t(pair.uv), 8);
                if (!t) return void(readFailed = true);
                mesh.uvs[k] = {f32(t), f32(t + 4)};
            } else {
                mesh.uvs[k] = {0.0f, 0.0f};
            }
        }
    });
    if (readFailed) {
        sourceChanged_ = true;
        return;
    }
    if (vertexAnimated_.count(chunk.id())) {
        mesh.sourceVertices.resize(pairCount);
        for (std::size_t k = 0; k < pairCount; ++k) mesh.sourceVertices[k] = pairs[k].vertex;
    }
    mesh.emptyFaceTail = emptyTail;
}

}  // namespace build
}  // namespace vorrel
