// Meshes: glTF vertices with normals by the facet rules, and one primitive per material and kind.
//
// The long passes over the faces run in fixed blocks on all cores (forBlocks): each block
// writes only its own results, and what depends on order (sums, numbering) is done in the
// order of the faces, so the bytes are the same on any number of threads.
#include <algorithm>
#include <malloc.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <numeric>
#include <system_error>
#include <thread>

#include "gltf.h"

namespace vorrel::gltf {

bool parallelBlocks = true;

namespace {

// Threads that wait for the blocks of one forBlocks at a time, started when first needed and
// kept for the rest of the process (a mesh takes a dozen passes, a batch many meshes). The
// pool is never destroyed: threads still waiting at exit end with the process.
class BlockPool {
public:
    static BlockPool& get() {
        static BlockPool* pool = new BlockPool;
        return *pool;
    }

    // Runs the blocks on `threads` threads, the caller among them; false (nothing run) when
    // the pool is busy with another caller's blocks or has no threads in this process.
    bool run(std::size_t blocks, std::size_t threads, const std::function<void(std::size_t)>& work) {
        std::unique_lock<std::mutex> busy(busy_, std::try_to_lock);
        if (!busy.owns_lock() || ::getpid() != pid_) return false;
        if (workers_.size() + 1 < threads) start(threads - 1);
        if (workers_.empty()) return false;
        {
            const std::lock_guard<std::mutex> lock(lock_);
            work_ = &work;
            blocks_ = blocks;
            next_ = 0;
            failed_ = false;
            failure_ = nullptr;
            wanted_ = std::min(threads - 1, workers_.size());
            running_ = wanted_;
            ++round_;
        }
        wake_.notify_all();
        take();
        std::unique_lock<std::mutex> lock(lock_);
        finished_.wait(lock, [this] { return running_ == 0; });
        work_ = nullptr;
        if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
        return true;
    }

private:
    BlockPool() : pid_(::getpid()) {}

    void start(std::size_t count) {
        try {
            while (workers_.size() < count) {
                const std::size_t index = workers_.size();
                workers_.emplace_back([this, index] { serve(index); });
                workers_.back().detach();
            }
        } catch (const std::system_error&) {
            // No more threads: those there are take the blocks.
        }
    }

    void serve(std::size_t index) {
        std::uint64_t seen = 0;
        for (;;) {
            {
                std::unique_lock<std::mutex> lock(lock_);
                wake_.wait(lock, [&] { return round_ != seen; });
                seen = round_;
                if (index >= wanted_) continue;
            }
            take();
            const std::lock_guard<std::mutex> lock(lock_);
            if (--running_ == 0) finished_.notify_one();
        }
    }

    // Takes blocks until none are left (or one failed).
    void take() {
        try {
            for (std::size_t b; !failed_.load(std::memory_order_relaxed) && (b = next_++) < blocks_;) (*work_)(b);
        } catch (...) {
            const std::lock_guard<std::mutex> lock(failureLock_);
            if (!failure_) failure_ = std::current_exception();
            failed_ = true;
        }
    }

    const pid_t pid_;  // a forked child has none of the threads
    std::mutex busy_;  // held by the caller whose blocks run
    std::mutex lock_;
    std::condition_variable wake_, finished_;
    std::vector<std::thread> workers_;
    const std::function<void(std::size_t)>* work_ = nullptr;
    std::size_t blocks_ = 0, wanted_ = 0, running_ = 0;
    std::atomic<std::size_t> next_{0};
    std::atomic<bool> failed_{false};
    std::mutex failureLock_;
    std::exception_ptr failure_;
    std::uint64_t round_ = 0;
};

}  // namespace

namespace {
std::size_t threadsFor(std::size_t blocks, std::size_t steps) {
    // A thread pays for itself from about 2^16 elements of work; below 2^19 in all the work
    // stays on the caller.
    constexpr std::size_t kStepsPerThread = std::size_t(1) << 16, kParallelFrom = std::size_t(1) << 19;
    return !parallelBlocks || steps < kParallelFrom
               ? 1
               : std::min({std::size_t(std::min(16u, std::thread::hardware_concurrency())), blocks, steps / kStepsPerThread});
}
}  // namespace

bool blocksShared(std::size_t blocks, std::size_t steps) { return threadsFor(blocks, steps) >= 2; }

void forBlocks(std::size_t blocks, std::size_t steps, const std::function<void(std::size_t block)>& work) {
    const std::size_t threads = threadsFor(blocks, steps);
    if (threads < 2 || !BlockPool::get().run(blocks, threads, work))
        for (std::size_t b = 0; b < blocks; ++b) work(b);
}

namespace {

std::uint64_t bitsHash(const std::array<float, 3>& x) {
    std::uint32_t bits[3];
    std::memcpy(bits, x.data(), sizeof bits);
    std::uint64_t h = (std::uint64_t(bits[0]) << 32 | bits[1]) * 0x9E3779B97F4A7C15ull;
    h = (h ^ (h >> 31) ^ bits[2]) * 0xBF58476D1CE4E5B9ull;
    return h ^ (h >> 29);
}

// For `count` vertices in rising order (vertexAt(i), its hash hashAt(i)), each one's first at
// the same bits: open addressing, each slot holding a vertex and the upper half of its hash,
// so that most probes compare no positions.
template <class VertexAt, class HashAt>
void firstsAtPlaces(const std::vector<std::array<float, 3>>& vertices, std::size_t count, const VertexAt& vertexAt,
                    const HashAt& hashAt, std::vector<std::uint32_t>& place) {
    std::size_t size = 16;
    while (size < 2 * count) size <<= 1;
    const std::size_t mask = size - 1;
    constexpr std::uint64_t kEmpty = UINT64_MAX;
    std::vector<std::uint64_t> slot(size, kEmpty);
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint32_t v = vertexAt(i);
        const std::uint64_t h = hashAt(i);
        const std::uint64_t tag = h & 0xFFFFFFFF00000000ull;
        for (std::size_t at = std::size_t(h) & mask;; at = (at + 1) & mask) {
            const std::uint64_t s = slot[at];
            if (s == kEmpty) {
                slot[at] = tag | v;
                place[v] = v;
                break;
            }
            const std::uint32_t other = std::uint32_t(s);
            if ((s & 0xFFFFFFFF00000000ull) == tag &&
                std::memcmp(vertices[other].data(), vertices[v].data(), sizeof vertices[v]) == 0) {
                place[v] = other;
                break;
            }
        }
    }
}

}  // namespace

std::vector<std::uint32_t> placesOf(const std::vector<std::array<float, 3>>& vertices) {
    const std::size_t n = vertices.size();
    std::vector<std::uint32_t> place(n);
    if (!parallelBlocks || n < (std::size_t(1) << 19)) {
        firstsAtPlaces(vertices, n, [](std::size_t i) { return std::uint32_t(i); },
                       [&](std::size_t i) { return bitsHash(vertices[i]); }, place);
        return place;
    }
    // Many vertices: dealt by the top bits of their hash into parts (equal bits, one part),
    // each part's vertices in rising order, and the parts side by side.
    constexpr std::size_t kParts = 64, kBlock = 65536;
    const std::size_t blocks = (n + kBlock - 1) / kBlock;
    std::vector<std::uint64_t> hash(n);
    std::vector<std::uint32_t> counts(blocks * kParts, 0);
    forBlocks(blocks, n, [&](std::size_t b) {
        for (std::size_t v = b * kBlock, end = std::min(n, v + kBlock); v < end; ++v) {
            hash[v] = bitsHash(vertices[v]);
            ++counts[b * kParts + (hash[v] >> 58)];
        }
    });
    std::vector<std::size_t> partStart(kParts + 1);
    std::vector<std::size_t> offset(blocks * kParts);
    std::size_t at = 0;
    for (std::size_t p = 0; p < kParts; ++p) {
        partStart[p] = at;
        for (std::size_t b = 0; b < blocks; ++b) {
            offset[b * kParts + p] = at;
            at += counts[b * kParts + p];
        }
    }
    partStart[kParts] = at;
    Indices order(n);
    forBlocks(blocks, n, [&](std::size_t b) {
        std::size_t* next = &offset[b * kParts];
        for (std::size_t v = b * kBlock, end = std::min(n, v + kBlock); v < end; ++v) order[next[hash[v] >> 58]++] = std::uint32_t(v);
    });
    forBlocks(kParts, n, [&](std::size_t p) {
        const std::uint32_t* part = order.data() + partStart[p];
        firstsAtPlaces(vertices, partStart[p + 1] - partStart[p], [part](std::size_t i) { return part[i]; },
                       [&](std::size_t i) { return hash[part[i]]; }, place);
    });
    return place;
}

namespace {

// Sets of corners joined into smoothing groups; each set's root is its smallest corner, so
// the sets and their roots are the same whatever order the joins come in. Joins may come
// from many threads at once: a root is linked under a smaller one by compare-and-swap.
class Groups {
public:
    // `shared`: the joins may come from several threads at once (otherwise they are plain
    // loads and stores, in the same order).
    Groups(std::size_t n, bool shared) : parent_(n), shared_(shared) {
        forBlocks((n + kBlock - 1) / kBlock, n, [this, n](std::size_t b) {
            for (std::size_t c = b * kBlock, end = std::min(n, c + kBlock); c < end; ++c) parent_[c] = std::uint32_t(c);
        });
    }
    // The root, read only (any number of threads at once, once the joins are done).
    std::uint32_t root(std::uint32_t c) const {
        while (parent_[c] != c) c = parent_[c];
        return c;
    }
    void join(std::uint32_t a, std::uint32_t b) {
        for (;;) {
            a = find(a), b = find(b);
            if (a == b) return;
            if (a < b) std::swap(a, b);
            if (!shared_) {
                parent_[a] = b;
                return;
            }
            // a, the larger root, goes under b, unless another thread linked it first.
            std::uint32_t expected = a;
            if (__atomic_compare_exchange_n(&parent_[a], &expected, b, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) return;
        }
    }

private:
    static constexpr std::size_t kBlock = 65536;
    std::uint32_t find(std::uint32_t c) {
        if (!shared_) {
            for (;;) {
                const std::uint32_t p = parent_[c];
                if (p == c) return c;
                const std::uint32_t grand = parent_[p];
                parent_[c] = grand;  // halve the path
                c = grand;
            }
        }
        for (;;) {
            const std::uint32_t p = __atomic_load_n(&parent_[c], __ATOMIC_ACQUIRE);
            if (p == c) return c;
            const std::uint32_t grand = __atomic_load_n(&parent_[p], __ATOMIC_ACQUIRE);
            // Halve the path; a parent only ever moves to a smaller corner of the same set.
            std::uint32_t expected = p;
            if (grand != p)
                __atomic_compare_exchange_n(&parent_[c], &expected, grand, false, __ATOMIC_RELAXED, __ATOMIC_RELAXED);
            c = grand;
        }
    }

    Indices parent_;
    bool shared_;
};

// Newell's normal of a polygon, its length twice the area; `position` gives a vertex's place.
template <class Position>
Vec3 newell(const Position& position, const std::uint32_t* corners, std::size_t k) {
    if (k < 3) return Vec3{};
    // Each corner with the next, the last with the first; each place is looked up once, and
    // the sums are kept in scalars, which the compiler keeps in registers.
    // (A `position` that gives references is read in place, not copied.)
    const auto& first = position(corners[0]);
    double ax = first.x, ay = first.y, az = first.z, nx = 0, ny = 0, nz = 0;
    if (k == 3) {
        // A triangle, the commonest face: the same sums in the same order, without the loop.
        const auto& b = position(corners[1]);
        const auto& c = position(corners[2]);
        nx = nx + (ay - b.y) * (az + b.z);
        ny = ny + (az - b.z) * (ax + b.x);
        nz = nz + (ax - b.x) * (ay + b.y);
        nx = nx + (b.y - c.y) * (b.z + c.z);
        ny = ny + (b.z - c.z) * (b.x + c.x);
        nz = nz + (b.x - c.x) * (b.y + c.y);
        nx = nx + (c.y - ay) * (c.z + az);
        ny = ny + (c.z - az) * (c.x + ax);
        nz = nz + (c.x - ax) * (c.y + ay);
        return Vec3{nx, ny, nz};
    }
    for (std::size_t j = 0; j < k; ++j) {
        const auto& b = j + 1 < k ? position(corners[j + 1]) : first;
        nx = nx + (ay - b.y) * (az + b.z);
        ny = ny + (az - b.z) * (ax + b.x);
        nz = nz + (ax - b.x) * (ay + b.y);
        ax = b.x;
        ay = b.y;
        az = b.z;
    }
    return Vec3{nx, ny, nz};
}

Vec3 unit(Vec3 n, Vec3 fallback) {
    const double l = length(n);
    return l > 1e-30 && std::isfinite(l) ? n * (1.0 / l) : fallback;
}

// Whether a triangle has no area: its corners at one place or on one line (within the
// precision of the float positions they come from).
bool zeroArea(Vec3 a, Vec3 b, Vec3 c) {
    const Vec3 ab = b - a, ac = c - a;
    return !(length(cross(ab, ac)) > 1e-9 * (dot(ab, ab) + dot(ac, ac)));
}

constexpr std::size_t kBlockFaces = 8192, kBlockCorners = 32768;

// Gives the memory of the working arrays a large mesh has let go of back to the system: the
// allocator keeps freed blocks of up to 32 MiB for the process, and the passes that follow
// would add theirs on top.
void releaseFreed(std::size_t corners) {
#ifdef __GLIBC__
    if (corners >= (std::size_t(1) << 20)) ::malloc_trim(0);
#else
    (void)corners;
#endif
}

}  // namespace

std::vector<Vec3> SceneWriter::restFaceNormals(const Surface& s) {
    const std::size_t faces = s.cornerStart.size() - 1;
    std::vector<Vec3> out(faces);
    auto at = [&s](std::uint32_t v) { return s.position[v]; };
    for (std::size_t f = 0; f < faces; ++f) {
        const std::uint32_t first = s.cornerStart[f], k = s.cornerStart[f + 1] - first;
        if (k >= 3 && s.groupOf[first] != kNoGroup) out[f] = newell(at, s.corners.data() + first, k);
    }
    return out;
}

std::vector<Vec3> SceneWriter::posedGroupNormals(const Surface& s, const std::vector<Vec3>& restFaces,
                                                 const std::vector<Vec3>& posed) {
    std::vector<Vec3> sum(s.groups);
    // The vertices the pose moves from where they rest (to the bit).
    std::vector<char> moved(posed.size());
    for (std::size_t v = 0; v < posed.size(); ++v) {
        std::uint64_t a[3], b[3];
        std::memcpy(a, &posed[v], sizeof a);
        std::memcpy(b, &s.position[v], sizeof b);
        moved[v] = a[0] != b[0] || a[1] != b[1] || a[2] != b[2];
    }
    auto at = [&posed](std::uint32_t v) -> const Vec3& { return posed[v]; };
    const std::size_t faces = s.cornerStart.size() - 1;
    for (std::size_t f = 0; f < faces; ++f) {
        const std::uint32_t first = s.cornerStart[f], k = s.cornerStart[f + 1] - first;
        if (k < 3 || s.groupOf[first] == kNoGroup) continue;
        // A face whose corners all stay where they rest keeps its normal at rest.
        bool moves = false;
        for (std::uint32_t j = first; j < first + k; ++j) moves |= moved[s.corners[j]] != 0;
        const Vec3 n = moves ? newell(at, s.corners.data() + first, k) : restFaces[f];
        for (std::uint32_t j = first; j < first + k; ++j) sum[s.groupOf[j]] = sum[s.groupOf[j]] + n;
    }
    return sum;
}

SceneMesh* SceneWriter::thinnable(const SceneMesh& mesh) const {
    if (!thinned_ || scene_.meshes.empty() || &mesh < scene_.meshes.data() || &mesh >= scene_.meshes.data() + scene_.meshes.size())
        return nullptr;
    return &thinned_->meshes[std::size_t(&mesh - scene_.meshes.data())];
}

int SceneWriter::mesh(const SceneMesh& mesh, const std::string& name) {
    const std::size_t vertexCount = mesh.vertices.size();
    const std::size_t faceCount = mesh.faceCount();
    // Three passes over the faces count toward the progress, a sixteenth of a pass at a time;
    // however the mesh ends, its steps are all counted.
    const std::uint64_t stepsBase = stepsDone_;
    const std::size_t stride = std::max<std::size_t>(1, faceCount / 16);
    auto step = [&](int pass, std::size_t f) {
        if (f % stride == 0) stepFaces(stepsBase + std::uint64_t(pass) * faceCount + f - stepsDone_);
    };
    struct AllCounted {
        SceneWriter& writer;
        std::uint64_t end;
        ~AllCounted() {
            if (writer.stepsDone_ < end) writer.stepFaces(end - writer.stepsDone_);
        }
    } allCounted{*this, stepsBase + 3 * std::uint64_t(faceCount)};
    if (vertexCount == 0 || faceCount == 0) return -1;
    Surface surface;
    // A coordinate that is not a finite number has no place in glTF: it becomes 0. Positions
    // are worked out from the scene's floats where they are needed, not kept.
    const double scale = unit_;
    auto positionOf = [&mesh, scale](std::uint32_t v) {
        const std::array<float, 3>& x = mesh.vertices[v];
        return toGltf(finiteOr0(x[0]), finiteOr0(x[1]), finiteOr0(x[2])) * scale;
    };
    bool nonFinite = false;
    for (const std::array<float, 3>& x : mesh.vertices)
        if (!std::isfinite(x[0]) || !std::isfinite(x[1]) || !std::isfinite(x[2])) {
            nonFinite = true;
            break;
        }
    if (nonFinite)
        report_diagnostic(DiagnosticId::GltfNotFinite, std::string(mesh.name) + ": coordinates that are not finite numbers are written as 0\n");
    // The Vertex channels move the vertices from their places at rest, which they keep.
    const bool vertexChannels = !mesh.vertexTracks.empty() && mesh.sourceVertices.size() == vertexCount;
    if (vertexChannels) {
        surface.position.resize(vertexCount);
        for (std::size_t v = 0; v < vertexCount; ++v) surface.position[v] = positionOf(std::uint32_t(v));
    }

    // Vertices at one place (same bits) are one point of the surface for smoothing, also
    // where texture coordinates split them.
    std::vector<std::uint32_t> place = placesOf(mesh.vertices);

    const std::int32_t materialCount = std::int32_t(mesh.materials.size());
    auto materialOf = [&](std::size_t f) -> std::int32_t {
        const std::int32_t m = f < mesh.faceMaterials.size() ? mesh.faceMaterials[f] : 0;
        return m >= 0 && m < materialCount ? m : -1;
    };

    // Each face's corners without repeats of the corner before: counted, then written, block
    // by block.
    Indices& cornerStart = surface.cornerStart;
    Indices& corners = surface.corners;
    Indices& faceOfCorner = surface.faceOfCorner;
    const std::size_t faceBlocks = (faceCount + kBlockFaces - 1) / kBlockFaces;
    const std::size_t cornerCountHint = mesh.faceIndices.size();
    // Face f's corners into `out`, which has room for all the face lists; returns how many.
    auto faceCorners = [&mesh](std::size_t f, std::uint32_t* out) {
        const std::int32_t* face = mesh.face(f);
        const std::size_t n = mesh.faceSize(f);
        std::size_t used = 0;
        // trueSpace lists a face's corners clockwise seen from outside; glTF's front faces
        // are counter-clockwise.
        for (std::size_t j = n; j-- > 0;) {
            const std::uint32_t v = std::uint32_t(face[j]);
            if (used > 0 && out[used - 1] == v) continue;
            out[used++] = v;
        }
        while (used > 1 && out[used - 1] == out[0]) --used;
        return used;
    };
    cornerStart.resize(faceCount + 1);
    cornerStart[0] = 0;
    forBlocks(faceBlocks, cornerCountHint, [&](std::size_t b) {
        std::vector<std::uint32_t> scratch;
        for (std::size_t f = b * kBlockFaces, end = std::min(faceCount, f + kBlockFaces); f < end; ++f) {
            if (scratch.size() < mesh.faceSize(f)) scratch.resize(mesh.faceSize(f));
            cornerStart[f + 1] = std::uint32_t(faceCorners(f, scratch.data()));
        }
    });
    for (std::size_t f = 0; f < faceCount; ++f) {
        step(0, f);
        cornerStart[f + 1] += cornerStart[f];
    }
    const std::size_t cornerCount = cornerStart[faceCount];
    corners.resize(cornerCount);
    faceOfCorner.resize(cornerCount);
    forBlocks(faceBlocks, cornerCountHint, [&](std::size_t b) {
        std::vector<std::uint32_t> scratch;
        for (std::size_t f = b * kBlockFaces, end = std::min(faceCount, f + kBlockFaces); f < end; ++f) {
            if (scratch.size() < mesh.faceSize(f)) scratch.resize(mesh.faceSize(f));
            const std::size_t n = faceCorners(f, scratch.data());
            std::copy(scratch.begin(), scratch.begin() + std::ptrdiff_t(n), corners.begin() + std::ptrdiff_t(cornerStart[f]));
            std::fill(faceOfCorner.begin() + std::ptrdiff_t(cornerStart[f]),
                      faceOfCorner.begin() + std::ptrdiff_t(cornerStart[f + 1]), std::uint32_t(f));
        }
    });

    // The writer has what it needs of the face lists: a scene that may be thinned gives them up.
    SceneMesh* const thin = thinnable(mesh);
    if (thin) {
        release(thin->faceIndices);
        release(thin->faceStart);
        releaseFreed(cornerCountHint);
    }
    // Whether each face has an area. Face normals (Newell's, the length twice the area) are
    // kept for meshes of up to 2^20 faces; those of larger meshes are worked out where they
    // are needed (on all cores) rather than kept, as they would take more memory than the
    // faces themselves.
    auto newellOf = [&](std::size_t f) {
        return newell(positionOf, corners.data() + cornerStart[f], cornerStart[f + 1] - cornerStart[f]);
    };
    std::vector<Vec3> keptNormals(faceCount <= (std::size_t(1) << 20) ? faceCount : 0);
    auto faceNormal = [&](std::size_t f) { return keptNormals.empty() ? newellOf(f) : keptNormals[f]; };
    // A face's unit normal; zero for a face without area.
    auto faceUnit = [&](std::size_t f) { return unit(faceNormal(f), {}); };
    std::vector<char> hasArea(faceCount);
    forBlocks(faceBlocks, cornerCountHint, [&](std::size_t b) {
        for (std::size_t f = b * kBlockFaces, end = std::min(faceCount, f + kBlockFaces); f < end; ++f) {
            const Vec3 n = newellOf(f);
            if (!keptNormals.empty()) keptNormals[f] = n;
            const Vec3 u = unit(n, {});
            hasArea[f] = u.x != 0 || u.y != 0 || u.z != 0;
        }
    });
    auto smoothed = [&](std::size_t f) { return cornerStart[f + 1] - cornerStart[f] >= 3 && hasArea[f]; };
    // The cosine of each material's facet angle: faces within it are smoothed together.
    auto cosLimitOf = [](double angle) {
        return std::cos(std::min(180.0, std::max(0.0, std::isfinite(angle) ? angle : 40.0)) * kPi / 180.0) - 1e-9;
    };
    std::vector<double> cosLimits(static_cast<std::size_t>(materialCount));
    for (std::int32_t m = 0; m < materialCount; ++m)
        cosLimits[std::size_t(m)] = cosLimitOf(mesh.materials[std::size_t(m)].facetAngle);
    const double defaultCosLimit = cosLimitOf(40.0);
    auto cosLimitOfFace = [&](std::size_t f) {
        const std::int32_t m = materialOf(f);
        return m >= 0 ? cosLimits[std::size_t(m)] : defaultCosLimit;
    };

    // Smoothing groups: two faces that share an edge (a pair of places) and meet within the
    // facet angle (the stricter of their materials') join their corners at both ends. An
    // edge of more than two faces joins each with the one before it. The edges are listed by
    // their lower place, so that the one before is found among the few edges of one place.
    constexpr std::uint32_t kNone = UINT32_MAX;
    Indices joinWith(cornerCount);  // the corner before on the same edge, where they join
    {
        // The edge that corner c starts: its places, lower first.
        auto edgeOf = [&](std::uint32_t c, std::uint32_t first, std::uint32_t k) {
            const std::uint32_t d = c + 1 < first + k ? c + 1 : first;
            const std::uint32_t a = place[corners[c]], b = place[corners[d]];
            return std::pair<std::uint32_t, std::uint32_t>(std::min(a, b), std::max(a, b));
        };
        std::vector<std::uint32_t> edgeStart(vertexCount + 1, 0);
        const bool shared = blocksShared(faceBlocks, cornerCountHint);
        forBlocks(faceBlocks, cornerCountHint, [&](std::size_t b) {
            for (std::size_t f = b * kBlockFaces, end = std::min(faceCount, f + kBlockFaces); f < end; ++f) {
                const std::uint32_t first = cornerStart[f], k = cornerStart[f + 1] - first;
                const bool counted = smoothed(f);
                for (std::uint32_t c = first; c < first + k; ++c) {
                    joinWith[c] = kNone;
                    if (!counted) continue;
                    const auto [lo, hi] = edgeOf(c, first, k);
                    if (lo != hi) bump(edgeStart[lo + 1], shared);
                }
            }
        });
        for (std::size_t f = 0; f < faceCount; ++f) step(1, f);
        std::partial_sum(edgeStart.begin(), edgeStart.end(), edgeStart.begin());
        // Corners that start an edge, by lower place; in each place's run in any order, then
        // sorted into corner order.
        Indices edge(edgeStart[vertexCount]);
        {
            std::vector<std::uint32_t> fill(edgeStart.begin(), edgeStart.end() - 1);
            forBlocks(faceBlocks, cornerCountHint, [&](std::size_t b) {
                for (std::size_t f = b * kBlockFaces, end = std::min(faceCount, f + kBlockFaces); f < end; ++f) {
                    if (!smoothed(f)) continue;
                    const std::uint32_t first = cornerStart[f], k = cornerStart[f + 1] - first;
                    for (std::uint32_t c = first; c < first + k; ++c) {
                        const auto [lo, hi] = edgeOf(c, first, k);
                        if (lo != hi) edge[bump(fill[lo], shared)] = c;
                    }
                }
            });
        }
        // Per place, each edge's corner before (the last one before it with the same upper
        // place), kept where the two faces meet within the facet angle.
        constexpr std::size_t kBlockPlaces = 16384;
        forBlocks((vertexCount + kBlockPlaces - 1) / kBlockPlaces, cornerCount, [&](std::size_t b) {
            std::vector<std::pair<std::uint32_t, std::uint32_t>> sorted;  // upper place, corner
            auto upper = [&](std::uint32_t c) {
                const std::uint32_t f = faceOfCorner[c];
                return edgeOf(c, cornerStart[f], cornerStart[f + 1] - cornerStart[f]).second;
            };
            auto meet = [&](std::uint32_t c, std::uint32_t c2) {
                const std::uint32_t f = faceOfCorner[c], g = faceOfCorner[c2];
                if (!(dot(faceUnit(f), faceUnit(g)) < std::max(cosLimitOfFace(f), cosLimitOfFace(g)))) joinWith[c] = c2;
            };
            for (std::size_t p = b * kBlockPlaces, end = std::min(vertexCount, p + kBlockPlaces); p < end; ++p) {
                const std::uint32_t begin = edgeStart[p], stop = edgeStart[p + 1];
                if (stop - begin < 2) continue;
                sorted.clear();
                for (std::uint32_t i = begin; i < stop; ++i) sorted.emplace_back(upper(edge[i]), edge[i]);
                // By upper place, then in corner order: each edge after the one before it.
                std::sort(sorted.begin(), sorted.end());
                for (std::size_t i = 1; i < sorted.size(); ++i)
                    if (sorted[i].first == sorted[i - 1].first) meet(sorted[i].second, sorted[i - 1].second);
            }
        });
    }
    constexpr std::size_t kBlockJoins = 65536;
    Groups groups(cornerCount, blocksShared((cornerCount + kBlockJoins - 1) / kBlockJoins, cornerCount));
    forBlocks((cornerCount + kBlockJoins - 1) / kBlockJoins, cornerCount, [&](std::size_t b) {
        const std::uint32_t end = std::uint32_t(std::min(cornerCount, (b + 1) * kBlockJoins));
        for (std::uint32_t c = std::uint32_t(b * kBlockJoins); c < end; ++c) {
            const std::uint32_t c2 = joinWith[c];
            if (c2 == kNone) continue;
            const std::uint32_t f = faceOfCorner[c], first = cornerStart[f], k = cornerStart[f + 1] - first;
            const std::uint32_t d = c + 1 < first + k ? c + 1 : first;
            const std::uint32_t g = faceOfCorner[c2], gFirst = cornerStart[g], gk = cornerStart[g + 1] - gFirst;
            const std::uint32_t d2 = c2 + 1 < gFirst + gk ? c2 + 1 : gFirst;
            if (place[corners[c2]] == place[corners[c]]) {
                groups.join(c, c2);
                groups.join(d, d2);
            } else {
                groups.join(c, d2);
                groups.join(d, c2);
            }
        }
    });
    release(place);
    // Dense group numbers in the order of the groups' first corners (each group's root is
    // its first corner); the corners of faces without area belong to none.
    Indices& groupOf = surface.groupOf;
    groupOf.resize(cornerCount);
    {
        const std::size_t cornerBlocks = (cornerCount + kBlockCorners - 1) / kBlockCorners;
        std::vector<std::uint32_t> roots(cornerBlocks);  // per block, the groups whose first corner it holds
        forBlocks(cornerBlocks, cornerCount, [&](std::size_t b) {
            std::uint32_t n = 0;
            for (std::size_t c = b * kBlockCorners, end = std::min(cornerCount, c + kBlockCorners); c < end; ++c) {
                if (!smoothed(faceOfCorner[c])) {
                    groupOf[c] = kNoGroup;
                    continue;
                }
                groupOf[c] = groups.root(std::uint32_t(c));
                n += groupOf[c] == c;
            }
            roots[b] = n;
        });
        std::uint32_t before = 0;
        for (std::uint32_t& n : roots) before += std::exchange(n, before);
        surface.groups = before;
        // The roots' numbers, where the joins were: no longer needed as they were.
        Indices& number = joinWith;
        forBlocks(cornerBlocks, cornerCount, [&](std::size_t b) {
            std::uint32_t next = roots[b];
            for (std::size_t c = b * kBlockCorners, end = std::min(cornerCount, c + kBlockCorners); c < end; ++c)
                if (groupOf[c] == c) number[c] = next++;
        });
        forBlocks(cornerBlocks, cornerCount, [&](std::size_t b) {
            for (std::size_t c = b * kBlockCorners, end = std::min(cornerCount, c + kBlockCorners); c < end; ++c)
                if (groupOf[c] != kNoGroup) groupOf[c] = number[groupOf[c]];
        });
    }
    groups = Groups(0, false);
    releaseFreed(cornerCount);
    // Each group's normal: the normals of its faces summed in the order of its corners, as a
    // pass over the faces adds them.
    const std::size_t groupCount = surface.groups;
    std::vector<std::array<float, 3>> groupUnit(groupCount);
    std::vector<char> groupHasUnit(groupCount);
    {
        // Each group's corners: counted and placed side by side, then put in corner order
        // within the group.
        std::vector<std::uint32_t> groupStart(groupCount + 1, 0);
        const std::size_t cornerBlocks = (cornerCount + kBlockCorners - 1) / kBlockCorners;
        const bool shared = blocksShared(cornerBlocks, cornerCount);
        forBlocks(cornerBlocks, cornerCount, [&](std::size_t b) {
            for (std::size_t c = b * kBlockCorners, end = std::min(cornerCount, c + kBlockCorners); c < end; ++c)
                if (groupOf[c] != kNoGroup) bump(groupStart[groupOf[c] + 1], shared);
        });
        std::partial_sum(groupStart.begin(), groupStart.end(), groupStart.begin());
        Indices& byGroup = joinWith;
        byGroup.resize(groupStart[groupCount]);
        {
            std::vector<std::uint32_t> fill(groupStart.begin(), groupStart.end() - 1);
            forBlocks(cornerBlocks, cornerCount, [&](std::size_t b) {
                for (std::size_t c = b * kBlockCorners, end = std::min(cornerCount, c + kBlockCorners); c < end; ++c)
                    if (groupOf[c] != kNoGroup)
                        byGroup[bump(fill[groupOf[c]], shared)] = std::uint32_t(c);
            });
        }
        constexpr std::size_t kBlockGroups = 16384;
        forBlocks((groupCount + kBlockGroups - 1) / kBlockGroups, cornerCount, [&](std::size_t b) {
            for (std::size_t g = b * kBlockGroups, end = std::min(groupCount, g + kBlockGroups); g < end; ++g) {
                const auto first = byGroup.begin() + std::ptrdiff_t(groupStart[g]), last = byGroup.begin() + std::ptrdiff_t(groupStart[g + 1]);
                std::sort(first, last);
                Vec3 sum;
                for (auto c = first; c != last; ++c) sum = sum + faceNormal(faceOfCorner[*c]);
                const double l = length(sum);
                if (l > 1e-30 && std::isfinite(l)) {
                    const Vec3 u = sum * (1.0 / l);
                    groupUnit[g] = {float(u.x), float(u.y), float(u.z)};
                    groupHasUnit[g] = 1;
                }
            }
        });
    }
    release(joinWith);
    release(faceOfCorner);
    releaseFreed(cornerCount);

    // The poses of the Vertex channels: a triangle without area at rest that opens in a pose
    // is kept.
    const Poses poses = vertexChannels ? this->poses(mesh, surface.position) : Poses{};
    std::vector<std::uint32_t> movingIndex;
    if (!poses.moving.empty()) {
        movingIndex.assign(vertexCount, UINT32_MAX);
        for (std::size_t i = 0; i < poses.moving.size(); ++i) movingIndex[poses.moving[i]] = std::uint32_t(i);
    }
    auto zeroAreaEverywhere = [&](std::uint32_t a, std::uint32_t b, std::uint32_t c) {
        if (!zeroArea(positionOf(a), positionOf(b), positionOf(c))) return false;
        if (movingIndex.empty()) return true;
        const std::uint32_t m[3] = {movingIndex[a], movingIndex[b], movingIndex[c]};
        if (m[0] == UINT32_MAX && m[1] == UINT32_MAX && m[2] == UINT32_MAX) return true;
        for (std::size_t k = 0; k < poses.times.size(); ++k) {
            if (poses.same[k] != k) continue;  // a pose met before
            auto p = [&](int i, std::uint32_t v) { return m[i] == UINT32_MAX ? positionOf(v) : poses.placeOf(k, m[i]); };
            if (!zeroArea(p(0, a), p(1, b), p(2, c))) return false;
        }
        return true;
    };

    // Triangles, lines and points per material, as corner numbers; slot 0 is for faces
    // without a material, slot m + 1 for material m. Each block of faces makes lists of its
    // own, which are then put one after the other.
    struct Lists {
        std::vector<std::uint32_t> triangles, lines, points;
    };
    struct BlockLists {
        std::vector<std::pair<std::size_t, Lists>> bySlot;  // in the order the slots are met
        std::size_t leftOut = 0;
    };
    const std::size_t slots = std::size_t(materialCount) + 1;
    std::vector<BlockLists> blockLists(faceBlocks);
    forBlocks(faceBlocks, cornerCountHint, [&](std::size_t b) {
        BlockLists& out = blockLists[b];
        std::vector<std::size_t> at;  // each slot's entry in bySlot, once there are many
        std::size_t lastSlot = SIZE_MAX, lastEntry = 0;
        auto listsOf = [&](std::size_t slot) -> Lists& {
            if (slot == lastSlot) return out.bySlot[lastEntry].second;
            std::size_t entry = SIZE_MAX;
            if (!at.empty()) {
                entry = at[slot];
            } else {
                for (std::size_t e = 0; e < out.bySlot.size() && entry == SIZE_MAX; ++e)
                    if (out.bySlot[e].first == slot) entry = e;
            }
            if (entry == SIZE_MAX) {
                entry = out.bySlot.size();
                out.bySlot.emplace_back(slot, Lists{});
                if (!at.empty()) at[slot] = entry;
                if (at.empty() && out.bySlot.size() > 8) {
                    // Many materials in one block: a table of them instead of a search.
                    at.assign(slots, SIZE_MAX);
                    for (std::size_t e = 0; e < out.bySlot.size(); ++e) at[out.bySlot[e].first] = e;
                }
            }
            lastSlot = slot;
            lastEntry = entry;
            return out.bySlot[entry].second;
        };
        std::vector<double> polygon;
        std::vector<std::uint32_t> local;
        const std::size_t begin = b * kBlockFaces, end = std::min(faceCount, begin + kBlockFaces);
        for (std::size_t f = begin; f < end; ++f) {
            const std::uint32_t first = cornerStart[f], n = cornerStart[f + 1] - first;
            if (n == 0) continue;
            Lists& lists = listsOf(std::size_t(materialOf(f) + 1));
            if (n == 1) {
                lists.points.push_back(first);
                continue;
            }
            if (n == 2) {
                lists.lines.insert(lists.lines.end(), {first, first + 1});
                continue;
            }
            auto add = [&](std::uint32_t a, std::uint32_t b2, std::uint32_t c) {
                if (zeroAreaEverywhere(corners[a], corners[b2], corners[c]))
                    ++out.leftOut;
                else
                    lists.triangles.insert(lists.triangles.end(), {a, b2, c});
            };
            if (n == 3) {
                add(first, first + 1, first + 2);
                continue;
            }
            polygon.clear();
            for (std::uint32_t j = 0; j < n; ++j) {
                const Vec3 p = positionOf(corners[first + j]);
                polygon.insert(polygon.end(), {p.x, p.y, p.z});
            }
            triangulateInto(polygon, local);
            for (std::size_t t = 0; t + 2 < local.size(); t += 3) add(first + local[t], first + local[t + 1], first + local[t + 2]);
        }
    });
    for (std::size_t f = 0; f < faceCount; ++f) step(2, f);
    std::vector<Lists> byMaterial(slots);
    std::size_t leftOut = 0;
    {
        std::vector<std::array<std::size_t, 3>> sizes(slots, {0, 0, 0});
        for (const BlockLists& block : blockLists) {
            leftOut += block.leftOut;
            for (const auto& [slot, l] : block.bySlot) {
                sizes[slot][0] += l.triangles.size();
                sizes[slot][1] += l.lines.size();
                sizes[slot][2] += l.points.size();
            }
        }
        for (std::size_t m = 0; m < slots; ++m) {
            byMaterial[m].triangles.reserve(sizes[m][0]);
            byMaterial[m].lines.reserve(sizes[m][1]);
            byMaterial[m].points.reserve(sizes[m][2]);
        }
        for (BlockLists& block : blockLists) {
            for (auto& [slot, l] : block.bySlot) {
                Lists& to = byMaterial[slot];
                to.triangles.insert(to.triangles.end(), l.triangles.begin(), l.triangles.end());
                to.lines.insert(to.lines.end(), l.lines.begin(), l.lines.end());
                to.points.insert(to.points.end(), l.points.begin(), l.points.end());
            }
            block = {};
        }
    }
    release(blockLists);
    releaseFreed(cornerCount);
    if (thin) release(thin->faceMaterials);
    if (leftOut > 0)
        report_diagnostic(DiagnosticId::GltfZeroArea, mesh.name + ": " + std::to_string(leftOut) +
                              (leftOut == 1 ? " triangle without area is" : " triangles without area are") +
                              " left out of the glTF (the X mesh keeps its faces)\n");
    auto lists = [](Lists& l) {
        return std::array<std::vector<std::uint32_t>*, 3>{&l.triangles, &l.lines, &l.points};
    };
    bool anything = false;
    for (Lists& l : byMaterial)
        for (std::vector<std::uint32_t>* list : lists(l)) anything = anything || !list->empty();
    if (!anything) return -1;

    // Materials first: a primitive carries texture coordinates only where its material
    // shows a texture.
    std::vector<int> materials(std::size_t(materialCount), -1);
    bool anyTextured = false;
    for (std::int32_t m = 0; m < materialCount; ++m) {
        const Lists& l = byMaterial[std::size_t(m) + 1];
        if (l.triangles.empty() && l.lines.empty() && l.points.empty()) continue;
        materials[std::size_t(m)] =
            material(mesh.materials[std::size_t(m)], mesh.name.substr(0, 31) + "_Material" + std::to_string(m));
        anyTextured = anyTextured || b_.root["materials"][std::size_t(materials[std::size_t(m)])]["pbrMetallicRoughness"]
                                         .contains("baseColorTexture");
    }

    // glTF vertices: one per X vertex and normal, numbered as the lists meet them.
    const bool targetsWanted = !poses.empty();
    // What the faces were: needed from here on only for a group without a normal of its own
    // (its corners take their face's) and for the morph targets.
    release(hasArea);
    if (!targetsWanted && std::find(groupHasUnit.begin(), groupHasUnit.end(), 0) == groupHasUnit.end()) release(cornerStart);
    // The normal a corner gives its glTF vertex.
    auto normalOf = [&](std::uint32_t c) {
        const std::uint32_t group = groupOf[c];
        // A face without area (and a line or a point) takes up, as before.
        if (group == kNoGroup) return std::array<float, 3>{0.0f, 1.0f, 0.0f};
        if (groupHasUnit[group]) return groupUnit[group];
        // The face of the corner: the last that starts at or before it.
        const std::size_t f = std::size_t(std::upper_bound(cornerStart.begin(), cornerStart.end(), c) - cornerStart.begin()) - 1;
        const Vec3 u = faceUnit(f);
        return std::array<float, 3>{float(u.x), float(u.y), float(u.z)};
    };
    // Normals are one where their bits are (0 and -0 are two).
    auto same = [](const std::array<float, 3>& a, const std::array<float, 3>& b) {
        return std::memcmp(a.data(), b.data(), sizeof a) == 0;
    };
    Floats positions, normals, uvs;            // every element written
    std::vector<std::uint32_t> sourceOf;       // the X vertex of each glTF vertex (for the targets)
    std::vector<std::uint32_t> groupOfVertex;  // the smoothing group whose normal it has
    // glTF vertex g's attributes, from corner c's X vertex and normal (the arrays are long enough).
    auto writeVertex = [&](std::uint32_t g, std::uint32_t c, const std::array<float, 3>& n) {
        const std::uint32_t v = corners[c];
        const Vec3 p = positionOf(v);
        const std::size_t at = 3 * std::size_t(g);
        positions[at] = float(p.x), positions[at + 1] = float(p.y), positions[at + 2] = float(p.z);
        normals[at] = n[0], normals[at + 1] = n[1], normals[at + 2] = n[2];
        if (anyTextured) {
            float u = 0, t = 0;
            if (v < mesh.uvs.size()) {
                u = mesh.uvs[v][0];
                t = mesh.uvs[v][1];
            }
            // trueSpace's v runs up from the image's bottom edge, glTF's down from its top.
            uvs[2 * std::size_t(g)] = std::isfinite(u) ? u : 0.0f;
            uvs[2 * std::size_t(g) + 1] = std::isfinite(t) ? 1.0f - t : 0.0f;
        }
        if (targetsWanted) {
            sourceOf[g] = v;
            groupOfVertex[g] = groupOf[c];
        }
    };
    auto sizeVertices = [&](std::size_t count) {
        positions.resize(3 * count);
        normals.resize(3 * count);
        if (anyTextured) uvs.resize(2 * count);
        if (targetsWanted) {
            sourceOf.resize(count);
            groupOfVertex.resize(count);
        }
    };
    std::vector<std::vector<std::uint32_t>*> order;  // the lists that hold anything, in order
    std::size_t entries = 0;
    for (Lists& l : byMaterial)
        for (std::vector<std::uint32_t>* list : lists(l))
            if (!list->empty()) {
                order.push_back(list);
                entries += list->size();
            }
    const std::size_t primitiveCount = order.size();
    std::uint32_t count = 0;
    constexpr std::size_t kChunk = 65536;
    if (!parallelBlocks || entries < (std::size_t(1) << 19) || entries >= kNone) {
        // One walk over the lists: a chain of the glTF vertices of each X vertex.
        std::vector<std::uint32_t> firstOf(vertexCount, kNone);  // each X vertex's latest glTF vertex
        std::vector<std::uint32_t> nextOf;                       // the glTF vertex before of the same X vertex
        std::vector<std::uint32_t> cornerOf;                     // the corner that made each
        for (std::vector<std::uint32_t>* list : order)
            for (std::uint32_t& c : *list) {
                const std::uint32_t v = corners[c];
                const std::array<float, 3> n = normalOf(c);
                std::uint32_t g = firstOf[v];
                while (g != kNone && !same(normalOf(cornerOf[g]), n)) g = nextOf[g];
                if (g == kNone) {
                    g = count++;
                    nextOf.push_back(firstOf[v]);
                    firstOf[v] = g;
                    cornerOf.push_back(c);
                }
                c = g;
            }
        sizeVertices(count);
        for (std::uint32_t g = 0; g < count; ++g) writeVertex(g, cornerOf[g], normalOf(cornerOf[g]));
    } else {
        // In chunks of the lists side by side. The first entry of each X vertex in the lists
        // makes its first glTF vertex, and the entries with the same normal are that vertex;
        // the few entries with another normal are put in order on this thread. Each chunk
        // then numbers the glTF vertices its entries make first, from the count of those of
        // the chunks before it.
        struct Other {
            std::uint32_t entry, key;
            bool first;
        };
        struct Chunk {
            std::vector<std::uint32_t>* list;
            std::size_t begin, end;
            std::uint32_t base;          // the entry number of `begin`
            std::uint32_t firsts = 0;    // entries that make a glTF vertex
            std::uint32_t number = 0;    // the number of the first glTF vertex it makes
            std::vector<Other> others;   // entries whose normal is not their X vertex's first
        };
        std::vector<Chunk> chunks;
        std::vector<std::uint32_t> chunkBase;
        {
            std::uint32_t base = 0;
            for (std::vector<std::uint32_t>* list : order)
                for (std::size_t at = 0; at < list->size(); at += kChunk) {
                    const std::size_t end = std::min(list->size(), at + kChunk);
                    chunks.push_back({list, at, end, base, 0, 0, {}});
                    chunkBase.push_back(base);
                    base += std::uint32_t(end - at);
                }
        }
        auto cornerOfEntry = [&](std::uint32_t e) {
            const Chunk& k = chunks[std::size_t(std::upper_bound(chunkBase.begin(), chunkBase.end(), e) - chunkBase.begin()) - 1];
            return (*k.list)[k.begin + (e - k.base)];
        };
        std::vector<std::uint32_t> firstAt(vertexCount, kNone);  // each X vertex's first entry
        const bool shared = blocksShared(chunks.size(), entries);
        forBlocks(chunks.size(), entries, [&](std::size_t b) {
            const Chunk& k = chunks[b];
            for (std::size_t i = k.begin; i < k.end; ++i) {
                const std::uint32_t e = k.base + std::uint32_t(i - k.begin);
                std::uint32_t* at = &firstAt[corners[(*k.list)[i]]];
                if (!shared) {
                    *at = std::min(*at, e);
                    continue;
                }
                std::uint32_t seen = __atomic_load_n(at, __ATOMIC_RELAXED);
                while (e < seen && !__atomic_compare_exchange_n(at, &seen, e, true, __ATOMIC_RELAXED, __ATOMIC_RELAXED)) {
                }
            }
        });
        forBlocks(chunks.size(), entries, [&](std::size_t b) {
            Chunk& k = chunks[b];
            for (std::size_t i = k.begin; i < k.end; ++i) {
                const std::uint32_t e = k.base + std::uint32_t(i - k.begin);
                const std::uint32_t c = (*k.list)[i];
                const std::uint32_t first = firstAt[corners[c]];
                if (first == e)
                    ++k.firsts;
                else if (!same(normalOf(c), normalOf(cornerOfEntry(first))))
                    k.others.push_back({e, 0, false});
            }
        });
        // The other normals of each X vertex, in the order of the entries.
        std::vector<std::uint32_t> otherHead(vertexCount, kNone), otherNext;
        std::vector<std::uint32_t> otherCorner;  // the corner of each other key's first entry
        for (Chunk& k : chunks)
            for (Other& o : k.others) {
                const std::uint32_t c = (*k.list)[k.begin + (o.entry - k.base)];
                const std::uint32_t v = corners[c];
                const std::array<float, 3> n = normalOf(c);
                std::uint32_t key = otherHead[v];
                while (key != kNone && !same(normalOf(otherCorner[key]), n)) key = otherNext[key];
                if (key == kNone) {
                    key = std::uint32_t(otherCorner.size());
                    otherNext.push_back(otherHead[v]);
                    otherHead[v] = key;
                    otherCorner.push_back(c);
                    o.first = true;
                    ++k.firsts;
                }
                o.key = key;
            }
        release(otherHead);
        for (Chunk& k : chunks) {
            k.number = count;
            count += k.firsts;
        }
        sizeVertices(count);
        std::vector<std::uint32_t> numberOfFirst(vertexCount), numberOfOther(otherCorner.size());
        forBlocks(chunks.size(), entries, [&](std::size_t b) {
            const Chunk& k = chunks[b];
            std::uint32_t next = k.number;
            std::size_t other = 0;
            for (std::size_t i = k.begin; i < k.end; ++i) {
                const std::uint32_t e = k.base + std::uint32_t(i - k.begin);
                const std::uint32_t c = (*k.list)[i];
                if (other < k.others.size() && k.others[other].entry == e) {
                    const Other& o = k.others[other++];
                    if (!o.first) continue;
                    numberOfOther[o.key] = next;
                    writeVertex(next++, c, normalOf(c));
                } else if (firstAt[corners[c]] == e) {
                    numberOfFirst[corners[c]] = next;
                    writeVertex(next++, c, normalOf(c));
                }
            }
        });
        forBlocks(chunks.size(), entries, [&](std::size_t b) {
            const Chunk& k = chunks[b];
            std::size_t other = 0;
            for (std::size_t i = k.begin; i < k.end; ++i) {
                const std::uint32_t e = k.base + std::uint32_t(i - k.begin);
                std::uint32_t& c = (*k.list)[i];
                if (other < k.others.size() && k.others[other].entry == e)
                    c = numberOfOther[k.others[other++].key];
                else
                    c = numberOfFirst[corners[c]];
            }
        });
    }

    release(keptNormals);
    std::vector<float> restNormals;
    if (targetsWanted) restNormals.assign(normals.begin(), normals.end());
    Json attributes = {{"POSITION", b_.addFloats(std::move(positions), 3, 34962, true)},
                       {"NORMAL", b_.addFloats(std::move(normals), 3, 34962, false)}};
    const int uvAccessor = anyTextured ? b_.addFloats(std::move(uvs), 2, 34962, false) : -1;
    const Json targets = !targetsWanted ? Json::array()
                                        : morphTargets(name, poses, surface, sourceOf, groupOfVertex, restNormals,
                                                       primitiveCount);
    Json primitives = Json::array();
    for (std::size_t slot = 0; slot < byMaterial.size(); ++slot) {
        Lists& l = byMaterial[slot];
        const int materialIndex = slot > 0 ? materials[slot - 1] : -1;
        const bool textured = materialIndex >= 0 && b_.root["materials"][std::size_t(materialIndex)]["pbrMetallicRoughness"]
                                                         .contains("baseColorTexture");
        const std::pair<std::vector<std::uint32_t>*, int> kinds[] = {{&l.triangles, 4}, {&l.lines, 1}, {&l.points, 0}};
        for (const auto& [indices, modeValue] : kinds) {
            if (indices->empty()) continue;
            Json primitive = {{"attributes", attributes}, {"indices", b_.addIndices(std::move(*indices), count)}};
            if (textured) primitive["attributes"]["TEXCOORD_0"] = uvAccessor;
            if (modeValue != 4) primitive["mode"] = modeValue;
            if (materialIndex >= 0) primitive["material"] = materialIndex;
            if (!targets.empty()) primitive["targets"] = targets;
            primitives.push_back(std::move(primitive));
        }
    }
    Json out = {{"name", name}, {"primitives", std::move(primitives)}};
    const int index = b_.push("meshes", Json::object());
    if (!targets.empty()) {
        out["weights"] = std::vector<double>(targets.size(), 0.0);
        out["extras"] = {{"targetNames", pendingNames_}};
        morphTargets_[index] = std::move(pendingKeys_);
    }
    b_.root["meshes"][std::size_t(index)] = std::move(out);
    return index;
}

float SceneWriter::finiteOr0(double v) {
    const float f = float(v);
    return std::isfinite(f) ? f : 0.0f;
}

}  // namespace vorrel::gltf
