// Version 0.12 Vertex channels as morph targets, and the weights that pose them.
#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "gltf.h"

namespace vorrel::gltf {

// One morph target per key time of the mesh's Vertex channels: each vertex displaced to
// where its channel puts it at that time (between two keys of a channel, as linear
// interpolation gives). A vertex without a channel that lies where a vertex with one
// rests (a copy split off for other texture coordinates) follows that channel.
Json SceneWriter::morphTargets(const SceneMesh& mesh, const std::vector<std::uint32_t>& sourceOf, std::uint32_t count) {
    targetTimes_.clear();
    if (mesh.vertexTracks.empty() || mesh.sourceVertices.size() != mesh.vertices.size()) return Json::array();
    std::unordered_map<std::int32_t, std::size_t> trackOf;
    for (std::size_t t = 0; t < mesh.vertexTracks.size(); ++t)
        if (!mesh.vertexTracks[t].keys.empty()) trackOf[mesh.vertexTracks[t].vertex] = t;  // a later channel wins
    if (trackOf.empty()) return Json::array();
    std::vector<float> times;
    for (const auto& [vertex, t] : trackOf)
        for (const VertexKey& k : mesh.vertexTracks[t].keys)
            if (std::isfinite(k.frame)) times.push_back(k.frame);
    std::sort(times.begin(), times.end());
    times.erase(std::unique(times.begin(), times.end()), times.end());
    if (times.empty()) return Json::array();

    // The channel of each X vertex: its own, or that of a channel vertex at its place.
    const std::size_t vertexCount = mesh.vertices.size();
    std::vector<std::int64_t> channel(vertexCount, -1);
    std::map<std::array<std::uint32_t, 3>, std::size_t> restingHere;
    auto bitsOf = [&](std::size_t v) {
        std::array<std::uint32_t, 3> bits;
        std::memcpy(bits.data(), &mesh.vertices[v], sizeof bits);
        return bits;
    };
    for (std::size_t v = 0; v < vertexCount; ++v) {
        auto t = trackOf.find(mesh.sourceVertices[v]);
        if (t == trackOf.end()) continue;
        channel[v] = std::int64_t(t->second);
        restingHere.emplace(bitsOf(v), t->second);
    }
    for (std::size_t v = 0; v < vertexCount; ++v) {
        if (channel[v] >= 0) continue;
        auto t = restingHere.find(bitsOf(v));
        if (t != restingHere.end()) channel[v] = std::int64_t(t->second);
    }

    // Each target costs the vertex count in floats three times over, and the weights
    // animation the square of the target count: a file cannot make them unbounded.
    constexpr std::size_t kMaxTargets = 1024, kMaxTargetVertices = std::size_t(1) << 25;
    if (times.size() > kMaxTargets || times.size() * std::size_t(count) > kMaxTargetVertices) {
        report_diagnostic(DiagnosticId::GltfTooManyTargets, std::string(mesh.name) + ": " + std::to_string(times.size()) +
                              " key times of vertex channels are more than its morph targets can take; "
                              "the mesh stays at rest\n");
        return Json::array();
    }

    // The keys of each channel by time; a cursor per channel follows the rising times.
    std::vector<std::vector<VertexKey>> keys(mesh.vertexTracks.size());
    for (const auto& [vertex, t] : trackOf) {
        for (const VertexKey& k : mesh.vertexTracks[t].keys)
            if (std::isfinite(k.frame)) keys[t].push_back(k);
        std::stable_sort(keys[t].begin(), keys[t].end(),
                         [](const VertexKey& a, const VertexKey& b) { return a.frame < b.frame; });
    }
    std::vector<std::size_t> cursor(keys.size(), 0);
    std::vector<Vec3> now(keys.size());
    // Where a channel puts its vertex at `time` (in the stored vertex list's space): its
    // key there, or the straight line between the keys around it, or the nearest end key.
    auto advance = [&](std::size_t t, float time) {
        const std::vector<VertexKey>& k = keys[t];
        std::size_t& c = cursor[t];
        while (c + 1 < k.size() && k[c + 1].frame <= time) ++c;
        const VertexKey& before = k[c];
        if (time <= before.frame || c + 1 >= k.size()) return Vec3{before.x, before.y, before.z};
        const VertexKey& after = k[c + 1];
        const double w = (double(time) - double(before.frame)) / (double(after.frame) - double(before.frame));
        return Vec3{before.x + (after.x - before.x) * w, before.y + (after.y - before.y) * w,
                    before.z + (after.z - before.z) * w};
    };
    Json targets = Json::array();
    std::vector<float> displacement(std::size_t(count) * 3);
    for (float time : times) {
        for (const auto& [vertex, t] : trackOf) now[t] = advance(t, time);
        std::fill(displacement.begin(), displacement.end(), 0.0f);
        for (std::uint32_t g = 0; g < count; ++g) {
            const std::uint32_t v = sourceOf[g];
            if (channel[v] < 0) continue;
            const Vec3 p = now[std::size_t(channel[v])];
            const std::array<float, 3>& rest = mesh.vertices[v];
            const Vec3 d = toGltf(p.x - rest[0], p.y - rest[1], p.z - rest[2]);
            const float values[3] = {float(d.x), float(d.y), float(d.z)};
            for (int k = 0; k < 3; ++k)
                displacement[3 * std::size_t(g) + std::size_t(k)] = std::isfinite(values[k]) ? values[k] : 0.0f;
        }
        targets.push_back({{"POSITION", b_.addFloats(displacement, 3, 34962, true)}});
    }
    targetTimes_ = times;
    return targets;
}

// The weights that pose each morph target at its own time, one after the other.
void SceneWriter::morphAnimation() {
    const double fps = b_.options().fps;
    for (const auto& [node, meshIndex] : morphNodes_) {
        const std::vector<float>& times = morphTargets_[meshIndex];
        std::vector<float> seconds, weights;
        const std::size_t k = times.size();
        for (std::size_t i = 0; i < k; ++i) {
            const float s = float(double(times[i]) / fps);
            if (!seconds.empty() && s <= seconds.back()) continue;
            seconds.push_back(s);
            for (std::size_t j = 0; j < k; ++j) weights.push_back(i == j ? 1.0f : 0.0f);
        }
        if (seconds.size() != k) continue;  // times that seconds cannot tell apart
        sampler(node, "weights", seconds, weights, 1);
    }
}

}  // namespace vorrel::gltf
