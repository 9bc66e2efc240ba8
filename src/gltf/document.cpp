// The glTF document of a scene: nodes, meshes, materials with their images, and the animation.
#include "vorrel/gltf.h"

#include <stb_image.h>
#include <stb_image_write.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <unordered_map>

#include "vorrel/codepage.h"
#include "vorrel/diagnostic.h"

namespace vorrel {

namespace {

using Json = nlohmann::ordered_json;

const std::array<float, 16> kIdentity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

constexpr double kPi = 3.14159265358979323846;

// ---- axes ---------------------------------------------------------------------------------

struct Vec3 {
    double x = 0, y = 0, z = 0;
};
Vec3 operator-(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec3 operator+(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vec3 operator*(Vec3 a, double s) { return {a.x * s, a.y * s, a.z * s}; }
double dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vec3 cross(Vec3 a, Vec3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
double length(Vec3 a) { return std::sqrt(dot(a, a)); }

// A point or direction of the scene in glTF's axes: y and z swap, which also turns the
// scene's left-handed space into glTF's right-handed one.
Vec3 toGltf(double x, double y, double z) { return {x, z, y}; }

// A 4x4 matrix in column-vector form, m[row][column].
struct Mat4 {
    double m[4][4] = {};
};

// A scene transform (row vectors, translation in the bottom row) in glTF's axes and
// column-vector form: A * transpose(M) * transpose(A), A the axis map.
Mat4 frameMatrix(const std::array<float, 16>& x) {
    static const double a[3][3] = {{1, 0, 0}, {0, 0, 1}, {0, 1, 0}};
    double c[4][4];
    for (int r = 0; r < 4; ++r)
        for (int k = 0; k < 4; ++k) c[r][k] = x[k * 4 + r];
    Mat4 out;
    for (int r = 0; r < 3; ++r)
        for (int k = 0; k < 3; ++k) {
            double s = 0;
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 3; ++j) s += a[r][i] * c[i][j] * a[k][j];
            out.m[r][k] = s;
        }
    for (int r = 0; r < 3; ++r) {
        double s = 0;
        for (int i = 0; i < 3; ++i) s += a[r][i] * c[i][3];
        out.m[r][3] = s;
    }
    out.m[3][3] = 1;
    return out;
}

struct Quat {
    double x = 0, y = 0, z = 0, w = 1;
};

Quat normalized(Quat q) {
    const double n = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
    if (!(n > 1e-12) || !std::isfinite(n)) return {};
    return {q.x / n, q.y / n, q.z / n, q.w / n};
}

Quat fromRotation(const double r[3][3]) {
    Quat q;
    const double trace = r[0][0] + r[1][1] + r[2][2];
    if (trace > 0) {
        const double s = std::sqrt(trace + 1.0) * 2;
        q = {(r[2][1] - r[1][2]) / s, (r[0][2] - r[2][0]) / s, (r[1][0] - r[0][1]) / s, 0.25 * s};
    } else if (r[0][0] > r[1][1] && r[0][0] > r[2][2]) {
        const double s = std::sqrt(1.0 + r[0][0] - r[1][1] - r[2][2]) * 2;
        q = {0.25 * s, (r[0][1] + r[1][0]) / s, (r[0][2] + r[2][0]) / s, (r[2][1] - r[1][2]) / s};
    } else if (r[1][1] > r[2][2]) {
        const double s = std::sqrt(1.0 + r[1][1] - r[0][0] - r[2][2]) * 2;
        q = {(r[0][1] + r[1][0]) / s, 0.25 * s, (r[1][2] + r[2][1]) / s, (r[0][2] - r[2][0]) / s};
    } else {
        const double s = std::sqrt(1.0 + r[2][2] - r[0][0] - r[1][1]) * 2;
        q = {(r[0][2] + r[2][0]) / s, (r[1][2] + r[2][1]) / s, 0.25 * s, (r[1][0] - r[0][1]) / s};
    }
    return normalized(q);
}

// Translation, rotation and scale of a matrix; false when it holds a shear or a zero scale
// (it is then written as a matrix).
struct Trs {
    Vec3 t;
    Quat r;
    Vec3 s{1, 1, 1};
};
bool decompose(const Mat4& m, Trs& out) {
    out.t = {m.m[0][3], m.m[1][3], m.m[2][3]};
    Vec3 c[3];
    for (int k = 0; k < 3; ++k) c[k] = {m.m[0][k], m.m[1][k], m.m[2][k]};
    double s[3] = {length(c[0]), length(c[1]), length(c[2])};
    if (!(s[0] > 1e-12 && s[1] > 1e-12 && s[2] > 1e-12)) return false;
    if (dot(cross(c[0], c[1]), c[2]) < 0) s[0] = -s[0];  // a mirror: one negative scale
    double r[3][3];
    for (int k = 0; k < 3; ++k) {
        const Vec3 u = c[k] * (1.0 / s[k]);
        r[0][k] = u.x, r[1][k] = u.y, r[2][k] = u.z;
    }
    // Orthonormal columns, or the matrix has a shear.
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            double d = r[0][i] * r[0][j] + r[1][i] * r[1][j] + r[2][i] * r[2][j];
            if (std::fabs(d - (i == j ? 1.0 : 0.0)) > 1e-4) return false;
        }
    out.r = fromRotation(r);
    out.s = {s[0], s[1], s[2]};
    return true;
}

bool finite(const Trs& t) {
    for (double v : {t.t.x, t.t.y, t.t.z, t.r.x, t.r.y, t.r.z, t.r.w, t.s.x, t.s.y, t.s.z})
        if (!std::isfinite(v)) return false;
    return true;
}

bool finite(const Mat4& m) {
    for (const auto& row : m.m)
        for (double v : row)
            if (!std::isfinite(v)) return false;
    return true;
}

// ---- the binary buffer and accessors ------------------------------------------------------

class Builder {
public:
    explicit Builder(const GltfOptions& options) : options_(options) {}

    Json root = Json::object();
    std::string buffer;

    // A buffer view over `bytes` appended at a 4-byte boundary; `target` 0 for none.
    int addView(const void* bytes, std::size_t size, int target) {
        while (buffer.size() % 4) buffer.push_back('\0');
        Json view = {{"buffer", 0}, {"byteOffset", buffer.size()}, {"byteLength", size}};
        if (target) view["target"] = target;
        buffer.append(static_cast<const char*>(bytes), size);
        return push("bufferViews", std::move(view));
    }

    // An accessor of `count` float vectors of `width` components.
    int addFloats(const std::vector<float>& values, int width, int target, bool bounds) {
        const std::size_t count = values.size() / std::size_t(width);
        const int view = addView(values.data(), values.size() * sizeof(float), target);
        static const char* const types[] = {"", "SCALAR", "VEC2", "VEC3", "VEC4"};
        Json accessor = {{"bufferView", view}, {"componentType", 5126}, {"count", count}, {"type", types[width]}};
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
        return push("accessors", std::move(accessor));
    }

    // An index accessor: 16-bit where every index fits below 65535 (the restart value).
    int addIndices(const std::vector<std::uint32_t>& indices, std::uint32_t vertexCount) {
        int view;
        int type;
        if (vertexCount < 65535) {
            std::vector<std::uint16_t> narrow(indices.begin(), indices.end());
            view = addView(narrow.data(), narrow.size() * 2, 34963);
            type = 5123;
        } else {
            view = addView(indices.data(), indices.size() * 4, 34963);
            type = 5125;
        }
        return push("accessors", Json{{"bufferView", view}, {"componentType", type}, {"count", indices.size()},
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
    const GltfOptions& options_;
};

// ---- textures -----------------------------------------------------------------------------

std::string base64(const std::string& bytes) {
    static const char table[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        const std::uint32_t v = std::uint32_t(std::uint8_t(bytes[i])) << 16 | std::uint32_t(std::uint8_t(bytes[i + 1])) << 8 |
                                std::uint8_t(bytes[i + 2]);
        out += table[v >> 18];
        out += table[(v >> 12) & 63];
        out += table[(v >> 6) & 63];
        out += table[v & 63];
    }
    if (i < bytes.size()) {
        std::uint32_t v = std::uint32_t(std::uint8_t(bytes[i])) << 16;
        if (i + 1 < bytes.size()) v |= std::uint32_t(std::uint8_t(bytes[i + 1])) << 8;
        out += table[v >> 18];
        out += table[(v >> 12) & 63];
        out += i + 1 < bytes.size() ? table[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

// A file name as a relative URI: everything but unreserved characters percent-encoded.
std::string uriOf(const std::string& name) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : name) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += char(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

bool isPng(const std::string& b) { return b.size() >= 8 && std::memcmp(b.data(), "\x89PNG\r\n\x1a\n", 8) == 0; }
bool isJpeg(const std::string& b) { return b.size() >= 3 && std::memcmp(b.data(), "\xFF\xD8\xFF", 3) == 0; }

// An image that glTF takes: PNG and JPEG as they are, anything stb_image reads (BMP, TGA,
// GIF, PSD, ...) converted to PNG. False when the bytes are no image it knows.
bool toGltfImage(std::string& bytes, std::string& mimeType, bool& converted) {
    if (isPng(bytes)) return mimeType = "image/png", true;
    if (isJpeg(bytes)) return mimeType = "image/jpeg", true;
    if (bytes.size() > std::size_t(INT32_MAX)) return false;
    int width = 0, height = 0, channels = 0;
    // A few header bytes can claim any size: an image past 2^26 pixels is not decoded.
    if (!stbi_info_from_memory(reinterpret_cast<const stbi_uc*>(bytes.data()), int(bytes.size()), &width, &height,
                               &channels) ||
        std::uint64_t(width) * std::uint64_t(height) > (std::uint64_t(1) << 26))
        return false;
    stbi_uc* pixels = stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(bytes.data()), int(bytes.size()), &width,
                                            &height, &channels, 0);
    if (!pixels) return false;
    std::string png;
    const int ok = stbi_write_png_to_func(
        [](void* context, void* data, int size) { static_cast<std::string*>(context)->append(static_cast<char*>(data), std::size_t(size)); },
        &png, width, height, channels, pixels, width * channels);
    stbi_image_free(pixels);
    if (!ok) return false;
    bytes = std::move(png);
    mimeType = "image/png";
    converted = true;
    return true;
}


// ---- the scene ----------------------------------------------------------------------------

class SceneWriter {
public:
    SceneWriter(const Scene& scene, Builder& b, GltfDocument& doc) : scene_(scene), b_(b), doc_(doc) {}

    void write() {
        b_.root["asset"] = {{"version", "2.0"}, {"generator", b_.options().generator}};
        std::vector<int> top;
        if (scene_.hasRoot) {
            // The scene file's root frame holds its top-level nodes.
            std::vector<int> children;
            const int root = frameNode("", kIdentity);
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
        if (!b_.buffer.empty()) {
            while (b_.buffer.size() % 4) b_.buffer.push_back('\0');
            Json buffer = {{"byteLength", b_.buffer.size()}};
            if (b_.options().images != GltfOptions::Images::Embedded) {
                buffer["uri"] = b_.options().bufferUri.empty()
                                    ? "data:application/octet-stream;base64," + base64(b_.buffer)
                                    : uriOf(b_.options().bufferUri);
            }
            b_.root["buffers"] = Json::array({std::move(buffer)});
        }
    }

private:
    // A glTF node for one frame of the scene: its name, its transform, and its mesh.
    int frameNode(const std::string& name, const std::array<float, 16>& transform, const SceneMesh* mesh = nullptr) {
        Json n = Json::object();
        if (!name.empty()) n["name"] = name;
        const int index = b_.push("nodes", Json::object());
        const Mat4 m = frameMatrix(transform);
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
            const int meshIndex = this->mesh(*mesh);
            if (meshIndex >= 0) {
                n["mesh"] = meshIndex;
                if (morphTargets_.count(meshIndex)) morphNodes_.push_back({index, meshIndex});
            }
        }
        b_.root["nodes"][std::size_t(index)] = std::move(n);
        return index;
    }

    // The nodes of a scene node: its own (named after the stored name, else its frame name),
    // with a child that places its mesh, and those of its children.
    int node(const SceneNode& node) {
        const std::string stored = node.storedLabel();
        const std::string name = stored.empty() ? node.frameName.substr(0, 31) : fromCodePage932(stored);
        const int index = frameNode(name, node.transform);
        nodeOf_.resize(scene_.nodes.size(), -1);
        nodeOf_[std::size_t(&node - scene_.nodes.data())] = index;
        std::vector<int> children;
        if (node.mesh >= 0) {
            const SceneMesh& mesh = scene_.meshes[std::size_t(node.mesh)];
            children.push_back(frameNode(mesh.positionName.substr(0, 31), mesh.position, &mesh));
        }
        for (int child : node.children) children.push_back(this->node(scene_.nodes[std::size_t(child)]));
        if (!children.empty()) b_.root["nodes"][std::size_t(index)]["children"] = children;
        return index;
    }

    // ---- meshes ---------------------------------------------------------------------------

    int material(const SceneMaterial& m, const std::string& name) {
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

    int texture(const std::string& stored) {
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
        if (source.empty()) {
            // Said by the caller, which knows where it looked (GltfDocument::textures).
        } else if (file.error) {
            doc_.warnings.push_back("texture " + source + " cannot be read: " + std::strerror(file.error));
        } else if (!toGltfImage(bytes, mimeType, converted)) {
            doc_.warnings.push_back("texture " + source + " is no image that can be read: its material keeps its colour");
        } else {
            Json image = Json::object();
            switch (b_.options().images) {
            case GltfOptions::Images::Embedded:
                image["bufferView"] = b_.addView(bytes.data(), bytes.size(), 0);
                image["mimeType"] = mimeType;
                break;
            case GltfOptions::Images::DataUri: image["uri"] = "data:" + mimeType + ";base64," + base64(bytes); break;
            case GltfOptions::Images::Beside: {
                std::string name = textureBaseName(stored);
                if (converted) {
                    // A converted image gets the extension of what it now is.
                    const std::size_t dot = name.find_last_of('.');
                    name = (dot == std::string::npos ? name : name.substr(0, dot)) + ".png";
                }
                image["uri"] = uriOf(name);
                doc_.sideFiles.push_back({stored, name, source, std::move(bytes)});
                break;
            }
            }
            const int imageIndex = b_.push("images", std::move(image));
            if (sampler_ < 0)
                sampler_ = b_.push("samplers", Json{{"magFilter", 9729}, {"minFilter", 9987}, {"wrapS", 10497}, {"wrapT", 10497}});
            index = b_.push("textures", Json{{"sampler", sampler_}, {"source", imageIndex}});
        }
        textures_[stored] = index;
        return index;
    }

    int mesh(const SceneMesh& mesh) {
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
            report_diagnostic(std::string(mesh.name) + ": coordinates that are not finite numbers are written as 0\n",
                              "gltf", 3);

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

    // One morph target per key time of the mesh's Vertex channels: each vertex displaced to
    // where its channel puts it at that time (between two keys of a channel, as linear
    // interpolation gives). A vertex without a channel that lies where a vertex with one
    // rests (a copy split off for other texture coordinates) follows that channel.
    Json morphTargets(const SceneMesh& mesh, const std::vector<std::uint32_t>& sourceOf, std::uint32_t count) {
        targetTimes_.clear();
        if (mesh.vertexTracks.empty() || mesh.sourceVertices.size() != mesh.vertices.size()) return Json::array();
        std::unordered_map<std::int32_t, std::size_t> trackOf;
        for (std::size_t t = 0; t < mesh.vertexTracks.size(); ++t)
            if (!mesh.vertexTracks[t].keys.empty()) trackOf[mesh.vertexTracks[t].vertex] = t;  // a later channel wins
        if (trackOf.empty()) return Json::array();
        std::vector<float> times;
        for (const auto& [vertex, t] : trackOf)
            for (const VertexKey& k : mesh.vertexTracks[t].keys)
                if (std::isfinite(k.frame)) times.push_back(k.frame);
        std::sort(times.begin(), times.end());
        times.erase(std::unique(times.begin(), times.end()), times.end());
        if (times.empty()) return Json::array();

        // The channel of each X vertex: its own, or that of a channel vertex at its place.
        const std::size_t vertexCount = mesh.vertices.size();
        std::vector<std::int64_t> channel(vertexCount, -1);
        std::map<std::array<std::uint32_t, 3>, std::size_t> restingHere;
        auto bitsOf = [&](std::size_t v) {
            std::array<std::uint32_t, 3> bits;
            std::memcpy(bits.data(), &mesh.vertices[v], sizeof bits);
            return bits;
        };
        for (std::size_t v = 0; v < vertexCount; ++v) {
            auto t = trackOf.find(mesh.sourceVertices[v]);
            if (t == trackOf.end()) continue;
            channel[v] = std::int64_t(t->second);
            restingHere.emplace(bitsOf(v), t->second);
        }
        for (std::size_t v = 0; v < vertexCount; ++v) {
            if (channel[v] >= 0) continue;
            auto t = restingHere.find(bitsOf(v));
            if (t != restingHere.end()) channel[v] = std::int64_t(t->second);
        }

        // Each target costs the vertex count in floats three times over, and the weights
        // animation the square of the target count: a file cannot make them unbounded.
        constexpr std::size_t kMaxTargets = 1024, kMaxTargetVertices = std::size_t(1) << 25;
        if (times.size() > kMaxTargets || times.size() * std::size_t(count) > kMaxTargetVertices) {
            report_diagnostic(std::string(mesh.name) + ": " + std::to_string(times.size()) +
                                  " key times of vertex channels are more than its morph targets can take; "
                                  "the mesh stays at rest\n",
                              "gltf", 2);
            return Json::array();
        }

        // The keys of each channel by time; a cursor per channel follows the rising times.
        std::vector<std::vector<VertexKey>> keys(mesh.vertexTracks.size());
        for (const auto& [vertex, t] : trackOf) {
            for (const VertexKey& k : mesh.vertexTracks[t].keys)
                if (std::isfinite(k.frame)) keys[t].push_back(k);
            std::stable_sort(keys[t].begin(), keys[t].end(),
                             [](const VertexKey& a, const VertexKey& b) { return a.frame < b.frame; });
        }
        std::vector<std::size_t> cursor(keys.size(), 0);
        std::vector<Vec3> now(keys.size());
        // Where a channel puts its vertex at `time` (in the stored vertex list's space): its
        // key there, or the straight line between the keys around it, or the nearest end key.
        auto advance = [&](std::size_t t, float time) {
            const std::vector<VertexKey>& k = keys[t];
            std::size_t& c = cursor[t];
            while (c + 1 < k.size() && k[c + 1].frame <= time) ++c;
            const VertexKey& before = k[c];
            if (time <= before.frame || c + 1 >= k.size()) return Vec3{before.x, before.y, before.z};
            const VertexKey& after = k[c + 1];
            const double w = (double(time) - double(before.frame)) / (double(after.frame) - double(before.frame));
            return Vec3{before.x + (after.x - before.x) * w, before.y + (after.y - before.y) * w,
                        before.z + (after.z - before.z) * w};
        };
        Json targets = Json::array();
        std::vector<float> displacement(std::size_t(count) * 3);
        for (float time : times) {
            for (const auto& [vertex, t] : trackOf) now[t] = advance(t, time);
            std::fill(displacement.begin(), displacement.end(), 0.0f);
            for (std::uint32_t g = 0; g < count; ++g) {
                const std::uint32_t v = sourceOf[g];
                if (channel[v] < 0) continue;
                const Vec3 p = now[std::size_t(channel[v])];
                const std::array<float, 3>& rest = mesh.vertices[v];
                const Vec3 d = toGltf(p.x - rest[0], p.y - rest[1], p.z - rest[2]);
                const float values[3] = {float(d.x), float(d.y), float(d.z)};
                for (int k = 0; k < 3; ++k)
                    displacement[3 * std::size_t(g) + std::size_t(k)] = std::isfinite(values[k]) ? values[k] : 0.0f;
            }
            targets.push_back({{"POSITION", b_.addFloats(displacement, 3, 34962, true)}});
        }
        targetTimes_ = times;
        return targets;
    }

    // ---- animation ------------------------------------------------------------------------

    Json& animationJson() {
        if (animation_ < 0) animation_ = b_.push("animations", Json{{"name", "AnimationSet"}, {"channels", Json::array()},
                                                                   {"samplers", Json::array()}});
        return b_.root["animations"][std::size_t(animation_)];
    }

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
    std::vector<std::pair<float, const AnimationKey*>> timedKeys(const AnimationTrack& key) const {
        std::vector<std::pair<float, const AnimationKey*>> keys;
        const double fps = b_.options().fps;
        const std::size_t total = key.keys.size() + std::size_t(key.tailCount);
        for (std::size_t i = 0; i < total; ++i) {
            const AnimationKey& k = i < key.keys.size() ? key.keys[i] : key.tailKey;
            keys.emplace_back(float(double(k.time) / 10.0 / fps), &k);
            if (i >= key.keys.size()) break;  // the zero records all share one time
        }
        std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        keys.erase(std::unique(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first == b.first; }),
                   keys.end());
        return keys;
    }

    void animation() {
        nodeOf_.resize(scene_.nodes.size(), -1);
        for (std::size_t n = 0; n < scene_.nodes.size(); ++n) {
            const int node = nodeOf_[n];
            if (node < 0) continue;
            const SceneNode& source = scene_.nodes[n];
            const NodeAnimation& a = source.animation;
            auto keyed = [](const AnimationTrack& t) { return t.present && t.readable; };
            if (std::find(matrixNodes_.begin(), matrixNodes_.end(), node) != matrixNodes_.end()) {
                // An animated node must be written as translation, rotation and scale.
                report_diagnostic("the transform of " + source.frameName.substr(0, 31) +
                                      " has a shear that glTF animation cannot carry\n",
                                  "gltf", 1);
                continue;
            }
            if (const AnimationTrack* key = &a.rotation; keyed(*key)) {
                std::vector<float> seconds, values;
                Quat previous;
                for (const auto& [time, k] : timedKeys(*key)) {
                    // The X key's quaternion (w, x, y, z) in glTF's axes: its vector part
                    // turns with them, and changes sign as the axis change is a mirror.
                    const std::array<float, 4>& v = k->values;
                    Quat q = normalized({v[1], v[3], v[2], -double(v[0])});
                    if (q.x * previous.x + q.y * previous.y + q.z * previous.z + q.w * previous.w < 0)
                        q = {-q.x, -q.y, -q.z, -q.w};  // the shorter way round
                    previous = q;
                    seconds.push_back(time);
                    values.insert(values.end(), {float(q.x), float(q.y), float(q.z), float(q.w)});
                }
                if (!seconds.empty()) sampler(node, "rotation", seconds, values, 4);
            }
            if (const AnimationTrack* key = &a.position; keyed(*key)) {
                std::vector<float> seconds, values;
                for (const auto& [time, k] : timedKeys(*key)) {
                    const Vec3 p = toGltf(k->values[0], k->values[1], k->values[2]);
                    seconds.push_back(time);
                    values.insert(values.end(), {finiteOr0(p.x), finiteOr0(p.y), finiteOr0(p.z)});
                }
                if (!seconds.empty()) sampler(node, "translation", seconds, values, 3);
            }
            if (const AnimationTrack* key = &a.scale; keyed(*key)) {
                std::vector<float> seconds, values;
                for (const auto& [time, k] : timedKeys(*key)) {
                    seconds.push_back(time);
                    values.insert(values.end(), {finiteOr0(k->values[0]), finiteOr0(k->values[2]), finiteOr0(k->values[1])});
                }
                if (!seconds.empty()) sampler(node, "scale", seconds, values, 3);
            }
        }
    }

    static float finiteOr0(double v) {
        const float f = float(v);
        return std::isfinite(f) ? f : 0.0f;
    }

    // The weights that pose each morph target at its own time, one after the other.
    void morphAnimation() {
        const double fps = b_.options().fps;
        for (const auto& [node, meshIndex] : morphNodes_) {
            const std::vector<float>& times = morphTargets_[meshIndex];
            std::vector<float> seconds, weights;
            const std::size_t k = times.size();
            for (std::size_t i = 0; i < k; ++i) {
                const float s = float(double(times[i]) / fps);
                if (!seconds.empty() && s <= seconds.back()) continue;
                seconds.push_back(s);
                for (std::size_t j = 0; j < k; ++j) weights.push_back(i == j ? 1.0f : 0.0f);
            }
            if (seconds.size() != k) continue;  // times that seconds cannot tell apart
            sampler(node, "weights", seconds, weights, 1);
        }
    }

    const Scene& scene_;
    Builder& b_;
    GltfDocument& doc_;
    std::vector<int> nodeOf_;  // the glTF node of each scene node
    std::vector<int> matrixNodes_;
    std::map<std::string, int> textures_;
    int sampler_ = -1;
    int animation_ = -1;
    std::vector<float> targetTimes_;
    std::map<int, std::vector<float>> morphTargets_;  // mesh -> the key time of each target
    std::vector<std::pair<int, int>> morphNodes_;     // node, mesh
};

// ---- triangulation ------------------------------------------------------------------------

}  // namespace

std::vector<std::uint32_t> triangulatePolygon(const std::vector<double>& c) {
    std::vector<std::uint32_t> out;
    const std::size_t all = c.size() / 3;
    auto point = [&](std::size_t i) { return Vec3{c[3 * i], c[3 * i + 1], c[3 * i + 2]}; };
    std::vector<std::uint32_t> ring;
    for (std::size_t i = 0; i < all; ++i) {
        if (!ring.empty()) {
            const Vec3 d = point(i) - point(ring.back());
            if (d.x == 0 && d.y == 0 && d.z == 0) continue;
        }
        ring.push_back(std::uint32_t(i));
    }
    while (ring.size() > 1) {
        const Vec3 d = point(ring.back()) - point(ring.front());
        if (d.x != 0 || d.y != 0 || d.z != 0) break;
        ring.pop_back();
    }
    if (ring.size() < 3) return out;

    // The plane: Newell's normal; the polygon is projected along its largest component, in
    // the order that keeps the winding counter-clockwise about the normal.
    Vec3 normal;
    for (std::size_t j = 0; j < ring.size(); ++j) {
        const Vec3 a = point(ring[j]), b = point(ring[(j + 1) % ring.size()]);
        normal = normal + Vec3{(a.y - b.y) * (a.z + b.z), (a.z - b.z) * (a.x + b.x), (a.x - b.x) * (a.y + b.y)};
    }
    int drop = 2;
    if (std::fabs(normal.x) >= std::fabs(normal.y) && std::fabs(normal.x) >= std::fabs(normal.z)) drop = 0;
    else if (std::fabs(normal.y) >= std::fabs(normal.z)) drop = 1;
    const double sign = (drop == 0 ? normal.x : drop == 1 ? normal.y : normal.z) < 0 ? -1.0 : 1.0;
    struct P2 {
        double u, v;
    };
    auto flat = [&](std::uint32_t i) {
        const Vec3 p = point(i);
        switch (drop) {
        case 0: return P2{p.y, p.z * sign};
        case 1: return P2{p.z, p.x * sign};
        default: return P2{p.x, p.y * sign};
        }
    };
    auto area2 = [](P2 a, P2 b, P2 c2) { return (b.u - a.u) * (c2.v - a.v) - (b.v - a.v) * (c2.u - a.u); };
    const bool degenerate = !(length(normal) > 0);

    std::vector<std::uint32_t> left = ring;
    while (left.size() > 3) {
        const std::size_t n = left.size();
        std::size_t ear = n;
        if (!degenerate) {
            for (std::size_t i = 0; i < n && ear == n; ++i) {
                const P2 a = flat(left[(i + n - 1) % n]), b = flat(left[i]), d = flat(left[(i + 1) % n]);
                if (area2(a, b, d) <= 0) continue;  // a reflex or straight corner
                bool empty = true;
                for (std::size_t j = 0; j < n && empty; ++j) {
                    if (j == i || j == (i + n - 1) % n || j == (i + 1) % n) continue;
                    const P2 q = flat(left[j]);
                    // Inside or on the edge of the candidate ear (a corner at a corner's place
                    // does not count).
                    if ((q.u == a.u && q.v == a.v) || (q.u == b.u && q.v == b.v) || (q.u == d.u && q.v == d.v)) continue;
                    empty = !(area2(a, b, q) >= 0 && area2(b, d, q) >= 0 && area2(d, a, q) >= 0);
                }
                if (empty) ear = i;
            }
        }
        if (ear == n) ear = 1 % n;  // no ear (a self-crossing or flat polygon): cut a corner anyway
        out.insert(out.end(), {left[(ear + n - 1) % n], left[ear], left[(ear + 1) % n]});
        left.erase(left.begin() + std::ptrdiff_t(ear));
    }
    out.insert(out.end(), left.begin(), left.end());
    return out;
}

std::string GltfDocument::glb() const {
    std::string jsonChunk = json;
    while (jsonChunk.size() % 4) jsonChunk.push_back(' ');
    std::string out;
    auto u32 = [&out](std::uint32_t v) {
        for (int i = 0; i < 4; ++i) out.push_back(char((v >> (8 * i)) & 0xFF));
    };
    const std::size_t total = 12 + 8 + jsonChunk.size() + (buffer.empty() ? 0 : 8 + buffer.size());
    out.reserve(total);
    u32(0x46546C67);  // "glTF"
    u32(2);
    u32(std::uint32_t(total));
    u32(std::uint32_t(jsonChunk.size()));
    u32(0x4E4F534A);  // "JSON"
    out += jsonChunk;
    if (!buffer.empty()) {
        u32(std::uint32_t(buffer.size()));
        u32(0x004E4942);  // "BIN"
        out += buffer;
    }
    return out;
}

GltfDocument buildGltf(const Scene& scene, const GltfOptions& options) {
    if (scene.vertexChannelCount > 0)
        report_diagnostic(std::to_string(scene.vertexChannelCount) +
                              (scene.vertexChannelCount == 1 ? " vertex channel is" : " vertex channels are") +
                              " not representable in X; glTF carries them as morph targets\n",
                          "xanim", 52);
    GltfDocument doc;
    Builder builder(options);
    SceneWriter(scene, builder, doc).write();
    // Names are UTF-8 already; a byte that is not would stop the dump, so it is replaced.
    doc.json = builder.root.dump(-1, ' ', false, Json::error_handler_t::replace);
    doc.buffer = std::move(builder.buffer);
    return doc;
}

}  // namespace vorrel
