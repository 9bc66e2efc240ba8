// The build stage's own declarations: the builder that turns a file's chunks into the scene.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "vorrel/build.h"
#include "vorrel/caligari.h"
#include "vorrel/diagnostic.h"
#include "vorrel/scene.h"
#include "vorrel/transmat.h"

namespace vorrel::build {

using ChunkList = std::vector<CaligariChunk*>;

// Everything one build holds besides the scene it fills: the chunk indexes, the path being
// built, the counters and the channels. Nothing of it outlives the build.
class SceneBuilder {
public:
    SceneBuilder(CaligariFile& file, const BuildOptions& options, NamingCounters& counters, Scene& scene)
        : file_(file), options_(options), counters_(counters), scene_(scene) {}
    BuildResult build();

private:
    // Builds the node of `chunk` below `parent` (-1: the top level; `underRoot`: the scene
    // file's root frame is its parent) whose parent node has the world transform
    // `parentWorld`. The node's index, or -1 when its name record is malformed or a bound
    // was reached.
    int buildNode(CaligariChunk& chunk, int parent, bool underRoot, const TransMat& parentWorld);
    // The mesh of a polyhedron whose vertex list starts at `position` in its payload.
    void buildMesh(const CaligariChunk& chunk, SceneMesh& mesh, std::uint64_t position);
    void buildMaterials(const CaligariChunk& chunk, SceneMesh& mesh);
    void findVertexChannels();
    void buildAnimation();
    // `vertexChunks`: the Vertex channels of each polyhedron id, as indices into the chunks.
    void attachVertexTracks(const std::unordered_map<std::uint32_t, std::vector<std::size_t>>& vertexChunks);
    bool hasTimeBase(std::uint32_t nodeId) const;

    CaligariFile& file_;
    const BuildOptions& options_;
    NamingCounters& counters_;
    Scene& scene_;
    std::uint64_t limit_ = 0;
    bool tooDeep_ = false, tooMany_ = false;
    // A payload read again from the file found it changed since the first read.
    bool sourceChanged_ = false;
    // The output the meshes built so far need (an estimate of the X text's bytes), and its
    // bound; past it tooMany_ and tooLarge_ are set.
    std::uint64_t outputBytes_ = 0, byteLimit_ = 0;
    bool tooLarge_ = false;
    // The first mesh built from each polyhedron chunk (one built again repeats it).
    std::unordered_map<const CaligariChunk*, int> meshOfChunk_;
    // Whether every node chunk has an id of its own, so that each is built at most once and
    // a polyhedron's payload can be freed as soon as its mesh is built.
    bool releasePayloads_ = false;
    std::unordered_map<std::uint32_t, ChunkList> children_;   // node chunks by parent id, in file order
    std::unordered_map<std::uint32_t, ChunkList> materials_;  // material chunks by parent id
    ChunkList path_;                    // from the top-level node down to the node being built
    std::vector<std::string> labels_;   // the outline labels of the nodes on that path
    // Whether the node with this label (below the path) is one the caller left out.
    bool excluded(const std::string& label, const std::string& path) const;
    std::vector<const CaligariChunk*> nodeChunks_;  // the chunk of each node of the scene
    // The animation channels, and those of each node id in file order.
    std::unordered_map<std::uint32_t, std::vector<const CaligariChunk*>> channelsOf_;
    bool anyChannel_ = false;
    std::uint64_t meshBytesDone_ = 0, meshBytesTotal_ = 0;  // for BuildOptions::progress
    // Ids of polyhedra that Vertex channels move: their meshes keep each vertex's source.
    std::unordered_set<std::uint32_t> vertexAnimated_;
    // The header of each channel chunk of version 0.12, by the chunk's index (others: not
    // valid), read once for every step that asks for it.
    std::vector<Channel012> headers012_;
};

}  // namespace vorrel::build
