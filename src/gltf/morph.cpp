// Version 0.12 Vertex channels as morph targets, and the weights that pose them.
#include <algorithm>
#include <cstring>
#include <numeric>
#include <unordered_map>

#include "gltf.h"

namespace vorrel::gltf {

namespace {

// The keys of one channel, in time order: the stored list or a sorted copy of it.
struct Keys {
    const VertexKey* first = nullptr;
    std::size_t count = 0;
    std::size_t size() const { return count; }
    bool empty() const { return count == 0; }
    const VertexKey* begin() const { return first; }
    const VertexKey* end() const { return first + count; }
    const VertexKey& operator[](std::size_t i) const { return first[i]; }
};

// A key time in frames as a target's name shows it.
std::string frameText(float frame) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", double(frame));
    return text;
}

std::uint64_t hashOf(const std::vector<float>& values) {
    std::uint64_t h = 0xCBF29CE484222325ull;
    for (float v : values) {
        std::uint32_t bits;
        std::memcpy(&bits, &v, 4);
        h = (h ^ bits) * 0x100000001B3ull;
    }
    return h;
}

}  // namespace

SceneWriter::Poses SceneWriter::poses(const SceneMesh& mesh, const std::vector<Vec3>& rest) const {
    Poses out;
    // A channel without a key at a finite time puts its vertex nowhere: it is left out, as one
    // without keys is. Of the others, a later channel of a vertex wins: the channels by vertex,
    // and in stored order within one vertex, the last of each vertex's run.
    std::vector<std::uint64_t> byVertex;
    for (std::size_t t = 0; t < mesh.vertexTracks.size(); ++t) {
        const std::vector<VertexKey>& k = mesh.vertexTracks[t].keys;
        if (std::any_of(k.begin(), k.end(), [](const VertexKey& key) { return std::isfinite(key.frame); }))
            byVertex.push_back(std::uint64_t(std::uint32_t(mesh.vertexTracks[t].vertex) ^ 0x80000000u) << 32 | t);
    }
    if (byVertex.empty()) return out;
    std::sort(byVertex.begin(), byVertex.end());
    std::vector<std::uint32_t> winners;  // track numbers, by vertex
    for (std::size_t i = 0; i < byVertex.size(); ++i)
        if (i + 1 == byVertex.size() || byVertex[i + 1] >> 32 != byVertex[i] >> 32) winners.push_back(std::uint32_t(byVertex[i]));
    release(byVertex);

    // The keys of each channel by time, and the key times of all: channels that share their
    // times (most do) add them once.
    // A channel's keys are used where they stand when their times are finite and in order (as
    // written, they are); otherwise a copy of the finite ones, sorted, is.
    std::vector<Keys> keys(mesh.vertexTracks.size());
    std::vector<float> times;
    auto sameTimes = [](Keys a, Keys b) {
        return a.size() == b.size() &&
               std::equal(a.begin(), a.end(), b.begin(), [](const VertexKey& x, const VertexKey& y) { return x.frame == y.frame; });
    };
    auto earlier = [](const VertexKey& a, const VertexKey& b) { return a.frame < b.frame; };
    {
        const Keys* previous = nullptr;  // the last channel whose times were added
        for (std::uint32_t t : winners) {
            const std::vector<VertexKey>& stored = mesh.vertexTracks[t].keys;
            // Every time finite and none before the one before it, in one pass.
            bool asStored = true;
            for (std::size_t i = 0; i < stored.size() && asStored; ++i)
                asStored = std::isfinite(stored[i].frame) && (i == 0 || !(stored[i].frame < stored[i - 1].frame));
            if (asStored) {
                keys[t] = Keys{stored.data(), stored.size()};
            } else {
                std::vector<VertexKey> k;
                k.reserve(stored.size());
                for (const VertexKey& key : stored)
                    if (std::isfinite(key.frame)) k.push_back(key);
                std::stable_sort(k.begin(), k.end(), earlier);
                out.sortedCopies.push_back(std::move(k));
                keys[t] = Keys{out.sortedCopies.back().data(), out.sortedCopies.back().size()};
            }
            const Keys& k = keys[t];
            if (previous && sameTimes(*previous, k)) continue;
            for (const VertexKey& key : k) times.push_back(key.frame);
            previous = &k;
        }
    }
    std::sort(times.begin(), times.end());
    times.erase(std::unique(times.begin(), times.end()), times.end());
    if (times.empty()) return {};

    // The channel of each X vertex: its own, or that of the first channel vertex at its place.
    const std::size_t vertexCount = mesh.vertices.size();
    std::vector<std::int64_t> channel(vertexCount, -1);
    {
        // The winning channel of each stored vertex the X vertices name.
        std::int32_t highest = -1;
        for (std::int32_t s : mesh.sourceVertices) highest = std::max(highest, s);
        std::vector<std::int64_t> trackOf(std::size_t(highest + 1), -1);
        for (std::uint32_t t : winners) {
            const std::int32_t s = mesh.vertexTracks[t].vertex;
            if (s >= 0 && s <= highest) trackOf[std::size_t(s)] = t;
        }
        const std::vector<std::uint32_t> place = placesOf(mesh.vertices);
        std::vector<std::int64_t> restingHere(vertexCount, -1);  // by place
        for (std::size_t v = 0; v < vertexCount; ++v) {
            const std::int32_t s = mesh.sourceVertices[v];
            if (s < 0 || trackOf[std::size_t(s)] < 0) continue;
            channel[v] = trackOf[std::size_t(s)];
            if (restingHere[place[v]] < 0) restingHere[place[v]] = channel[v];
        }
        for (std::size_t v = 0; v < vertexCount; ++v)
            if (channel[v] < 0) channel[v] = restingHere[place[v]];
    }

    // The poses cost the moving vertices three floats each, and the weights animation the
    // square of the target count: a file cannot make them unbounded.
    constexpr std::size_t kMaxTargets = 1024, kMaxTargetVertices = std::size_t(1) << 24;
    if (times.size() > kMaxTargets || times.size() * vertexCount > kMaxTargetVertices) {
        report_diagnostic(DiagnosticId::GltfTooManyTargets, std::string(mesh.name) + ": " + std::to_string(times.size()) +
                              " key times of vertex channels are more than its morph targets can take; "
                              "the mesh stays at rest\n");
        return {};
    }
    for (std::size_t v = 0; v < vertexCount; ++v)
        if (channel[v] >= 0) out.moving.push_back(std::uint32_t(v));

    // The moving vertices channel by channel, and for each channel that moves any its keys
    // and its row of steps: where it is at each key time, its last key at or before the time
    // and the straight line to the key after, or the nearest end key. Channels with the same
    // key times as the one before them share its row.
    const std::size_t poseCount = times.size();
    std::vector<std::uint32_t> vertexStart(keys.size() + 1, 0);
    for (std::uint32_t v : out.moving) ++vertexStart[std::size_t(channel[v]) + 1];
    std::partial_sum(vertexStart.begin(), vertexStart.end(), vertexStart.begin());
    out.byChannel.resize(out.moving.size());
    out.channelOf.resize(out.moving.size());
    {
        std::vector<std::uint32_t> fill(vertexStart.begin(), vertexStart.end() - 1);
        for (std::size_t i = 0; i < out.moving.size(); ++i)
            out.byChannel[fill[std::size_t(channel[out.moving[i]])]++] = std::uint32_t(i);
    }
    release(channel);
    const Keys* rowKeys = nullptr;  // the keys the last row was made for
    for (std::size_t t = 0; t < keys.size(); ++t) {
        if (vertexStart[t] == vertexStart[t + 1]) continue;
        const Keys& k = keys[t];
        if (!rowKeys || !sameTimes(*rowKeys, k)) {
            std::size_t c = 0;
            for (float time : times) {
                while (c + 1 < k.size() && k[c + 1].frame <= time) ++c;
                Poses::Step step;
                step.key = std::uint32_t(c);
                const VertexKey& before = k[c];
                step.between = !(time <= before.frame || c + 1 >= k.size());
                if (step.between) {
                    const VertexKey& after = k[c + 1];
                    step.w = (double(time) - double(before.frame)) / (double(after.frame) - double(before.frame));
                }
                out.steps.push_back(step);
            }
            rowKeys = &k;
        }
        const std::uint32_t index = std::uint32_t(out.channels.size());
        out.channels.push_back({k.begin(), out.steps.size() / poseCount - 1, vertexStart[t], vertexStart[t + 1]});
        for (std::uint32_t n = vertexStart[t]; n < vertexStart[t + 1]; ++n) out.channelOf[out.byChannel[n]] = index;
    }
    out.times = std::move(times);
    out.vertices = mesh.vertices.data();
    out.rest = rest.data();
    out.vertexCount = vertexCount;
    out.unit = unit_;

    // A pose in which every channel puts its vertices where it puts them at an earlier key
    // time is that pose (a channel's keys often come back to where they were): its places are
    // the same to the bit and are worked out once.
    // (The hash only picks the earlier poses worth comparing: one product per place is enough.)
    auto mix = [](std::uint64_t h, const Vec3& p) {
        std::uint64_t bits[3];
        std::memcpy(bits, &p, sizeof bits);
        return (h ^ bits[0] ^ (bits[1] << 21 | bits[1] >> 43) ^ (bits[2] << 42 | bits[2] >> 22)) * 0x100000001B3ull;
    };
    std::vector<std::uint64_t> hash(poseCount, 0xCBF29CE484222325ull);
    for (const Poses::Channel& c : out.channels)
        for (std::size_t pose = 0; pose < poseCount; ++pose) hash[pose] = mix(hash[pose], out.pointOf(c, pose));
    auto samePlaces = [&](std::size_t a, std::size_t b) {
        for (const Poses::Channel& c : out.channels) {
            const Vec3 pa = out.pointOf(c, a), pb = out.pointOf(c, b);
            if (std::memcmp(&pa, &pb, sizeof pa) != 0) return false;
        }
        return true;
    };
    out.same.resize(poseCount);
    for (std::size_t k = 0; k < poseCount; ++k) {
        out.same[k] = std::uint32_t(k);
        for (std::size_t j = 0; j < k; ++j)
            if (out.same[j] == j && hash[j] == hash[k] && samePlaces(j, k)) {
                out.same[k] = std::uint32_t(j);
                break;
            }
    }
    return out;
}

void SceneWriter::Poses::place(std::size_t k, std::vector<Vec3>& posed) const {
    posed.assign(rest, rest + vertexCount);
    for (const Channel& c : channels) {
        const Vec3 p = pointOf(c, k);
        for (std::uint32_t n = c.first; n < c.last; ++n) {
            const std::uint32_t v = moving[byChannel[n]];
            posed[v] = placed(v, p);
        }
    }
}

Vec3 SceneWriter::Poses::placeOf(std::size_t k, std::uint32_t i) const {
    return placed(moving[i], pointOf(channels[channelOf[i]], k));
}

int SceneWriter::addDeltas(std::vector<float> values, bool bounds) {
    const std::size_t count = values.size() / 3;
    std::vector<std::uint32_t> nonZero;
    for (std::size_t i = 0; i < count; ++i)
        if (values[3 * i] != 0 || values[3 * i + 1] != 0 || values[3 * i + 2] != 0) nonZero.push_back(std::uint32_t(i));
    const std::size_t indexSize = count <= 65536 ? 2 : 4;
    if (nonZero.size() * (indexSize + 12) + 8 >= count * 12) return b_.addFloats(std::move(values), 3, 34962, bounds);
    // The elements the sparse part leaves are read from a view of zeros, shared by every such
    // accessor: readers built on Assimp cannot read a sparse accessor without a view.
    if (zeroViewBytes_ < count * 12) {
        const std::vector<float> zeros(count * 3, 0.0f);
        zeroView_ = b_.addView(zeros.data(), zeros.size() * 4, 34962);
        b_.root["bufferViews"][std::size_t(zeroView_)]["byteStride"] = 12;  // several accessors read it
        zeroViewBytes_ = count * 12;
    }
    Json accessor = {{"bufferView", zeroView_}, {"componentType", 5126}, {"count", count}, {"type", "VEC3"}};
    if (bounds) {
        // Over every element, the zeros the sparse ones leave included.
        std::vector<float> lo(3, nonZero.size() < count ? 0.0f : values[3 * nonZero[0]]);
        std::vector<float> hi = lo;
        if (nonZero.size() == count) lo = hi = {values[0], values[1], values[2]};
        for (std::uint32_t i : nonZero)
            for (std::size_t k = 0; k < 3; ++k) {
                lo[k] = std::min(lo[k], values[3 * i + k]);
                hi[k] = std::max(hi[k], values[3 * i + k]);
            }
        accessor["min"] = lo;
        accessor["max"] = hi;
    }
    if (!nonZero.empty()) {
        int indexView;
        if (indexSize == 2) {
            const std::vector<std::uint16_t> narrow(nonZero.begin(), nonZero.end());
            indexView = b_.addView(narrow.data(), narrow.size() * 2, 0);
        } else {
            indexView = b_.addView(nonZero.data(), nonZero.size() * 4, 0);
        }
        std::vector<float> packed;
        packed.reserve(nonZero.size() * 3);
        for (std::uint32_t i : nonZero) packed.insert(packed.end(), values.begin() + 3 * i, values.begin() + 3 * i + 3);
        const int valueView = b_.addView(packed.data(), packed.size() * 4, 0);
        accessor["sparse"] = {{"count", nonZero.size()},
                              {"indices", {{"bufferView", indexView}, {"componentType", indexSize == 2 ? 5123 : 5125}}},
                              {"values", {{"bufferView", valueView}}}};
    }
    return b_.push("accessors", std::move(accessor));
}

Json SceneWriter::morphTargets(const std::string& meshName, const Poses& poses, const Surface& surface,
                               const std::vector<std::uint32_t>& sourceOf, const std::vector<std::uint32_t>& groupOfVertex,
                               const std::vector<float>& restNormals, std::size_t primitives) {
    pendingKeys_ = {};
    pendingNames_.clear();
    const std::size_t count = sourceOf.size();
    // Each pose's deltas; a pose that moves nothing is the rest pose, and poses with the
    // same deltas share one target.
    struct Target {
        std::vector<float> position, normal;
        std::vector<float> times;
    };
    std::vector<Target> targets;
    std::unordered_multimap<std::uint64_t, std::size_t> known;
    MorphKeys keys;
    // A pose whose every displacement lies within a millionth of the mesh's size of rest (the
    // precision of the ASCII form's six digits, which can print a key and the vertex it rests
    // on apart) is the rest pose.
    double extent = 0;
    for (const Vec3& p : surface.position) extent = std::max({extent, std::fabs(p.x), std::fabs(p.y), std::fabs(p.z)});
    const double still = 1e-6 * extent;
    // Each pose's deltas and, where it moves anything, its normals by the rest pose's
    // smoothing groups, the poses side by side (each pose's places worked out once for both);
    // then, in their order, which of them are one target.
    const std::size_t poseCount = poses.times.size();
    std::vector<std::vector<float>> deltas(poseCount), normals(poseCount);
    std::vector<char> moving(poseCount);
    const std::vector<Vec3> restFaces = restFaceNormals(surface);
    forBlocks(poseCount, poseCount * (surface.corners.size() + count), [&](std::size_t k) {
        if (poses.same[k] != k) return;  // an earlier pose's deltas
        std::vector<Vec3> posed;
        poses.place(k, posed);
        std::vector<float> position(count * 3, 0.0f);
        bool moves = false;
        for (std::size_t g = 0; g < count; ++g) {
            // A vertex at rest has the delta 0 (every place at rest is a finite number).
            const Vec3 at = posed[sourceOf[g]], rest = surface.position[sourceOf[g]];
            const float d[3] = {float(at.x - rest.x), float(at.y - rest.y), float(at.z - rest.z)};
            for (int c = 0; c < 3; ++c) {
                position[3 * g + std::size_t(c)] = d[c];
                moves = moves || std::fabs(d[c]) > still;
            }
        }
        moving[k] = moves;
        if (!moves) return;
        deltas[k] = std::move(position);
        const std::vector<Vec3> sums = posedGroupNormals(surface, restFaces, posed);
        release(posed);
        std::vector<float> normal(count * 3, 0.0f);
        for (std::size_t g = 0; g < count; ++g) {
            if (groupOfVertex[g] == kNoGroup) continue;
            const Vec3 s = sums[groupOfVertex[g]];
            const double l = length(s);
            if (!(l > 1e-30) || !std::isfinite(l)) continue;
            for (int c = 0; c < 3; ++c) {
                const double n = (c == 0 ? s.x : c == 1 ? s.y : s.z) / l;
                normal[3 * g + std::size_t(c)] = float(n - double(restNormals[3 * g + std::size_t(c)]));
            }
        }
        normals[k] = std::move(normal);
    });
    for (std::size_t k = 0; k < poseCount; ++k) {
        keys.times.push_back(poses.times[k]);
        if (poses.same[k] != k) {
            // The target of the earlier pose (or none), as its deltas are these.
            const int target = keys.targetOf[poses.same[k]];
            keys.targetOf.push_back(target);
            if (target >= 0) targets[std::size_t(target)].times.push_back(poses.times[k]);
            continue;
        }
        if (!moving[k]) {
            keys.targetOf.push_back(-1);
            continue;
        }
        std::vector<float>& position = deltas[k];
        const std::uint64_t h = hashOf(position);
        int found = -1;
        for (auto [it, end] = known.equal_range(h); it != end && found < 0; ++it)
            if (targets[it->second].position == position) found = int(it->second);
        if (found >= 0) {
            targets[std::size_t(found)].times.push_back(poses.times[k]);
            keys.targetOf.push_back(found);
            release(position);
            release(normals[k]);
            continue;
        }
        // Every primitive lists every target, and each target holds two deltas per glTF
        // vertex: both products are bounded as the key times are.
        constexpr std::size_t kMaxTargetEntries = std::size_t(1) << 20, kMaxTargetDeltas = std::size_t(1) << 24;
        if ((targets.size() + 1) * primitives > kMaxTargetEntries || (targets.size() + 1) * count > kMaxTargetDeltas) {
            report_diagnostic(DiagnosticId::GltfTooManyTargets,
                              meshName + ": more than " + std::to_string(targets.size()) + " morph targets of " +
                                  std::to_string(count) + " vertices in each of " + std::to_string(primitives) +
                                  " primitives are more than a mesh can take; the mesh stays at rest\n");
            return Json::array();
        }
        known.emplace(h, targets.size());
        keys.targetOf.push_back(int(targets.size()));
        targets.push_back({std::move(position), std::move(normals[k]), {poses.times[k]}});
    }
    if (targets.empty()) return Json::array();
    Json out = Json::array();
    for (Target& t : targets) {
        out.push_back({{"POSITION", addDeltas(std::move(t.position), true)}, {"NORMAL", addDeltas(std::move(t.normal), false)}});
        std::string name = t.times.size() == 1 ? "frame " : "frames ";
        for (std::size_t i = 0; i < t.times.size(); ++i) name += (i ? ", " : "") + frameText(t.times[i]);
        pendingNames_.push_back(name);
    }
    keys.targets = targets.size();
    pendingKeys_ = std::move(keys);
    return out;
}

// The weights that pose each morph target at its own time, one after the other; a key time
// whose pose is the rest pose has every weight 0. A key whose weights are those of the keys
// on both sides of it changes nothing and is left out.
void SceneWriter::morphAnimation() {
    const double fps = b_.options().fps;
    for (const auto& [node, meshIndex] : morphNodes_) {
        const MorphKeys& keys = morphTargets_[meshIndex];
        const std::size_t n = keys.times.size();
        std::vector<float> seconds;
        std::vector<int> shown;
        for (std::size_t i = 0; i < n; ++i) {
            const float s = float(double(keys.times[i]) / fps);
            if (!seconds.empty() && s <= seconds.back()) break;  // times that seconds cannot tell apart
            seconds.push_back(s);
            shown.push_back(keys.targetOf[i]);
        }
        if (seconds.size() != n) continue;
        std::vector<float> kept, weights;
        for (std::size_t i = 0; i < n; ++i) {
            if (i > 0 && i + 1 < n && shown[i - 1] == shown[i] && shown[i + 1] == shown[i]) continue;
            kept.push_back(seconds[i]);
            for (std::size_t j = 0; j < keys.targets; ++j) weights.push_back(shown[i] == int(j) ? 1.0f : 0.0f);
        }
        sampler(node, "weights", kept, weights, 1);
    }
}

}  // namespace vorrel::gltf
