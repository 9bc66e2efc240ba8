// The X document of a scene: frames with their transforms, meshes with texture coordinates and
// materials, and the animation set.
#include <algorithm>
#include <cmath>

#include "x.h"
#include "../build/parallel.h"

namespace vorrel {

namespace {

// The typical length of a list item's line, which weighs it for progress (XOut::items).
constexpr std::uint64_t kVertexWeight = 33, kUvWeight = 20, kFaceMaterialWeight = 3, kKeyWeight = 45;
std::uint64_t faceWeight(std::size_t corners) { return 4 + 7 * std::uint64_t(corners); }

// Names in the document are cut to 31 characters.
std::string_view xName(const std::string& name) { return std::string_view(name).substr(0, 31); }

void writeMatrix(XOut& out, const std::array<float, 16>& matrix) {
    out << "FrameTransformMatrix{";
    out.endl();
    for (int k = 0; k < 16; ++k) {
        out << matrix[std::size_t(k)] << (k < 15 ? ',' : ';');
        if (k == 3 || k == 7 || k == 11) out.endl();
    }
    out << ";";
    out.endl();
    out << "}";
    out.endl();
}

bool finite(const std::array<float, 3>& v) { return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]); }

// Whether every position and texture coordinate of a mesh is a finite number; a long mesh's
// lists are looked at in parts on the build's threads.
bool allFiniteOf(const SceneMesh& mesh) {
    constexpr std::size_t kPart = 1 << 16;
    const std::size_t n = mesh.vertices.size(), u = mesh.uvs.size();
    const std::size_t vertexParts = (n + kPart - 1) / kPart, parts = vertexParts + (u + kPart - 1) / kPart;
    std::vector<char> bad(parts, 0);
    auto look = [&](std::size_t part) {
        if (part < vertexParts) {
            for (std::size_t k = part * kPart, end = std::min(n, k + kPart); k < end && !bad[part]; ++k)
                bad[part] = !finite(mesh.vertices[k]);
        } else {
            for (std::size_t k = (part - vertexParts) * kPart, end = std::min(u, k + kPart); k < end && !bad[part]; ++k)
                bad[part] = !std::isfinite(mesh.uvs[k][0]) || !std::isfinite(mesh.uvs[k][1]);
        }
    };
    if (parts >= 4)
        build::parallelFor(parts, look);
    else
        for (std::size_t part = 0; part < parts; ++part) look(part);
    return std::find(bad.begin(), bad.end(), 1) == bad.end();
}

void writeFace(XOut& out, const std::int32_t* indices, std::size_t count) {
    out << std::int32_t(count) << ";";
    for (std::size_t j = 0; j < count; ++j) out << indices[j] << (j + 1 < count ? "," : ";");
}

void writeMaterial(XOut& out, const SceneMaterial& m) {
    // The face colour is half the stored colour.
    const float half = 0.5f;
    out << "Material{";
    out.endl();
    out << m.color[0] * half << ";" << m.color[1] * half << ";" << m.color[2] * half << ";" << m.alpha << ";" << ";";
    out.endl();
    out << m.power << ";";
    out.endl();
    out << m.specular << ";" << m.specular << ";" << m.specular << ";" << ";";
    out.endl();
    out << m.emissive << ";" << m.emissive << ";" << m.emissive << ";" << ";";
    out.endl();
    if (m.hasTexture) {
        out << "TextureFilename{";
        out.endl();
        out << "\"" << textureBaseName(m.texture) << "\";";
        out.endl();
        out << "}";
        out.endl();
    }
    out.endl();
    out << "}";
    out.endl();
}

void writeMesh(XOut& out, const SceneMesh& mesh, bool flipV) {
    out << "Mesh ";
    out << xName(mesh.name);
    out << "{";
    out.endl();
    const std::size_t n = mesh.vertices.size();
    out << std::int32_t(n) << ";";
    out.endl();
    const bool allFinite = allFiniteOf(mesh);
    const std::size_t held = mesh.faceCount();
    const std::size_t total = held + std::size_t(mesh.emptyFaceTail);
    const std::size_t uvCount = mesh.uvs.size();
    const std::size_t indexes = mesh.faceMaterials.size() + std::size_t(mesh.emptyFaceTail);
    const char* more = out.standardSeparators ? "," : ";,";
    const char* last = out.standardSeparators ? ";" : ";;";
    // The four lists (vertices, faces, texture coordinates, face materials) and the lines
    // between them are one list of items, formatted and handed over as one: the formatting
    // threads go from one list to the next without waiting for the output to catch up.
    // Items: the vertices, the face count's line, the faces, the texture coordinates' head,
    // the coordinates, the material list's head, the material indexes.
    const std::size_t facesAt = n + 1, uvsHeadAt = facesAt + total, uvsAt = uvsHeadAt + 1;
    const std::size_t materialsHeadAt = uvsAt + uvCount, indexesAt = materialsHeadAt + 1;
    x::writeList(
        out, indexesAt + indexes,
        [&](XOut& o, std::size_t i) {
            if (i < n) {
                const auto& v = mesh.vertices[i];
                o << v[0] << ";" << v[1] << ";" << v[2] << ";" << (i + 1 < n ? "," : ";");
                o.endl();
                o.items += kVertexWeight;
            } else if (i < facesAt) {
                o << mesh.totalFaces() << ";";
                o.endl();
            } else if (i < uvsHeadAt) {
                const std::size_t f = i - facesAt;
                if (f < held)
                    writeFace(o, mesh.face(f), mesh.faceSize(f));
                else
                    o << "0;";
                o << (f + 1 < total ? "," : ";");
                o.endl();
                o.items += faceWeight(f < held ? mesh.faceSize(f) : 0);
            } else if (i < uvsAt) {
                o << "MeshTextureCoords{";
                o.endl();
                o << std::int32_t(uvCount) << ";";
                o.endl();
            } else if (i < materialsHeadAt) {
                const std::size_t k = i - uvsAt;
                const float v = flipV ? 1.0f - mesh.uvs[k][1] : mesh.uvs[k][1];
                o << mesh.uvs[k][0] << ";" << v << ";" << (k + 1 < uvCount ? more : last);
                o.endl();
                o.items += kUvWeight;
            } else if (i < indexesAt) {
                o << "}";
                o.endl();
                o.endl();
                o << "MeshMaterialList{";
                o.endl();
                o << std::int32_t(mesh.materials.size()) << ";";
                o.endl();
                o << mesh.totalFaces() << ";";
                o.endl();
            } else {
                const std::size_t f = i - indexesAt;
                o << (f < mesh.faceMaterials.size() ? mesh.faceMaterials[f] : 0) << (f + 1 < indexes ? "," : ";;");
                o.endl();
                o.items += kFaceMaterialWeight;
            }
        },
        allFinite);
    for (const SceneMaterial& material : mesh.materials) writeMaterial(out, material);
    out.endl();
    out << "}";
    out.endl();
    out.endl();

    out << "}";
    out.endl();
}

void writeNode(XOut& out, const Scene& scene, const SceneNode& node, bool flipV) {
    out << "Frame " << xName(node.frameName) << "{";
    out.endl();
    writeMatrix(out, node.transform);
    if (node.mesh >= 0) {
        // A polyhedron's mesh sits in a frame of its own that places it inside the node.
        const SceneMesh& mesh = scene.meshes[std::size_t(node.mesh)];
        out << "Frame " << xName(mesh.positionName) << "{";
        out.endl();
        writeMatrix(out, mesh.position);
        writeMesh(out, mesh, flipV);
        out << "}";
        out.endl();
    }
    for (int child : node.children) writeNode(out, scene, scene.nodes[std::size_t(child)], flipV);
    out << "}";
    out.endl();
}

void writeKey(XOut& out, const AnimationKey& key, int width) {
    out << key.time << ";" << std::int32_t(width) << ";";
    for (int i = 0; i < width; ++i) {
        if (i) out << ",";
        out << key.values[std::size_t(i)];
    }
    out << ";" << ";";
}

// One AnimationKey: the track's keys, or where the node has no such channel the single key
// of the node at rest.
void writeTrack(XOut& out, std::int32_t keyType, const AnimationTrack& track, const AnimationKey& rest) {
    if (track.present && !track.readable) return;
    const int width = keyType == 0 ? 4 : 3;
    out << "AnimationKey{";
    out.endl();
    out << keyType << ";";
    out.endl();
    if (!track.present) {
        out << std::int32_t(1) << ";";
        out.endl();
        writeKey(out, rest, width);
        out << ";";
        out.endl();
    } else {
        out << track.count() << ";";
        out.endl();
        const std::size_t total = track.keys.size() + std::size_t(track.tailCount);
        for (std::size_t i = 0; i < total && !out.failed(); ++i, out.items += kKeyWeight) {
            writeKey(out, i < track.keys.size() ? track.keys[i] : track.tailKey, width);
            out << (i + 1 < total ? "," : ";");
            out.endl();
        }
    }
    out << "}";
    out.endl();
}

void writeAnimation(XOut& out, const Scene& scene) {
    static const AnimationKey restRotation{0, {0, 0, 0, 0}}, restScale{0, {1, 1, 1, 0}}, restPosition{0, {0, 0, 0, 0}};
    out << "AnimationSet{";
    out.endl();
    for (const SceneNode& node : scene.nodes) {
        out << "Animation {";
        out.endl();
        out << " {" << xName(node.frameName) << "}";
        out.endl();
        writeTrack(out, 0, node.animation.rotation, restRotation);
        writeTrack(out, 1, node.animation.scale, restScale);
        writeTrack(out, 2, node.animation.position, restPosition);
        out << "}";
        out.endl();
    }
    out << "}";
    out.endl();
}

const std::array<float, 16> kIdentity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// Bytes a node's frames write, from the counts of their lists and typical line lengths.
std::uint64_t estimateNode(const Scene& scene, const SceneNode& node) {
    std::uint64_t bytes = 64 + 200;
    if (node.mesh >= 0) {
        const SceneMesh& mesh = scene.meshes[std::size_t(node.mesh)];
        bytes += 64 + 200 + 64;
        bytes += std::uint64_t(mesh.vertices.size()) * (33 + 20) + std::uint64_t(mesh.faceIndices.size()) * 7 +
                 std::uint64_t(mesh.faceCount()) * 6 + std::uint64_t(mesh.emptyFaceTail) * 7 +
                 std::uint64_t(mesh.totalFaces()) * 3;
    }
    for (int child : node.children) bytes += estimateNode(scene, scene.nodes[std::size_t(child)]);
    return bytes;
}

}  // namespace

std::int32_t ticksPerSecond(const Scene& scene, bool* mixed) {
    std::size_t keyed = 0, withTimeBase = 0;
    for (const SceneNode& node : scene.nodes) {
        const NodeAnimation& a = node.animation;
        if (!a.rotation.present && !a.scale.present && !a.position.present) continue;
        ++keyed;
        if (a.timeBase) ++withTimeBase;
    }
    if (mixed) *mixed = withTimeBase > 0 && withTimeBase < keyed;
    return keyed > 0 && withTimeBase == keyed ? 3000 : 300;
}

void writeX(const Scene& scene, const XWriteOptions& options, XOut& out) {
    if (scene.vertexChannelCount > 0)
        report_diagnostic(DiagnosticId::VertexChannels, std::to_string(scene.vertexChannelCount) +
                              (scene.vertexChannelCount == 1 ? " vertex channel is" : " vertex channels are") +
                              " not representable in X\n");
    static const char* const preamble[10] = {
        "xof 0303txt 0032",
        "###############################################",
        "#",
        "#This xfile was generated by 'Vorrel'",
        "#",
        "#",
        "###############################################",
        "#",
        "",
        "",
    };
    for (const char* line : preamble) {
        out << line;
        out.endl();
    }
    for (const char* line : {"Header{", "1;", "0;", "1;", "}", ""}) {
        out << line;
        out.endl();
    }
    if (options.templates) x::writeTemplates(scene, options, out);
    if (out.standardSeparators && scene.animated && options.animation) {
        // Readers built on Assimp take a document without this rate as 0 ticks a second.
        bool mixed = false;
        const std::int32_t rate = ticksPerSecond(scene, &mixed);
        if (mixed) report_diagnostic(DiagnosticId::MixedTimeBase);
        out << "AnimTicksPerSecond{";
        out.endl();
        out << rate << ";";
        out.endl();
        out << "}";
        out.endl();
    }
    if (scene.hasRoot) {
        out << "Frame {";
        out.endl();
        writeMatrix(out, kIdentity);
    }
    for (int root : scene.roots) writeNode(out, scene, scene.nodes[std::size_t(root)], options.flipV);
    if (scene.hasRoot) {
        out << "}";
        out.endl();
    }
    if (scene.animated && options.animation) writeAnimation(out, scene);
    for (const char* line : {"#", "#end of file.", "#"}) {
        out << line;
        out.endl();
    }
}

std::string xText(const Scene& scene, const XWriteOptions& options, bool standardSeparators) {
    XOut out;
    out.standardSeparators = standardSeparators;
    writeX(scene, options, out);
    return out.take();
}

std::uint64_t countXItems(const Scene& scene, const XWriteOptions& options) {
    std::uint64_t items = 0;
    for (const SceneMesh& mesh : scene.meshes) {
        items += kVertexWeight * mesh.vertices.size() + kUvWeight * mesh.uvs.size() +
                 kFaceMaterialWeight * (mesh.faceMaterials.size() + std::uint64_t(mesh.emptyFaceTail)) +
                 faceWeight(0) * std::uint64_t(mesh.emptyFaceTail);
        for (std::size_t f = 0; f < mesh.faceCount(); ++f) items += faceWeight(mesh.faceSize(f));
    }
    if (scene.animated && options.animation)
        for (const SceneNode& node : scene.nodes)
            for (const AnimationTrack* track : {&node.animation.rotation, &node.animation.scale, &node.animation.position})
                if (track->present && track->readable) items += kKeyWeight * std::uint64_t(track->count());
    return items;
}

std::uint64_t estimateXSize(const Scene& scene, const XWriteOptions& options) {
    std::uint64_t bytes = 300;
    if (scene.hasRoot) bytes += 64 + 200;
    for (int root : scene.roots) bytes += estimateNode(scene, scene.nodes[std::size_t(root)]);
    if (scene.animated && options.animation) {
        bytes += 64;
        for (const SceneNode& node : scene.nodes)
            for (const AnimationTrack* track :
                 {&node.animation.rotation, &node.animation.scale, &node.animation.position})
                if (!track->present || track->readable)
                    bytes += 40 + 45 * (track->present ? std::uint64_t(track->count()) : 1);
    }
    return bytes;
}

}  // namespace vorrel
