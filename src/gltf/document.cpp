// The glTF document of a scene: nodes, materials with their images, and the buffer.
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "vorrel/codepage.h"

#include "gltf.h"

namespace vorrel::gltf {

void SceneWriter::stepFaces(std::uint64_t faces) {
    stepsDone_ += faces;
    if (b_.options().progress) b_.options().progress(std::min(stepsDone_, stepsTotal_), stepsTotal_);
}

void SceneWriter::write() {
    // A mesh that nodes share (sameAs) is built once.
    for (const SceneMesh& mesh : scene_.meshes)
        if (mesh.sameAs < 0) stepsTotal_ += 3 * std::uint64_t(mesh.faceCount());
    b_.root["asset"] = {{"version", "2.0"}, {"generator", b_.options().generator}};
    std::vector<int> top;
    if (scene_.hasRoot) {
        // The scene file's root frame holds its top-level nodes.
        std::vector<int> children;
        // Named as the hierarchy views name the scene.
        const int root = frameNode("\u30b7\u30fc\u30f3", kIdentity);
        for (int n : scene_.roots) children.push_back(node(scene_.nodes[std::size_t(n)]));
        if (!children.empty()) b_.root["nodes"][std::size_t(root)]["children"] = children;
        top.push_back(root);
    } else {
        for (int n : scene_.roots) top.push_back(node(scene_.nodes[std::size_t(n)]));
    }
    if (!top.empty()) {
        b_.root["scene"] = 0;
        b_.root["scenes"] = Json::array({Json{{"nodes", top}}});
    }
    if (scene_.animated) animation();
    morphAnimation();
    if (b_.size > 0) {
        b_.align();
        Json buffer = {{"byteLength", b_.size}};
        if (b_.options().images != GltfOptions::Images::Embedded) {
            // A data URI holds the whole buffer: the document has no other.
            buffer["uri"] = b_.options().bufferUri.empty()
                                ? "data:application/octet-stream;base64," + base64(b_.join())
                                : uriOf(b_.options().bufferUri);
        }
        b_.root["buffers"] = Json::array({std::move(buffer)});
    }
}

// A glTF node for one frame of the scene: its name, its transform, and its mesh.
int SceneWriter::frameNode(const std::string& name, const std::array<float, 16>& transform, const SceneMesh* mesh,
                           const std::string& meshName) {
    Json n = Json::object();
    if (!name.empty()) n["name"] = name;
    const int index = b_.push("nodes", Json::object());
    Mat4 m = frameMatrix(transform);
    for (int r = 0; r < 3; ++r) m.m[r][3] *= unit_;
    Trs trs;
    if (finite(m) && decompose(m, trs) && finite(trs)) {
        if (trs.t.x != 0 || trs.t.y != 0 || trs.t.z != 0) n["translation"] = {trs.t.x, trs.t.y, trs.t.z};
        if (std::fabs(trs.r.w) < 1 - 1e-12) n["rotation"] = {trs.r.x, trs.r.y, trs.r.z, trs.r.w};
        if (trs.s.x != 1 || trs.s.y != 1 || trs.s.z != 1) n["scale"] = {trs.s.x, trs.s.y, trs.s.z};
    } else if (finite(m)) {
        std::vector<double> values;
        for (int k = 0; k < 4; ++k)
            for (int r = 0; r < 4; ++r) values.push_back(m.m[r][k]);
        n["matrix"] = values;
        matrixNodes_.push_back(index);
    }
    if (mesh) {
        // Nodes of one polyhedron (built again through shared ids) share its mesh.
        const SceneMesh* first = mesh->sameAs >= 0 ? &scene_.meshes[std::size_t(mesh->sameAs)] : mesh;
        auto known = meshOfSource_.find(first);
        const int meshIndex = known != meshOfSource_.end() ? known->second : (meshOfSource_[first] = this->mesh(*mesh, meshName));
        // A repeat's face lists are never read: a scene that may be thinned gives them up too.
        if (SceneMesh* thin = thinnable(*mesh)) {
            release(thin->faceIndices);
            release(thin->faceStart);
            release(thin->faceMaterials);
        }
        if (meshIndex >= 0) {
            n["mesh"] = meshIndex;
            if (morphTargets_.count(meshIndex)) morphNodes_.push_back({index, meshIndex});
        }
    }
    b_.root["nodes"][std::size_t(index)] = std::move(n);
    return index;
}

// The nodes of a scene node: its own (named after the stored name, else its frame name),
// with a child that places its mesh (named after the node), and those of its children.
int SceneWriter::node(const SceneNode& node) {
    // A name record without a name (",1" in the hierarchy views) names nothing either.
    const std::string name =
        node.name.empty() ? node.frameName.substr(0, 31) : fromCodePage932(node.storedLabel());
    const int index = frameNode(name, node.transform);
    nodeOf_.resize(scene_.nodes.size(), -1);
    nodeOf_[std::size_t(&node - scene_.nodes.data())] = index;
    std::vector<int> children;
    if (node.mesh >= 0) {
        const SceneMesh& mesh = scene_.meshes[std::size_t(node.mesh)];
        children.push_back(frameNode(mesh.positionName.substr(0, 31), mesh.position, &mesh,
                                     name.empty() ? mesh.name.substr(0, 31) : name));
    }
    for (int child : node.children) children.push_back(this->node(scene_.nodes[std::size_t(child)]));
    if (!children.empty()) b_.root["nodes"][std::size_t(index)]["children"] = children;
    return index;
}

int SceneWriter::material(const SceneMaterial& m, const std::string& name) {
    auto clamp01 = [](float v) { return std::isfinite(v) ? std::min(1.0, std::max(0.0, double(v))) : 0.0; };
    Json pbr = Json::object();
    const double alpha = clamp01(m.alpha);
    int texture = m.hasTexture ? this->texture(m.texture) : -1;
    if (texture >= 0) {
        // trueSpace shows a texture in place of the colour.
        pbr["baseColorFactor"] = {1.0, 1.0, 1.0, alpha};
        pbr["baseColorTexture"] = {{"index", texture}};
    } else {
        pbr["baseColorFactor"] = {clamp01(m.color[0]), clamp01(m.color[1]), clamp01(m.color[2]), alpha};
    }
    pbr["metallicFactor"] = 0.0;
    // A highlight as strong (ks) as it is sharp (exp) makes a smooth surface.
    const double ks = clamp01(m.specular), sharpness = clamp01(m.power);
    pbr["roughnessFactor"] = 1.0 - std::sqrt(ks * sharpness);
    Json out = {{"name", name}, {"pbrMetallicRoughness", std::move(pbr)}};
    if (alpha < 1) out["alphaMode"] = "BLEND";
    return b_.push("materials", std::move(out));
}

int SceneWriter::texture(const std::string& stored) {
    auto known = textures_.find(stored);
    if (known != textures_.end()) return known->second;
    int index = -1;
    GltfOptions::TextureFile file;
    if (b_.options().readTexture) file = b_.options().readTexture(stored);
    const std::string& source = file.source;
    std::string& bytes = file.bytes;
    doc_.textures.emplace_back(stored, source);
    std::string mimeType;
    bool converted = false;
    // One image per file, whatever names it is stored under.
    auto same = source.empty() ? textureOfSource_.end() : textureOfSource_.find(source);
    if (same != textureOfSource_.end()) {
        index = same->second;
    } else if (source.empty()) {
        // Said by the caller, which knows where it looked (GltfDocument::textures).
    } else if (file.error) {
        doc_.warnings.push_back("texture " + source + " cannot be read: " + std::strerror(file.error));
    } else if (!toGltfImage(bytes, mimeType, converted)) {
        doc_.warnings.push_back("texture " + source + " is no image that can be read: its material keeps its colour");
    } else {
        Json image = Json::object();
        switch (b_.options().images) {
        case GltfOptions::Images::Embedded:
            image["bufferView"] = b_.addView(std::move(bytes), 0);
            image["mimeType"] = mimeType;
            break;
        case GltfOptions::Images::DataUri: image["uri"] = "data:" + mimeType + ";base64," + base64(bytes); break;
        case GltfOptions::Images::Beside: {
            // The file's name in UTF-8, as its URI says it.
            std::string name = fromCodePage932(textureBaseName(stored));
            if (converted) {
                // A converted image gets the extension of what it now is.
                const std::size_t dot = name.find_last_of('.');
                name = (dot == std::string::npos ? name : name.substr(0, dot)) + ".png";
            }
            image["uri"] = uriOf(name);
            doc_.sideFiles.push_back({stored, name, source, converted ? std::move(bytes) : std::string()});
            break;
        }
        }
        const int imageIndex = b_.push("images", std::move(image));
        if (sampler_ < 0)
            sampler_ = b_.push("samplers", Json{{"magFilter", 9729}, {"minFilter", 9987}, {"wrapS", 10497}, {"wrapT", 10497}});
        index = b_.push("textures", Json{{"sampler", sampler_}, {"source", imageIndex}});
    }
    textures_[stored] = index;
    if (!source.empty() && !textureOfSource_.count(source)) textureOfSource_[source] = index;
    return index;
}

}  // namespace vorrel::gltf

namespace vorrel {

namespace {

GltfDocument build(const Scene& scene, Scene* thinned, const GltfOptions& options) {
    if (scene.vertexChannelCount > 0)
        report_diagnostic(DiagnosticId::VertexChannels, std::to_string(scene.vertexChannelCount) +
                              (scene.vertexChannelCount == 1 ? " vertex channel is" : " vertex channels are") +
                              " not representable in X; glTF carries them as morph targets\n");
    GltfDocument doc;
    gltf::Builder builder(options);
    gltf::SceneWriter(scene, builder, doc, thinned).write();
    // Names are UTF-8 already; a byte that is not would stop the dump, so it is replaced.
    doc.json = builder.root.dump(-1, ' ', false, gltf::Json::error_handler_t::replace);
    if (options.bufferInPieces)
        doc.pieces = std::move(builder.pieces);
    else
        doc.buffer = builder.take();
    return doc;
}

}  // namespace

GltfDocument buildGltf(const Scene& scene, const GltfOptions& options) { return build(scene, nullptr, options); }

GltfDocument buildGltfReleasingFaces(Scene& scene, const GltfOptions& options) { return build(scene, &scene, options); }

}  // namespace vorrel

