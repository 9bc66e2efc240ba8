// Meshes: a polyhedron's vertex, texture coordinate and face lists, and its materials.
#include <algorithm>
#include <cstdint>
#include <unordered_map>

#include "build.h"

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
std::int32_t listCount(const PayloadReader& p, std::uint64_t at, std::uint64_t entrySize) {
    std::int32_t count = p.i32(at);
    if (count < 0) return 0;
    std::uint64_t fit = p.remaining(at + 4) / entrySize;
    return std::uint64_t(count) > fit ? std::int32_t(fit) : count;
}
}  // namespace

void SceneBuilder::buildMesh(const CaligariChunk& chunk, SceneMesh& mesh, std::uint64_t position) {
    buildMaterials(chunk, mesh);

    const PayloadReader p = chunk.reader();
    std::uint64_t at = position;
    const std::int32_t vertexCount = listCount(p, at, 12);
    const std::uint64_t verticesAt = at + 4;
    at = verticesAt + 12 * std::uint64_t(vertexCount);
    const std::int32_t uvCount = listCount(p, at, 8);
    const std::uint64_t uvsAt = at + 4;
    at = uvsAt + 8 * std::uint64_t(uvCount);
    std::int32_t faceCount = p.i32(at);
    if (faceCount < 0) faceCount = 0;
    at += 4;

    // One walk over the F face records; bytes after them (draw flags in real files) are no faces.
    // Each real face's corners are looked up in a table of distinct (UV, vertex) pairs as the
    // walk meets them, in first-use order; a face's indices hold pair numbers until the pairs
    // are ranked below.
    struct Pair {
        std::int32_t uv, vertex;
    };
    std::vector<Pair> pairs;
    std::vector<std::int32_t>& indices = mesh.faceIndices;
    std::vector<std::uint32_t>& starts = mesh.faceStart;
    std::vector<std::int32_t>& faceMaterials = mesh.faceMaterials;
    // Open addressing over (UV, vertex) keys, sized by the pairs found and doubled when half
    // full, so the table stays proportional to the pairs, not to the corners. A slot holds
    // the pair's number only; the key is the pair itself.
    std::size_t capacity = 1024;
    std::vector<std::uint32_t> slots;  // allocated when the table is first used
    auto hashOf = [](std::int32_t uv, std::int32_t vertex) {
        const std::uint64_t key = (std::uint64_t(std::uint32_t(uv)) << 32) | std::uint32_t(vertex);
        return std::size_t((key * 0x9E3779B97F4A7C15ull) >> 32);
    };
    auto slotOf = [&](std::int32_t uv, std::int32_t vertex) {
        std::size_t h = hashOf(uv, vertex) & (capacity - 1);
        while (slots[h] != UINT32_MAX && (pairs[slots[h]].uv != uv || pairs[slots[h]].vertex != vertex))
            h = (h + 1) & (capacity - 1);
        return h;
    };
    auto grow = [&] {
        capacity *= 2;
        slots.assign(capacity, UINT32_MAX);
        for (std::uint32_t i = 0; i < pairs.size(); ++i) slots[slotOf(pairs[i].uv, pairs[i].vertex)] = i;
    };

    std::int32_t emptyTail = 0;
    const std::uint64_t supplied = chunk.available();

    // Pairs by vertex: each vertex's first pair and each pair's next of the same vertex, a
    // chain as long as the texture coordinates that meet at the vertex; no hashing, and the
    // lookups follow the faces' locality. Used where the vertex list lies in the file (so the
    // heads stay proportional to it); a chain longer than 64 moves every pair to the table.
    std::vector<std::uint32_t> headOf, nextOf;
    bool chained = verticesAt + 12 * std::uint64_t(vertexCount) <= supplied;
    if (chained) headOf.assign(std::size_t(vertexCount), UINT32_MAX);
    auto pairOf = [&](std::int32_t uv, std::int32_t vertex) -> std::uint32_t {
        if (chained) {
            int steps = 0;
            for (std::uint32_t k = headOf[std::size_t(vertex)]; k != UINT32_MAX; k = nextOf[k], ++steps)
                if (pairs[k].uv == uv) return k;
            if (steps < 64) {
                const std::uint32_t k = std::uint32_t(pairs.size());
                pairs.push_back({uv, vertex});
                nextOf.push_back(headOf[std::size_t(vertex)]);
                headOf[std::size_t(vertex)] = k;
                return k;
            }
            chained = false;
            headOf = {};
            nextOf = {};
            while (2 * (pairs.size() + 1) > capacity) capacity *= 2;
            slots.assign(capacity, UINT32_MAX);
            for (std::uint32_t i = 0; i < pairs.size(); ++i) slots[slotOf(pairs[i].uv, pairs[i].vertex)] = i;
        }
        if (slots.empty()) slots.assign(capacity, UINT32_MAX);
        std::size_t h = slotOf(uv, vertex);
        if (slots[h] == UINT32_MAX) {
            if (2 * (pairs.size() + 1) > capacity) {
                grow();
                h = slotOf(uv, vertex);
            }
            slots[h] = std::uint32_t(pairs.size());
            pairs.push_back({uv, vertex});
        }
        return slots[h];
    };
    {
        // The lists are sized once, from a walk over the record heads alone: growing them
        // by doubling would hold old and new storage at once.
        std::uint64_t cornerTotal = 0, faceTotal = 0, walk = at;
        for (std::int32_t f = 0; f < faceCount && walk < supplied && p.fits(walk, 3); ++f) {
            const std::int16_t corners = p.i16(walk + 1);
            const bool hole = (p.u8(walk) & 8) != 0;
            if (corners < 0) break;
            const std::uint64_t length = (hole ? 3 : 5) + 8 * std::uint64_t(corners);
            if (!p.fits(walk, length)) break;
            if (!hole) cornerTotal += std::uint64_t(corners), ++faceTotal;
            walk += length;
        }
        indices.reserve(std::size_t(cornerTotal));
        starts.reserve(std::size_t(faceTotal + 1));
        faceMaterials.reserve(std::size_t(faceTotal));
    }
    for (std::int32_t f = 0; f < faceCount; ++f) {
        if (at >= supplied && p.fits(at, 5)) {
            // Everything from here reads as zero: the rest are empty faces with material 0.
            std::uint64_t fit = p.remaining(at) / 5;
            std::uint64_t left = std::uint64_t(faceCount - f);
            emptyTail = std::int32_t(std::min(fit, left));
            break;
        }
        if (!p.fits(at, 3)) break;
        const std::uint8_t flags = p.u8(at);
        const std::int16_t corners = p.i16(at + 1);
        if (corners < 0) break;
        const bool hole = (flags & 8) != 0;
        const std::uint64_t length = (hole ? 3 : 5) + 8 * std::uint64_t(corners);
        if (!p.fits(at, length)) break;
        if (hole) {
            report_diagnostic(DiagnosticId::HoleFace);
        } else {
            const std::uint64_t cornersAt = at + 5;
            bool inside = true;
            for (std::int32_t j = 0; j < corners && inside; ++j) {
                std::int32_t vertex = p.i32(cornersAt + 8 * std::uint64_t(j));
                inside = vertex >= 0 && vertex < vertexCount;
            }
            if (inside) {
                if (starts.empty()) starts.push_back(0);
                for (std::int32_t j = 0; j < corners; ++j) {
                    const std::int32_t vertex = p.i32(cornersAt + 8 * std::uint64_t(j));
                    const std::int32_t uv = p.i32(cornersAt + 8 * std::uint64_t(j) + 4);
                    indices.push_back(std::int32_t(pairOf(uv, vertex)));
                }
                starts.push_back(std::uint32_t(indices.size()));
                faceMaterials.push_back(p.i16(at + 3));
            } else {
                report_diagnostic(DiagnosticId::FaceOutsideVertices);
            }
        }
        at += length;
    }
    slots = {};
    headOf = {};
    nextOf = {};

    // The table is ordered by UV index (signed); equal UV indices keep their first-use order.
    std::vector<std::uint32_t> order(pairs.size());
    {
        // A counting sort where the UV indices span a range near the pair count (real files:
        // 0 .. UV count - 1), else a stable sort; both keep first-use order within one index.
        std::int64_t lo = INT32_MAX, hi = INT32_MIN;
        for (const Pair& pair : pairs) lo = std::min<std::int64_t>(lo, pair.uv), hi = std::max<std::int64_t>(hi, pair.uv);
        if (!pairs.empty() && std::uint64_t(hi - lo) <= 2 * std::uint64_t(pairs.size()) + 1024) {
            std::vector<std::uint32_t> start(std::size_t(hi - lo) + 2, 0);
            for (const Pair& pair : pairs) ++start[std::size_t(pair.uv - lo) + 1];
            for (std::size_t k = 1; k < start.size(); ++k) start[k] += start[k - 1];
            for (std::uint32_t i = 0; i < pairs.size(); ++i) order[start[std::size_t(pairs[i].uv - lo)]++] = i;
        } else {
            for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
            std::stable_sort(order.begin(), order.end(),
                             [&](std::uint32_t l, std::uint32_t r) { return pairs[l].uv < pairs[r].uv; });
        }
    }
    {
        std::vector<std::int32_t> rank(pairs.size());
        for (std::uint32_t k = 0; k < order.size(); ++k) rank[order[k]] = std::int32_t(k);
        for (std::int32_t& index : indices) index = rank[std::size_t(index)];
    }

    mesh.vertices.resize(pairs.size());
    mesh.uvs.assign(pairs.size(), {0.0f, 0.0f});
    if (vertexAnimated_.count(chunk.id())) {
        mesh.sourceVertices.resize(pairs.size());
        for (std::uint32_t k = 0; k < order.size(); ++k) mesh.sourceVertices[k] = pairs[order[k]].vertex;
    }
    for (std::uint32_t k = 0; k < order.size(); ++k) {
        const Pair& pair = pairs[order[k]];
        const std::uint64_t v = verticesAt + 12 * std::uint64_t(pair.vertex);
        mesh.vertices[k] = {-p.f32(v), p.f32(v + 4), p.f32(v + 8)};
        if (pair.uv >= 0 && pair.uv < uvCount) {
            const std::uint64_t t = uvsAt + 8 * std::uint64_t(pair.uv);
            mesh.uvs[k] = {p.f32(t), p.f32(t + 4)};
        }
    }
    mesh.emptyFaceTail = emptyTail;
}

}  // namespace build
}  // namespace vorrel
