// The glTF writer's own declarations: axes, the buffer builder, images and the writer of one
// scene.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "vorrel/caligari.h"
#include "vorrel/diagnostic.h"
#include "vorrel/gltf.h"
#include "vorrel/scene.h"

namespace vorrel::gltf {

using Json = nlohmann::ordered_json;

inline const std::array<float, 16> kIdentity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
constexpr double kPi = 3.14159265358979323846;

// ---- axes ---------------------------------------------------------------------------------

struct Vec3 {
    double x = 0, y = 0, z = 0;
};
inline Vec3 operator-(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline Vec3 operator+(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline Vec3 operator*(Vec3 a, double s) { return {a.x * s, a.y * s, a.z * s}; }
inline double dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline Vec3 cross(Vec3 a, Vec3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
inline double length(Vec3 a) { return std::sqrt(dot(a, a)); }

// A point or direction of the scene in glTF's axes: y and z swap, which also turns the
// scene's left-handed space into glTF's right-handed one.
inline Vec3 toGltf(double x, double y, double z) { return {x, z, y}; }

// A 4x4 matrix in column-vector form, m[row][column].
struct Mat4 {
    double m[4][4] = {};
};

// A scene transform (row vectors, translation in the bottom row) in glTF's axes and
// column-vector form: A * transpose(M) * transpose(A), A the axis map.
Mat4 frameMatrix(const std::array<float, 16>& x);

struct Quat {
    double x = 0, y = 0, z = 0, w = 1;
};

Quat normalized(Quat q);

Quat fromRotation(const double r[3][3]);

// Translation, rotation and scale of a matrix; false when it holds a shear or a zero scale
// (it is then written as a matrix).
struct Trs {
    Vec3 t;
    Quat r;
    Vec3 s{1, 1, 1};
};

bool decompose(const Mat4& m, Trs& out);

bool finite(const Trs& t);

bool finite(const Mat4& m);

// ---- the binary buffer and accessors ------------------------------------------------------

// Arrays that a pass fills whole, often on many threads, are not first filled with zeros on
// one: their resize() leaves new elements uninitialised.
using Indices = std::vector<std::uint32_t, UninitializedAllocator<std::uint32_t>>;
using Floats = std::vector<float, UninitializedAllocator<float>>;

// Lets go of a container's memory (`v = {}` would keep it: that assigns an empty list).
template <class Container>
void release(Container& v) {
    Container().swap(v);
}

// Runs work(block) for every block in [0, blocks), on up to 16 threads, the caller among them.
// Each block writes only results of its own, so which thread runs it changes nothing: the
// results are those of running the blocks one after the other. `steps` (about how many
// elements all blocks touch) says how many threads pay for their start: none below 2^19,
// one per 2^16 above. Where no thread can be started, the caller runs every block.
void forBlocks(std::size_t blocks, std::size_t steps, const std::function<void(std::size_t block)>& work);
// Whether forBlocks(blocks, steps, ...) may run its blocks on several threads at once. Where
// not, what the blocks share is updated with plain loads and stores, which cost a fraction of
// the atomic operations' time.
bool blocksShared(std::size_t blocks, std::size_t steps);
// Adds 1 to `x` and gives what it was: atomically where `shared`.
inline std::uint32_t bump(std::uint32_t& x, bool shared) {
    return shared ? __atomic_fetch_add(&x, 1u, __ATOMIC_RELAXED) : x++;
}
// Whether forBlocks may start threads (tests turn it off to compare with one thread).
extern bool parallelBlocks;

// triangulatePolygon into `out`, with the working memory of the thread's last call.
void triangulateInto(const std::vector<double>& corners, std::vector<std::uint32_t>& out);

// For each vertex, the first vertex with the same position bits (the same place for
// smoothing): -0 and 0 are two places, a NaN is a place of its own bit pattern.
std::vector<std::uint32_t> placesOf(const std::vector<std::array<float, 3>>& vertices);

class Builder {
public:
    explicit Builder(const GltfOptions& options) : options_(options) {}

    Json root = Json::object();
    // The binary buffer as the pieces it is made of, in order; views start at 4-byte
    // boundaries, with zeros between pieces where they need them.
    std::vector<GltfDocument::Piece> pieces;
    std::size_t size = 0;  // the buffer's bytes so far

    // A buffer view over `bytes` (copied) at a 4-byte boundary; `target` 0 for none.
    int addView(const void* bytes, std::size_t length, int target) {
        auto copy = std::make_shared<std::string>(static_cast<const char*>(bytes), length);
        const char* data = copy->data();
        return addPiece(std::move(copy), data, length, target);
    }
    // The same over a vector the buffer takes over (nothing copied).
    template <class T, class A>
    int addView(std::vector<T, A>&& values, int target) {
        auto owned = std::make_shared<std::vector<T, A>>(std::move(values));
        const char* data = reinterpret_cast<const char*>(owned->data());
        const std::size_t length = owned->size() * sizeof(T);
        return addPiece(std::move(owned), data, length, target);
    }
    int addView(std::string&& bytes, int target) {
        auto owned = std::make_shared<std::string>(std::move(bytes));
        const char* data = owned->data();
        const std::size_t length = owned->size();
        return addPiece(std::move(owned), data, length, target);
    }
    // Zeros up to the next 4-byte boundary.
    void align() {
        static const char zeros[4] = {};
        if (size % 4) {
            const std::size_t pad = 4 - size % 4;
            pieces.push_back({nullptr, zeros, pad});
            size += pad;
        }
    }
    // The buffer in one piece; the pieces are let go of as they are copied.
    std::string take() {
        std::string out;
        out.reserve(size);
        for (GltfDocument::Piece& p : pieces) {
            out.append(p.data, p.size);
            p = {};
        }
        pieces.clear();
        return out;
    }
    // The buffer made one piece, which it then is.
    const std::string& join() {
        auto whole = std::make_shared<std::string>(take());
        const std::string& bytes = *whole;
        if (!bytes.empty()) pieces.push_back({std::move(whole), bytes.data(), bytes.size()});
        return bytes;
    }

    // An accessor of `count` float vectors of `width` components.
    template <class A = std::allocator<float>>
    int addFloats(std::vector<float, A> values, int width, int target, bool bounds) {
        const std::size_t count = values.size() / std::size_t(width);
        static const char* const types[] = {"", "SCALAR", "VEC2", "VEC3", "VEC4"};
        Json accessor = {{"bufferView", 0}, {"componentType", 5126}, {"count", count}, {"type", types[width]}};
        if (bounds && count > 0) {
            std::vector<float> lo(values.begin(), values.begin() + width), hi = lo;
            for (std::size_t i = 0; i < count; ++i)
                for (int k = 0; k < width; ++k) {
                    const float v = values[i * std::size_t(width) + std::size_t(k)];
                    lo[std::size_t(k)] = std::min(lo[std::size_t(k)], v);
                    hi[std::size_t(k)] = std::max(hi[std::size_t(k)], v);
                }
            accessor["min"] = lo;
            accessor["max"] = hi;
        }
        accessor["bufferView"] = addView(std::move(values), target);
        return push("accessors", std::move(accessor));
    }

    // An index accessor: 16-bit where every index fits below 65535 (the restart value).
    int addIndices(std::vector<std::uint32_t> indices, std::uint32_t vertexCount) {
        const std::size_t count = indices.size();
        int view;
        int type;
        if (vertexCount < 65535) {
            std::vector<std::uint16_t> narrow(indices.begin(), indices.end());
            indices = {};
            view = addView(std::move(narrow), 34963);
            type = 5123;
        } else {
            view = addView(std::move(indices), 34963);
            type = 5125;
        }
        return push("accessors", Json{{"bufferView", view}, {"componentType", type}, {"count", count},
                                      {"type", "SCALAR"}});
    }

    int push(const char* array, Json value) {
        Json& list = root[array];
        if (list.is_null()) list = Json::array();
        list.push_back(std::move(value));
        return int(list.size() - 1);
    }

    const GltfOptions& options() const { return options_; }

private:
    int addPiece(std::shared_ptr<const void> owner, const char* data, std::size_t length, int target) {
        align();
        Json view = {{"buffer", 0}, {"byteOffset", size}, {"byteLength", length}};
        if (target) view["target"] = target;
        if (length > 0) pieces.push_back({std::move(owner), data, length});
        size += length;
        return push("bufferViews", std::move(view));
    }

    const GltfOptions& options_;
};

// The bytes in base64, as data URIs carry them.
std::string base64(const std::string& bytes);
// A file name (UTF-8) as a relative URI: everything but unreserved characters percent-encoded.
std::string uriOf(const std::string& name);
// Makes `bytes` an image glTF carries (PNG or JPEG): other formats are decoded and encoded
// again as PNG (`converted`); false when they are no image that can be read.
bool toGltfImage(std::string& bytes, std::string& mimeType, bool& converted);
// The most pixels an image that is converted may have (8192 x 8192 is 2^26).
constexpr std::uint64_t kMaxImagePixels = std::uint64_t(1) << 26;

class SceneWriter {
public:
    // `thinned`: the same scene, whose meshes' face lists mesh() may release (or null).
    SceneWriter(const Scene& scene, Builder& b, GltfDocument& doc, Scene* thinned = nullptr)
        : scene_(scene), thinned_(thinned), b_(b), doc_(doc),
          // A scale that is no positive number would fold the scene into a point: 1.
          unit_(b.options().scale > 0 && std::isfinite(b.options().scale) ? b.options().scale : 1) {}

    void write();

private:
    // Counts the faces of a pass of mesh(): every `stride` faces, and at the end of a pass,
    // the progress callback hears of it.
    void stepFaces(std::uint64_t faces);
    std::uint64_t stepsDone_ = 0, stepsTotal_ = 0;

    // A glTF node for one frame of the scene: its name, its transform, and its mesh.
    int frameNode(const std::string& name, const std::array<float, 16>& transform, const SceneMesh* mesh = nullptr,
                  const std::string& meshName = {});

    // The nodes of a scene node: its own (named after the stored name, else its frame name),
    // with a child that places its mesh, and those of its children.
    int node(const SceneNode& node);


    int material(const SceneMaterial& m, const std::string& name);

    int texture(const std::string& stored);

    // The mesh of a polyhedron, named after it; -1 when it has nothing to draw.
    int mesh(const SceneMesh& mesh, const std::string& name);
    // The scene's own mesh to thin out, when the writer may (null otherwise).
    SceneMesh* thinnable(const SceneMesh& mesh) const;

    // Where the Vertex channels put the vertices at each of their key times. The places of a
    // pose are worked out when asked for, from the channels' keys (the scene's, or sorted
    // copies kept here), so that the poses are never all held at once.
    struct Poses {
        std::vector<float> times;             // the key times in frames, rising
        std::vector<std::uint32_t> moving;    // the X vertices that follow a channel
        // Per time: the earlier time whose pose this one is (itself where none is).
        std::vector<std::uint32_t> same;

        bool empty() const { return times.empty(); }
        // Every X vertex's place in pose `k` (glTF axes, scaled): where its channel puts it,
        // the others at rest. `posed` is resized to the vertex count.
        void place(std::size_t k, std::vector<Vec3>& posed) const;
        // The place of moving vertex `i` (an index into `moving`) in pose `k`.
        Vec3 placeOf(std::size_t k, std::uint32_t i) const;

        // Where a channel is between its keys at one key time: from key `key`, a share `w`
        // of the way to the next one where `between`. Channels with the same key times share
        // one row of these.
        struct Step {
            double w = 0;
            std::uint32_t key = 0;
            bool between = false;
        };
        // A channel that moves vertices: its keys in time order, its row of steps, and its
        // vertices (entries first..last of `byChannel`).
        struct Channel {
            const VertexKey* keys = nullptr;
            std::size_t row = 0;
            std::uint32_t first = 0, last = 0;
        };
        std::vector<Step> steps;                  // row after row, one step per key time
        std::vector<Channel> channels;
        std::vector<std::uint32_t> byChannel;     // indices into `moving`, channel by channel
        std::vector<std::uint32_t> channelOf;     // each moving vertex's channel
        std::vector<std::vector<VertexKey>> sortedCopies;  // keys not stored in time order
        const std::array<float, 3>* vertices = nullptr;  // the scene's vertex list
        const Vec3* rest = nullptr;                      // every X vertex at rest
        std::size_t vertexCount = 0;
        double unit = 1;

        // Where channel `c` puts its vertices at key time `k`, in the stored list's space.
        Vec3 pointOf(const Channel& c, std::size_t k) const {
            const Step& s = steps[c.row * times.size() + k];
            const VertexKey& before = c.keys[s.key];
            if (!s.between) return Vec3{before.x, before.y, before.z};
            const VertexKey& after = c.keys[s.key + 1];
            return Vec3{before.x + (after.x - before.x) * s.w, before.y + (after.y - before.y) * s.w,
                        before.z + (after.z - before.z) * s.w};
        }
        // X vertex `v` at the point `p` of its channel (glTF axes, scaled).
        Vec3 placed(std::uint32_t v, const Vec3& p) const {
            // The displacement as the scene's floats give it, in glTF's axes and units; one
            // that is not a finite number moves nothing.
            const std::array<float, 3>& r = vertices[v];
            const Vec3 d = toGltf(float(p.x - r[0]), float(p.y - r[1]), float(p.z - r[2]));
            const Vec3 scaled = d * unit;
            return rest[v] + Vec3{std::isfinite(scaled.x) ? scaled.x : 0, std::isfinite(scaled.y) ? scaled.y : 0,
                                  std::isfinite(scaled.z) ? scaled.z : 0};
        }
    };
    // One pose per key time of the mesh's Vertex channels: each vertex where its channel puts
    // it at that time (between two keys of a channel, as linear interpolation gives). A vertex
    // without a channel that lies where a vertex with one rests (a copy split off for other
    // texture coordinates) follows that channel. Empty without channels, or with more key
    // times than morph targets can take (with a diagnostic). `rest` must outlive the poses.
    Poses poses(const SceneMesh& mesh, const std::vector<Vec3>& rest) const;

    // The faces of a mesh as the normals see them.
    struct Surface {
        std::vector<Vec3> position;            // each X vertex (glTF axes, scaled); only with vertex channels
        Indices cornerStart, corners, faceOfCorner;
        Indices groupOf;                       // each corner's smoothing group; kNoGroup for none
        std::uint32_t groups = 0;
    };
    static constexpr std::uint32_t kNoGroup = UINT32_MAX;
    // Each face's normal at rest (zero for faces in no group), and the normals of the
    // surface's groups in a pose (`posed`: every X vertex's place): each group's faces'
    // normals summed in face order (each face's Newell normal, its length twice the area),
    // a face the pose leaves where it rests keeping its normal at rest.
    static std::vector<Vec3> restFaceNormals(const Surface& s);
    static std::vector<Vec3> posedGroupNormals(const Surface& s, const std::vector<Vec3>& restFaces,
                                               const std::vector<Vec3>& posed);

    // The morph targets of one mesh, one per distinct pose that moves anything: POSITION and
    // NORMAL deltas of every glTF vertex, each accessor sparse where that is smaller. Returns
    // the targets; `weights_` of the mesh say which target each key time shows.
    Json morphTargets(const std::string& meshName, const Poses& poses, const Surface& surface,
                      const std::vector<std::uint32_t>& sourceOf, const std::vector<std::uint32_t>& groupOfVertex,
                      const std::vector<float>& restNormals, std::size_t primitives);
    // A VEC3 float accessor of `values` (count * 3): dense, or sparse over the non-zero
    // elements where that takes fewer bytes.
    int addDeltas(std::vector<float> values, bool bounds);

    Json& animationJson();

    void sampler(int node, const char* path, const std::vector<float>& seconds, const std::vector<float>& values,
                 int width) {
        Json& a = animationJson();
        const int input = b_.addFloats(seconds, 1, 0, true);
        const int output = b_.addFloats(values, width, 0, false);
        const int index = int(a["samplers"].size());
        a["samplers"].push_back({{"input", input}, {"interpolation", "LINEAR"}, {"output", output}});
        a["channels"].push_back({{"sampler", index}, {"target", {{"node", node}, {"path", path}}}});
    }

    // Key times in seconds (ten ticks a frame), rising: a key at the time
    // of the one before it is left out.
    std::vector<std::pair<float, const AnimationKey*>> timedKeys(const AnimationTrack& key) const;

    void animation();

    static float finiteOr0(double v);

    // The weights that pose each morph target at its own time, one after the other.
    void morphAnimation();

    const Scene& scene_;
    Scene* thinned_;  // see the constructor
    Builder& b_;
    GltfDocument& doc_;
    std::vector<int> nodeOf_;  // the glTF node of each scene node
    std::vector<int> matrixNodes_;
    std::map<std::string, int> textures_;
    std::map<std::string, int> textureOfSource_;  // one texture per file found
    std::map<const SceneMesh*, int> meshOfSource_; // one glTF mesh per polyhedron
    int sampler_ = -1;
    int animation_ = -1;
    // What the weights animation of a mesh with morph targets shows: each key time (in
    // frames) and the target it poses (-1: the rest pose).
    struct MorphKeys {
        std::vector<float> times;
        std::vector<int> targetOf;
        std::size_t targets = 0;
    };
    MorphKeys pendingKeys_;                // of the mesh being written
    std::vector<std::string> pendingNames_;  // its targets' names
    std::map<int, MorphKeys> morphTargets_;  // mesh -> its keys
    double unit_ = 1;  // the length of one trueSpace unit in glTF
    int zeroView_ = -1;             // a view of zeros under sparse accessors
    std::size_t zeroViewBytes_ = 0;
    std::vector<std::pair<int, int>> morphNodes_;     // node, mesh
};

}  // namespace vorrel::gltf
