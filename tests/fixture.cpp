/*
 * Builds scene files in memory, in a binary and an ASCII form, together with the smaller records
 * they are made of. Payload functions fill a Writer with fields and return its bytes; File puts a
 * chunk header in front of each payload, while AsciiFile does the same with lists of text lines.
 * Both constructors write a 32-byte file header, so chunks are appended after it in call order and
 * end() belongs last. Nothing checks that ids, indices or claimed lengths agree, which lets a
 * caller build inconsistent files as well as sound ones.
 */
#include "fixture.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace fixture {

Writer& Writer::u8(std::uint8_t v) {
    bytes.push_back(v);
    return *this;
}
// Writes the low byte first whatever the host's order, so -2 becomes FE FF. The cast to unsigned
// keeps the shift free of sign extension.
Writer& Writer::i16(std::int16_t v) {
    auto u = static_cast<std::uint16_t>(v);
    bytes.push_back(std::uint8_t(u));
    bytes.push_back(std::uint8_t(u >> 8));
    return *this;
}
// Least significant byte first: 0x01020304 is stored as 04 03 02 01. The 32-bit signed and float
// writers go through here and so share that order.
Writer& Writer::u32(std::uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes.push_back(std::uint8_t(v >> (8 * i)));
    return *this;
}
Writer& Writer::i32(std::int32_t v) { return u32(static_cast<std::uint32_t>(v)); }
// Stores the bit pattern, not a converted number: 1.0f becomes 00 00 80 3F. memcpy reads the bits
// without breaking the aliasing rules.
Writer& Writer::f32(float v) {
    std::uint32_t bits;
    std::memcpy(&bits, &v, 4);
    return u32(bits);
}
// Adds neither a length nor a terminator; a caller whose format needs a length must write it
// first.
Writer& Writer::text(const std::string& s) {
    bytes.insert(bytes.end(), s.begin(), s.end());
    return *this;
}
Writer& Writer::raw(const Bytes& b) {
    bytes.insert(bytes.end(), b.begin(), b.end());
    return *this;
}

// Lays the axes out as the columns of a row-major 3x4 matrix with the origin as fourth column. An
// origin of (-2, 0, 0) therefore puts -2 at index 3 and zeros at 7 and 11.
Position positionOf(const Axes& a) {
    return {a.x[0], a.y[0], a.z[0], a.origin[0], a.x[1], a.y[1], a.z[1], a.origin[1],
            a.x[2], a.y[2], a.z[2], a.origin[2]};
}

Position translated(float x, float y, float z) { return {1, 0, 0, x, 0, 1, 0, y, 0, 0, 1, z}; }

// The length is written as given and never compared with the text, so a record can claim more or
// fewer bytes than it carries, or a negative count.
Bytes nameRecordWithLength(std::int16_t length, const std::string& bytes, std::int16_t duplicate) {
    Writer w;
    w.i16(duplicate).i16(length).text(bytes);
    return w.bytes;
}

// The length field is 16 bits and signed, so the name must not exceed 32767 bytes.
Bytes nameRecord(const std::string& name, std::int16_t duplicate) {
    return nameRecordWithLength(std::int16_t(name.size()), name, duplicate);
}

// The origin goes first, then x, y and z. The order of this list is the order in the file.
Bytes axesRecord(const Axes& a) {
    Writer w;
    for (const auto* v : {&a.origin, &a.x, &a.y, &a.z})
        for (float f : *v) w.f32(f);
    return w.bytes;
}

Bytes positionRecord(const Position& p) {
    Writer w;
    for (float f : p) w.f32(f);
    return w.bytes;
}

// For the name "g" this gives 101 bytes: 2 for duplicate, 2 for the length, 1 for the name, then
// 48 of axes and 48 of position.
Bytes nodePayload(const std::string& name, const Axes& axes, const Position& position, std::int16_t duplicate) {
    Writer w;
    w.raw(nameRecord(name, duplicate)).raw(axesRecord(axes)).raw(positionRecord(position));
    return w.bytes;
}

// Each list is preceded by its 32-bit count, but the corner count inside a face is 16 bits. Corner
// indices are written unchecked, so they may point outside the vertex or uv lists.
Bytes geometryRecord(const Geometry& g) {
    Writer w;
    w.i32(std::int32_t(g.vertices.size()));
    for (const auto& v : g.vertices) w.f32(v[0]).f32(v[1]).f32(v[2]);
    w.i32(std::int32_t(g.uvs.size()));
    for (const auto& t : g.uvs) w.f32(t[0]).f32(t[1]);
    w.i32(std::int32_t(g.faces.size()));
    for (const Face& f : g.faces) {
        w.u8(f.flags).i16(std::int16_t(f.corners.size()));
        // Flag bit 8 marks a face that carries no material field. A triangle takes 29 bytes with
        // the material and 27 without it, so a reader that ignored the bit would lose its place in
        // every later face.
        if (!(f.flags & 8)) w.i16(f.material);
        for (const Corner& c : f.corners) w.i32(c.vertex).i32(c.uv);
    }
    // Appended without a count; asciiGeometry takes the first four of these bytes as its
    // DrawFlags.
    w.raw(g.trailing);
    return w.bytes;
}

Bytes polyhedronPayload(const Geometry& g, const std::string& name, const Axes& axes, const Position& position) {
    Writer w;
    w.raw(nodePayload(name, axes, position)).raw(geometryRecord(g));
    return w.bytes;
}

// The shader letter and the final 1.0 are fixed here, as are the matching "phong" and "ior 1" in
// asciiMaterial.
Bytes materialPayload(const Material& m) {
    Writer w;
    w.i16(m.index).u8('p').u8(m.facet).u8(m.facetAngle);
    w.f32(m.red).f32(m.green).f32(m.blue).f32(m.alpha).f32(m.emissive).f32(m.specular).f32(m.power).f32(1.0f);
    // Five bytes precede each text: tag, colon, the constant 2 and a 16-bit length. The records
    // follow one another with no count or end mark, so the chunk size is what bounds them.
    for (const SubRecord& s : m.subRecords) w.u8(std::uint8_t(s.tag)).u8(':').u8(2).i16(std::int16_t(s.text.size())).text(s.text);
    return w.bytes;
}

// Writes fixed-size key records whose length depends on the type. Bytes that no value reaches stay
// zero.
Bytes channelPayload(std::int16_t type, const std::vector<Key>& keys, const std::string& name) {
    Writer w;
    w.i16(std::int16_t(name.size())).text(name).i16(type).i16(0).i16(std::int16_t(keys.size()));
    for (const Key& k : keys) {
        // The size must cover the furthest put below: type 2 ends at 20 + 4 * 4 = 36, type 3 at 20
        // + 3 * 4 = 32, and type 4 writes its last float at 60, inside 68. Other types hold just
        // the frame.
        std::size_t size = type == 2 ? 36 : type == 3 ? 32 : type == 4 ? 68 : 4;
        Bytes record(size, 0);
        // Does no bounds check, so each offset plus 4 has to stay within the size chosen above.
        auto put = [&](std::size_t at, float f) { std::memcpy(record.data() + at, &f, 4); };
        put(0, k.frame);
        // Missing values leave zeros and surplus ones are dropped, because both limits are tested.
        if (type == 2)
            for (std::size_t i = 0; i < 4 && i < k.values.size(); ++i) put(20 + 4 * i, k.values[i]);
        if (type == 3)
            for (std::size_t i = 0; i < 3 && i < k.values.size(); ++i) put(20 + 4 * i, k.values[i]);
        // The three values sit 20 bytes apart, at offsets 20, 40 and 60, unlike the adjacent
        // floats of types 2 and 3.
        if (type == 4)
            for (std::size_t i = 0; i < 3 && i < k.values.size(); ++i) put(20 + 20 * i, k.values[i]);
        w.raw(record);
    }
    return w.bytes;
}

// Unlike channelPayload, this names its type with text and writes every value a key holds, so the
// record length follows the number of values.
Bytes channel012Payload(const Channel012Fixture& c) {
    Writer w;
    w.i16(std::int16_t(c.setName.size())).text(c.setName).i16(std::int16_t(c.type.size())).text(c.type);
    const bool vertex = c.type == "Vertex";
    if (vertex) w.i32(c.vertex);
    // A negative count stands for the real number of keys. Zero or more is written as given, so
    // the header can disagree with the keys that follow.
    w.i16(c.flags).i16(std::int16_t(c.count >= 0 ? c.count : std::int32_t(c.keys.size())));
    for (const Key& k : c.keys) {
        w.f32(k.frame).f32(0);  // time, acc
        // Rotate and Vertex keys have no t, c, b floats. A Rotate key with four values takes 24
        // bytes, while a key of another type with three values takes 32.
        if (c.type == "Rotate" || vertex) {
            for (float v : k.values) w.f32(v);
        } else {
            w.f32(0).f32(0).f32(0);  // t, c, b
            for (float v : k.values) w.f32(v);
        }
    }
    return w.bytes;
}

// 18 characters, 13 spaces and the newline make 32 bytes, the same length as the header File
// writes.
AsciiFile::AsciiFile() {
    text = "Caligari V00.01ALH";
    text.append(13, ' ');
    text += '\n';
}

namespace {
// Six significant digits without trailing zeros: 1 prints as "1" and 0.7071068 as "0.707107".
std::string number(float v) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%g", double(v));
    return buffer;
}
// Always six decimals, so 1 prints as "1.000000". Even the largest float needs fewer than 50
// characters, which fits the buffer.
std::string sixDecimals(float v) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%f", double(v));
    return buffer;
}
}  // namespace

// Size counts the body from the newline that ends the header line: the single line "ab" gives 1 +
// 3 = 4, printed as 00000004. A size of zero or more replaces the real one, to claim a wrong
// length. Tags longer than four characters are cut.
AsciiFile& AsciiFile::chunk(const char* tag, std::uint16_t major, std::uint16_t minor, std::uint32_t id,
                            std::uint32_t parent, const std::vector<std::string>& lines, long size) {
    std::string body = "\n";
    for (const std::string& l : lines) body += l + "\n";
    char header[160];
    std::snprintf(header, sizeof header, "%.4s V%u.%02u Id %u Parent %u Size %08ld", tag, unsigned(major),
                  unsigned(minor), unsigned(id), unsigned(parent), size >= 0 ? size : long(body.size()));
    text += header;
    text += body;
    return *this;
}

// The qualification is needed because the member save hides the free function of the same name.
void AsciiFile::save(const std::string& path) const { fixture::save(bytes(), path); }

// Written directly, not through chunk, since its size is padded with spaces and no newline
// follows.
AsciiFile& AsciiFile::end() {
    text += "END  V1.00 Id 0 Parent 0 Size        0";
    return *this;
}

// Three matrix rows come from the position, so an x offset of -2 gives "1 0 0 -2" first. The
// constant fourth row completes the 4x4 matrix, which Position does not store.
std::vector<std::string> asciiNode(const std::string& nameLine, const Axes& a, const Position& p) {
    auto three = [](const char* label, const std::array<float, 3>& v) {
        return std::string(label) + " " + number(v[0]) + " " + number(v[1]) + " " + number(v[2]);
    };
    std::vector<std::string> out = {"Name " + nameLine, three("center", a.origin), three("x axis", a.x),
                                    three("y axis", a.y), three("z axis", a.z), "Transform"};
    for (int r = 0; r < 3; ++r)
        out.push_back(number(p[std::size_t(4 * r)]) + " " + number(p[std::size_t(4 * r + 1)]) + " " +
                      number(p[std::size_t(4 * r + 2)]) + " " + number(p[std::size_t(4 * r + 3)]));
    out.push_back("0 0 0 1");
    return out;
}

// Text counterpart of geometryRecord, with the same order and the same rule that flag bit 8 leaves
// out the material.
std::vector<std::string> asciiGeometry(const Geometry& g) {
    std::vector<std::string> out = {"World Vertices " + std::to_string(g.vertices.size())};
    for (const auto& v : g.vertices) out.push_back(sixDecimals(v[0]) + " " + sixDecimals(v[1]) + " " + sixDecimals(v[2]));
    out.push_back("Texture Vertices " + std::to_string(g.uvs.size()));
    for (const auto& t : g.uvs) out.push_back(sixDecimals(t[0]) + " " + sixDecimals(t[1]));
    out.push_back("Faces " + std::to_string(g.faces.size()));
    for (const Face& f : g.faces) {
        std::string head = "Face verts " + std::to_string(f.corners.size()) + " flags " + std::to_string(int(f.flags));
        if (!(f.flags & 8)) head += " mat " + std::to_string(f.material);
        out.push_back(head);
        std::string corners;
        // Each corner ends with a space, the last one included: "<0,0> <1,1> <2,2> ".
        for (const Corner& c : f.corners) corners += "<" + std::to_string(c.vertex) + "," + std::to_string(c.uv) + "> ";
        out.push_back(corners);
    }
    // Stays 0 when trailing has fewer than four bytes, so the DrawFlags line is written either
    // way.
    std::int32_t drawFlags = 0;
    if (g.trailing.size() >= 4) std::memcpy(&drawFlags, g.trailing.data(), 4);
    out.push_back("DrawFlags " + std::to_string(drawFlags));
    return out;
}

// The facet fields and sub-records of the material have no effect here; the shader line is
// constant.
std::vector<std::string> asciiMaterial(const Material& m) {
    return {"mat# " + std::to_string(m.index), "shader: phong  facet: auto40",
            "rgb " + number(m.red) + "," + number(m.green) + "," + number(m.blue),
            "alpha " + number(m.alpha) + "  ka " + number(m.emissive) + "  ks " + number(m.specular) + "  exp " +
                number(m.power) + "  ior 1"};
}

// Only the file name varies, and it goes between the quotes without escaping. Each stated
// parameter count must match the lines after it, such as the seven from "file name" to "filter".
std::vector<std::string> asciiTextureShader(const std::string& fileName) {
    return {"Shader class: color",
            "Shader name: \"texture map\" (caligari texture)",
            "Number of parameters: 7",
            "file name: string \"" + fileName + "\"",
            "S repeat: float 1",
            "T repeat: float 1",
            "S offset: float 0",
            "T offset: float 0",
            "animate: bool 0",
            "filter: bool 0",
            "Flags: 3",
            "Shader class: transparency",
            "Shader name: \"none\" (none)",
            "Number of parameters: 0",
            "Flags: 3",
            "Shader class: reflectance",
            "Shader name: \"caligari phong\" (caligari phong)",
            "Number of parameters: 2",
            "ambient factor: float 0.1",
            "specular colour: color (255, 255, 255)",
            "Flags: 3",
            "Shader class: displacement",
            "Shader name: \"none\" (none)",
            "Number of parameters: 0",
            "Flags: 3"};
}

// Both chunks of a level share one id and have the previous level's id as parent. Three levels
// take just six chunks, yet a reader that looks up children by id under each twin meets 2 + 4 + 8
// = 14 nodes, doubling per level.
Bytes sharedIdLevels(int levels) {
    File f;
    for (int level = 0; level < levels; ++level)
        for (int twin = 0; twin < 2; ++twin)
            f.chunk("Grou", std::uint32_t(level + 1), std::uint32_t(level), nodePayload("g"), 0, 1);
    f.end();
    return f.bytes();
}

Bytes texturedObject(const std::vector<std::string>& textures, bool withHole) {
    Geometry g;
    g.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    g.uvs = {{0, 0}, {1, 0}, {0, 1}};
    g.faces = {{{{0, 0}, {1, 1}, {2, 2}}, 0, 0}};
    // Repeats the triangle with flag 8, so geometryRecord writes no material for it.
    if (withHole) g.faces.push_back({{{0, 0}, {1, 1}, {2, 2}}, 0, 8});
    File f;
    f.chunk("PolH", 1, 0, polyhedronPayload(g, "mesh"));
    // Materials take ids from 10 upward under the mesh, id 1, and indices from 0. The first face
    // uses index 0, so the first texture applies to it; an empty list leaves the mesh without
    // materials.
    for (std::size_t i = 0; i < textures.size(); ++i) {
        Material m;
        m.index = std::int16_t(i);
        m.subRecords = {{'t', textures[i]}};
        f.chunk("Mat1", std::uint32_t(10 + i), 1, materialPayload(m));
    }
    return f.end().bytes();
}

// An uncompressed 24-bit BMP of 54 + 192 = 246 bytes. BMP rows must fill a multiple of four bytes:
// 8 pixels take 24, so none is padded, but another side length might need padding.
Bytes woodTexture() {
    const int side = 8;
    const std::uint32_t pixels = side * side * 3;
    Writer w;
    w.u8('B').u8('M').u32(54 + pixels).u32(0).u32(54);                         // file header
    // The positive height means that rows are stored from the bottom up.
    w.u32(40).i32(side).i32(side).i16(1).i16(24).u32(0).u32(pixels).i32(2835).i32(2835).u32(0).u32(0);
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            // Makes slanted stripes: row 0 is dark at x = 0 and 5, row 1 at x = 3.
            const bool grain = (x + 2 * y) % 5 == 0;
            w.u8(grain ? 40 : 70).u8(grain ? 90 : 130).u8(grain ? 140 : 190);  // blue, green, red
        }
    return w.bytes;
}

// The form letter lands at offset 15, where AsciiFile has its 'A'. The padding to 31 plus the
// newline gives 32 bytes.
File::File(char form) {
    std::string header = "Caligari V00.01";
    header += form;
    header += "LH";
    header.resize(31, ' ');
    header += '\n';
    w_.text(header);
}

// The tag must have at least four characters, because exactly four are read from the pointer. The
// header takes 20 bytes and its size field counts the payload alone.
File& File::chunk(const char* tag, std::uint32_t id, std::uint32_t parent, const Bytes& payload, std::uint16_t major,
                  std::uint16_t minor) {
    w_.text(std::string(tag, 4)).i16(std::int16_t(major)).i16(std::int16_t(minor)).u32(id).u32(parent);
    w_.u32(std::uint32_t(payload.size())).raw(payload);
    return *this;
}

// Writes the caller's size instead of measuring the payload, for chunks that seem to be cut short
// or to run on. The version is fixed at 0.8.
File& File::chunkClaiming(const char* tag, std::uint32_t id, std::uint32_t parent, std::uint32_t size,
                          const Bytes& payload) {
    w_.text(std::string(tag, 4)).i16(0).i16(8).u32(id).u32(parent).u32(size).raw(payload);
    return *this;
}

// An ordinary chunk with an empty payload; the space in the tag fills it to four characters.
File& File::end() { return chunk("END ", 0, 0, {}, 1, 0); }

File& File::raw(const Bytes& b) {
    w_.raw(b);
    return *this;
}

void File::save(const std::string& path) const { fixture::save(w_.bytes, path); }

void save(const Bytes& bytes, const std::string& path) {
    // Binary mode keeps 0A bytes from being expanded on Windows.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    // Also catches a file that could not be opened, since the failed open leaves the stream in an
    // error state and the write does nothing.
    if (!out) throw std::runtime_error("cannot write " + path);
}

Bytes exampleScene() {
    Geometry cube;
    cube.vertices = {{-1, -1, -1}, {1, -1, -1}, {1, 1, -1}, {-1, 1, -1}, {-1, -1, 1}, {1, -1, 1}, {1, 1, 1}, {-1, 1, 1}};
    cube.uvs = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    const int quads[6][4] = {{0, 1, 2, 3}, {4, 7, 6, 5}, {0, 4, 5, 1}, {1, 5, 6, 2}, {2, 6, 7, 3}, {3, 7, 4, 0}};
    for (int f = 0; f < 6; ++f) {
        Face face;
        // Corner c uses uv c, so every side of the cube shows the whole texture square.
        for (int c = 0; c < 4; ++c) face.corners.push_back({quads[f][c], c});
        // Alternates between 0 and 1, which must match the indices of wood and paint below.
        face.material = std::int16_t(f % 2);
        cube.faces.push_back(face);
    }
    Geometry pyramid;
    pyramid.vertices = {{0, 2, 0}, {-1, 0, -1}, {1, 0, -1}, {1, 0, 1}, {-1, 0, 1}};
    pyramid.uvs = {{0.5f, 1}, {0, 0}, {1, 0}};
    const int tris[4][3] = {{0, 1, 2}, {0, 2, 3}, {0, 3, 4}, {0, 4, 1}};
    // Four sides share the apex, vertex 0; there is no base face.
    for (const auto& t : tris) pyramid.faces.push_back({{{t[0], 0}, {t[1], 1}, {t[2], 2}}, 0, 0});

    Axes groupAxes;
    groupAxes.origin = {0, 0, 0};
    Axes cubeAxes;
    cubeAxes.origin = {-2, 0, 0};
    Axes pyramidAxes;
    pyramidAxes.origin = {2, 0, 0};
    Axes cameraAxes;
    cameraAxes.origin = {0, 3, -10};
    Axes lightAxes;
    lightAxes.origin = {5, 10, -5};

    Material wood;
    wood.index = 0;
    wood.red = 0.9f, wood.green = 0.7f, wood.blue = 0.4f;
    wood.emissive = 0.1f, wood.specular = 0.3f, wood.power = 8;
    wood.subRecords = {{'t', "C:\\textures\\wood.bmp"}};
    Material paint;
    paint.index = 1;
    paint.red = 0.2f, paint.green = 0.4f, paint.blue = 1.0f;
    paint.specular = 0.5f, paint.power = 20;
    Material stone;
    // Index 0 is used again because this material hangs under the pyramid, and the parent id tells
    // it from wood.
    stone.index = 0;
    stone.red = stone.green = stone.blue = 0.6f;

    // Read as quaternions with the scalar last, these are turns of 0, 90 and 180 degrees about y.
    std::vector<Key> spin = {{0, {0, 0, 0, 1}}, {15, {0.0f, 0.7071068f, 0.0f, 0.7071068f}}, {30, {0, 1, 0, 0}}};
    std::vector<Key> bob = {{0, {0, 0, 0}}, {15, {0, 1, 0}}, {30, {0, 0, 0}}};
    std::vector<Key> grow = {{0, {1, 1, 1}}, {30, {1.5f, 1.5f, 1.5f}}};
    // Starts at x = -2, the cube's own origin, so the first key leaves it in place.
    std::vector<Key> slide = {{0, {-2, 0, 0}}, {30, {-2, 0, 2}}};

    File file;
    // Parents precede their children: scene 100 holds group 1, which holds cube 2, pyramid 5,
    // camera 7 and light 8. Channels 9 to 11 belong to the group and 12 and 13 to the cube, so the
    // cube moves within a moving parent. The type passed to channelPayload must suit the key list,
    // four values for 2 and three for 3 and 4.
    file.chunk("Scen", 100, 0, nodePayload("scene"))
        .chunk("Grou", 1, 100, nodePayload("Group", groupAxes))
        .chunk("PolH", 2, 1, polyhedronPayload(cube, "Cube", cubeAxes, positionOf(cubeAxes)))
        .chunk("Mat1", 3, 2, materialPayload(wood))
        .chunk("Mat1", 4, 2, materialPayload(paint))
        .chunk("PolH", 5, 1, polyhedronPayload(pyramid, "Pyramid", pyramidAxes, positionOf(pyramidAxes)))
        .chunk("Mat1", 6, 5, materialPayload(stone))
        .chunk("Came", 7, 1, nodePayload("Camera", cameraAxes))
        .chunk("Lght", 8, 1, nodePayload("Light", lightAxes))
        .chunk("Chan", 9, 1, channelPayload(2, spin), 0, 5)
        .chunk("Chan", 10, 1, channelPayload(3, bob), 0, 5)
        .chunk("Chan", 11, 1, channelPayload(4, grow), 0, 5)
        .chunk("Chan", 12, 2, channelPayload(3, slide), 0, 5)
        .chunk("Chan", 13, 2, channelPayload(2, spin), 0, 5)
        .end();
    return file.bytes();
}

}  // namespace fixture
