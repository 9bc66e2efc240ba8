// Builds small trueSpace files in memory for tests, benchmarks and the bundled example.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace fixture {

using Bytes = std::vector<std::uint8_t>;

// Little-endian writer into a byte buffer.
class Writer {
public:
    Writer& u8(std::uint8_t v);
    Writer& i16(std::int16_t v);
    Writer& i32(std::int32_t v);
    Writer& u32(std::uint32_t v);
    Writer& f32(float v);
    Writer& text(const std::string& s);
    Writer& raw(const Bytes& b);
    Bytes bytes;
};

struct Axes {
    std::array<float, 3> origin{0, 0, 0};
    std::array<float, 3> x{1, 0, 0}, y{0, 1, 0}, z{0, 0, 1};
};

// 3x4 position matrix, row by row; the fourth column is the translation.
using Position = std::array<float, 12>;
Position positionOf(const Axes& axes);  // the same axes as columns, the origin as translation
Position translated(float x, float y, float z);

Bytes nameRecord(const std::string& name, std::int16_t duplicate = 0);
Bytes nameRecordWithLength(std::int16_t length, const std::string& bytes, std::int16_t duplicate = 0);
Bytes axesRecord(const Axes& axes);
Bytes positionRecord(const Position& position);

// Payload of a group, camera or light: name, axes, position.
Bytes nodePayload(const std::string& name = "node", const Axes& axes = {}, const Position& position = translated(0, 0, 0),
                  std::int16_t duplicate = 0);

struct Corner {
    std::int32_t vertex, uv;
};
struct Face {
    std::vector<Corner> corners;
    std::int16_t material = 0;
    std::uint8_t flags = 0;  // bit 3 marks a hole
};
struct Geometry {
    std::vector<std::array<float, 3>> vertices;
    std::vector<std::array<float, 2>> uvs;
    std::vector<Face> faces;
    Bytes trailing{0, 0, 0, 0};  // real files carry draw flags after the last face
};
Bytes geometryRecord(const Geometry& g);
Bytes polyhedronPayload(const Geometry& g, const std::string& name = "mesh", const Axes& axes = {},
                        const Position& position = translated(0, 0, 0));

struct SubRecord {
    char tag;
    std::string text;
};
struct Material {
    std::int16_t index = 0;
    float red = 1, green = 1, blue = 1, alpha = 1;
    float emissive = 0, specular = 0, power = 0;
    std::uint8_t facet = 'a';  // facet kind: 'a' automatic (by `facetAngle`), 'f' faceted, 's' smooth
    std::uint8_t facetAngle = 40;
    std::vector<SubRecord> subRecords;
};
Bytes materialPayload(const Material& m);

struct Key {
    float frame;
    std::vector<float> values;  // rotation a b c d, position x y z, scale x y z
};
// A channel payload in the layout of type-numbered channels (2 rotation, 3 position,
// 4 scale, 6 time-base marker).
Bytes channelPayload(std::int16_t type, const std::vector<Key>& keys, const std::string& name = "chan");

// A channel payload of version 0.12: set name, type name ("Rotate", "Move", "Scale",
// "Vertex" or any other), the vertex index for Vertex channels, flags, key count and key
// records (Rotate: time, acc, q0..q3; Move and Scale: time, acc, t, c, b, x, y, z; Vertex:
// time, acc, x, y, z). `count` overrides the key count written when it is not -1.
struct Channel012Fixture {
    std::string type;
    std::vector<Key> keys;
    std::int32_t vertex = 0;
    std::string setName = "AnimationSet0";
    std::int32_t count = -1;
    std::int16_t flags = 0;
};
Bytes channel012Payload(const Channel012Fixture& c);

class File {
public:
    explicit File(char form = 'B');
    File& chunk(const char* tag, std::uint32_t id, std::uint32_t parent, const Bytes& payload,
                std::uint16_t major = 0, std::uint16_t minor = 8);
    // A chunk header whose size field differs from the payload that follows.
    File& chunkClaiming(const char* tag, std::uint32_t id, std::uint32_t parent, std::uint32_t size,
                        const Bytes& payload);
    File& end();
    File& raw(const Bytes& b);
    const Bytes& bytes() const { return w_.bytes; }
    void save(const std::string& path) const;

private:
    Writer w_;
};

// A file in the ASCII form: the 32-byte header with 'A', then per chunk its header line and
// body lines. Size is counted as the writer does (the header's line end, then every body line
// with its line end) unless a size is given.
class AsciiFile {
public:
    AsciiFile();
    AsciiFile& chunk(const char* tag, std::uint16_t major, std::uint16_t minor, std::uint32_t id, std::uint32_t parent,
                     const std::vector<std::string>& lines, long size = -1);
    AsciiFile& end();
    Bytes bytes() const { return Bytes(text.begin(), text.end()); }
    void save(const std::string& path) const;
    std::string text;
};

// The body lines of the ASCII form for the node start of groups and polyhedra, for a
// polyhedron's geometry and for a material.
std::vector<std::string> asciiNode(const std::string& nameLine, const Axes& axes = {},
                                   const Position& position = translated(0, 0, 0));
std::vector<std::string> asciiGeometry(const Geometry& g);
std::vector<std::string> asciiMaterial(const Material& m);
// A shader box whose colour shader is the texture map naming `fileName`.
std::vector<std::string> asciiTextureShader(const std::string& fileName);

void save(const Bytes& bytes, const std::string& path);

// An object file of `levels` levels of two groups that share one id, each group the parent of
// the next level's two: the hierarchy expands to 2^(levels+1) - 2 frames.
Bytes sharedIdLevels(int levels);

// An object file with one triangle polyhedron ("mesh") whose materials, one each, name the
// given textures; `withHole` adds a hole record among its faces.
Bytes texturedObject(const std::vector<std::string>& textures, bool withHole = false);

// A scene with a group holding two textured polyhedra, a camera and a light, with rotation,
// position and scale channels on the group and the first polyhedron.
Bytes exampleScene();
// The texture the example names ("C:\\textures\\wood.bmp"): an 8 x 8 wood-coloured BMP.
Bytes woodTexture();

}  // namespace fixture
