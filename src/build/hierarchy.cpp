// The node hierarchy: which chunks become nodes, their generated names and their transforms.
#include <algorithm>
#include <string>

#include "build.h"
#include "vorrel/codepage.h"

namespace vorrel {

std::uint64_t nodeLimitCap = 0;

std::uint64_t nodeLimit(std::size_t chunkCount) {
    return nodeLimitCap ? nodeLimitCap : 16 * std::uint64_t(chunkCount) + 65536;
}

std::uint64_t outputLimitCap = 0;

// Real files give about four bytes of X text per byte of mesh data; 64 and a floor of 256 MiB
// leave every real file far inside.
std::uint64_t outputLimit(std::uint64_t inputBytes) {
    return outputLimitCap ? outputLimitCap : 64 * inputBytes + (std::uint64_t(256) << 20);
}

void SceneMesh::addFace(std::initializer_list<std::int32_t> face) {
    if (faceStart.empty()) faceStart.push_back(0);
    faceIndices.insert(faceIndices.end(), face.begin(), face.end());
    faceStart.push_back(std::uint32_t(faceIndices.size()));
}

BuildResult buildScene(CaligariFile& file, const BuildOptions& options, NamingCounters& counters, Scene& scene) {
    scene = Scene();
    scene.truncation = file.truncation;
    return build::SceneBuilder(file, options, counters, scene).build();
}

namespace build {

namespace {
bool isNode(ChunkKind kind) {
    return kind == ChunkKind::Group || kind == ChunkKind::Polyhedron || kind == ChunkKind::Camera ||
           kind == ChunkKind::Light;
}

std::string numbered(const char* prefix, std::int32_t number, const char* suffix = "") {
    return prefix + std::to_string(number) + suffix;
}

void store(const TransMat& m, std::array<float, 16>& out) {
    for (int k = 0; k < 16; ++k) out[std::size_t(k)] = m.element(k);
}
}  // namespace

BuildResult SceneBuilder::build() {
    report_diagnostic(DiagnosticId::HierarchyStart);
    limit_ = nodeLimit(file_.chunks.size());
    // The chunks' sizes as their headers claim them: a chunk cut short converts as if the
    // missing bytes were zeros, and its output is what those zeros give.
    std::uint64_t claimed = 0;
    for (const auto& owned : file_.chunks) claimed += owned->size();
    byteLimit_ = outputLimit(claimed);

    std::vector<CaligariChunk*> candidates;
    std::unordered_map<std::uint32_t, int> nodeIds;
    releasePayloads_ = true;
    for (const auto& owned : file_.chunks) {
        CaligariChunk* chunk = owned.get();
        const ChunkKind kind = chunk->kind();
        if (kind == ChunkKind::Material) materials_[chunk->parentId()].push_back(chunk);
        if (static_cast<int>(kind) >= static_cast<int>(ChunkKind::Other)) continue;
        candidates.push_back(chunk);
        if (isNode(kind)) children_[chunk->parentId()].push_back(chunk);
        if (kind == ChunkKind::Polyhedron) meshBytesTotal_ += chunk->size();
        // A node id shared, or 0 (the id of top-level chunks' parent), lets a node be built
        // more than once: then every payload stays.
        if ((isNode(kind) || kind == ChunkKind::Scene) && (chunk->id() == 0 || ++nodeIds[chunk->id()] > 1))
            releasePayloads_ = false;
    }

    if (options_.animation) findVertexChannels();

    BuildResult result;
    result.nodeLimit = limit_;
    result.byteLimit = 0;
    if (options_.objectFile) {
        for (CaligariChunk* candidate : candidates) {
            if (candidate->parentId() != 0) continue;
            const int node = buildNode(*candidate, -1, false, TransMat(TransMat::Identity));
            if (node >= 0) scene_.roots.push_back(node);
            if (tooDeep_ || tooMany_ || sourceChanged_) break;
        }
    } else {
        std::uint32_t sceneId = 0;
        for (const CaligariChunk* candidate : candidates)
            if (candidate->kind() == ChunkKind::Scene) sceneId = candidate->id();
        if (sceneId == 0) {
            report_diagnostic(DiagnosticId::NoScene);
            result.failure = BuildFailure::NoScene;
            return result;
        }
        scene_.hasRoot = true;
        for (CaligariChunk* candidate : candidates) {
            if (candidate->parentId() != sceneId) continue;
            const int node = buildNode(*candidate, -1, true, TransMat(TransMat::Identity));
            if (node >= 0) scene_.roots.push_back(node);
            break;
        }
    }

    // A file changed since its first read gives nothing built from it: the caller reads it
    // again whole.
    if (sourceChanged_ || (file_.source && file_.source->changed())) {
        scene_ = Scene();
        result.failure = BuildFailure::SourceChanged;
        return result;
    }
    if (tooDeep_ || tooMany_) {
        // Nothing of a refused hierarchy is kept.
        scene_ = Scene();
        result.failure = tooDeep_ ? BuildFailure::TooDeep : BuildFailure::TooManyFrames;
        if (tooDeep_) {
            report_diagnostic(DiagnosticId::TooDeep);
        } else if (tooLarge_) {
            result.byteLimit = byteLimit_;
            report_diagnostic(DiagnosticId::OutputTooLarge, "the hierarchy needs more than " + std::to_string(byteLimit_) +
                                  " bytes of output: chunks share ids\n");
        } else {
            report_diagnostic(DiagnosticId::TooManyFrames, "the hierarchy expands to more than " + std::to_string(limit_) +
                                  " frames: chunks share ids\n");
        }
        return result;
    }
    if (options_.animation) buildAnimation();
    return result;
}

int SceneBuilder::buildNode(CaligariChunk& chunk, int parent, bool underRoot, const TransMat& parentWorld) {
    // An object file's top-level node numbers its frames from zero.
    if (parent < 0 && !underRoot) counters_ = NamingCounters();
    if (path_.size() >= std::size_t(kMaxNodeDepth)) {
        tooDeep_ = true;
        return -1;
    }
    // Chunks that share ids can make a small file expand exponentially: the number of nodes
    // is bounded, and the build fails before memory or time grow with it.
    if (scene_.nodes.size() >= limit_) {
        tooMany_ = true;
        return -1;
    }

    const ChunkKind kind = chunk.kind();
    // A node left out on request is passed over as if the file did not hold it: it uses no
    // counter and nothing below it is built.
    std::string label;
    if (isNode(kind) && !options_.exclude.empty()) {
        const NameRecord name = NameRecord::read(chunk.reader());
        if (name.valid) {
            label = name.length == 0 ? std::string("名前なし") : fromCodePage932(name.text);
            if (name.duplicateNumber != 0) label += "," + std::to_string(name.duplicateNumber);
            std::string path;
            for (const std::string& above : labels_) path += above + "/";
            path += label;
            if (excluded(label, path)) {
                scene_.excluded.push_back(path);
                return -1;
            }
        }
    }
    std::string frameName, meshName, positionName;
    switch (kind) {
    case ChunkKind::Polyhedron:
        meshName = numbered("Mesh", counters_.mesh);
        positionName = numbered("Mesh", counters_.mesh, "Pos");
        ++counters_.mesh;
        frameName = numbered("Frame", counters_.frame++);
        break;
    case ChunkKind::Group:
    case ChunkKind::Scene:
        frameName = numbered("Frame", counters_.frame++);
        break;
    case ChunkKind::Camera:
        frameName = numbered("Camera", counters_.camera++);
        break;
    case ChunkKind::Light:
        frameName = numbered("Light", counters_.light++);
        break;
    default:
        break;  // other kinds get an unnamed node and use no counter
    }

    const PayloadReader p = chunk.reader();
    const std::int16_t nameLength = p.i16(2);
    if (nameLength < 0 || nameLength > NameRecord::kMaxLength || !p.fits(4, std::uint64_t(nameLength)))
        return -1;
    const std::uint64_t axesAt = 4 + std::uint64_t(nameLength);

    float a[12];
    for (int i = 0; i < 12; ++i) a[i] = p.f32(axesAt + 4 * i);
    // The stored axis vectors as rows, the origin as the bottom row, x mirrored (S.M.S).
    const float w[16] = {a[3], -a[4], -a[5], 0, -a[6], a[7], a[8], 0, -a[9], a[10], a[11], 0, -a[0], a[1], a[2], 1};
    TransMat world;
    world.set(w);

    const int index = int(scene_.nodes.size());
    scene_.nodes.emplace_back();
    nodeChunks_.push_back(&chunk);
    {
        SceneNode& node = scene_.nodes.back();
        node.kind = kind;
        node.depth = int(path_.size());
        node.parent = parent;
        const NameRecord name = NameRecord::read(p);
        node.named = name.valid;
        if (name.valid) {
            node.name = name.text;
            node.duplicate = name.duplicateNumber;
        }
        node.frameName = std::move(frameName);
        Matrix local = ConversionTransform * world;
        if (parent >= 0 || underRoot) local = local * parentWorld.inverse();
        store(TransMat(local), node.transform);
    }
    if (parent >= 0) scene_.nodes[std::size_t(parent)].children.push_back(index);

    const std::uint64_t positionAt = axesAt + 48;
    int meshIndex = -1;
    if (kind == ChunkKind::Polyhedron) {
        float q[12];
        for (int i = 0; i < 12; ++i) q[i] = p.f32(positionAt + 4 * i);
        // The stored 3x4 matrix transposed to rows, translation at the bottom, x mirrored.
        const float pv[16] = {q[0], -q[4], -q[8], 0, -q[1], q[5], q[9], 0, -q[2], q[6], q[10], 0, -q[3], q[7], q[11], 1};
        TransMat position;
        position.set(pv);
        meshIndex = int(scene_.meshes.size());
        scene_.meshes.emplace_back();
        SceneMesh& mesh = scene_.meshes.back();
        mesh.name = std::move(meshName);
        mesh.positionName = std::move(positionName);
        store(TransMat((ConversionTransform * position) * world.inverse()), mesh.position);
        scene_.nodes[std::size_t(index)].mesh = meshIndex;
    }

    if (kind == ChunkKind::Group) {
        auto found = children_.find(chunk.id());
        if (found != children_.end()) {
            path_.push_back(&chunk);
            labels_.push_back(label);
            for (CaligariChunk* child : found->second) {
                // Parent links that loop never loop the build.
                if (std::find(path_.begin(), path_.end(), child) != path_.end()) continue;
                buildNode(*child, index, false, world);
                if (tooDeep_ || tooMany_ || sourceChanged_) break;
            }
            labels_.pop_back();
            path_.pop_back();
        }
    }

    if (meshIndex >= 0) {
        SceneMesh& mesh = scene_.meshes[std::size_t(meshIndex)];
        auto [first, isFirst] = meshOfChunk_.emplace(&chunk, meshIndex);
        if (!isFirst) mesh.sameAs = first->second;
        buildMesh(chunk, mesh, positionAt + 48);
        // The X text of a mesh: about 40 bytes a vertex (position, texture coordinates), 8 a
        // corner and 16 a face (its list entry and its material index).
        outputBytes_ += 40 * std::uint64_t(mesh.vertices.size()) + 8 * std::uint64_t(mesh.faceIndices.size()) +
                        16 * std::uint64_t(std::max(0, mesh.totalFaces()));
        if (outputBytes_ > byteLimit_) tooMany_ = tooLarge_ = true;
        if (options_.progress) {
            // A polyhedron built twice (shared ids) counts once.
            meshBytesDone_ = std::min(meshBytesTotal_, meshBytesDone_ + chunk.size());
            options_.progress(meshBytesDone_, meshBytesTotal_);
        }
        // With every node id its own, this polyhedron is never built again: its payload, the
        // largest part of the input, goes before the next mesh is built.
        if (releasePayloads_) chunk.releasePayload();
    }
    return index;
}

bool SceneBuilder::excluded(const std::string& label, const std::string& path) const {
    for (const std::string& entry : options_.exclude)
        if (entry == (entry.find('/') == std::string::npos ? label : path)) return true;
    return false;
}

}  // namespace build
}  // namespace vorrel
