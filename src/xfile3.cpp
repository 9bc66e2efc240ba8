// Frame and mesh construction and the mesh elements (module "xfile3").
#include "vorrel/xfile3.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <thread>
#include <cstdint>
#include <unordered_map>

#include "vorrel/diagnostic.h"

namespace vorrel {

namespace {
// Per thread, so that conversions on several threads at once each number from zero.
thread_local std::int32_t frameCounter = 0;
thread_local std::int32_t meshCounter = 0;
thread_local std::int32_t cameraCounter = 0;
thread_local std::int32_t lightCounter = 0;

std::string numbered(const char* prefix, std::int32_t number, const char* suffix = "") {
    return prefix + std::to_string(number) + suffix;
}
}  // namespace

void XFileConverter::resetCounters() { frameCounter = meshCounter = cameraCounter = lightCounter = 0; }

// ---- frames -----------------------------------------------------------------------------

XFrame* XFileConverter::convertNode(const CaligariChunk& chunk, XFrame* parent, const TransMat& parentWorld) {
    if (!parent) resetCounters();
    if (path_.size() >= std::size_t(kMaxDepth)) {
        tooDeep_ = true;
        return nullptr;
    }
    // Chunks that share ids can make a small file expand exponentially: the number of node
    // frames is bounded, and the conversion fails before memory or time grow with it.
    if (frames.size() >= frameLimit_) {
        tooMany_ = true;
        return nullptr;
    }

    const ChunkKind kind = chunk.kind();
    std::string frameName, meshName, positionName;
    switch (kind) {
    case ChunkKind::Polyhedron:
        meshName = numbered("Mesh", meshCounter);
        positionName = numbered("Mesh", meshCounter, "Pos");
        ++meshCounter;
        frameName = numbered("Frame", frameCounter++);
        break;
    case ChunkKind::Group:
    case ChunkKind::Scene:
        frameName = numbered("Frame", frameCounter++);
        break;
    case ChunkKind::Camera:
        frameName = numbered("Camera", cameraCounter++);
        break;
    case ChunkKind::Light:
        frameName = numbered("Light", lightCounter++);
        break;
    default:
        break;  // other kinds get an unnamed frame and use no counter
    }

    const PayloadReader p = chunk.reader();
    const std::int16_t nameLength = p.i16(2);
    if (nameLength < 0 || nameLength > NameRecord::kMaxLength || !p.fits(4, std::uint64_t(nameLength)))
        return nullptr;
    const std::uint64_t axesAt = 4 + std::uint64_t(nameLength);

    float a[12];
    for (int i = 0; i < 12; ++i) a[i] = p.f32(axesAt + 4 * i);
    // Axis vectors as rows, the origin as the bottom row, x mirrored (S.M.S).
    const float w[16] = {a[3], -a[4], -a[5], 0, -a[6], a[7], a[8], 0, -a[9], a[10], a[11], 0, -a[0], a[1], a[2], 1};
    TransMat world;
    world.set(w);

    auto owned = std::make_unique<XFrame>();
    XFrame* frame = owned.get();
    frames.push_back(frame);
    {
        NodeRecord record;
        record.depth = int(path_.size());
        record.kind = kind;
        const NameRecord name = NameRecord::read(p);
        if (name.valid) record.name = name.text + (name.duplicateNumber ? "," + std::to_string(name.duplicateNumber) : "");
        record.frameName = frameName;
        nodeRecords.push_back(std::move(record));
    }
    const std::size_t recordIndex = nodeRecords.size() - 1;
    frame->setName(frameName);
    frame->sourceChunk = &chunk;
    if (parent)
        parent->children.push_back(std::move(owned));
    else
        owned.release();  // the caller owns a top-level frame

    {
        Matrix local = ConversionTransform * world;
        if (parent) local = local * parentWorld.inverse();
        TransMat l(local);
        frame->transform = std::make_unique<XFrameTransformMatrix>();
        for (int k = 0; k < 16; ++k) frame->transform->matrix[k] = l.element(k);
    }

    const std::uint64_t positionAt = axesAt + 48;
    XFrame* positionFrame = nullptr;
    if (kind == ChunkKind::Polyhedron) {
        float q[12];
        for (int i = 0; i < 12; ++i) q[i] = p.f32(positionAt + 4 * i);
        // The stored 3x4 matrix transposed to rows, translation at the bottom, x mirrored.
        const float pv[16] = {q[0], -q[4], -q[8], 0, -q[1], q[5], q[9], 0, -q[2], q[6], q[10], 0, -q[3], q[7], q[11], 1};
        TransMat position;
        position.set(pv);
        auto child = std::make_unique<XFrame>();
        positionFrame = child.get();
        positionFrame->setName(positionName);
        frame->children.push_back(std::move(child));
        TransMat qm((ConversionTransform * position) * world.inverse());
        positionFrame->transform = std::make_unique<XFrameTransformMatrix>();
        for (int k = 0; k < 16; ++k) positionFrame->transform->matrix[k] = qm.element(k);
    }

    if (kind == ChunkKind::Group) {
        auto found = children_.find(chunk.id());
        if (found != children_.end()) {
            path_.push_back(&chunk);
            for (const CaligariChunk* child : found->second) {
                // Parent links that loop never loop the conversion.
                if (std::find(path_.begin(), path_.end(), child) != path_.end()) continue;
                convertNode(*child, frame, world);
                if (tooDeep_ || tooMany_) break;
            }
            path_.pop_back();
        }
    }

    if (positionFrame) {
        positionFrame->mesh = buildMesh(chunk, meshName.c_str(), positionAt + 48);
        nodeRecords[recordIndex].mesh = positionFrame->mesh.get();
        // With every node id its own, this polyhedron is never converted again: its payload,
        // the largest part of the input, goes before the next mesh is built. (The chunk
        // belongs to the conversion's own file, which is not const.)
        if (releasePayloads_) const_cast<CaligariChunk&>(chunk).releasePayload();
    }
    return frame;
}

// ---- meshes -----------------------------------------------------------------------------

namespace {
std::int32_t listCount(const PayloadReader& p, std::uint64_t at, std::uint64_t entrySize) {
    std::int32_t count = p.i32(at);
    if (count < 0) return 0;
    std::uint64_t fit = p.remaining(at + 4) / entrySize;
    return std::uint64_t(count) > fit ? std::int32_t(fit) : count;
}
}  // namespace

std::unique_ptr<XMesh> XFileConverter::buildMesh(const CaligariChunk& chunk, const char* meshName,
                                                 std::uint64_t position) {
    auto mesh = std::make_unique<XMesh>();
    mesh->setName(meshName ? meshName : "");

    // Materials: match the index field of this polyhedron's material chunks.
    mesh->materialList = std::make_unique<XMeshMaterialList>();
    XMeshMaterialList& list = *mesh->materialList;
    {
        static const std::vector<const CaligariChunk*> none;
        auto found = materials_.find(chunk.id());
        const std::vector<const CaligariChunk*>& own = found != materials_.end() ? found->second : none;
        std::unordered_map<std::int16_t, const CaligariChunk*> byIndex;
        for (const CaligariChunk* m : own) byIndex.emplace(m->reader().i16(0), m);
        list.nMaterials = std::int32_t(own.size());
        list.materials.reserve(own.size());
        for (std::int32_t i = 0; i < list.nMaterials; ++i) {
            auto source = byIndex.find(std::int16_t(i));
            std::unique_ptr<CaligariMaterial> record = (i <= INT16_MAX && source != byIndex.end())
                                                           ? CaligariMaterial::fromChunk(*source->second)
                                                           : std::make_unique<CaligariMaterial>();
            auto material = std::make_unique<XMaterial>();
            material->faceColor = {record->red, record->green, record->blue, record->alpha};
            material->power = record->power;
            material->specularColor = {record->specularLevel, record->specularLevel, record->specularLevel};
            material->emissiveColor = {record->emissiveLevel, record->emissiveLevel, record->emissiveLevel};
            material->storedColor = {record->storedRed, record->storedGreen, record->storedBlue};
            material->facetAngle = record->facetAngle;
            if (record->textureName && !record->textureName->empty())
                material->texture.filename = std::move(record->textureName);
            list.materials.push_back(std::move(material));
        }
    }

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
    std::vector<std::int32_t>& indices = mesh->faceIndices;
    std::vector<std::uint32_t>& starts = mesh->faceStart;
    std::vector<std::int32_t>& faceMaterials = list.faceIndexes;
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
            report_diagnostic("This is not FACE.\n", "xfile3", 338);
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
                report_diagnostic("a face refers to a vertex outside the vertex list and was dropped\n", "xfile3",
                                  350);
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

    const std::int32_t vertexTotal = std::int32_t(pairs.size());
    mesh->nVertices = vertexTotal;
    mesh->vertices.resize(pairs.size());
    mesh->textureCoords = std::make_unique<XMeshTextureCoords>();
    mesh->textureCoords->nTextureCoords = vertexTotal;
    mesh->textureCoords->textureCoords.resize(pairs.size());
    if (keepSceneData) {
        mesh->sourceVertices.resize(pairs.size());
        for (std::uint32_t k = 0; k < order.size(); ++k) mesh->sourceVertices[k] = pairs[order[k]].vertex;
    }
    for (std::uint32_t k = 0; k < order.size(); ++k) {
        const Pair& pair = pairs[order[k]];
        const std::uint64_t v = verticesAt + 12 * std::uint64_t(pair.vertex);
        mesh->vertices[k] = {-p.f32(v), p.f32(v + 4), p.f32(v + 8)};
        XCoords2d& uv = mesh->textureCoords->textureCoords[k];
        if (pair.uv >= 0 && pair.uv < uvCount) {
            const std::uint64_t t = uvsAt + 8 * std::uint64_t(pair.uv);
            uv = {p.f32(t), p.f32(t + 4)};
        }
    }

    const std::int32_t realFaces = std::int32_t(mesh->faceCount());
    mesh->nFaces = realFaces + emptyTail;
    mesh->emptyFaceTail = emptyTail;
    list.nFaceIndexes = realFaces + emptyTail;
    list.zeroIndexTail = emptyTail;
    return mesh;
}

// ---- mesh elements ----------------------------------------------------------------------

namespace {
// Writes the lines of items [0, count), each by `item(out, index)`. A long list is formatted
// in blocks on all cores, each block into a buffer of its own, and the blocks are handed to
// `out` in order: the bytes are those of writing the items one by one.
template <class Item>
void writeList(XOut& out, std::size_t count, const Item& item, bool allFinite = true) {
    constexpr std::size_t kParallelFrom = 65536, kBlock = 16384;
    const unsigned threads = std::min(16u, std::thread::hardware_concurrency());
    // A value that is not finite is reported once per conversion, from this thread: such
    // lists are written one by one.
    if (count < kParallelFrom || threads < 2 || !XOut::parallelLists || !allFinite) {
        for (std::size_t i = 0; i < count && !out.failed(); ++i) item(out, i);
        return;
    }
    thread_local std::vector<std::string> blocks;
    blocks.resize(threads);
    for (std::size_t base = 0; base < count && !out.failed(); base += threads * kBlock) {
        std::vector<std::thread> pool;
        for (unsigned t = 0; t < threads; ++t) {
            const std::size_t begin = base + t * kBlock, end = std::min(count, begin + kBlock);
            if (begin >= end) {
                blocks[t].clear();
                continue;
            }
            pool.emplace_back([&out, &item, t, begin, end, &list = blocks] {
                XOut local;
                local.adopt(std::move(list[t]));  // the block's memory of the round before
                local.standardSeparators = out.standardSeparators;
                for (std::size_t i = begin; i < end; ++i) item(local, i);
                list[t] = local.take();
            });
        }
        for (std::thread& worker : pool) worker.join();
        for (unsigned t = 0; t < threads; ++t) out.appendLines(blocks[t]);
    }
    blocks.clear();
}

}  // namespace

XOut& XVector::write(XOut& out) const { return out << x << ";" << y << ";" << z << ";"; }
XOut& XCoords2d::write(XOut& out) const { return out << u << ";" << v << ";"; }
XOut& XColorRGB::write(XOut& out) const { return out << red << ";" << green << ";" << blue << ";"; }
XOut& XColorRGBA::write(XOut& out) const {
    return out << red << ";" << green << ";" << blue << ";" << alpha << ";";
}

XOut& XMeshFace::write(XOut& out) const {
    out << nFaceVertexIndices << ";";
    for (std::size_t j = 0; j < faceVertexIndices.size(); ++j)
        out << faceVertexIndices[j] << (j + 1 < faceVertexIndices.size() ? "," : ";");
    return out;
}

XOut& XMeshFace::write(XOut& out, const std::int32_t* indices, std::size_t count) {
    out << std::int32_t(count) << ";";
    for (std::size_t j = 0; j < count; ++j) out << indices[j] << (j + 1 < count ? "," : ";");
    return out;
}

void XMesh::addFace(std::initializer_list<std::int32_t> face) {
    if (faceStart.empty()) faceStart.push_back(0);
    faceIndices.insert(faceIndices.end(), face.begin(), face.end());
    faceStart.push_back(std::uint32_t(faceIndices.size()));
}

std::string XTextureFilename::baseName(const std::string& filename) {
    std::size_t cut = filename.find_last_of("\\:");
    std::string base = cut == std::string::npos ? filename : filename.substr(cut + 1);
    // Keep the name one valid X string.
    for (char& c : base)
        if (c == '"' || static_cast<unsigned char>(c) < 0x20) c = '_';
    return base;
}

XOut& XTextureFilename::write(XOut& out) const {
    if (!filename) return out;
    out << "TextureFilename{";
    out.endl();
    out << "\"" << baseName(*filename) << "\";";
    out.endl();
    out << "}";
    out.endl();
    return out;
}

XOut& XMaterial::write(XOut& out) const {
    out << "Material{";
    out.endl();
    faceColor.write(out) << ";";
    out.endl();
    out << power << ";";
    out.endl();
    specularColor.write(out) << ";";
    out.endl();
    emissiveColor.write(out) << ";";
    out.endl();
    texture.write(out);
    out.endl();
    out << "}";
    out.endl();
    return out;
}

XOut& XMeshTextureCoords::write(XOut& out) const {
    out << "MeshTextureCoords{";
    out.endl();
    out << nTextureCoords << ";";
    out.endl();
    const char* more = out.standardSeparators ? "," : ";,";
    const char* last = out.standardSeparators ? ";" : ";;";
    bool allFinite = true;
    for (const XCoords2d& c : textureCoords) allFinite = allFinite && std::isfinite(c.u) && std::isfinite(c.v);
    const std::size_t n = textureCoords.size();
    writeList(
        out, n,
        [&](XOut& o, std::size_t k) {
            textureCoords[k].write(o) << (k + 1 < n ? more : last);
            o.endl();
        },
        allFinite);
    out << "}";
    out.endl();
    return out;
}

XOut& XMeshMaterialList::write(XOut& out) const {
    out << "MeshMaterialList{";
    out.endl();
    out << nMaterials << ";";
    out.endl();
    out << nFaceIndexes << ";";
    out.endl();
    const std::size_t total = faceIndexes.size() + std::size_t(zeroIndexTail);
    writeList(out, total, [&](XOut& o, std::size_t f) {
        o << (f < faceIndexes.size() ? faceIndexes[f] : 0) << (f + 1 < total ? "," : ";;");
        o.endl();
    });
    for (const auto& material : materials) material->write(out);
    out.endl();
    out << "}";
    out.endl();
    return out;
}

XOut& XMesh::write(XOut& out) const {
    out << "Mesh ";
    if (name[0]) out << name;
    out << "{";
    out.endl();
    out << nVertices << ";";
    out.endl();
    bool allFinite = true;
    for (const XVector& v : vertices) allFinite = allFinite && std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
    const std::size_t n = vertices.size();
    writeList(
        out, n,
        [&](XOut& o, std::size_t k) {
            vertices[k].write(o) << (k + 1 < n ? "," : ";");
            o.endl();
        },
        allFinite);
    out << nFaces << ";";
    out.endl();
    const std::size_t held = faceCount();
    const std::size_t total = held + std::size_t(emptyFaceTail);
    writeList(out, total, [&](XOut& o, std::size_t f) {
        if (f < held)
            XMeshFace::write(o, face(f), faceSize(f));
        else
            o << "0;";
        o << (f + 1 < total ? "," : ";");
        o.endl();
    });
    if (textureCoords) {
        textureCoords->write(out);
        out.endl();
    }
    if (materialList) {
        materialList->write(out);
        out.endl();
    }
    out << "}";
    out.endl();
    return out;
}

}  // namespace vorrel
