// Node animation: translation, rotation and scale samplers from the scene's tracks.
#include <algorithm>

#include "gltf.h"

namespace vorrel::gltf {

Json& SceneWriter::animationJson() {
    if (animation_ < 0) animation_ = b_.push("animations", Json{{"name", "AnimationSet"}, {"channels", Json::array()},
                                                               {"samplers", Json::array()}});
    return b_.root["animations"][std::size_t(animation_)];
}

// Key times in seconds (ten ticks a frame), rising: a key at the time
// of the one before it is left out.
std::vector<std::pair<float, const AnimationKey*>> SceneWriter::timedKeys(const AnimationTrack& key) const {
    std::vector<std::pair<float, const AnimationKey*>> keys;
    const double fps = b_.options().fps;
    const std::size_t total = key.keys.size() + std::size_t(key.tailCount);
    for (std::size_t i = 0; i < total; ++i) {
        const AnimationKey& k = i < key.keys.size() ? key.keys[i] : key.tailKey;
        keys.emplace_back(float(double(k.time) / 10.0 / fps), &k);
        if (i >= key.keys.size()) break;  // the zero records all share one time
    }
    std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    keys.erase(std::unique(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first == b.first; }),
               keys.end());
    return keys;
}

void SceneWriter::animation() {
    nodeOf_.resize(scene_.nodes.size(), -1);
    for (std::size_t n = 0; n < scene_.nodes.size(); ++n) {
        const int node = nodeOf_[n];
        if (node < 0) continue;
        const SceneNode& source = scene_.nodes[n];
        const NodeAnimation& a = source.animation;
        auto keyed = [](const AnimationTrack& t) { return t.present && t.readable; };
        if (std::find(matrixNodes_.begin(), matrixNodes_.end(), node) != matrixNodes_.end()) {
            // An animated node must be written as translation, rotation and scale.
            report_diagnostic(DiagnosticId::GltfShear, "the transform of " + source.frameName.substr(0, 31) +
                                  " has a shear that glTF animation cannot carry\n");
            continue;
        }
        if (const AnimationTrack* key = &a.rotation; keyed(*key)) {
            std::vector<float> seconds, values;
            Quat previous;
            for (const auto& [time, k] : timedKeys(*key)) {
                // The X key's quaternion (w, x, y, z) in glTF's axes: its vector part
                // turns with them, and changes sign as the axis change is a mirror.
                const std::array<float, 4>& v = k->values;
                Quat q = normalized({v[1], v[3], v[2], -double(v[0])});
                if (q.x * previous.x + q.y * previous.y + q.z * previous.z + q.w * previous.w < 0)
                    q = {-q.x, -q.y, -q.z, -q.w};  // the shorter way round
                previous = q;
                seconds.push_back(time);
                values.insert(values.end(), {float(q.x), float(q.y), float(q.z), float(q.w)});
            }
            if (!seconds.empty()) sampler(node, "rotation", seconds, values, 4);
        }
        if (const AnimationTrack* key = &a.position; keyed(*key)) {
            std::vector<float> seconds, values;
            for (const auto& [time, k] : timedKeys(*key)) {
                const Vec3 p = toGltf(k->values[0], k->values[1], k->values[2]) * unit_;
                seconds.push_back(time);
                values.insert(values.end(), {finiteOr0(p.x), finiteOr0(p.y), finiteOr0(p.z)});
            }
            if (!seconds.empty()) sampler(node, "translation", seconds, values, 3);
        }
        if (const AnimationTrack* key = &a.scale; keyed(*key)) {
            std::vector<float> seconds, values;
            for (const auto& [time, k] : timedKeys(*key)) {
                seconds.push_back(time);
                values.insert(values.end(), {finiteOr0(k->values[0]), finiteOr0(k->values[2]), finiteOr0(k->values[1])});
            }
            if (!seconds.empty()) sampler(node, "scale", seconds, values, 3);
        }
    }
}

}  // namespace vorrel::gltf
