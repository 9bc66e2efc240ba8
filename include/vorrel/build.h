// Building the scene from a file's chunks: the node hierarchy with its transforms, the meshes
// and materials, and the animation.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "vorrel/caligari.h"
#include "vorrel/scene.h"

namespace vorrel {

// The numbers of the generated frame names (Frame0, Mesh0, Camera0, Light0). A conversion of
// an object file starts them again at every top-level node; a scene file's nodes continue
// from where the counters stand, so two scene files built with one set number on.
struct NamingCounters {
    std::int32_t frame = 0, mesh = 0, camera = 0, light = 0;
};

struct BuildOptions {
    bool objectFile = true;  // .cob: top-level nodes; .scn: the nodes below the scene chunk
    bool animation = true;   // build the animation (and the vertex tracks) too
    // Nodes left out with everything below them, as if the file did not hold them: each entry
    // is a node's name as the outline labels it (UTF-8, ",N" for a duplicate number, 名前なし
    // for an empty name), or a path of such names from a top-level node, joined by '/'.
    std::vector<std::string> exclude;
    // Told after each mesh: the payload bytes of the polyhedra built so far and of them all.
    std::function<void(std::uint64_t done, std::uint64_t total)> progress;
};

enum class BuildFailure {
    None,
    NoScene,        // a scene file without a scene chunk
    TooDeep,        // a hierarchy deeper than kMaxNodeDepth levels
    TooManyFrames,  // chunks that share ids expand the hierarchy past the frame limit
    // A payload that the read left in the file was read again and the file had changed since
    // (another program rewrote or cut it): the file is read again whole (see CaligariFile).
    SourceChanged,
};

// The deepest hierarchy built: level 1 is a top-level node.
constexpr int kMaxNodeDepth = 1000;

// The most node frames a build of `chunkCount` chunks makes; chunks that share ids could
// otherwise make a small file expand exponentially.
std::uint64_t nodeLimit(std::size_t chunkCount);
// A lower bound in place of that rule, for the fuzz targets. 0: the rule.
extern std::uint64_t nodeLimitCap;

// The most bytes of output (the X text's size, estimated from the lists built) a build of a
// file whose chunks claim `inputBytes` bytes makes: shared ids repeat meshes, so a
// small file could otherwise ask for gigabytes.
std::uint64_t outputLimit(std::uint64_t inputBytes);
// A lower bound in place of that rule, for tests and the fuzz targets. 0: the rule.
extern std::uint64_t outputLimitCap;

struct BuildResult {
    BuildFailure failure = BuildFailure::None;
    std::uint64_t nodeLimit = 0;  // the limit in force (TooManyFrames)
    // TooManyFrames because the meshes would need more than this many bytes of output; 0:
    // because of the number of frames.
    std::uint64_t byteLimit = 0;
};

// Builds `scene` from `file`. A polyhedron's payload is freed once its mesh is built where no
// node can be built twice (every node id its own), so the file's payloads shrink as it goes.
// On failure the scene holds no nodes.
BuildResult buildScene(CaligariFile& file, const BuildOptions& options, NamingCounters& counters, Scene& scene);

// Frame number to key time: truncated toward zero (NaN gives 0, clamped to 32 bits), times
// `factor` (10, or 100 with a time-base marker), saturating at the 32-bit limits.
std::int32_t keyTime(float frameNumber, std::int32_t factor);

}  // namespace vorrel
