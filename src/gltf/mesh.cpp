// Meshes: glTF vertices with normals by the facet rules, and one primitive per material and kind.
#include <algorithm>
#include <cstring>

#include "gltf.h"

namespace vorrel::gltf {

int SceneWriter::mesh(const SceneMesh& mesh) {
    const std::size_t vertexCount = mesh.vertices.size();
    const std::size_t faceCount = mesh.faceCount();
    if (vertexCount == 0 || faceCount == 0) return -1;
    // A coordinate that is not a finite number has no place in glTF: it becomes 0.
    std::vector<Vec3> position(vertexCount);
    bool nonFinite = false;
    for (std::size_t v = 0; v < vertexCount; ++v) {
        const std::array<float, 3>& x = mesh.vertices[v];
        if (!std::isfinite(x[0]) || !std::isfinite(x[1]) || !std::isfinite(x[2])) nonFinite = true;
        position[v] = toGltf(finiteOr0(x[0]), finiteOr0(x[1]), finiteOr0(x[2]));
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
        for (std::uint32_t v = 0; v < vertexCount; ++v) order[v] = v;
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
    std::vector<std::uint32_t> cornerStart(faceCount + 1, 0);
    std::vector<std::uint32_t> corners;
    corners.reserve(mesh.faceIndices.size());
    std::vector<Vec3> faceNormal(faceCount);
    for (std::size_t f = 0; f < faceCount; ++f) {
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
        Vec3 normal;
        const std::size_t k = corners.size() - first;
        for (std::size_t j = 0; j < k && k >= 3; ++j) {
            const Vec3 a = position[corners[first + j]], b = position[corners[first + (j + 1) % k]];
            normal = normal + Vec3{(a.y - b.y) * (a.z + b.z), (a.z - b.z) * (a.x + b.x), (a.x - b.x) * (a.y + b.y)};
        }
        faceNormal[f] = normal;
    }
    // The faces at each place.
    std::uint32_t places = 0;
    for (std::uint32_t p : place) places = std::max(places, p + 1);
    std::vector<std::uint32_t> atStart(std::size_t(places) + 1, 0), atFaces;
    for (std::size_t f = 0; f < faceCount; ++f)
        for (std::uint32_t j = cornerStart[f]; j < cornerStart[f + 1]; ++j) ++atStart[place[corners[j]] + 1];
    for (std::size_t p = 0; p < places; ++p) atStart[p + 1] += atStart[p];
    atFaces.resize(atStart[places]);
    {
        std::vector<std::uint32_t> fill(atStart.begin(), atStart.end() - 1);
        for (std::size_t f = 0; f < faceCount; ++f)
            for (std::uint32_t j = cornerStart[f]; j < cornerStart[f + 1]; ++j)
                atFaces[fill[place[corners[j]]]++] = std::uint32_t(f);
    }

    // glTF vertices: one per X vertex and normal.
    std::vector<float> positions, normals, uvs;
    std::vector<std::uint32_t> sourceOf;  // the X vertex of each glTF vertex
    // The glTF vertices of each X vertex, as a chain: first of the X vertex, then next.
    std::vector<std::uint32_t> firstOf(vertexCount, UINT32_MAX), nextOf;
    auto vertexFor = [&](std::uint32_t v, Vec3 normal) {
        const float n[3] = {float(normal.x), float(normal.y), float(normal.z)};
        for (std::uint32_t g = firstOf[v]; g != UINT32_MAX; g = nextOf[g])
            if (std::memcmp(&normals[3 * std::size_t(g)], n, sizeof n) == 0) return g;
        const std::uint32_t g = std::uint32_t(sourceOf.size());
        nextOf.push_back(firstOf[v]);
        firstOf[v] = g;
        sourceOf.push_back(v);
        positions.insert(positions.end(), {float(position[v].x), float(position[v].y), float(position[v].z)});
        normals.insert(normals.end(), n, n + 3);
        float u = 0, t = 0;
        if (v < mesh.uvs.size()) {
            u = mesh.uvs[v][0];
            t = mesh.uvs[v][1];
        }
        // trueSpace's v runs up from the image's bottom edge, glTF's down from its top.
        uvs.insert(uvs.end(), {std::isfinite(u) ? u : 0.0f, std::isfinite(t) ? 1.0f - t : 0.0f});
        return g;
    };
    auto unit = [](Vec3 n, Vec3 fallback) {
        const double l = length(n);
        return l > 1e-30 && std::isfinite(l) ? n * (1.0 / l) : fallback;
    };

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

    struct Lists {
        std::vector<std::uint32_t> triangles, lines, points;
    };
    std::map<std::int32_t, Lists> byMaterial;
    std::vector<double> polygon;
    for (std::size_t f = 0; f < faceCount; ++f) {
        const std::uint32_t first = cornerStart[f], n = cornerStart[f + 1] - first;
        if (n == 0) continue;
        Lists& lists = byMaterial[materialOf(f)];
        const Vec3 own = faceUnit[f];
        const bool flat = length(own) == 0;
        const std::int32_t m = materialOf(f);
        const double cosLimit = m >= 0 ? cosLimits[std::size_t(m)] : cosLimitOf(40.0);
        auto cornerVertex = [&](std::uint32_t v) {
            // Smooth over the faces at this place whose normals lie within the angle.
            Vec3 sum;
            if (!flat) {
                const std::uint32_t p = place[v];
                for (std::uint32_t k = atStart[p]; k < atStart[p + 1]; ++k) {
                    const std::uint32_t g = atFaces[k];
                    if (k > atStart[p] && atFaces[k - 1] == g) continue;  // a face at a place twice
                    const Vec3 other = faceUnit[g];
                    if (other.x == 0 && other.y == 0 && other.z == 0) continue;
                    if (dot(own, other) >= cosLimit) sum = sum + faceNormal[g];
                }
            }
            return vertexFor(v, unit(sum, flat ? Vec3{0, 1, 0} : own));
        };
        if (n == 1) {
            lists.points.push_back(cornerVertex(corners[first]));
        } else if (n == 2) {
            lists.lines.push_back(cornerVertex(corners[first]));
            lists.lines.push_back(cornerVertex(corners[first + 1]));
        } else {
            std::vector<std::uint32_t> g(n);
            for (std::uint32_t j = 0; j < n; ++j) g[j] = cornerVertex(corners[first + j]);
            if (n == 3) {
                lists.triangles.insert(lists.triangles.end(), g.begin(), g.end());
            } else {
                polygon.clear();
                for (std::uint32_t j = 0; j < n; ++j) {
                    const Vec3 p = position[corners[first + j]];
                    polygon.insert(polygon.end(), {p.x, p.y, p.z});
                }
                for (std::uint32_t k : triangulatePolygon(polygon)) lists.triangles.push_back(g[k]);
            }
        }
    }
    if (sourceOf.empty()) return -1;

    const std::uint32_t count = std::uint32_t(sourceOf.size());
    Json attributes = {{"POSITION", b_.addFloats(positions, 3, 34962, true)},
                       {"NORMAL", b_.addFloats(normals, 3, 34962, false)},
                       {"TEXCOORD_0", b_.addFloats(uvs, 2, 34962, false)}};
    const Json targets = morphTargets(mesh, sourceOf, count);
    std::vector<int> materials(std::size_t(materialCount), -1);
    Json primitives = Json::array();
    for (auto& [m, lists] : byMaterial) {
        int materialIndex = -1;
        if (m >= 0) {
            if (materials[std::size_t(m)] < 0) materials[std::size_t(m)] =
                    material(mesh.materials[std::size_t(m)], mesh.name.substr(0, 31) + "_Material" + std::to_string(m));
            materialIndex = materials[std::size_t(m)];
        }
        const std::pair<const std::vector<std::uint32_t>*, int> kinds[] = {
            {&lists.triangles, 4}, {&lists.lines, 1}, {&lists.points, 0}};
        for (const auto& [indices, modeValue] : kinds) {
            if (indices->empty()) continue;
            Json primitive = {{"attributes", attributes}, {"indices", b_.addIndices(*indices, count)}};
            if (modeValue != 4) primitive["mode"] = modeValue;
            if (materialIndex >= 0) primitive["material"] = materialIndex;
            if (!targets.empty()) primitive["targets"] = targets;
            primitives.push_back(std::move(primitive));
        }
    }
    Json out = {{"name", mesh.name}, {"primitives", std::move(primitives)}};
    const int index = b_.push("meshes", Json::object());
    if (!targets.empty()) {
        out["weights"] = std::vector<double>(targets.size(), 0.0);
        morphTargets_[index] = targetTimes_;
    }
    b_.root["meshes"][std::size_t(index)] = std::move(out);
    return index;
}

float SceneWriter::finiteOr0(double v) {
    const float f = float(v);
    return std::isfinite(f) ? f : 0.0f;
}

}  // namespace vorrel::gltf
