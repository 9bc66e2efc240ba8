// Mesh construction, materials and the mesh texts.
#include <gtest/gtest.h>

#include <cmath>

#include "support.h"

using namespace vorrel;
using namespace fixture;
using namespace testing_support;

namespace {

// `mesh` points into the scene owned by `converter`, so it is valid only while the Built lives.
// Moving the Built moves just the owning pointer and leaves the scene where it is.
struct Built {
    std::unique_ptr<XFileConverter> converter;
    const SceneMesh* mesh = nullptr;
};

// Converts one top-level polyhedron (id 1) with the given chunks after it.
Built build(const Geometry& g, const std::vector<std::pair<std::uint32_t, Material>>& materials = {}) {
    File f;
    f.chunk("PolH", 1, 0, polyhedronPayload(g));
    // Material chunks take ids from 10 up, clear of the polyhedron's id 1. The parent decides
    // which polyhedron a material belongs to, so a test can also attach one elsewhere.
    std::uint32_t id = 10;
    for (const auto& [parent, m] : materials) f.chunk("Mat1", id++, parent, materialPayload(m));
    f.end();
    Loaded loaded = load(f.bytes());
    EXPECT_TRUE(loaded.ok);
    Built b;
    b.converter = std::move(loaded.converter);
    // The address is taken after the converter has moved into its final owner. at(0) throws when
    // the conversion gave no mesh, which ends the test instead of leaving a bad pointer.
    b.mesh = &b.converter->scene().meshes.at(0);
    return b;
}

std::vector<std::vector<int>> faces(const SceneMesh& m) {
    std::vector<std::vector<int>> out;
    for (std::size_t f = 0; f < m.faceCount(); ++f) out.emplace_back(m.face(f), m.face(f) + m.faceSize(f));
    return out;
}

std::vector<std::array<float, 3>> vertices(const SceneMesh& m) { return m.vertices; }

// The text of a mesh as the document writes it: the scene of one polyhedron holding it.
std::string meshText(const SceneMesh& mesh, bool standardSeparators = false) {
    // The smallest scene that makes the writer emit a mesh: one root node of polyhedron kind that
    // refers to mesh 0.
    Scene scene;
    scene.nodes.resize(1);
    scene.nodes[0].kind = ChunkKind::Polyhedron;
    scene.nodes[0].mesh = 0;
    scene.roots = {0};
    scene.meshes = {mesh};
    const std::string text = xText(scene, {}, standardSeparators);
    // The newline and the space in the pattern keep it off words such as MeshMaterialList, and the
    // + 1 drops the newline from the result. If nothing is found, npos + 1 wraps to 0 and the text
    // is taken from its start, so the comparison shows what was written.
    const std::size_t at = text.find("\nMesh ") + 1;
    // What follows the mesh is cut off by its length alone and is not compared. A change to the
    // closing lines of the document therefore has to be repeated here.
    const std::string after = "}\n}\n#\n#end of file.\n#\n";
    return text.substr(at, text.size() - after.size() - at);
}

// Vertex i is (i, 10 + i, 20 + i), so after the x flip a vertex still shows its source index: x =
// -5 came from vertex 5. UV i has u = i / 10, which identifies it in the same way.
Geometry numbered(int count) {
    Geometry g;
    for (int i = 0; i < count; ++i) g.vertices.push_back({float(i), float(10 + i), float(20 + i)});
    for (int i = 0; i < count; ++i) g.uvs.push_back({float(i) / 10, 0.5f});
    return g;
}

}  // namespace

TEST(MeshText, TheDocumentedMeshExample) {
    SceneMesh mesh;
    mesh.name = "Mesh0";
    mesh.vertices = {{-1, 2, 3}, {4, 5, 6}, {7, 8, 9}};
    mesh.addFace({0, 1, 2});
    mesh.uvs = {{0, 0}, {1, 0}, {1, 1}};
    mesh.faceMaterials = {0};
    SceneMaterial material;
    material.color = {1.0f, 0.5f, 0.25f};  // the face colour is half of it
    material.alpha = 1;
    material.power = 5;
    material.specular = 0.2f;
    material.emissive = 0.1f;
    material.hasTexture = true;
    material.texture = "C:\\tex\\wood.bmp";
    mesh.materials = {material};

    const std::vector<std::string> expected = {
        "Mesh Mesh0{", "3;", "-1.000000;2.000000;3.000000;,", "4.000000;5.000000;6.000000;,",
        "7.000000;8.000000;9.000000;;", "1;", "3;0,1,2;;", "MeshTextureCoords{", "3;", "0.000000;0.000000;;,",
        "1.000000;0.000000;;,", "1.000000;1.000000;;;", "}", "", "MeshMaterialList{", "1;", "1;", "0;;", "Material{",
        "0.500000;0.250000;0.125000;1.000000;;", "5.000000;", "0.200000;0.200000;0.200000;;",
        "0.100000;0.100000;0.100000;;", "TextureFilename{", "\"wood.bmp\";", "}", "", "}", "", "}", "", "}"};
    EXPECT_EQ(meshText(mesh), join(expected));

    // Entries 9 to 11 are the three UV lines. The standard separators take one semicolon from each
    // of them and change nothing else.
    std::vector<std::string> grammar = expected;
    grammar[9] = "0.000000;0.000000;,";
    grammar[10] = "1.000000;0.000000;,";
    grammar[11] = "1.000000;1.000000;;";
    EXPECT_EQ(meshText(mesh, true), join(grammar));
}

// Covers the shortest forms: no name, one vertex, a face without corners and no materials.
// Negative zero keeps its sign in the text, and the empty face still gets its line "0;;" and its
// material entry.
TEST(MeshText, SmallAndEmptyParts) {
    SceneMesh mesh;
    mesh.vertices = {{-0.0f, 0, 0}};
    mesh.uvs = {{0, 0}};
    mesh.addFace({});
    mesh.faceMaterials = {0};
    EXPECT_EQ(meshText(mesh),
              "Mesh {\n1;\n-0.000000;0.000000;0.000000;;\n1;\n0;;\n"
              "MeshTextureCoords{\n1;\n0.000000;0.000000;;;\n}\n\n"
              "MeshMaterialList{\n0;\n1;\n0;;\n\n}\n\n}\n");

    SceneMaterial plain;
    // Colour 2 is halved to 1.000000, while alpha 1 is written as it is. Without a texture the
    // block closes straight after the emissive line.
    plain.color = {2, 2, 2};
    plain.alpha = 1;
    mesh.materials = {plain};
    const std::string text = meshText(mesh);
    EXPECT_NE(text.find("Material{\n1.000000;1.000000;1.000000;1.000000;;\n0.000000;\n0.000000;0.000000;0.000000;;\n"
                        "0.000000;0.000000;0.000000;;\n\n}\n"),
              std::string::npos)
        << text;
}

// The name starts after the last backslash or colon, so a trailing backslash leaves nothing. A
// forward slash does not separate. Quotes and tabs become underscores, since either would break
// the quoted string in the document.
TEST(MeshText, TextureBaseNames) {
    const std::pair<const char*, const char*> cases[] = {
        {"C:\\a\\b.bmp", "b.bmp"}, {"d:tex.bmp", "tex.bmp"}, {"a/b.bmp", "a/b.bmp"}, {"dir\\", ""},
        {"plain.bmp", "plain.bmp"}, {"say \"hi\".bmp", "say _hi_.bmp"}, {"tab\there.bmp", "tab_here.bmp"},
    };
    for (const auto& [name, base] : cases) EXPECT_EQ(textureBaseName(name), base) << name;
}

TEST(Mesh, PairsAreOrderedByUvIndex) {
    Geometry g = numbered(8);
    // A corner is {vertex, UV}. Sorted by UV the pairs are 2/0, 5/1 and 7/2, which become output
    // vertices 0, 1 and 2. The face keeps its own corner order, 5, 2, 7, and so reads 1, 0, 2.
    g.faces = {{{{5, 1}, {2, 0}, {7, 2}}, 0, 0}};
    Built b = build(g);
    EXPECT_EQ(vertices(*b.mesh), (std::vector<std::array<float, 3>>{{-2, 12, 22}, {-5, 15, 25}, {-7, 17, 27}}));
    EXPECT_EQ(faces(*b.mesh), (std::vector<std::vector<int>>{{1, 0, 2}}));
    EXPECT_EQ(b.mesh->uvs[0][0], 0.0f);
    EXPECT_EQ(b.mesh->uvs[2][0], 0.2f);
}

TEST(Mesh, SharedVerticesAndFirstUseOrder) {
    Geometry same = numbered(4);
    same.faces = {{{{0, 0}, {1, 1}, {2, 2}}, 0, 0}, {{{0, 0}, {2, 2}, {3, 3}}, 0, 0}};
    // Six corners hold four distinct pairs, because 0/0 and 2/2 occur in both faces.
    EXPECT_EQ(build(same).mesh->vertices.size(), 4);

    Geometry different = numbered(4);
    // Vertex 0 is used with UV 0 and with UV 3, so it is written twice. Only 2/2 is shared, which
    // leaves five pairs from six corners.
    different.faces = {{{{0, 0}, {1, 1}, {2, 2}}, 0, 0}, {{{0, 3}, {2, 2}, {3, 1}}, 0, 0}};
    Built d = build(different);
    EXPECT_EQ(d.mesh->vertices.size(), 5);
    // UV 0: vertex 0; UV 1: vertices 1 then 3; UV 2: vertex 2; UV 3: vertex 0 again.
    EXPECT_EQ(faces(*d.mesh), (std::vector<std::vector<int>>{{0, 1, 3}, {4, 3, 2}}));

    Geometry firstUse = numbered(4);
    // UV 0 meets vertex 3 in the first face and vertex 1 in the second. Within one UV the order is
    // that of first use, so 3 comes before 1 although its index is higher.
    firstUse.faces = {{{{3, 0}, {2, 1}, {0, 2}}, 0, 0}, {{{1, 0}, {2, 1}, {0, 2}}, 0, 0}};
    Built f = build(firstUse);
    EXPECT_EQ(vertices(*f.mesh)[0][0], -3.0f);
    EXPECT_EQ(vertices(*f.mesh)[1][0], -1.0f);
}

TEST(Mesh, AVertexWhereMoreThan64TextureCoordinatesMeetGivesTheSamePairs) {
    // Vertex 0 meets 100 texture coordinates: its pairs outgrow the per-vertex chain and move
    // to the hash table half-way through; the pairs and their order stay the same.
    Geometry g = numbered(300);
    // Each face adds three new pairs: vertex 0 with UV i, and two neighbours with UV 200 + i. That
    // gives 300 pairs, the first hundred of them for vertex 0. UVs 100 to 199 stay unused and
    // leave no gap in the numbering.
    for (int i = 0; i < 100; ++i) g.faces.push_back({{{0, i}, {i + 1, 200 + i}, {i + 2, 200 + i}}, 0, 0});
    Built b = build(g);
    // The loops below index up to 299, so a wrong size has to stop the test here.
    ASSERT_EQ(b.mesh->vertices.size(), 300);
    const std::vector<std::vector<int>> f = faces(*b.mesh);
    const std::vector<std::array<float, 3>> v = vertices(*b.mesh);
    for (int i = 0; i < 100; ++i) {
        EXPECT_EQ(f[std::size_t(i)][0], i) << "vertex 0 with UV " << i;
        EXPECT_EQ(v[std::size_t(i)][0], -0.0f);
        // UV 200 + i: vertex i + 1, then vertex i + 2, in first-use order.
        EXPECT_EQ(f[std::size_t(i)][1], 100 + 2 * i);
        EXPECT_EQ(f[std::size_t(i)][2], 101 + 2 * i);
        EXPECT_EQ(v[std::size_t(100 + 2 * i)][0], -float(i + 1));
        EXPECT_EQ(v[std::size_t(101 + 2 * i)][0], -float(i + 2));
    }
}

TEST(Mesh, PolygonsStayWholeAndXIsMirroredAsASignFlip) {
    Geometry g = numbered(7);
    g.vertices[0] = {0, 2, 3};
    Face quad{{{0, 0}, {1, 0}, {2, 0}, {3, 0}}, 0, 0};
    Face seven{{{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}, {6, 0}}, 0, 16};  // flags 16: a face
    g.faces = {quad, seven};
    Built b = build(g);
    // With a single UV the pairs follow first use, and the larger polygon reuses the four corners
    // of the quad. Neither polygon is split into triangles.
    EXPECT_EQ(faces(*b.mesh), (std::vector<std::vector<int>>{{0, 1, 2, 3}, {0, 1, 2, 3, 4, 5, 6}}));
    // 0.0f and -0.0f compare equal, so only the sign bit shows that x was negated; computing 0 - x
    // would give a positive zero.
    EXPECT_TRUE(std::signbit(b.mesh->vertices[0][0]));
    EXPECT_EQ(b.mesh->totalFaces(), 2);
}

TEST(Mesh, HolesAreDroppedAndReported) {
    DiagnosticRecorder diagnostics;
    Geometry g = numbered(5);
    // The fields after the corners are material and flags. Flag 8 marks the middle face as a hole.
    // It is skipped before its corners are collected, and its material goes with it, so the
    // material list stays in step with the faces.
    g.faces = {{{{0, 0}, {1, 0}, {2, 0}}, 3, 0}, {{{3, 1}, {4, 1}, {2, 1}}, 0, 8}, {{{0, 0}, {2, 0}, {1, 0}}, 4, 0}};
    Built b = build(g);
    EXPECT_EQ(b.mesh->totalFaces(), 2);
    EXPECT_EQ(b.mesh->vertices.size(), 3);  // the hole adds no vertex
    EXPECT_EQ(b.mesh->faceMaterials, (std::vector<std::int32_t>{3, 4}));
    EXPECT_EQ(diagnostics.count("xfile3", 338), 1);
}

TEST(Mesh, UnusedVerticesEmptyFacesAndTrailingBytes) {
    Geometry g = numbered(4);
    // Vertex 3 has no corner and is left out. The face without corners is kept, with its material,
    // so later faces would keep their numbers.
    g.faces = {{{{0, 0}, {1, 0}, {2, 0}}, 0, 0}, {{}, 2, 0}};
    // Draw flags after the last record that would read as corners if walked as a face.
    g.trailing = {0, 0x00, 0x01, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0};
    // The stored face count ends the walk, not the end of the payload, so the trailing bytes do
    // not turn into a third face.
    Built b = build(g);
    EXPECT_EQ(b.mesh->vertices.size(), 3);
    EXPECT_EQ(b.mesh->totalFaces(), 2);
    EXPECT_EQ(b.mesh->faceSize(1), 0u);
    EXPECT_NE(b.converter->text().find("\n3;0,1,2;,\n0;;\n"), std::string::npos);
}

TEST(Mesh, OutOfRangeIndices) {
    DiagnosticRecorder diagnostics;
    Geometry g = numbered(3);
    g.uvs.clear();  // every UV index is outside the empty list
    // A bad vertex index drops the whole face, while a bad UV index only yields the coordinate 0,
    // 0. The raw UV index still orders the pairs: -1, 0, 5 belong to vertices 1, 0, 2, so the
    // corners read 1, 0, 2.
    g.faces = {{{{0, 0}, {1, -1}, {2, 5}}, 0, 0}, {{{0, 0}, {9, 0}, {1, 0}}, 1, 0}};
    Built b = build(g);
    EXPECT_EQ(b.mesh->totalFaces(), 1);  // the face with vertex 9 is dropped
    EXPECT_EQ(diagnostics.count("xfile3", 350), 1);
    EXPECT_EQ(faces(*b.mesh), (std::vector<std::vector<int>>{{1, 0, 2}}));  // UV -1 sorts first
    for (const auto& t : b.mesh->uvs) {
        EXPECT_EQ(t[0], 0.0f);
        EXPECT_EQ(t[1], 0.0f);
    }
}

TEST(Mesh, CountsThatDoNotFitAreCut) {
    // The vertex count claims a million entries where one fits: the list is cut to it.
    Writer big;
    // The single vertex uses up the payload, so the UV and face counts after it read as 0. With no
    // face to use it, that vertex is not written either, hence "0;" twice.
    big.raw(nodePayload("p")).i32(1000000).f32(1).f32(2).f32(3);
    Converted c = convert(File().chunk("PolH", 1, 0, big.bytes).end().bytes());
    ASSERT_TRUE(c.ok);
    EXPECT_NE(c.text.find("Mesh Mesh0{\n0;\n0;\n"), std::string::npos);

    // The face count claims five records where one is present: the walk ends at the end.
    Writer faces;
    faces.raw(nodePayload("p")).i32(3).f32(1).f32(2).f32(3).f32(4).f32(5).f32(6).f32(7).f32(8).f32(9);
    // After an empty UV list comes the count 5 and one record: flags, corner count 3, material 0,
    // then three pairs of vertex and UV index.
    faces.i32(0).i32(5).u8(0).i16(3).i16(0).i32(0).i32(0).i32(1).i32(0).i32(2).i32(0);
    Converted f = convert(File().chunk("PolH", 1, 0, faces.bytes).end().bytes());
    ASSERT_TRUE(f.ok);
    EXPECT_NE(f.text.find("1;\n3;0,1,2;;\n"), std::string::npos);

    // Negative counts are empty lists.
    Writer negative;
    // The three counts are those of vertices, UVs and faces, and each is -1.
    negative.raw(nodePayload("p")).i32(-1).i32(-1).i32(-1);
    Converted n = convert(File().chunk("PolH", 1, 0, negative.bytes).end().bytes());
    ASSERT_TRUE(n.ok);
    EXPECT_NE(n.text.find("Mesh Mesh0{\n0;\n0;\n"), std::string::npos);
}

TEST(Mesh, APayloadClaimingMoreThanTheFileHoldsReadsAsEmptyFaces) {
    // The header claims 64 KiB; the file ends after the face count, so every record
    // after it reads as zeros: an empty face with material 0 every five bytes.
    Writer w;
    w.raw(nodePayload("p")).i32(0).i32(0).i32(3);
    File f;
    // The file gets no end chunk, because the claimed payload already runs past its last byte.
    f.chunkClaiming("PolH", 1, 0, 65536, w.bytes);
    Converted c = convert(f.bytes());
    ASSERT_TRUE(c.ok);
    EXPECT_NE(c.text.find("Mesh Mesh0{\n0;\n3;\n0;,\n0;,\n0;;\n"), std::string::npos);
    // The first number counts materials and the second counts faces. Three faces name material 0,
    // but without a material chunk the list stays empty.
    EXPECT_NE(c.text.find("MeshMaterialList{\n0;\n3;\n0,\n0,\n0;;\n"), std::string::npos);
}

TEST(Materials, MatchedByIndexFieldAndHalved) {
    Geometry g = numbered(3);
    g.faces = {{{{0, 0}, {1, 1}, {2, 2}}, 1, 0}};
    Material m2;
    m2.index = 2;
    Material m0;
    m0.index = 0;
    Material m1;
    m1.index = 1;
    m1.red = 1, m1.green = 0.5f, m1.blue = 0.25f, m1.alpha = 1;
    m1.emissive = 0.1f, m1.specular = 0.2f, m1.power = 5;
    Material duplicate = m1;
    duplicate.red = 0.75f;
    Material other;
    other.index = 0;
    // The chunks come in the order 2, 0, 1, 1, yet each entry lands at the place its index field
    // names. The length is the number of chunks under parent 1, so four chunks give slots 0 to 3.
    // Of the two with index 1 the earlier wins: red is 1, not 0.75.
    Built b = build(g, {{1, m2}, {1, m0}, {1, m1}, {1, duplicate}, {99, other}});
    const std::vector<SceneMaterial>& list = b.mesh->materials;
    EXPECT_EQ(list.size(), 4u);  // both duplicates count, the other polyhedron's does not
    const SceneMaterial& one = list[1];
    EXPECT_EQ(one.color, (std::array<float, 3>{1, 0.5f, 0.25f}));
    EXPECT_EQ(one.alpha, 1.0f);
    EXPECT_EQ(one.power, 5.0f);
    EXPECT_EQ(one.specular, 0.2f);
    EXPECT_EQ(one.emissive, 0.1f);
    // The document writes half the stored colour.
    EXPECT_NE(b.converter->text().find("Material{\n0.500000;0.250000;0.125000;1.000000;;\n"), std::string::npos);
    // Index 3 has no chunk: an all-zero material without texture.
    const SceneMaterial& missing = list[3];
    EXPECT_EQ(missing.alpha, 0.0f);
    EXPECT_FALSE(missing.hasTexture);
}

TEST(Materials, SubRecords) {
    struct Case {
        const char* name;
        std::vector<SubRecord> subRecords;
        const char* texture;  // null: none
    };
    // A texture is found before or after an emissive record, so the walk has to step over each
    // record by its length. An empty name counts as no texture. The last case passes the length 10
    // explicitly, because a plain literal would already stop at the NUL and the bytes behind it
    // would not reach the reader.
    const Case cases[] = {
        {"TextureAt37", {{'t', "a.bmp"}}, "a.bmp"},
        {"EmissiveThenTexture", {{'e', "0123456789"}, {'t', "b.bmp"}}, "b.bmp"},
        {"TextureThenEmissive", {{'t', "c.bmp"}, {'e', "x"}}, "c.bmp"},
        {"Neither", {}, nullptr},
        {"OnlyEmissive", {{'e', "x"}}, nullptr},
        {"EmptyName", {{'t', ""}}, nullptr},
        {"NameEndsAtNul", {{'t', std::string("d.bmp\0junk", 10)}}, "d.bmp"},
    };
    for (const Case& c : cases) {
        Material m;
        m.subRecords = c.subRecords;
        Geometry g = numbered(3);
        // The geometry has no faces; materials are attached to the mesh all the same.
        Built b = build(g, {{1, m}});
        const SceneMaterial& material = b.mesh->materials[0];
        if (c.texture) {
            ASSERT_TRUE(material.hasTexture) << c.name;
            EXPECT_EQ(material.texture, c.texture) << c.name;
        } else {
            EXPECT_FALSE(material.hasTexture) << c.name;
        }
    }
}

TEST(Materials, MalformedSubRecordsGiveNoTexture) {
    // Reads a material straight from one chunk, without a polyhedron or a mesh, so the payload can
    // be cut or extended byte by byte.
    auto read = [](const Bytes& payload) { return CaligariMaterial::read(*CaligariChunk::make("Mat1", 2, 1, payload)); };
    Bytes base = materialPayload({});
    Bytes negative = base;
    Writer w;
    // A sub-record is a tag byte, two more bytes and a 16-bit length, then the data. A length of
    // -5 must not move the reader backwards.
    w.u8('t').u8(0).u8(0).i16(-5);
    negative.insert(negative.end(), w.bytes.begin(), w.bytes.end());
    EXPECT_FALSE(read(negative).hasTexture);
    Bytes pastEnd = base;
    Writer v;
    // The record claims 50 bytes where five follow, so the name is rejected as a whole and not cut
    // to "short".
    v.u8('t').u8(0).u8(0).i16(50).text("short");
    pastEnd.insert(pastEnd.end(), v.bytes.begin(), v.bytes.end());
    EXPECT_FALSE(read(pastEnd).hasTexture);
    EXPECT_EQ(read(Bytes{0, 0, 1}).red, 0.0f);  // too short for the colours: zeros
}

TEST(MeshText, ParallelListsGiveTheBytesOfTheSerialWriter) {
    // A grid of 300 x 300 vertices: long enough for every list to be formatted in blocks.
    const int side = 300;
    Geometry g;
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            g.vertices.push_back({float(x) * 0.37f, float(y) * -1.21f, float((x * y) % 13) / 7.0f});
            g.uvs.push_back({float(x) / float(side), float(y) / float(side)});
        }
    for (int y = 0; y + 1 < side; ++y)
        for (int x = 0; x + 1 < side; ++x) {
            const int a = y * side + x;
            Face f;
            // Every third column gives a quad and the others a triangle, so face lines differ in
            // length and block borders do not fall at a regular distance. The grid has 299 * 299 =
            // 89401 faces.
            if (x % 3 == 0)
                f.corners = {{a, a}, {a + 1, a + 1}, {a + side + 1, a + side + 1}, {a + side, a + side}};
            else
                f.corners = {{a, a}, {a + 1, a + 1}, {a + side + 1, a + side + 1}};
            f.material = std::int16_t(x % 2);
            g.faces.push_back(f);
        }
    Material m;
    const Bytes bytes = File()
                            .chunk("PolH", 1, 0, polyhedronPayload(g, "grid"))
                            .chunk("Mat1", 2, 1, materialPayload(m))
                            .end()
                            .bytes();
    for (bool separators : {false, true}) {
        Loaded l = load(bytes, true, 1);
        ASSERT_TRUE(l.ok);
        // The switch is static and holds for the whole process, so each pass sets it back to true
        // before going on. The sink run further down therefore uses parallel lists as well.
        XOut::parallelLists = false;
        const std::string serial = l.converter->text(separators);
        XOut::parallelLists = true;
        const std::string parallel = l.converter->text(separators);
        EXPECT_EQ(serial.size(), parallel.size());
        // Comparing inside EXPECT_TRUE keeps a failure from printing two very long strings; the
        // sizes above give a first hint instead.
        EXPECT_TRUE(serial == parallel);
        // Through a sink in small blocks, as a file is written.
        std::string sunk;
        XOut out([&](std::string_view block) { sunk.append(block); return true; }, 4096);
        out.standardSeparators = separators;
        l.converter->writeText(out);
        // finish() has to succeed before `sunk` is compared, since the text is complete only then.
        ASSERT_TRUE(out.finish());
        EXPECT_TRUE(sunk == serial);
    }
}

TEST(Mesh, APolyhedronConvertedTwiceThroughSharedIdsKeepsItsMeshBothTimes) {
    Geometry g = numbered(3);
    g.faces = {{{{0, 0}, {1, 1}, {2, 2}}, 0, 0}};
    struct Case {
        const char* name;
        Bytes bytes;
    };
    // In the first case both groups have id 5, so the polyhedron with parent 5 is a child of each.
    // In the second, parent 0 means top level and is also the id of the group, so the polyhedron
    // counts as a root and as a child. The group names itself as parent too, and the conversion
    // still has to end.
    const Case cases[] = {
        {"two groups of one id", File()
                                     .chunk("Grou", 5, 0, nodePayload("a"))
                                     .chunk("Grou", 5, 0, nodePayload("b"))
                                     .chunk("PolH", 6, 5, polyhedronPayload(g))
                                     .end()
                                     .bytes()},
        {"a group of id 0", File()
                                .chunk("Grou", 0, 0, nodePayload("zero"))
                                .chunk("PolH", 6, 0, polyhedronPayload(g))
                                .end()
                                .bytes()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Converted converted = convert(c.bytes, true, 1);
        ASSERT_TRUE(converted.ok);
        std::size_t meshes = 0;
        for (std::size_t at = converted.text.find("\nMesh Mesh"); at != std::string::npos;
             at = converted.text.find("\nMesh Mesh", at + 1)) {
            ++meshes;
            // Skips the line with the mesh name and checks the vertex count behind it. A second
            // conversion that left its mesh empty would show "0;" here although the number of
            // meshes was right.
            EXPECT_EQ(converted.text.compare(converted.text.find('\n', at + 1) + 1, 3, "3;\n"), 0);  // 3 vertices
        }
        EXPECT_EQ(meshes, 2u);
    }
}
