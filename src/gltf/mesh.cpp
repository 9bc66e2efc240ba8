// Meshes: glTF vertices with normals by the facet rules, and one primitive per material and kind.
#include <algorithm>
#include <cstring>
#include <numeric>
#include <unordered_map>

#include "gltf.h"

namespace vorrel::gltf {

namespace {

// Sets of corners joined into smoothing groups.
class Groups {
public:
    explicit Groups(std::size_t n) : parent_(n) { std::iota(parent_.begin(), parent_.end(), 0u); }
    std::uint32_t find(std::uint32_t c) {
        while (parent_[c] != c) c = parent_[c] = parent_[parent_[c]];
        return c;
    }
    void join(std::uint32_t a, std::uint32_t b) {
        a = find(a), b = find(b);
        if (a != b) parent_[std::max(a, b)] = std::min(a, b);
    }

private:
    std::vector<std::uint32_t> parent_;
};

Vec3 newell(const std::vector<Vec3>& position, const std::uint32_t* corners, std::size_t k) {
    Vec3 normal;
    for (std::size_t j = 0; j < k && k >= 3; ++j) {
        const Vec3 a = position[corners[j]], b = position[corners[(j + 1) % k]];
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

}  // namespace

std::vector<Vec3> SceneWriter::groupNormals(const Surface& s, const std::vector<Vec3>& position) {
    std::vector<Vec3> sum(s.groups);
    const std::size_t faces = s.cornerStart.size() - 1;
    for (std::size_t f = 0; f < faces; ++f) {
        const std::uint32_t first = s.cornerStart[f], k = s.cornerStart[f + 1] - first;
        if (k < 3 || s.groupOf[first] == kNoGroup) continue;
        const Vec3 n = newell(position, s.corners.data() + first, k);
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
    // A coordinate that is not a finite number has no place in glTF: it becomes 0.
    std::vector<Vec3>& position = surface.position;
    position.resize(vertexCount);
    bool nonFinite = false;
    for (std::size_t v = 0; v < vertexCount; ++v) {
        const std::array<float, 3>& x = mesh.vertices[v];
        if (!std::isfinite(x[0]) || !std::isfinite(x[1]) || !std::isfinite(x[2])) nonFinite = true;
        position[v] = toGltf(finiteOr0(x[0]), finiteOr0(x[1]), finiteOr0(x[2])) * unit_;
    }
    if (nonFinite)
        report_diagnostic(DiagnosticId::GltfNotFinite, std::string(mesh.name) + ": coordinates that are not finite numbers are written as 0\n");

    // Vertices at one place (same bits) are one point of the surface for smoothing, also
    // where texture coordinates split them.
    std::vector<std::uint32_t> place(vertexCount);
    {
        auto bitsOf = [&](std::uint32_t v) {
            std::array<std::uint32_t, 3> bits;
            std::memcpy(bits.data(), &mesh.vertices[v], sizeof bits);
            return bits;
        };
        std::vector<std::uint32_t> order(vertexCount);
        std::iota(order.begin(), order.end(), 0u);
        std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
            const auto ka = bitsOf(a), kb = bitsOf(b);
            return ka != kb ? ka < kb : a < b;
        });
        std::uint32_t next = 0;
        for (std::size_t k = 0; k < vertexCount; ++k) {
            if (k > 0 && bitsOf(order[k]) != bitsOf(order[k - 1])) ++next;
            place[order[k]] = next;
        }
    }

    const std::int32_t materialCount = std::int32_t(mesh.materials.size());
    auto materialOf = [&](std::size_t f) -> std::int32_t {
        const std::int32_t m = f < mesh.faceMaterials.size() ? mesh.faceMaterials[f] : 0;
        return m >= 0 && m < materialCount ? m : -1;
    };

    // Each face's corners without repeats of the corner before, and its normal (Newell's,
    // its length twice the area).
    std::vector<std::uint32_t>& cornerStart = surface.cornerStart;
    std::vector<std::uint32_t>& corners = surface.corners;
    cornerStart.assign(faceCount + 1, 0);
    corners.reserve(mesh.faceIndices.size());
    std::vector<Vec3> faceNormal(faceCount);
    for (std::size_t f = 0; f < faceCount; ++f) {
        step(0, f);
        const std::int32_t* face = mesh.face(f);
        const std::size_t n = mesh.faceSize(f);
        const std::size_t first = corners.size();
        // trueSpace lists a face's corners clockwise seen from outside; glTF's front faces
        // are counter-clockwise.
        for (std::size_t j = n; j-- > 0;) {
            const std::uint32_t v = std::uint32_t(face[j]);
            if (corners.size() > first && corners.back() == v) continue;
            corners.push_back(v);
        }
        while (corners.size() - first > 1 && corners.back() == corners[first]) corners.pop_back();
        cornerStart[f + 1] = std::uint32_t(corners.size());
        faceNormal[f] = newell(position, corners.data() + first, corners.size() - first);
        surface.faceOfCorner.resize(corners.size(), std::uint32_t(f));
    }

    // Each face's unit normal (zero for a face without area), and the cosine of each
    // material's facet angle: faces within it are smoothed together.
    std::vector<Vec3> faceUnit(faceCount);
    for (std::size_t f = 0; f < faceCount; ++f) faceUnit[f] = unit(faceNormal[f], {});
    auto cosLimitOf = [](double angle) {
        return std::cos(std::min(180.0, std::max(0.0, std::isfinite(angle) ? angle : 40.0)) * kPi / 180.0) - 1e-9;
    };
    std::vector<double> cosLimits(static_cast<std::size_t>(materialCount));
    for (std::int32_t m = 0; m < materialCount; ++m)
        cosLimits[std::size_t(m)] = cosLimitOf(mesh.materials[std::size_t(m)].facetAngle);
    auto cosLimitOfFace = [&](std::size_t f) {
        const std::int32_t m = materialOf(f);
        return m >= 0 ? cosLimits[std::size_t(m)] : cosLimitOf(40.0);
    };
    auto hasArea = [&](std::size_t f) {
        return faceUnit[f].x != 0 || faceUnit[f].y != 0 || faceUnit[f].z != 0;
    };

    // Smoothing groups: two faces that share an edge (a pair of places) and meet within the
    // facet angle (the stricter of their materials') join their corners at both ends. Each
    // edge is looked up once, so the work grows with the corners, however many faces meet
    // at a vertex; an edge of more than two faces joins each with the one before it.
    Groups groups(corners.size());
    {
        std::unordered_map<std::uint64_t, std::uint32_t> lastAt;  // edge -> the last corner that starts it
        lastAt.reserve(corners.size());
        for (std::size_t f = 0; f < faceCount; ++f) {
            step(1, f);
            const std::uint32_t first = cornerStart[f], k = cornerStart[f + 1] - first;
            if (k < 3 || !hasArea(f)) continue;
            for (std::uint32_t j = 0; j < k; ++j) {
                const std::uint32_t c = first + j, d = first + (j + 1) % k;
                const std::uint32_t a = place[corners[c]], b = place[corners[d]];
                if (a == b) continue;
                const std::uint64_t key = std::uint64_t(std::min(a, b)) << 32 | std::max(a, b);
                auto [at, inserted] = lastAt.emplace(key, c);
                if (inserted) continue;
                const std::uint32_t c2 = at->second;
                at->second = c;
                const std::uint32_t g = surface.faceOfCorner[c2];
                const std::uint32_t gFirst = cornerStart[g], gk = cornerStart[g + 1] - gFirst;
                const std::uint32_t d2 = gFirst + (c2 - gFirst + 1) % gk;
                if (dot(faceUnit[f], faceUnit[g]) < std::max(cosLimitOfFace(f), cosLimitOfFace(g))) continue;
                if (place[corners[c2]] == a) {
                    groups.join(c, c2);
                    groups.join(d, d2);
                } else {
                    groups.join(c, d2);
                    groups.join(d, c2);
                }
            }
        }
    }
    // Dense group numbers; the corners of faces without area belong to none.
    surface.groupOf.assign(corners.size(), kNoGroup);
    {
        std::vector<std::uint32_t> number(corners.size(), kNoGroup);
        for (std::size_t f = 0; f < faceCount; ++f) {
            if (cornerStart[f + 1] - cornerStart[f] < 3 || !hasArea(f)) continue;
            for (std::uint32_t c = cornerStart[f]; c < cornerStart[f + 1]; ++c) {
                std::uint32_t& n = number[groups.find(c)];
                if (n == kNoGroup) n = surface.groups++;
                surface.groupOf[c] = n;
            }
        }
    }
    const std::vector<Vec3> groupNormal = groupNormals(surface, position);

    // The poses of the Vertex channels: a triangle without area at rest that opens in a pose
    // is kept.
    const Poses poses = mesh.vertexTracks.empty() || mesh.sourceVertices.size() != vertexCount
                            ? Poses{}
                            : this->poses(mesh, position);
    std::vector<std::uint32_t> movingIndex;
    if (!poses.moving.empty()) {
        movingIndex.assign(vertexCount, UINT32_MAX);
        for (std::size_t i = 0; i < poses.moving.size(); ++i) movingIndex[poses.moving[i]] = std::uint32_t(i);
    }
    auto zeroAreaEverywhere = [&](std::uint32_t a, std::uint32_t b, std::uint32_t c) {
        if (!zeroArea(position[a], position[b], position[c])) return false;
        if (movingIndex.empty()) return true;
        const std::uint32_t m[3] = {movingIndex[a], movingIndex[b], movingIndex[c]};
        if (m[0] == UINT32_MAX && m[1] == UINT32_MAX && m[2] == UINT32_MAX) return true;
        for (const std::vector<Vec3>& at : poses.at) {
            auto p = [&](int i, std::uint32_t v) { return m[i] == UINT32_MAX ? position[v] : at[m[i]]; };
            if (!zeroArea(p(0, a), p(1, b), p(2, c))) return false;
        }
        return true;
    };

    // Triangles, lines and points per material, as corner numbers.
    struct Lists {
        std::vector<std::uint32_t> triangles, lines, points;
    };
    std::map<std::int32_t, Lists> byMaterial;
    std::vector<double> polygon;
    std::size_t leftOut = 0;
    for (std::size_t f = 0; f < faceCount; ++f) {
        step(2, f);
        const std::uint32_t first = cornerStart[f], n = cornerStart[f + 1] - first;
        if (n == 0) continue;
        Lists& lists = byMaterial[materialOf(f)];
        if (n == 1) {
            lists.points.push_back(first);
        } else if (n == 2) {
            lists.lines.insert(lists.lines.end(), {first, first + 1});
        } else {
            std::vector<std::uint32_t> local;
            if (n == 3) {
                local = {0, 1, 2};
            } else {
                polygon.clear();
                for (std::uint32_t j = 0; j < n; ++j) {
                    const Vec3 p = position[corners[first + j]];
                    polygon.insert(polygon.end(), {p.x, p.y, p.z});
                }
                local = triangulatePolygon(polygon);
            }
            for (std::size_t t = 0; t + 2 < local.size(); t += 3) {
                const std::uint32_t a = first + local[t], b = first + local[t + 1], c = first + local[t + 2];
                if (zeroAreaEverywhere(corners[a], corners[b], corners[c])) {
                    ++leftOut;
                    continue;
                }
                lists.triangles.insert(lists.triangles.end(), {a, b, c});
            }
        }
    }
    if (leftOut > 0)
        report_diagnostic(DiagnosticId::GltfZeroArea, mesh.name + ": " + std::to_string(leftOut) +
                              (leftOut == 1 ? " triangle without area is" : " triangles without area are") +
                              " left out of the glTF (the X mesh keeps its faces)\n");

    // glTF vertices: one per X vertex and normal.
    std::vector<float> positions, normals, uvs;
    std::vector<std::uint32_t> sourceOf;       // the X vertex of each glTF vertex
    std::vector<std::uint32_t> groupOfVertex;  // the smoothing group whose normal it has
    struct Key {
        std::uint32_t vertex;
        std::array<std::uint32_t, 3> normal;
        bool operator==(const Key& o) const { return vertex == o.vertex && normal == o.normal; }
    };
    struct KeyHash {
        std::size_t operator()(const Key& k) const {
            std::uint64_t h = k.vertex * 0x9E3779B97F4A7C15ull;
            for (std::uint32_t b : k.normal) h = (h ^ b) * 0x100000001B3ull;
            return std::size_t(h ^ (h >> 29));
        }
    };
    std::unordered_map<Key, std::uint32_t, KeyHash> vertexOf;
    auto cornerVertex = [&](std::uint32_t c) {
        const std::uint32_t v = corners[c];
        const std::uint32_t group = surface.groupOf[c];
        // A face without area (and a line or a point) takes up, as before.
        const Vec3 normal = group == kNoGroup ? Vec3{0, 1, 0} : unit(groupNormal[group], faceUnit[surface.faceOfCorner[c]]);
        const float n[3] = {float(normal.x), float(normal.y), float(normal.z)};
        Key key{v, {}};
        std::memcpy(key.normal.data(), n, sizeof n);
        auto [at, inserted] = vertexOf.emplace(key, std::uint32_t(sourceOf.size()));
        if (!inserted) return at->second;
        sourceOf.push_back(v);
        groupOfVertex.push_back(group);
        positions.insert(positions.end(), {float(position[v].x), float(position[v].y), float(position[v].z)});
        normals.insert(normals.end(), n, n + 3);
        float u = 0, t = 0;
        if (v < mesh.uvs.size()) {
            u = mesh.uvs[v][0];
            t = mesh.uvs[v][1];
        }
        // trueSpace's v runs up from the image's bottom edge, glTF's down from its top.
        uvs.insert(uvs.end(), {std::isfinite(u) ? u : 0.0f, std::isfinite(t) ? 1.0f - t : 0.0f});
        return at->second;
    };
    std::size_t primitiveCount = 0;
    for (auto& [m, lists] : byMaterial)
        for (std::vector<std::uint32_t>* list : {&lists.triangles, &lists.lines, &lists.points}) {
            for (std::uint32_t& c : *list) c = cornerVertex(c);
            primitiveCount += !list->empty();
        }
    if (sourceOf.empty()) return -1;

    // Materials first: a primitive carries texture coordinates only where its material
    // shows a texture.
    std::vector<int> materials(std::size_t(materialCount), -1);
    bool anyTextured = false;
    for (auto& [m, lists] : byMaterial) {
        if (m < 0 || (lists.triangles.empty() && lists.lines.empty() && lists.points.empty())) continue;
        if (materials[std::size_t(m)] < 0)
            materials[std::size_t(m)] =
                material(mesh.materials[std::size_t(m)], mesh.name.substr(0, 31) + "_Material" + std::to_string(m));
        anyTextured = anyTextured || b_.root["materials"][std::size_t(materials[std::size_t(m)])]["pbrMetallicRoughness"]
                                         .contains("baseColorTexture");
    }

    const std::uint32_t count = std::uint32_t(sourceOf.size());
    Json attributes = {{"POSITION", b_.addFloats(positions, 3, 34962, true)},
                       {"NORMAL", b_.addFloats(normals, 3, 34962, false)}};
    const int uvAccessor = anyTextured ? b_.addFloats(uvs, 2, 34962, false) : -1;
    const Json targets = poses.at.empty() ? Json::array()
                                          : morphTargets(name, poses, surface, sourceOf, groupOfVertex, normals,
                                                         primitiveCount);
    Json primitives = Json::array();
    for (auto& [m, lists] : byMaterial) {
        const int materialIndex = m >= 0 ? materials[std::size_t(m)] : -1;
        const bool textured = materialIndex >= 0 && b_.root["materials"][std::size_t(materialIndex)]["pbrMetallicRoughness"]
                                                         .contains("baseColorTexture");
        const std::pair<const std::vector<std::uint32_t>*, int> kinds[] = {
            {&lists.triangles, 4}, {&lists.lines, 1}, {&lists.points, 0}};
        for (const auto& [indices, modeValue] : kinds) {
            if (indices->empty()) continue;
            Json primitive = {{"attributes", attributes}, {"indices", b_.addIndices(*indices, count)}};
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
