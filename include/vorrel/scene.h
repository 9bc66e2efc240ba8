// The scene model: what a trueSpace file holds, built once from its chunks and read by every
// writer (X, glTF), the report and the texture copier.
//
// Space. Every position, transform and key of the scene is in one space: trueSpace's z-up
// axes with x negated (a mirror image along x, so the space is left-handed). Transforms act
// on row vectors: the axes are the rows and the translation is the bottom row of a 4x4
// matrix. A rotation key is the quaternion (w, x, y, z) that the same convention applies.
// Key times count ticks: ten a frame, a hundred where the node has a time-base channel.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "vorrel/caligari.h"

namespace vorrel {

struct SceneMaterial {
    std::array<float, 3> color = {0, 0, 0};  // the colour as stored
    float alpha = 0;
    float specular = 0;  // specular level
    float emissive = 0;  // emissive level
    float power = 0;     // highlight sharpness
    // The smoothing angle in degrees: faces of the material that meet within it are shaded
    // smooth, across it sharp.
    float facetAngle = 40;
    bool hasTexture = false;
    std::string texture;  // the texture file name as stored (code page 932)
};

// Where a Vertex channel puts one vertex of the polyhedron's own vertex list.
struct VertexKey {
    float frame = 0;            // the key's time in frames (ticks / 10)
    float x = 0, y = 0, z = 0;  // the position
};
struct VertexTrack {
    std::int32_t vertex = 0;  // index into the polyhedron's vertex list
    std::vector<VertexKey> keys;
};

struct SceneMesh {
    std::string name;          // "Mesh0"
    std::string positionName;  // the name of the frame that places it: "Mesh0Pos"
    // The mesh's placement inside its polyhedron's node.
    std::array<float, 16> position{};
    // One vertex per distinct (texture coordinate, vertex) pair of the faces' corners.
    std::vector<std::array<float, 3>> vertices;
    std::vector<std::array<float, 2>> uvs;  // one per vertex
    // Face f's vertex indices are faceIndices[faceStart[f]] .. faceIndices[faceStart[f + 1] - 1];
    // faceStart holds one entry more than there are faces (none when there are none).
    std::vector<std::int32_t> faceIndices;
    std::vector<std::uint32_t> faceStart;
    std::vector<std::int32_t> faceMaterials;  // the material index each face stores
    // Faces without corners (material 0) that follow the faces: a payload that claims more
    // bytes than the file holds reads as zeros, a run kept as a count.
    std::int32_t emptyFaceTail = 0;
    std::vector<SceneMaterial> materials;
    // Each vertex's index in the polyhedron's vertex list; kept where vertex tracks need it.
    std::vector<std::int32_t> sourceVertices;
    std::vector<VertexTrack> vertexTracks;
    // The index of the first mesh built from the same polyhedron (a node built again through
    // shared ids), whose data this one repeats; -1 for the first.
    std::int32_t sameAs = -1;

    std::size_t faceCount() const { return faceStart.empty() ? 0 : faceStart.size() - 1; }
    std::size_t faceSize(std::size_t f) const { return faceStart[f + 1] - faceStart[f]; }
    const std::int32_t* face(std::size_t f) const { return faceIndices.data() + faceStart[f]; }
    // Every face, real and empty.
    std::int32_t totalFaces() const { return std::int32_t(faceCount()) + emptyFaceTail; }
    void addFace(std::initializer_list<std::int32_t> indices);
};

struct AnimationKey {
    std::int32_t time = 0;  // ticks
    std::array<float, 4> values{};  // rotation: w x y z; scale and position: x y z
};

// The keys of one channel of a node.
struct AnimationTrack {
    bool present = false;   // the node has a channel of this kind
    bool readable = true;   // false: the channel's records could not be read (nothing keyed)
    std::vector<AnimationKey> keys;
    // Keys that follow `keys`, all equal to `tailKey`: records where the file supplied no
    // bytes read as zeros, kept as a count so memory stays proportional to the file.
    std::int32_t tailCount = 0;
    AnimationKey tailKey;
    std::int32_t count() const { return std::int32_t(keys.size()) + tailCount; }
};

struct NodeAnimation {
    AnimationTrack rotation, scale, position;
    // The node has a time-base channel: its key times count a hundred ticks a frame.
    bool timeBase = false;
};

struct SceneNode {
    ChunkKind kind = ChunkKind::Other;
    bool named = false;          // the node's name record was valid
    std::string name;            // the stored name (code page 932)
    std::int16_t duplicate = 0;  // the name record's duplicate number
    std::string frameName;       // "Frame3", "Camera0", "Light1"; empty for other kinds
    int parent = -1;             // index into Scene::nodes; -1 at the top level
    int depth = 0;               // 0 at the top level
    std::vector<int> children;   // in file order
    std::array<float, 16> transform{};  // relative to the parent node
    int mesh = -1;               // polyhedra: index into Scene::meshes
    NodeAnimation animation;
    // The stored name with ",N" for a duplicate number (code page 932).
    std::string storedLabel() const {
        return named ? name + (duplicate ? "," + std::to_string(duplicate) : std::string()) : std::string();
    }
};

struct Scene {
    // A scene file: its top-level nodes hang below one root frame with the identity transform.
    bool hasRoot = false;
    std::vector<SceneNode> nodes;  // in the order they were built (depth first)
    std::vector<int> roots;        // the top-level nodes
    std::vector<SceneMesh> meshes;
    // Whether the nodes are animated: any node has a rotation, scale, position or time-base
    // channel. Every node then has an animation (channels it lacks are at rest).
    bool animated = false;
    int vertexChannelCount = 0;  // version 0.12 Vertex channels
    Truncation truncation;       // the chunk that the end of the input cut short, if any
    // The nodes left out on request (BuildOptions::exclude), each as its path of names.
    std::vector<std::string> excluded;
};

// The file name of a stored texture path: the text after the last '\\' or ':' (a code page
// 932 trail byte 0x5C is part of its character), with quotes and control characters made '_'
// (so that it is one valid X string).
std::string textureBaseName(const std::string& stored);

}  // namespace vorrel
