// Meshes: glTF vertices with normals by the facet rules, and one primitive per material and kind.
//
// The long passes over the faces run in fixed blocks on all cores (forBlocks): each block
// writes only its own results, and what depends on order (sums, numbering) is done in the
// order of the faces, so the bytes are the same on any number of threads.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <mutex>
#include <numeric>
#include <system_error>
#include <thread>

#include "gltf.h"

namespace vorrel::gltf {

bool parallelBlocks = true;

void forBlocks(std::size_t blocks, std::size_t steps, const std::function<void(std::size_t block)>& work) {
    const std::size_t threads = !parallelBlocks ? 1 : std::min({std::size_t(std::min(16u, std::thread::hardware_concurrency())), blocks,
                                          steps / (std::size_t(1) << 18) + 1});
    if (threads < 2) {
        for (std::size_t b = 0; b < blocks; ++b) work(b);
        return;
    }
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    std::exception_ptr failure;
    std::mutex failureLock;
    auto run = [&] {
        try {
            for (std::size_t b; !failed.load(std::memory_order_relaxed) && (b = next++) < blocks;) work(b);
        } catch (...) {
            const std::lock_guard<std::mutex> lock(failureLock);
            if (!failure) failure = std::current_exception();
            failed = true;
        }
    };
    std::vector<std::thread> pool;
    pool.reserve(threads - 1);
    try {
        for (std::size_t t = 1; t < threads; ++t) pool.emplace_back(run);
    } catch (const std::system_error&) {
        // Fewer threads than asked for: those there are (the caller at least) take every block.
    }
    run();
    for (std::thread& worker : pool) worker.join();
    if (failure) std::rethrow_exception(failure);
}

std::vector<std::uint32_t> placesOf(const std::vector<std::array<float, 3>>& vertices) {
    // Open addressing over the position bits; each slot holds a vertex and the upper half of
    // its hash, so that most probes compare no positions.
    const std::size_t n = vertices.size();
    std::vector<std::uint32_t> place(n);
    std::size_t size = 16;
    while (size < 2 * n) size <<= 1;
    const std::size_t mask = size - 1;
    constexpr std::uint64_t kEmpty = UINT64_MAX;
    std::vector<std::uint64_t> slot(size, kEmpty);
    for (std::size_t v = 0; v < n; ++v) {
        std::uint32_t bits[3];
        std::memcpy(bits, vertices[v].data(), sizeof bits);
        std::uint64_t h = (std::uint64_t(bits[0]) << 32 | bits[1]) * 0x9E3779B97F4A7C15ull;
        h = (h ^ (h >> 31) ^ bits[2]) * 0xBF58476D1CE4E5B9ull;
        h ^= h >> 29;
        const std::uint64_t tag = h & 0xFFFFFFFF00000000ull;
        for (std::size_t i = std::size_t(h) & mask;; i = (i + 1) & mask) {
            const std::uint64_t s = slot[i];
            if (s == kEmpty) {
                slot[i] = tag | v;
                place[v] = std::uint32_t(v);
                break;
            }
            const std::uint32_t other = std::uint32_t(s);
            if ((s & 0xFFFFFFFF00000000ull) == tag && std::memcmp(vertices[other].data(), bits, sizeof bits) == 0) {
                place[v] = other;
                break;
            }
        }
    }
    return place;
}

namespace {

// Sets of corners joined into smoothing groups; each set's root is its smallest corner.
class Groups {
public:
    explicit Groups(std::size_t n) : parent_(n) { std::iota(parent_.begin(), parent_.end(), 0u); }
    std::uint32_t find(std::uint32_t c) {
        while (parent_[c] != c) c = parent_[c] = parent_[parent_[c]];
        return c;
    }
    // The root, read only (any number of threads at once).
    std::uint32_t root(std::uint32_t c) const {
        while (parent_[c] != c) c = parent_[c];
        return c;
    }
    void join(std::uint32_t a, std::uint32_t b) {
        a = find(a), b = find(b);
        if (a != b) parent_[std::max(a, b)] = std::min(a, b);
    }

private:
    std::vector<std::uint32_t> parent_;
};

// Newell's normal of a polygon, its length twice the area; `position` gives a vertex's place.
template <class Position>
Vec3 newell(const Position& position, const std::uint32_t* corners, std::size_t k) {
    Vec3 normal;
    for (std::size_t j = 0; j < k && k >= 3; ++j) {
        const Vec3 a = position(corners[j]), b = position(corners[(j + 1) % k]);
        normal = normal + Vec3{(a.y - b.y) * (a.z + b.z), (a.z - b.z) * (a.x + b.x), (a.x - b.x) * (a.y + b.y)};
    }
    return normal;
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

}  // namespace

std::vector<Vec3> SceneWriter::groupNormals(const Surface& s, const std::vector<Vec3>& position) {
    std::vector<Vec3> sum(s.groups);
    const std::size_t faces = s.cornerStart.size() - 1;
    auto at = [&position](std::uint32_t v) { return position[v]; };
    for (std::size_t f = 0; f < faces; ++f) {
        const std::uint32_t first = s.cornerStart[f], k = s.cornerStart[f + 1] - first;
        if (k < 3 || s.groupOf[first] == kNoGroup) continue;
        const Vec3 n = newell(at, s.corners.data() + first, k);
        for (std::uint32_t j = first; j < first + k; ++j) sum[s.groupOf[j]] = sum[s.groupOf[j]] + n;
    }
    return sum;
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

    // Whether each face has an area. Face normals (Newell's, the length twice the area) are
    // worked out where they are needed rather than kept: they would take more memory than
    // the faces themselves.
    auto faceNormal = [&](std::size_t f) {
        return newell(positionOf, corners.data() + cornerStart[f], cornerStart[f + 1] - cornerStart[f]);
    };
    // A face's unit normal; zero for a face without area.
    auto faceUnit = [&](std::size_t f) { return unit(faceNormal(f), {}); };
    std::vector<char> hasArea(faceCount);
    forBlocks(faceBlocks, cornerCountHint, [&](std::size_t b) {
        for (std::size_t f = b * kBlockFaces, end = std::min(faceCount, f + kBlockFaces); f < end; ++f) {
            const Vec3 u = faceUnit(f);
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
            const std::uint32_t d = first + (c - first + 1) % k;
            const std::uint32_t a = place[corners[c]], b = place[corners[d]];
            return std::pair<std::uint32_t, std::uint32_t>(std::min(a, b), std::max(a, b));
        };
        std::vector<std::uint32_t> edgeStart(vertexCount + 1, 0);
        forBlocks(faceBlocks, cornerCountHint, [&](std::size_t b) {
            for (std::size_t f = b * kBlockFaces, end = std::min(faceCount, f + kBlockFaces); f < end; ++f) {
                const std::uint32_t first = cornerStart[f], k = cornerStart[f + 1] - first;
                const bool counted = smoothed(f);
                for (std::uint32_t c = first; c < first + k; ++c) {
                    joinWith[c] = kNone;
                    if (!counted) continue;
                    const auto [lo, hi] = edgeOf(c, first, k);
                    if (lo != hi) __atomic_fetch_add(&edgeStart[lo + 1], 1u, __ATOMIC_RELAXED);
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
                        if (lo != hi) edge[__atomic_fetch_add(&fill[lo], 1u, __ATOMIC_RELAXED)] = c;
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
    Groups groups(cornerCount);
    for (std::uint32_t c = 0; c < cornerCount; ++c) {
        const std::uint32_t c2 = joinWith[c];
        if (c2 == kNone) continue;
        const std::uint32_t f = faceOfCorner[c], first = cornerStart[f], k = cornerStart[f + 1] - first;
        const std::uint32_t d = first + (c - first + 1) % k;
        const std::uint32_t g = faceOfCorner[c2], gFirst = cornerStart[g], gk = cornerStart[g + 1] - gFirst;
        const std::uint32_t d2 = gFirst + (c2 - gFirst + 1) % gk;
        if (place[corners[c2]] == place[corners[c]]) {
            groups.join(c, c2);
            groups.join(d, d2);
        } else {
            groups.join(c, d2);
            groups.join(d, c2);
        }
    }
    place = {};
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
    groups = Groups(0);
    // Each group's normal: the normals of its faces summed in the order of its corners, as a
    // pass over the faces adds them.
    const std::size_t groupCount = surface.groups;
    std::vector<std::array<float, 3>> groupUnit(groupCount);
    std::vector<char> groupHasUnit(groupCount);
    {
        std::vector<std::uint32_t> groupStart(groupCount + 1, 0);
        for (std::uint32_t g : groupOf)
            if (g != kNoGroup) ++groupStart[g];
        std::partial_sum(groupStart.begin(), groupStart.end(), groupStart.begin());
        Indices& byGroup = joinWith;
        byGroup.resize(groupStart[groupCount]);
        for (std::size_t c = cornerCount; c-- > 0;)
            if (groupOf[c] != kNoGroup) byGroup[--groupStart[groupOf[c]]] = std::uint32_t(c);
        constexpr std::size_t kBlockGroups = 16384;
        forBlocks((groupCount + kBlockGroups - 1) / kBlockGroups, cornerCount, [&](std::size_t b) {
            for (std::size_t g = b * kBlockGroups, end = std::min(groupCount, g + kBlockGroups); g < end; ++g) {
                Vec3 sum;
                for (std::uint32_t i = groupStart[g]; i < groupStart[g + 1]; ++i)
                    sum = sum + faceNormal(faceOfCorner[byGroup[i]]);
                const double l = length(sum);
                if (l > 1e-30 && std::isfinite(l)) {
                    const Vec3 u = sum * (1.0 / l);
                    groupUnit[g] = {float(u.x), float(u.y), float(u.z)};
                    groupHasUnit[g] = 1;
                }
            }
        });
    }
    joinWith = {};
    faceOfCorner = {};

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
        for (const std::vector<Vec3>& at : poses.at) {
            auto p = [&](int i, std::uint32_t v) { return m[i] == UINT32_MAX ? positionOf(v) : at[m[i]]; };
            if (!zeroArea(p(0, a), p(1, b), p(2, c))) return false;
        }
        return true;
    };

    // The triangles of each polygon (as corner numbers), block by block: a block's triangles
    // one face after the other, and where each face's end.
    struct Triangles {
        std::vector<std::uint32_t> corners;
        std::vector<std::uint32_t> end;  // per face of the block
        std::size_t leftOut = 0;
    };
    std::vector<Triangles> triangles(faceBlocks);
    forBlocks(faceBlocks, cornerCountHint, [&](std::size_t b) {
        Triangles& out = triangles[b];
        std::vector<double> polygon;
        const std::size_t begin = b * kBlockFaces, end = std::min(faceCount, begin + kBlockFaces);
        out.end.reserve(end - begin);
        for (std::size_t f = begin; f < end; ++f) {
            const std::uint32_t first = cornerStart[f], n = cornerStart[f + 1] - first;
            auto add = [&](std::uint32_t a, std::uint32_t b2, std::uint32_t c) {
                if (zeroAreaEverywhere(corners[a], corners[b2], corners[c]))
                    ++out.leftOut;
                else
                    out.corners.insert(out.corners.end(), {a, b2, c});
            };
            if (n == 3) {
                add(first, first + 1, first + 2);
            } else if (n > 3) {
                polygon.clear();
                for (std::uint32_t j = 0; j < n; ++j) {
                    const Vec3 p = positionOf(corners[first + j]);
                    polygon.insert(polygon.end(), {p.x, p.y, p.z});
                }
                const std::vector<std::uint32_t> local = triangulatePolygon(polygon);
                for (std::size_t t = 0; t + 2 < local.size(); t += 3) add(first + local[t], first + local[t + 1], first + local[t + 2]);
            }
            out.end.push_back(std::uint32_t(out.corners.size()));
        }
    });
    for (std::size_t f = 0; f < faceCount; ++f) step(2, f);

    // Triangles, lines and points per material, as corner numbers; slot 0 is for faces
    // without a material, slot m + 1 for material m.
    struct Lists {
        std::vector<std::uint32_t> triangles, lines, points;
    };
    std::vector<Lists> byMaterial(std::size_t(materialCount) + 1);
    std::size_t leftOut = 0;
    {
        std::vector<std::size_t> sizes(byMaterial.size());
        for (std::size_t f = 0; f < faceCount; ++f) {
            const Triangles& block = triangles[f / kBlockFaces];
            const std::size_t i = f % kBlockFaces;
            sizes[std::size_t(materialOf(f) + 1)] += block.end[i] - (i ? block.end[i - 1] : 0);
        }
        for (std::size_t m = 0; m < sizes.size(); ++m) byMaterial[m].triangles.reserve(sizes[m]);
    }
    for (std::size_t b = 0; b < faceBlocks; ++b) {
        Triangles& block = triangles[b];
        leftOut += block.leftOut;
        const std::size_t begin = b * kBlockFaces, end = std::min(faceCount, begin + kBlockFaces);
        for (std::size_t f = begin; f < end; ++f) {
            const std::uint32_t first = cornerStart[f], n = cornerStart[f + 1] - first;
            Lists& lists = byMaterial[std::size_t(materialOf(f) + 1)];
            if (n == 1) {
                lists.points.push_back(first);
            } else if (n == 2) {
                lists.lines.insert(lists.lines.end(), {first, first + 1});
            } else if (n > 2) {
                const std::size_t i = f - begin;
                lists.triangles.insert(lists.triangles.end(), block.corners.begin() + std::ptrdiff_t(i ? block.end[i - 1] : 0),
                                       block.corners.begin() + std::ptrdiff_t(block.end[i]));
            }
        }
        block = {};
    }
    triangles = {};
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
    const bool targetsWanted = !poses.at.empty();
    std::vector<float> positions, normals, uvs;
    std::vector<std::uint32_t> sourceOf;       // the X vertex of each glTF vertex (for the targets)
    std::vector<std::uint32_t> groupOfVertex;  // the smoothing group whose normal it has
    positions.reserve(3 * vertexCount);
    normals.reserve(3 * vertexCount);
    if (anyTextured) uvs.reserve(2 * vertexCount);
    std::vector<std::uint32_t> firstOf(vertexCount, kNone);  // each X vertex's latest glTF vertex
    std::vector<std::uint32_t> nextOf;                       // the glTF vertex before of the same X vertex
    nextOf.reserve(vertexCount);
    std::uint32_t count = 0;
    auto cornerVertex = [&](std::uint32_t c) {
        const std::uint32_t v = corners[c];
        const std::uint32_t group = groupOf[c];
        // A face without area (and a line or a point) takes up, as before.
        std::array<float, 3> n;
        if (group == kNoGroup) {
            n = {0.0f, 1.0f, 0.0f};
        } else if (groupHasUnit[group]) {
            n = groupUnit[group];
        } else {
            // The face of the corner: the last that starts at or before it.
            const std::size_t f = std::size_t(std::upper_bound(cornerStart.begin(), cornerStart.end(), c) - cornerStart.begin()) - 1;
            const Vec3 u = faceUnit(f);
            n = {float(u.x), float(u.y), float(u.z)};
        }
        for (std::uint32_t g = firstOf[v]; g != kNone; g = nextOf[g])
            if (std::memcmp(&normals[3 * std::size_t(g)], n.data(), sizeof n) == 0) return g;
        const std::uint32_t g = count++;
        nextOf.push_back(firstOf[v]);
        firstOf[v] = g;
        const Vec3 p = positionOf(v);
        positions.insert(positions.end(), {float(p.x), float(p.y), float(p.z)});
        normals.insert(normals.end(), n.begin(), n.end());
        if (anyTextured) {
            float u = 0, t = 0;
            if (v < mesh.uvs.size()) {
                u = mesh.uvs[v][0];
                t = mesh.uvs[v][1];
            }
            // trueSpace's v runs up from the image's bottom edge, glTF's down from its top.
            uvs.insert(uvs.end(), {std::isfinite(u) ? u : 0.0f, std::isfinite(t) ? 1.0f - t : 0.0f});
        }
        if (targetsWanted) {
            sourceOf.push_back(v);
            groupOfVertex.push_back(group);
        }
        return g;
    };
    std::size_t primitiveCount = 0;
    for (Lists& l : byMaterial)
        for (std::vector<std::uint32_t>* list : lists(l)) {
            for (std::uint32_t& c : *list) c = cornerVertex(c);
            primitiveCount += !list->empty();
        }
    firstOf = {};
    nextOf = {};

    std::vector<float> restNormals;
    if (targetsWanted) restNormals = normals;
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
