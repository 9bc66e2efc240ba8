// glTF output: triangulation, meshes, normals, materials, animation and morph targets, read
// back from the JSON and the binary buffer.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iostream>
#include <map>
#include <numeric>
#include <set>
#include <thread>
#include <nlohmann/json.hpp>

#include "fixture.h"
#include "support.h"
#include "vorrel/gltf.h"
#include "vorrel/files.h"
#include "vorrel/job.h"
#include "../src/gltf/gltf.h"

namespace {

using namespace vorrel;
using nlohmann::json;

// The converter sits behind a pointer so that a Converted can be returned and moved while the
// converter and its scene keep their address. The other two members belong together: j must be
// parsed from the json of this same doc, because values() takes offsets from j and bytes from
// doc.buffer. Tests that build the document themselves fill doc first and then j.
struct Converted {
    std::unique_ptr<XFileConverter> converter = std::make_unique<XFileConverter>();
    GltfDocument doc;
    json j;

    // Reads an accessor's values as doubles, component after component: its buffer view (or
    // zeros without one) with the elements of its sparse part put in.
    std::vector<double> values(int accessor) const {
        const json& a = j["accessors"][accessor];
        const int type = a["componentType"];
        const std::string kind = a["type"];
        // Kinds other than SCALAR, VEC2 and VEC3 count as four components, which fits the VEC4 of
        // rotations. The width turns an element count into a count of numbers: 22 elements of VEC3
        // are 66 values.
        const std::size_t width = kind == "SCALAR" ? 1 : kind == "VEC2" ? 2 : kind == "VEC3" ? 3 : 4;
        const std::size_t n = a["count"].get<std::size_t>() * width;
        std::vector<double> out(n, 0.0);
        // Without a buffer view the zeros from the line above stay, which is what glTF prescribes
        // as the base of a sparse accessor. A morph target that moves a few vertices can therefore
        // be stored without a dense array.
        if (a.contains("bufferView")) out = read(a["bufferView"], type, n);
        if (a.contains("sparse")) {
            const json& s = a["sparse"];
            const std::size_t count = s["count"];
            const std::vector<double> at = read(s["indices"]["bufferView"], s["indices"]["componentType"], count);
            const std::vector<double> v = read(s["values"]["bufferView"], type, count * width);
            // Entry i of the sparse part replaces one whole element. With VEC3 and index 4 it
            // writes values 12, 13 and 14. The checked at() makes an index beyond the accessor's
            // count throw, so a bad index ends the test instead of writing past the vector.
            for (std::size_t i = 0; i < count; ++i)
                for (std::size_t k = 0; k < width; ++k) out.at(std::size_t(at[i]) * width + k) = v[i * width + k];
        }
        return out;
    }
    std::vector<double> read(int view, int type, std::size_t n) const {
        const json& v = j["bufferViews"][view];
        // A missing byteOffset means 0 in glTF. The values are read as lying side by side from the
        // start of the view. An accessor's own byteOffset and a view's byteStride are not
        // consulted, so this reader fits views that hold one accessor's tightly packed data.
        const char* p = doc.buffer.data() + v.value("byteOffset", std::size_t(0));
        std::vector<double> out(n);
        for (std::size_t i = 0; i < n; ++i) {
            // The component type decides both the step through the buffer and the number type:
            // 5126 is copied out as a 4-byte float, 5123 as a 2-byte unsigned integer and the rest
            // as a 4-byte unsigned integer. memcpy is used because the bytes need not be aligned
            // for a direct read through a typed pointer.
            if (type == 5126) {
                float f;
                std::memcpy(&f, p + 4 * i, 4);
                out[i] = f;
            } else if (type == 5123) {
                std::uint16_t u;
                std::memcpy(&u, p + 2 * i, 2);
                out[i] = u;
            } else {
                std::uint32_t u;
                std::memcpy(&u, p + 4 * i, 4);
                out[i] = u;
            }
        }
        return out;
    }
};

// Runs the whole path in memory: bytes to scene, scene to document, document text to JSON. The
// tests below pass mode 1 where they want the result without animation. The fps value sets how
// many frames make a second in the animation times.
Converted convert(const fixture::Bytes& bytes, int mode = 0, double fps = 30) {
    Converted c;
    // An EXPECT is needed here because gtest's ASSERT macros return without a value and so do not
    // compile in a function that returns something. After a failed load the function goes on, and
    // the test is marked as failed all the same.
    EXPECT_TRUE(c.converter->loadBytes(bytes.data(), bytes.size(), true, mode));
    GltfOptions options;
    options.fps = fps;
    c.doc = buildGltf(c.converter->scene(), options);
    c.j = json::parse(c.doc.json);
    return c;
}

// Twice the signed area of a triangle list of a polygon in the z = 0 plane.
double area2(const std::vector<double>& corners, const std::vector<std::uint32_t>& triangles) {
    double sum = 0;
    for (std::size_t t = 0; t + 2 < triangles.size(); t += 3) {
        const double* a = &corners[3 * triangles[t]];
        const double* b = &corners[3 * triangles[t + 1]];
        const double* c = &corners[3 * triangles[t + 2]];
        const double cross = (b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0]);
        // The sign is checked per triangle because the sum cannot show a wrong fan. For the
        // chevron below, a fan from corner 0 gives (0,0),(1,1),(2,0) with -2 and (0,0),(2,0),(1,3)
        // with 6. These add up to the right 4 although the first triangle lies outside the
        // polygon. The small tolerance lets a triangle without area pass.
        EXPECT_GT(cross, -1e-12) << "triangle " << t / 3 << " is wound against the polygon";
        sum += cross;
    }
    return sum;
}

// Three checks together pin the triangulation down: the number of triangles, the winding of each
// one and the sum of their areas. The number alone would accept triangles that overlap, and the
// area alone would accept needless extra triangles without area.
TEST(GltfTriangulation, CoversEachPolygonWithTrianglesOfItsOwnWinding) {
    struct Case {
        const char* name;
        std::vector<std::array<double, 2>> corners;
        std::size_t triangles;
        double doubleArea;
    };
    // A simple polygon of n different corners needs n - 2 triangles, so the L with six corners
    // gives 4. A corner that repeats its neighbour does not count: five listed corners with one
    // repeat give 2. A corner in the middle of an edge does count and gives 3. With fewer than
    // three different corners the result is empty. The last number is twice the area, so a 2 by 2
    // square has 8.
    const Case cases[] = {
        {"triangle", {{0, 0}, {1, 0}, {0, 1}}, 1, 1},
        {"convex quad", {{0, 0}, {2, 0}, {2, 1}, {0, 1}}, 2, 4},
        // A chevron: the corner at (1, 1) is reflex, and a fan from corner 0 would cover the
        // notch between the arms.
        {"concave chevron", {{0, 0}, {1, 1}, {2, 0}, {1, 3}}, 2, 4},
        {"concave L", {{0, 0}, {2, 0}, {2, 1}, {1, 1}, {1, 2}, {0, 2}}, 4, 6},
        {"repeated corner", {{0, 0}, {2, 0}, {2, 0}, {2, 2}, {0, 2}}, 2, 8},
        {"last corner repeats the first", {{0, 0}, {2, 0}, {2, 2}, {0, 2}, {0, 0}}, 2, 8},
        {"corner on an edge", {{0, 0}, {1, 0}, {2, 0}, {2, 2}, {0, 2}}, 3, 8},
        {"two corners", {{0, 0}, {1, 0}}, 0, 0},
        {"one corner twice", {{0, 0}, {0, 0}, {0, 0}}, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<double> corners;
        // triangulatePolygon takes a flat list of x, y, z triples, so the plane corners get a z of
        // 0. Corner k then starts at 3 * k, which is how area2 looks it up.
        for (const auto& p : c.corners) corners.insert(corners.end(), {p[0], p[1], 0.0});
        const std::vector<std::uint32_t> t = triangulatePolygon(corners);
        EXPECT_EQ(t.size(), 3 * c.triangles);
        EXPECT_NEAR(area2(corners, t), c.doubleArea, 1e-9);
        // The returned numbers index the corners as listed, repeats included, so the limit is the
        // length of the listed polygon and not the number of different corners.
        for (std::uint32_t k : t) EXPECT_LT(k, c.corners.size());
    }
}

TEST(GltfTriangulation, WorksInAnyPlaneAndKeepsAClockwisePolygonClockwise) {
    // The chevron in the x = 1 plane, listed clockwise as seen from +x.
    const std::vector<double> corners = {1, 0, 0, 1, 1, 3, 1, 2, 0, 1, 1, 1};
    // Here y and z are the coordinates that vary and x is constant. A triangulation that simply
    // dropped z would see the polygon collapsed onto a line, so the projection has to follow the
    // polygon's own plane.
    const std::vector<std::uint32_t> t = triangulatePolygon(corners);
    ASSERT_EQ(t.size(), 6u);
    double area = 0;
    for (std::size_t i = 0; i < t.size(); i += 3) {
        const double* a = &corners[3 * t[i]];
        const double* b = &corners[3 * t[i + 1]];
        const double* c = &corners[3 * t[i + 2]];
        // This is the x component of the cross product of two edges, which is twice the triangle's
        // area as seen from +x and negative for a clockwise one. Subtracting it below gives a
        // positive total: 4, the same doubled area as the chevron in the z = 0 plane.
        const double cx = (b[1] - a[1]) * (c[2] - a[2]) - (b[2] - a[2]) * (c[1] - a[1]);
        EXPECT_LT(cx, 1e-12);  // each triangle clockwise from +x, as the polygon
        area -= cx;
    }
    EXPECT_NEAR(area, 4, 1e-9);
}

// An axis-parallel cube around the origin with edges of twice the given size, so its volume is 8
// for the default. The tests rely on the centre being the origin: the position of a corner then
// also points outward.
fixture::Geometry cube(float size = 1) {
    fixture::Geometry g;
    // Bits 0, 1 and 2 of the vertex number choose the sign of x, y and z. Vertex 5 is binary 101
    // and so lies at (+, -, +). The quads below are written in this numbering.
    for (int i = 0; i < 8; ++i) g.vertices.push_back({i & 1 ? size : -size, i & 2 ? size : -size, i & 4 ? size : -size});
    g.uvs = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    // Clockwise seen from outside, as trueSpace lists them.
    const int quads[6][4] = {{0, 1, 3, 2}, {4, 6, 7, 5}, {0, 4, 5, 1}, {2, 3, 7, 6}, {0, 2, 6, 4}, {1, 5, 7, 3}};
    // The corners of a face take texture coordinates 0 to 3 in order, so one vertex can meet
    // several of them. Vertex 1 gets 1, 3 and 0 in its three faces. A test that needs vertices not
    // split for texture coordinates has to overwrite these indices.
    for (const auto& q : quads) g.faces.push_back({{{q[0], 0}, {q[1], 1}, {q[2], 2}, {q[3], 3}}, 0, 0});
    return g;
}

fixture::Bytes polyhedronFile(const fixture::Geometry& g, const std::vector<fixture::Material>& materials,
                              const std::string& name = "mesh") {
    fixture::File f;
    f.chunk("PolH", 1, 0, fixture::polyhedronPayload(g, name));
    // The materials hang under the polyhedron's id 1 and take the ids from 10 upward by their
    // index. The indices must therefore be distinct and not negative, or two chunks of the file
    // would share an id.
    for (const fixture::Material& m : materials) f.chunk("Mat1", 10 + std::uint32_t(m.index), 1, fixture::materialPayload(m));
    f.end();
    return f.bytes();
}

TEST(GltfMesh, FacesFaceOutwardAndTheFacetAngleSplitsOrSmoothsTheNormals) {
    struct Case {
        const char* name;
        std::uint8_t facet, angle;
        std::size_t vertices;  // glTF vertices of the cube
    };
    // Neighbouring faces of a cube meet at 90 degrees. With an angle of 40 the edges are sharp and
    // each face needs its own corners, 6 * 4 = 24. With 100 they are smooth and the 8 corners are
    // shared. The 'f' and 's' rows use the same 40 and still differ, so there the facet mode
    // decides and not the angle.
    const Case cases[] = {
        {"auto 40: every 90-degree edge sharp", 'a', 40, 24},
        {"auto 100: every edge smooth", 'a', 100, 8},
        {"faceted", 'f', 40, 24},
        {"smooth", 's', 40, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fixture::Material m;
        m.facet = c.facet;
        m.facetAngle = c.angle;
        // One texture coordinate per corner of a face, the same for the four corners of a
        // vertex: the X mesh has 8 vertices.
        fixture::Geometry g = cube();
        for (auto& face : g.faces)
            for (auto& corner : face.corners) corner.uv = 0;
        const Converted out = convert(polyhedronFile(g, {m}));
        const json& primitive = out.j["meshes"][0]["primitives"][0];
        const std::vector<double> p = out.values(primitive["attributes"]["POSITION"]);
        const std::vector<double> n = out.values(primitive["attributes"]["NORMAL"]);
        const std::vector<double> idx = out.values(primitive["indices"]);
        EXPECT_EQ(p.size(), 3 * c.vertices);
        // Six quads of two triangles each give 36 indices. The check stops the test here because
        // the loop below steps through the list in threes.
        ASSERT_EQ(idx.size(), 36u);
        double volume = 0;
        for (std::size_t t = 0; t < idx.size(); t += 3) {
            const double* a = &p[3 * std::size_t(idx[t])];
            const double* b = &p[3 * std::size_t(idx[t + 1])];
            const double* d = &p[3 * std::size_t(idx[t + 2])];
            // Adds the signed volume of the tetrahedron between the origin and the triangle. An
            // outward counter-clockwise triangle of this cube adds 2/3, and twelve of them make 8.
            // A single triangle wound the other way would subtract its share and leave about 6.67,
            // so one wrong winding is enough to fail.
            volume += (a[0] * (b[1] * d[2] - b[2] * d[1]) - a[1] * (b[0] * d[2] - b[2] * d[0]) +
                       a[2] * (b[0] * d[1] - b[1] * d[0])) / 6;
        }
        EXPECT_NEAR(volume, 8, 1e-5) << "counter-clockwise outside: a positive volume";
        for (std::size_t v = 0; v < p.size() / 3; ++v) {
            const double* q = &p[3 * v];
            const double* nn = &n[3 * v];
            EXPECT_NEAR(nn[0] * nn[0] + nn[1] * nn[1] + nn[2] * nn[2], 1, 1e-6);
            // Since the cube is centred on the origin, a positive dot product of position and
            // normal means that the normal points away from the inside. The unit length checked
            // above does not show this, as a reversed normal has length 1 too.
            EXPECT_GT(q[0] * nn[0] + q[1] * nn[1] + q[2] * nn[2], 0) << "normals point outward";
            // A smoothed corner takes equal shares of its three faces, so each component is
            // 1/sqrt(3), about 0.577, in size. The faces are cut into two triangles, and a corner
            // may touch one or both of them. Counting triangles without a weight would tilt the
            // normal toward the faces that touch it twice.
            if (c.vertices == 8)
                for (int k = 0; k < 3; ++k) EXPECT_NEAR(std::fabs(nn[k]), 1 / std::sqrt(3.0), 1e-6);
        }
    }
}

TEST(GltfMesh, AxesStandTrueSpaceUpright) {
    // A triangle at trueSpace height z = 5, toward +x: glTF's y is up, and x turns to -x
    // so that the model faces +z without a mirror.
    fixture::Geometry g;
    g.vertices = {{3, 0, 5}, {3, 1, 5}, {3, 0, 6}};
    g.uvs = {{0, 0}};
    g.faces.push_back({{{0, 0}, {1, 0}, {2, 0}}, 0, 0});
    const Converted out = convert(polyhedronFile(g, {}));
    const json& primitive = out.j["meshes"][0]["primitives"][0];
    // A point (x, y, z) becomes (-x, z, y). The three vertices (3,0,5), (3,1,5) and (3,0,6) turn
    // into (-3,5,0), (-3,5,1) and (-3,6,0), which gives the bounds compared here. Swapping two
    // axes and negating one keeps the handedness. The numbers are small integers and exact as
    // floats, so plain equality works.
    EXPECT_EQ(out.j["accessors"][primitive["attributes"]["POSITION"].get<int>()]["min"], json({-3.0, 5.0, 0.0}));
    EXPECT_EQ(out.j["accessors"][primitive["attributes"]["POSITION"].get<int>()]["max"], json({-3.0, 6.0, 1.0}));
}

TEST(GltfMesh, TheScaleMakesOneUnitThatLongAndOnlyAPositiveNumberCounts) {
    fixture::Geometry g;
    g.vertices = {{3, 0, 5}, {3, 1, 5}, {3, 0, 6}};
    g.uvs = {{0, 0}};
    g.faces.push_back({{{0, 0}, {1, 0}, {2, 0}}, 0, 0});
    fixture::File f;
    fixture::Axes axes;
    // The group and the polyhedron get translations other than zero so that the node part of the
    // scaling has something to act on. With every node at the origin, a scale applied to the
    // vertices alone would pass the test.
    axes.origin = {1, 2, 3};
    f.chunk("Grou", 1, 0, fixture::nodePayload("moved", axes, fixture::translated(1, 2, 3)));
    f.chunk("PolH", 2, 1, fixture::polyhedronPayload(g, "mesh", axes, fixture::translated(4, 5, 6)));
    f.end();
    const fixture::Bytes bytes = f.bytes();
    XFileConverter c;
    ASSERT_TRUE(c.loadBytes(bytes.data(), bytes.size(), true, 0));
    // Every translation of the nodes, in node order.
    auto translations = [](const json& j) {
        std::vector<double> out;
        for (const json& n : j["nodes"])
            for (const json& v : n.value("translation", json::array())) out.push_back(v);
        return out;
    };
    const std::vector<double> unit = translations(json::parse(buildGltf(c.scene(), {}).json));
    // If no node had a translation, the comparison loop at the end would run zero times and the
    // test would pass without having checked anything.
    ASSERT_FALSE(unit.empty());
    // The first number of a pair is the scale asked for and the second is the length that must
    // come out. Zero, a negative number and NaN fall back to 1. NaN compares false with
    // everything, so a test of the form "scale > 0" sorts it out together with the other two.
    for (auto [scale, length] : {std::pair{2.0, 2.0}, {0.5, 0.5}, {1.0, 1.0}, {0.0, 1.0}, {-3.0, 1.0}, {double(NAN), 1.0}}) {
        SCOPED_TRACE(scale);
        GltfOptions options;
        options.scale = scale;
        const json j = json::parse(buildGltf(c.scene(), options).json);
        const json& position = j["accessors"][j["meshes"][0]["primitives"][0]["attributes"]["POSITION"].get<int>()];
        // The scale has to reach the vertices and the node translations alike. If one of the two
        // were left out, the parts of a model would keep their size but drift apart, or grow in
        // place.
        EXPECT_EQ(position["min"], json({-3 * length, 5 * length, 0.0}));
        EXPECT_EQ(position["max"], json({-3 * length, 6 * length, 1 * length}));
        const std::vector<double> t = translations(j);
        ASSERT_EQ(t.size(), unit.size());
        for (std::size_t i = 0; i < t.size(); ++i) EXPECT_NEAR(t[i], unit[i] * length, 1e-6);
    }
}

TEST(GltfMesh, PrimitivesPerMaterialWithPointsLinesAndTheTexturedColour) {
    fixture::Geometry g = cube();
    // Two of the six quads move to material 1. Four quads, the line and the point stay with
    // material 0, which is what the primitive counts below are built from.
    g.faces[0].material = 1;
    g.faces[1].material = 1;
    // A triangle that repeats a corner is a line; one corner three times is a point.
    g.faces.push_back({{{0, 0}, {1, 0}, {1, 0}}, 0, 0});
    g.faces.push_back({{{7, 0}, {7, 0}, {7, 0}}, 0, 0});
    fixture::Material plain, textured;
    plain.red = 0.5f, plain.green = 0.25f, plain.blue = 1, plain.alpha = 0.5f;
    // These values give a round result for the roughness: ks * exp is 0.25 * 1, its root is 0.5,
    // and 1 - 0.5 leaves 0.5. The alpha of 0.5 above makes the material translucent, which has to
    // show as the BLEND mode.
    plain.specular = 0.25f, plain.power = 1;
    textured.index = 1;
    textured.subRecords = {{'t', "C:\\nowhere\\missing.png"}};
    const Converted out = convert(polyhedronFile(g, {plain, textured}));
    const json& primitives = out.j["meshes"][0]["primitives"];
    ASSERT_EQ(primitives.size(), 4u);  // material 0: triangles, line, point; material 1: triangles
    // glTF lets a primitive leave out its mode, and the default is 4 for triangles, so a missing
    // key is accepted here. Lines are 1 and points are 0, and for those the key must be present.
    EXPECT_EQ(primitives[0].value("mode", 4), 4);
    EXPECT_EQ(primitives[1]["mode"], 1);
    EXPECT_EQ(primitives[2]["mode"], 0);
    // Four quads of six indices remain in material 0 and two in material 1. The line keeps two
    // indices although its face lists three corners, and the point keeps one, so repeated corners
    // have been dropped before the indices are written.
    EXPECT_EQ(out.values(primitives[0]["indices"]).size(), 4u * 6);
    EXPECT_EQ(out.values(primitives[1]["indices"]).size(), 2u);
    EXPECT_EQ(out.values(primitives[2]["indices"]).size(), 1u);
    EXPECT_EQ(out.values(primitives[3]["indices"]).size(), 2u * 6);
    const json& m0 = out.j["materials"][primitives[0]["material"].get<int>()];
    // The colour as stored, not the X file's halved one; roughness 1 - sqrt(ks * exp).
    EXPECT_EQ(m0["pbrMetallicRoughness"]["baseColorFactor"], json({0.5, 0.25, 1.0, 0.5}));
    EXPECT_DOUBLE_EQ(m0["pbrMetallicRoughness"]["roughnessFactor"].get<double>(), 0.5);
    EXPECT_EQ(m0["alphaMode"], "BLEND");
    // A texture that is not found leaves the material its colour, with a warning.
    const json& m1 = out.j["materials"][primitives[3]["material"].get<int>()];
    EXPECT_FALSE(m1["pbrMetallicRoughness"].contains("baseColorTexture"));
    ASSERT_EQ(out.doc.textures.size(), 1u);
    // The texture stays in the document's list even when it is not found. The first part is the
    // name as stored in the file, and an empty second part says that no source was found for it.
    EXPECT_EQ(out.doc.textures[0], std::make_pair(std::string("C:\\nowhere\\missing.png"), std::string()));
    // Nothing shows a texture: no primitive carries texture coordinates.
    for (const json& p : primitives) EXPECT_FALSE(p["attributes"].contains("TEXCOORD_0"));
}

TEST(GltfScene, NodesCarryTheStoredNamesAndTheFrameNamesElsewhere) {
    fixture::File f;
    // "ドワーフ" in code page 932.
    f.chunk("Grou", 1, 0, fixture::nodePayload("\x83\x68\x83\x8f\x81\x5b\x83\x74"));
    f.chunk("PolH", 2, 1, fixture::polyhedronPayload(cube(), ""));
    f.chunk("Came", 3, 1, fixture::nodePayload("Camera"));
    f.end();
    const Converted out = convert(f.bytes());
    const json& nodes = out.j["nodes"];
    ASSERT_EQ(nodes.size(), 4u);  // group, polyhedron, its mesh position frame, camera
    // The group's name is stored in the file as code page 932 bytes and has to arrive in the JSON
    // as Unicode. The two nodes after it have no stored name of their own and take the frame names
    // that were generated for them.
    EXPECT_EQ(nodes[0]["name"], "\u30c9\u30ef\u30fc\u30d5");
    EXPECT_EQ(nodes[1]["name"], "Frame1");
    EXPECT_EQ(nodes[2]["name"], "Mesh0Pos");
    // The mesh hangs on its position frame and not on the node of the polyhedron. Anything that
    // looks for the node of a mesh, such as the target of a weights animation, has to go by this
    // node.
    EXPECT_EQ(nodes[2]["mesh"], 0);
    EXPECT_EQ(nodes[3]["name"], "Camera");
    // Only the group is a root of the scene. The polyhedron and the camera were stored under id 1
    // and the position frame belongs to the mesh, so listing them here as well would place them in
    // the scene a second time.
    EXPECT_EQ(out.j["scenes"][0]["nodes"], json({0}));
}

TEST(GltfScene, NodesWithoutANameTheSceneRootAndMeshesAreNamed) {
    // A group whose name record holds no name but a duplicate number (",1" in the tree), and
    // a polyhedron named Box.
    fixture::File f;
    f.chunk("Grou", 1, 0, fixture::nodePayload("", {}, fixture::translated(0, 0, 0), 1));
    f.chunk("PolH", 2, 1, fixture::polyhedronPayload(cube(), "Box"));
    f.end();
    const Converted out = convert(f.bytes());
    const std::string frameName = out.converter->scene().nodes[0].frameName;
    // An empty frame name would make the comparison below pass for a node whose name came out
    // empty, so the test stops here in that case.
    ASSERT_FALSE(frameName.empty());
    EXPECT_EQ(out.j["nodes"][0]["name"], frameName);
    EXPECT_EQ(out.j["meshes"][0]["name"], "Box") << "a mesh is named after its polyhedron";

    // A scene file's root is named as the hierarchy views name it.
    const fixture::Bytes scene = fixture::exampleScene();
    XFileConverter c;
    ASSERT_TRUE(c.loadBytes(scene.data(), scene.size(), false, 0));
    const json j = json::parse(buildGltf(c.scene(), {}).json);
    EXPECT_EQ(j["nodes"][j["scenes"][0]["nodes"][0].get<int>()]["name"], "\u30b7\u30fc\u30f3");
}

TEST(GltfMesh, TrianglesWithoutAreaAreLeftOutAndCountedWhileTheXMeshKeepsThem) {
    fixture::Geometry g = cube();
    // Texture coordinate 4 differs from the four that the cube uses. A corner of vertex 0 with it
    // is a different corner to the mesh but lies at the same place, so the degenerate triangle can
    // be found by comparing positions and not by comparing indices.
    g.uvs.push_back({0.5f, 0.5f});
    g.vertices.push_back({0, -1, -1});  // 8: the middle of the edge from vertex 0 to vertex 1
    // Two corners at one place (one vertex twice under other texture coordinates), and three
    // corners on one line.
    g.faces.push_back({{{0, 0}, {0, 4}, {5, 0}}, 0, 0});
    g.faces.push_back({{{0, 0}, {8, 0}, {1, 0}}, 0, 0});
    // The recorder has to exist before the conversion starts in order to receive what the
    // conversion reports. The count below asks for a single diagnostic for the mesh although two
    // triangles were left out.
    testing_support::DiagnosticRecorder diagnostics;
    const Converted out = convert(polyhedronFile(g, {}));
    EXPECT_EQ(out.values(out.j["meshes"][0]["primitives"][0]["indices"]).size(), 36u) << "the cube's triangles only";
    EXPECT_EQ(diagnostics.count("gltf", 4), 1);
    // The cube's 6 faces and the 2 added ones make 8. Dropping triangles is thus a matter of the
    // glTF output alone, and the scene that both writers read still holds them.
    EXPECT_NE(out.converter->text().find("\n8;\n"), std::string::npos) << "the X mesh has its 8 faces";

    // A triangle without area at rest that a Vertex channel opens is kept.
    fixture::Geometry line;
    line.vertices = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
    line.uvs = {{0, 0}};
    line.faces.push_back({{{0, 0}, {1, 0}, {2, 0}}, 0, 0});
    fixture::File f;
    f.chunk("PolH", 1, 0, fixture::polyhedronPayload(line));
    // The channel belongs to vertex 2 and moves it from (2,0,0) off the line to (2,0,1) by frame
    // 10. The triangle is flat at rest but has an area in that pose, so a test for area on the
    // rest positions alone would lose it.
    f.chunk("Chan", 20, 1, fixture::channel012Payload({"Vertex", {{0, {2, 0, 0}}, {10, {2, 0, 1}}}, 2}), 0, 12);
    f.end();
    const Converted opened = convert(f.bytes());
    EXPECT_EQ(opened.values(opened.j["meshes"][0]["primitives"][0]["indices"]).size(), 3u);
    // Without the animation it stays without area and is left out: no mesh at all.
    EXPECT_FALSE(convert(f.bytes(), 1).j.contains("meshes"));
}

// Where a channel with these keys puts its vertex at `frame`, as the morph targets are to show
// it: the keys in time order, the straight line between the two around the frame, the end
// keys held before and after.
std::array<float, 3> channelPlaceAt(std::vector<VertexKey> keys, float frame) {
    // The keys come in by value, so sorting them leaves the track of the caller as stored. The
    // sort is stable so that keys of equal time keep their stored order. The list must hold at
    // least one key, since front() is read next, and the times must be numbers for the comparison
    // to give an order.
    std::stable_sort(keys.begin(), keys.end(), [](const VertexKey& a, const VertexKey& b) { return a.frame < b.frame; });
    if (frame <= keys.front().frame) return std::array<float, 3>{keys.front().x, keys.front().y, keys.front().z};
    for (std::size_t i = 0; i + 1 < keys.size(); ++i)
        if (frame < keys[i + 1].frame) {
            // The frame lies past the first key and before key i + 1, which puts it at or after
            // key i, so the divisor is greater than zero even when keys share a time. For keys at
            // 0 and 10, frame 5 gives a = 0.5, halfway between the two places. The times are
            // subtracted as doubles to keep rounding small.
            const double a = (double(frame) - keys[i].frame) / (double(keys[i + 1].frame) - keys[i].frame);
            return std::array<float, 3>{float(keys[i].x + (keys[i + 1].x - keys[i].x) * a),
                                        float(keys[i].y + (keys[i + 1].y - keys[i].y) * a),
                                        float(keys[i].z + (keys[i + 1].z - keys[i].z) * a)};
        }
    return std::array<float, 3>{keys.back().x, keys.back().y, keys.back().z};
}

// A strip of ten quads in trueSpace's z = 0 plane whose first vertex a channel lifts.
fixture::Bytes liftedStrip(const std::vector<fixture::Key>& keys) {
    fixture::Geometry g;
    // The vertices come in pairs along x, number 2x at y = 0 and 2x + 1 at y = 1, which makes 22
    // of them. The tests below count on vertex 0 being the corner at the origin.
    for (int x = 0; x <= 10; ++x) {
        g.vertices.push_back({float(x), 0, 0});
        g.vertices.push_back({float(x), 1, 0});
    }
    g.uvs = {{0, 0}};
    // Quad x joins pair x and pair x + 1, so the first one is 0, 1, 3, 2 and shares vertices 2 and
    // 3 with the next. All corners use one texture coordinate, so no vertex is split for texture
    // coordinates.
    for (int x = 0; x < 10; ++x) g.faces.push_back({{{2 * x, 0}, {2 * x + 1, 0}, {2 * x + 3, 0}, {2 * x + 2, 0}}, 0, 0});
    fixture::File f;
    f.chunk("PolH", 1, 0, fixture::polyhedronPayload(g));
    f.chunk("Chan", 20, 1, fixture::channel012Payload({"Vertex", keys, 0}), 0, 12);
    f.end();
    return f.bytes();
}

// Seven keys show three different places. The rest pose needs no target because weights of zero
// give it, and a pose that comes back is stored once. This leaves two targets, and their names
// list the frames that use them.
TEST(GltfAnimation, MorphTargetsOnlyForPosesThatMoveOncePerPoseSparseAndWithNormals) {
    // Frames 0, 5 and 8 at rest, 10 and 30 the same lift, 20 at rest, 40 a higher lift.
    const fixture::Key rest{0, {0, 0, 0}}, lift{0, {0, 0, 1}}, higher{0, {0, 0, 2}};
    std::vector<fixture::Key> keys;
    for (auto [frame, key] : {std::pair{0.f, rest}, {5.f, rest}, {8.f, rest}, {10.f, lift}, {20.f, rest},
                              {30.f, lift}, {40.f, higher}}) {
        // The loop variable is a copy, so setting its time does not change the three pose
        // templates, which are used again for later frames.
        key.frame = frame;
        keys.push_back(key);
    }
    const Converted out = convert(liftedStrip(keys));
    const json& mesh = out.j["meshes"][0];
    const json& targets = mesh["primitives"][0]["targets"];
    ASSERT_EQ(targets.size(), 2u);
    EXPECT_EQ(mesh["extras"]["targetNames"], json({"frames 10, 30", "frame 40"}));
    // The weights: frame 5 lies between two keys at rest and is left out.
    const json& sampler = out.j["animations"][0]["samplers"][0];
    std::vector<double> seconds;
    // Frame 8 must stay although it shows the same pose as frames 0 and 5. It marks the end of the
    // rest, and without it the lift would start creeping in from frame 0. The times are stored as
    // floats, so the expected values go through float as well before they are compared exactly.
    for (double frame : {0.0, 8.0, 10.0, 20.0, 30.0, 40.0}) seconds.push_back(float(frame / 30));
    EXPECT_EQ(out.values(sampler["input"]), seconds);
    // Each key time has one weight per target, here two. The pairs are (0,0) for rest at 0 and 8,
    // (1,0) at 10, (0,0) at 20, (1,0) at 30 and (0,1) at 40. The higher lift has a target of its
    // own and is not expressed as twice the first one.
    EXPECT_EQ(out.values(sampler["output"]), std::vector<double>({0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 1}));

    const std::vector<double> p = out.values(mesh["primitives"][0]["attributes"]["POSITION"]);
    const std::vector<double> n = out.values(mesh["primitives"][0]["attributes"]["NORMAL"]);
    const json& position = out.j["accessors"][targets[0]["POSITION"].get<int>()];
    ASSERT_TRUE(position.contains("sparse")) << "one vertex of 22 moves";
    EXPECT_EQ(position["sparse"]["count"], 1);
    const std::vector<double> up = out.values(targets[0]["POSITION"]);
    const std::vector<double> tilt = out.values(targets[0]["NORMAL"]);
    for (std::size_t v = 0; v < p.size() / 3; ++v) {
        // The vertex is found by its rest place and not by its number, since the writer may order
        // glTF vertices differently. glTF's x and z are trueSpace's -x and y, so both are zero
        // just for the corner at the origin. A negated zero still compares equal to zero.
        const bool lifted = p[3 * v] == 0 && p[3 * v + 2] == 0;  // trueSpace (0, 0, 0)
        EXPECT_EQ(up[3 * v + 1], lifted ? 1.0 : 0.0) << "trueSpace's z is glTF's y";
        // The first quad tilts: the normals of its corners turn; the far end keeps its own.
        const bool firstQuad = p[3 * v] > -1.5;
        const bool turned = tilt[3 * v] != 0 || tilt[3 * v + 1] != 0 || tilt[3 * v + 2] != 0;
        if (!firstQuad) EXPECT_FALSE(turned) << "vertex " << v;
        if (lifted) {
            EXPECT_TRUE(turned);
            // The posed normal is the lifted quad's: (0, 1, 0) turned away from the lift, toward
            // trueSpace's +x, which is glTF's -x.
            const double x = n[3 * v] + tilt[3 * v], y = n[3 * v + 1] + tilt[3 * v + 1], z = n[3 * v + 2] + tilt[3 * v + 2];
            // Targets hold differences and not positions or normals, so the change is added to the
            // base normal first. The sum at full weight has to be a unit vector again, which the
            // last check of the block tests.
            EXPECT_LT(x, -0.1);
            EXPECT_GT(y, 0.5);
            EXPECT_NEAR(x * x + y * y + z * z, 1, 1e-5);
        }
    }
}

TEST(GltfAnimation, ChannelsWhoseKeyTimesAreNoNumbersMoveNothing) {
    // A scene given by a caller may hold key times that are not numbers: a channel with no
    // other key is passed over (the vertex's earlier channel stands), and in a channel with
    // others only those keys are.
    const fixture::Key rest{0, {0, 0, 0}}, lift{10, {0, 0, 1}};
    // This document from clean keys is the yardstick. The two runs below disturb a copy of the
    // same scene and must give the same bytes, which is stricter than comparing the animation
    // values.
    Converted reference = convert(liftedStrip({rest, lift}));
    for (const bool alongsideOthers : {false, true}) {
        SCOPED_TRACE(alongsideOthers ? "mixed with real keys" : "no real key");
        Converted c;
        const fixture::Bytes bytes = liftedStrip({rest, lift});
        ASSERT_TRUE(c.converter->loadBytes(bytes.data(), bytes.size(), true, 0));
        // The scene is copied because the test changes its tracks, and the converter's own scene
        // is left as it was loaded.
        Scene scene = c.converter->scene();
        ASSERT_EQ(scene.meshes.size(), 1u);
        SceneMesh& mesh = scene.meshes[0];
        ASSERT_EQ(mesh.vertexTracks.size(), 1u);
        if (alongsideOthers) {
            std::vector<VertexKey>& keys = mesh.vertexTracks[0].keys;
            // One such key goes between the two real ones and one after the last, so both an inner
            // stretch and the held end would be upset if it were used. NaN compares false with
            // every number and so has no place in an order by time.
            keys.insert(keys.begin() + 1, VertexKey{NAN, 5, 5, 5});
            keys.push_back(VertexKey{NAN, 7, 7, 7});
        } else {
            VertexTrack noTime = mesh.vertexTracks[0];
            for (VertexKey& key : noTime.keys) key = VertexKey{NAN, 9, 9, 9};
            mesh.vertexTracks.push_back(noTime);  // later: it would win if it counted
        }
        c.doc = buildGltf(scene, {});
        EXPECT_EQ(c.doc.json, reference.doc.json);
        EXPECT_EQ(c.doc.glb(), reference.doc.glb());
    }
}

TEST(GltfAnimation, EachPosePlacesEveryVertexWhereItsChannelIsThen) {
    // Channels of unlike key times, one stored out of time order, one of a vertex the mesh does
    // not have (its times are key times all the same), and two of one vertex (the later wins):
    // at each key time, rest plus the weights times the targets is where the channels put the
    // vertices, linear between two keys and held past the ends.
    Converted c;
    const fixture::Bytes bytes = liftedStrip({{0, {0, 0, 0}}, {10, {0, 0, 1}}});
    ASSERT_TRUE(c.converter->loadBytes(bytes.data(), bytes.size(), true, 0));
    Scene scene = c.converter->scene();
    ASSERT_EQ(scene.meshes.size(), 1u);
    SceneMesh& mesh = scene.meshes[0];
    ASSERT_EQ(mesh.sourceVertices.size(), mesh.vertices.size());
    // Builds a key from an offset to the rest place, in the axes of the scene, where the last
    // coordinate is the height. An offset of zero thus means that the vertex rests at that time.
    auto at = [&](std::int32_t v, float frame, float dx, float dy, float dz) {
        const std::array<float, 3>& r = mesh.vertices[std::size_t(v)];
        return VertexKey{frame, r[0] + dx, r[1] + dy, r[2] + dz};
    };
    // Values between keys matter here. Vertex 3 has its keys at 0, 5 and 20 once sorted, so at
    // frame 10 its lift is 2 + (1 - 2) * 5/15, about 1.67. Frame 15 is a key time of the track for
    // vertex 999 alone. Vertex 7 follows its second track, which starts at frame 5 and is held at
    // that place for frame 0.
    mesh.vertexTracks = {
        {0, {at(0, 0, 0, 0, 0), at(0, 10, 0, 0, 1), at(0, 20, 0.5f, 0, 1)}},
        {3, {at(3, 20, 0, 0, 1), at(3, 0, 0, 0, 0), at(3, 5, 0, 0, 2)}},  // out of order
        {5, {at(5, 0, 0, 0, 0), at(5, 10, 0, 0, -1), at(5, 20, 0, 0, 0)}},
        {999, {VertexKey{15, 0, 0, 0}}},  // no such vertex
        {7, {at(7, 0, 0, 0, 3)}},
        {7, {at(7, 5, 0, 1, 0), at(7, 20, 0, 3, 0)}},  // the later channel of vertex 7
    };
    // Where the channels put each vertex (scene axes), by the rules above.
    auto expected = [&](std::size_t v, float frame) {
        const VertexTrack* track = nullptr;
        // The loop goes on after a match, so the last track of a vertex is the one that remains. A
        // vertex without a track keeps its rest place.
        for (const VertexTrack& t : mesh.vertexTracks)
            if (t.vertex == mesh.sourceVertices[v]) track = &t;
        if (!track) return mesh.vertices[v];
        return channelPlaceAt(track->keys, frame);
    };
    c.doc = buildGltf(scene, {});
    c.j = json::parse(c.doc.json);
    const json& primitive = c.j["meshes"][0]["primitives"][0];
    const std::vector<double> base = c.values(primitive["attributes"]["POSITION"]);
    std::vector<std::vector<double>> targets;
    for (const json& t : primitive["targets"]) targets.push_back(c.values(t["POSITION"]));
    // The weights sampler is taken as the last one. Its output is a flat list with one block per
    // key time and one number per target in each block, which is why the lookup below uses k *
    // targets.size() + t.
    const json& sampler = c.j["animations"][0]["samplers"].back();
    const std::vector<double> seconds = c.values(sampler["input"]), weights = c.values(sampler["output"]);
    const std::vector<float> frames = {0, 5, 10, 15, 20};
    ASSERT_EQ(seconds.size(), frames.size()) << "every key time, the one of no vertex of the mesh too";
    ASSERT_FALSE(targets.empty());
    for (std::size_t k = 0; k < frames.size(); ++k) {
        SCOPED_TRACE("frame " + std::to_string(frames[k]));
        EXPECT_EQ(seconds[k], float(frames[k] / 30.0));
        for (std::size_t g = 0; g < base.size() / 3; ++g) {
            double posed[3] = {base[3 * g], base[3 * g + 1], base[3 * g + 2]};
            // This is the sum a glTF viewer forms: the base position plus each target times its
            // weight. Checking the sum leaves the writer free in how it divides the poses among
            // targets.
            for (std::size_t t = 0; t < targets.size(); ++t)
                for (int a = 0; a < 3; ++a) posed[a] += weights[k * targets.size() + t] * targets[t][3 * g + std::size_t(a)];
            // The X vertex at this glTF vertex's rest place (glTF's x, y, z: the scene's x, z, y).
            std::size_t v = mesh.vertices.size();
            // The rest places of the strip are all different, so an exact match of the coordinates
            // names one vertex. The comparison can be exact because the writer just reorders the
            // coordinates at scale 1. If nothing matches, v keeps the size of the list and the
            // check after the loop fails.
            for (std::size_t x = 0; x < mesh.vertices.size(); ++x)
                if (float(base[3 * g]) == mesh.vertices[x][0] && float(base[3 * g + 1]) == mesh.vertices[x][2] &&
                    float(base[3 * g + 2]) == mesh.vertices[x][1])
                    v = x;
            ASSERT_LT(v, mesh.vertices.size());
            const std::array<float, 3> e = expected(v, frames[k]);
            EXPECT_NEAR(posed[0], e[0], 1e-6) << "vertex " << v;
            EXPECT_NEAR(posed[1], e[2], 1e-6) << "vertex " << v;
            EXPECT_NEAR(posed[2], e[1], 1e-6) << "vertex " << v;
        }
    }
}

TEST(GltfCorpus, DwarfsMorphTargetsKeepItsMotionAndTheNormalsOfEachPose) {
    const std::string path = testing_support::corpusFolder() + "/dwarf.cob";
    // The model is read from a folder that need not be there, so its absence skips the test. A
    // folder that exists but whose file does not load is a failure.
    if (!testing_support::folderExists(testing_support::corpusFolder())) GTEST_SKIP() << "no corpus at " << testing_support::corpusFolder();
    Converted out;
    ASSERT_TRUE(out.converter->load(path.c_str(), 0));
    const Scene& scene = out.converter->scene();
    out.doc = buildGltf(scene, {});
    out.j = json::parse(out.doc.json);
    std::cout << "dwarf.glb: " << out.doc.glb().size() << " bytes\n";
    ASSERT_EQ(scene.meshes.size(), 1u);
    const SceneMesh& mesh = scene.meshes[0];
    const json& primitive = out.j["meshes"][0]["primitives"][0];
    const std::vector<double> base = out.values(primitive["attributes"]["POSITION"]);
    const std::vector<double> baseNormal = out.values(primitive["attributes"]["NORMAL"]);
    std::vector<std::vector<double>> targets, normalTargets;
    for (const json& t : primitive["targets"]) {
        targets.push_back(out.values(t["POSITION"]));
        normalTargets.push_back(out.values(t["NORMAL"]));
    }
    const json& sampler = out.j["animations"][0]["samplers"].back();
    const std::vector<double> input = out.values(sampler["input"]), output = out.values(sampler["output"]);
    const std::size_t k = targets.size();
    // Gives the weights at a time the way glTF's linear interpolation does. i becomes the last key
    // at or before s. At a key's own time a is 0, so the stored weights come back unchanged, and
    // past the last key its weights are held.
    auto weightsAt = [&](double s) {
        std::vector<double> w(k, 0.0);
        std::size_t i = 0;
        while (i + 1 < input.size() && input[i + 1] <= s) ++i;
        const double a = i + 1 < input.size() && s > input[i] ? (s - input[i]) / (input[i + 1] - input[i]) : 0;
        for (std::size_t j = 0; j < k; ++j)
            w[j] = output[i * k + j] * (1 - a) + (i + 1 < input.size() ? output[(i + 1) * k + j] * a : 0);
        return w;
    };

    // The poses as the channels give them, by the rules stated for the writer: each vertex's
    // own channel, or the channel of a vertex resting at its place; linear between keys.
    std::map<std::int32_t, const VertexTrack*> trackOf;
    // A later track of the same vertex overwrites an earlier one in the map, so the last one
    // counts. Tracks without keys are passed over because channelPlaceAt needs at least one.
    for (const VertexTrack& t : mesh.vertexTracks)
        if (!t.keys.empty()) trackOf[t.vertex] = &t;
    std::map<std::array<float, 3>, const VertexTrack*> restingHere;
    std::vector<const VertexTrack*> channel(mesh.vertices.size(), nullptr);
    for (std::size_t v = 0; v < mesh.vertices.size(); ++v) {
        auto t = trackOf.find(mesh.sourceVertices[v]);
        // Two things happen in this call: the vertex gets its own track, and the track is entered
        // for its rest place. emplace keeps an entry that is already there, so the first moving
        // vertex at a place leads the ones that have no track of their own.
        if (t != trackOf.end()) restingHere.emplace(mesh.vertices[v], channel[v] = t->second);
    }
    // This needs the finished map and therefore a second pass, as a vertex without a track may
    // come before the one it follows. Without it the copies of a split vertex would be expected to
    // stay behind and the mesh would tear open.
    for (std::size_t v = 0; v < mesh.vertices.size(); ++v)
        if (!channel[v] && restingHere.count(mesh.vertices[v])) channel[v] = restingHere[mesh.vertices[v]];
    std::set<float> frames;
    for (const auto& [vertex, t] : trackOf)
        for (const VertexKey& key : t->keys) frames.insert(key.frame);
    auto posedAt = [&](std::size_t v, float frame) {
        if (!channel[v]) return mesh.vertices[v];
        return channelPlaceAt(channel[v]->keys, frame);
    };
    // The X vertices at each glTF rest place (glTF's (x, y, z) is the scene's (x, z, y)).
    std::map<std::array<float, 3>, std::vector<std::size_t>> atPlace;
    for (std::size_t v = 0; v < mesh.vertices.size(); ++v)
        atPlace[{mesh.vertices[v][0], mesh.vertices[v][2], mesh.vertices[v][1]}].push_back(v);

    const std::size_t count = base.size() / 3;
    double worstPosition = 0, worstAngle = 0;
    // The number belongs to this model. It also guards the loop below, which with an empty set of
    // frames would report a perfect result without a comparison.
    ASSERT_EQ(frames.size(), 27u);
    for (float frame : frames) {
        // The time goes through the same division and rounding to float as the stored key times. A
        // plain double would fall just beside the key, and the weights would then be mixed with
        // those of a neighbour.
        const std::vector<double> w = weightsAt(float(double(frame) / 30));
        std::vector<double> posed(base), normal(baseNormal);
        for (std::size_t j = 0; j < k; ++j)
            for (std::size_t i = 0; i < base.size(); ++i) {
                posed[i] += w[j] * targets[j][i];
                normal[i] += w[j] * normalTargets[j][i];
            }
        for (std::size_t g = 0; g < count; ++g) {
            const auto place = atPlace.find({float(base[3 * g]), float(base[3 * g + 1]), float(base[3 * g + 2])});
            ASSERT_NE(place, atPlace.end());
            // Vertices that rest at one place may move apart, and the glTF vertex does not say
            // which of them it came from. The nearest is taken, so the check asks that the
            // position is right for one of them. The largest coordinate difference serves as the
            // distance.
            double best = 1e9;
            for (std::size_t v : place->second) {
                const std::array<float, 3> q = posedAt(v, frame);
                best = std::min(best, std::max({std::fabs(q[0] - posed[3 * g]), std::fabs(q[2] - posed[3 * g + 1]),
                                                std::fabs(q[1] - posed[3 * g + 2])}));
            }
            worstPosition = std::max(worstPosition, best);
        }
        // The normals of the same pose converted as a mesh at rest, matched triangle by
        // triangle (nearest corner positions).
        Scene still = scene;
        // Writing the pose into the rest positions and clearing the tracks makes the writer
        // compute the normals from the posed surface itself. They are the reference for the
        // normals that come out of the targets.
        for (std::size_t v = 0; v < mesh.vertices.size(); ++v) still.meshes[0].vertices[v] = posedAt(v, frame);
        still.meshes[0].vertexTracks.clear();
        Converted again;
        again.doc = buildGltf(still, {});
        again.j = json::parse(again.doc.json);
        const json& p2 = again.j["meshes"][0]["primitives"][0];
        const std::vector<double> pos2 = again.values(p2["attributes"]["POSITION"]);
        const std::vector<double> nor2 = again.values(p2["attributes"]["NORMAL"]);
        const std::vector<double> idx = out.values(primitive["indices"]), idx2 = again.values(p2["indices"]);
        ASSERT_EQ(idx.size(), idx2.size());
        // Triangles of the recomputed mesh by the x of their first corner.
        std::multimap<double, std::size_t> byX;
        for (std::size_t t = 0; t < idx2.size(); t += 3) byX.emplace(pos2[3 * std::size_t(idx2[t])], t);
        auto distance = [](const double* a, const double* b) {
            return std::max({std::fabs(a[0] - b[0]), std::fabs(a[1] - b[1]), std::fabs(a[2] - b[2])});
        };
        for (std::size_t t = 0; t < idx.size(); t += 3) {
            const double* first = &posed[3 * std::size_t(idx[t])];
            std::size_t match = SIZE_MAX;
            for (auto at = byX.lower_bound(first[0] - 1e-4); at != byX.end() && at->first <= first[0] + 1e-4; ++at) {
                bool same = true;
                // The corners are compared in the same order, so a match also needs the same
                // starting corner and winding. The corner index c then pairs the normals of the
                // two triangles directly.
                for (int c = 0; c < 3 && same; ++c)
                    same = distance(&posed[3 * std::size_t(idx[t + std::size_t(c)])],
                                    &pos2[3 * std::size_t(idx2[at->second + std::size_t(c)])]) < 1e-4;
                if (same) match = at->second;
            }
            ASSERT_NE(match, SIZE_MAX) << "triangle " << t / 3 << " at frame " << frame;
            for (int c = 0; c < 3; ++c) {
                const double* mine = &normal[3 * std::size_t(idx[t + std::size_t(c)])];
                const double* theirs = &nor2[3 * std::size_t(idx2[match + std::size_t(c)])];
                // The sum of a base normal and weighted changes need not have length 1, so the dot
                // product is divided by its length before it is used as a cosine.
                const double l = std::sqrt(mine[0] * mine[0] + mine[1] * mine[1] + mine[2] * mine[2]);
                const double cosine = (mine[0] * theirs[0] + mine[1] * theirs[1] + mine[2] * theirs[2]) / l;
                // Rounding can bring the cosine slightly above 1, where acos gives NaN. std::max
                // would then keep the old value and hide the triangle, so the cosine is limited to
                // 1 first.
                worstAngle = std::max(worstAngle, std::acos(std::min(1.0, cosine)) * 180 / 3.14159265358979);
            }
        }
    }
    std::cout << "worst position " << worstPosition << ", worst normal " << worstAngle << " degrees\n";
    EXPECT_LE(worstPosition, 1e-5);
    EXPECT_LE(worstAngle, 5.0);
}

// The same file is converted at two frame rates. Its last rotation key is at frame 30, which is
// 30/30 = 1 second or 30/24 = 1.25 seconds, while the number of keys and their values stay the
// same.
TEST(GltfAnimation, ChannelsBecomeSamplersInSecondsAndOnlyWhatTheFileHolds) {
    struct Case {
        const char* name;
        double fps;
        double lastTime;
    };
    for (const Case& c : {Case{"30 frames a second", 30, 1.0}, Case{"24 frames a second", 24, 1.25}}) {
        SCOPED_TRACE(c.name);
        fixture::File f;
        f.chunk("Grou", 1, 0, fixture::nodePayload("spinner"));
        f.chunk("Grou", 2, 1, fixture::nodePayload("still"));
        // A quarter turn about trueSpace's z (up) by frame 30, from the rotation record.
        fixture::Channel012Fixture rotate{"Rotate", {{0, {1, 0, 0, 0}}, {30, {0.7071068f, 0, 0, 0.7071068f}}}};
        fixture::Channel012Fixture move{"Move", {{0, {0, 0, 0}}, {15, {1, 2, 3}}}};
        // Both channels hang under id 1, the spinner. The second group gets none, so a writer that
        // gave nodes default samplers would show up in the count of channels below.
        f.chunk("Chan", 20, 1, fixture::channel012Payload(rotate), 0, 12);
        f.chunk("Chan", 21, 1, fixture::channel012Payload(move), 0, 12);
        f.end();
        const Converted out = convert(f.bytes(), 0, c.fps);
        const json& channels = out.j["animations"][0]["channels"];
        ASSERT_EQ(channels.size(), 2u) << "no samplers for the defaults of the still node or of scale";
        EXPECT_EQ(channels[0]["target"], json({{"node", 0}, {"path", "rotation"}}));
        EXPECT_EQ(channels[1]["target"], json({{"node", 0}, {"path", "translation"}}));
        const json& samplers = out.j["animations"][0]["samplers"];
        const std::vector<double> times = out.values(samplers[0]["input"]);
        ASSERT_EQ(times.size(), 2u);
        EXPECT_NEAR(times[1], c.lastTime, 1e-6);
        const std::vector<double> q = out.values(samplers[0]["output"]);
        ASSERT_EQ(q.size(), 8u);
        // glTF stores a quaternion as x, y, z, w, while the fixture's identity key is (1, 0, 0, 0)
        // with w first, so w is the fourth value here. The absolute value is taken because a
        // quaternion and its negative describe the same rotation.
        EXPECT_NEAR(std::fabs(q[3]), 1, 1e-6);  // identity at frame 0
        // The quarter turn about up is one about glTF's y.
        EXPECT_NEAR(std::fabs(q[5]), std::sqrt(0.5), 1e-6);
        EXPECT_NEAR(std::fabs(q[7]), std::sqrt(0.5), 1e-6);
        // Values 4 to 7 are the second key. Its x and z parts must vanish, which together with the
        // two checks above leaves the y axis as the axis of a 90 degree turn.
        EXPECT_NEAR(q[4] * q[4] + q[6] * q[6], 0, 1e-12);
        const std::vector<double> t = out.values(samplers[1]["output"]);
        // trueSpace (1, 2, 3) is glTF (-1, 3, 2).
        ASSERT_EQ(t.size(), 6u);
        // The first three values belong to the key at frame 0, so the moved place starts at index
        // 3.
        EXPECT_NEAR(t[3], -1, 1e-6);
        EXPECT_NEAR(t[4], 3, 1e-6);
        EXPECT_NEAR(t[5], 2, 1e-6);
    }
}

TEST(GltfAnimation, VertexChannelsBecomeMorphTargetsThatTheirSplitCopiesFollow) {
    // A triangle whose vertex 0 has a copy (vertex 3, same place, other texture coordinate)
    // used by a second triangle; vertex 0's channel has two keys, vertex 3 none.
    fixture::Geometry g;
    // Vertices 0 and 3 share a place but are separate entries in the file, and the channel names
    // vertex 0 alone. If the copy did not follow, the two triangles would come apart along their
    // common corner.
    g.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 0, 1}, {0, 0, 0}, {0, 0, -1}};
    g.uvs = {{0, 0}, {1, 1}};
    g.faces.push_back({{{0, 0}, {1, 0}, {2, 0}}, 0, 0});
    g.faces.push_back({{{3, 1}, {4, 1}, {1, 1}}, 0, 0});
    fixture::File f;
    f.chunk("PolH", 1, 0, fixture::polyhedronPayload(g));
    fixture::Channel012Fixture vertex{"Vertex", {{0, {0, 0, 0}}, {12, {0, 4, 0}}}, 0};
    f.chunk("Chan", 20, 1, fixture::channel012Payload(vertex), 0, 12);
    f.end();
    const Converted out = convert(f.bytes());
    const json& primitive = out.j["meshes"][0]["primitives"][0];
    // The key at frame 0 is the rest pose: it needs no target.
    ASSERT_EQ(primitive["targets"].size(), 1u) << "one target per key time that moves anything";
    EXPECT_EQ(out.j["meshes"][0]["weights"], json({0.0}));
    EXPECT_EQ(out.j["meshes"][0]["extras"]["targetNames"], json({"frame 12"}));
    const std::vector<double> p = out.values(primitive["attributes"]["POSITION"]);
    const std::vector<double> moved = out.values(primitive["targets"][0]["POSITION"]);
    std::size_t followers = 0;
    for (std::size_t v = 0; v < p.size() / 3; ++v) {
        const bool atOrigin = p[3 * v] == 0 && p[3 * v + 1] == 0 && p[3 * v + 2] == 0;
        // trueSpace's +4 in y is glTF's +4 in z.
        EXPECT_EQ(moved[3 * v + 2], atOrigin ? 4.0 : 0.0) << "vertex " << v;
        // Counting the vertices at the origin makes sure that both copies are still present. If
        // the writer had merged them, the per-vertex check above would pass without testing that a
        // copy follows.
        followers += atOrigin;
    }
    EXPECT_EQ(followers, 2u) << "the vertex and its copy";
    const json& animation = out.j["animations"][0];
    ASSERT_EQ(animation["channels"].size(), 1u);
    EXPECT_EQ(animation["channels"][0]["target"]["path"], "weights");
    // The channel addresses a node and not a mesh, so the index is followed back to check that the
    // node really holds the mesh with the targets.
    const json& mesh = out.j["nodes"][animation["channels"][0]["target"]["node"].get<int>()];
    EXPECT_EQ(mesh["mesh"], 0);
    EXPECT_EQ(out.values(animation["samplers"][0]["input"]), std::vector<double>({0.0, float(12.0 / 30)}));
    EXPECT_EQ(out.values(animation["samplers"][0]["output"]), std::vector<double>({0, 1}));
    // Without animation there are no targets.
    EXPECT_FALSE(convert(f.bytes(), 1).j["meshes"][0]["primitives"][0].contains("targets"));
}

TEST(GltfAnimation, MoreKeyTimesThanMorphTargetsCanTakeLeaveTheMeshAtRest) {
    // 1025 key times would make 1025 targets and a weights animation of 1025 squared values.
    fixture::Geometry g;
    g.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 0, 1}};
    g.uvs = {{0, 0}};
    g.faces.push_back({{{0, 0}, {1, 0}, {2, 0}}, 0, 0});
    fixture::Channel012Fixture vertex{"Vertex", {}, 1};
    // The places repeat after seven keys, so there are few different poses. It is the number of
    // key times that goes past the bound here, and not the number of targets left after equal
    // poses are merged.
    for (int k = 0; k < 1025; ++k) vertex.keys.push_back({float(k), {1, 0, float(k % 7)}});
    fixture::File f;
    f.chunk("PolH", 1, 0, fixture::polyhedronPayload(g));
    f.chunk("Chan", 20, 1, fixture::channel012Payload(vertex), 0, 12);
    f.end();
    testing_support::DiagnosticRecorder diagnostics;
    const Converted out = convert(f.bytes());
    EXPECT_FALSE(out.j["meshes"][0]["primitives"][0].contains("targets"));
    EXPECT_FALSE(out.j.contains("animations"));
    // The mesh is still written, just without movement, so a diagnostic is the sign that something
    // was left out. It is expected once for the whole mesh.
    EXPECT_EQ(diagnostics.count("gltf", 2), 1);
}

TEST(GltfAnimation, TargetsTimesPrimitivesAreBoundedAsEveryPrimitiveListsEveryTarget) {
    // One triangle under 1030 materials (1030 primitives) and 1020 distinct poses: more than
    // 2^20 target entries in the JSON.
    fixture::Geometry g;
    g.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 0, 1}};
    g.uvs = {{0, 0}};
    std::vector<fixture::Material> materials(1030);
    for (std::size_t m = 0; m < materials.size(); ++m) {
        // Each material has its own copy of the same triangle, and since a primitive has one
        // material this gives 1030 primitives in a single mesh.
        materials[m].index = std::int16_t(m);
        g.faces.push_back({{{0, 0}, {1, 0}, {2, 0}}, std::int16_t(m), 0});
    }
    fixture::Channel012Fixture vertex{"Vertex", {}, 1};
    // Key 0 is the rest place, which leaves 1019 poses that move. 1030 * 1019 is 1,049,570 and
    // still above 2^20 = 1,048,576. The 1020 key times are fewer than the 1025 of the test before,
    // so this case is about the product.
    for (int k = 0; k < 1020; ++k) vertex.keys.push_back({float(k), {1, 0, float(k)}});
    fixture::File f;
    f.chunk("PolH", 1, 0, fixture::polyhedronPayload(g));
    for (const fixture::Material& m : materials) f.chunk("Mat1", 10 + std::uint32_t(m.index), 1, fixture::materialPayload(m));
    // The materials take the ids 10 to 1039, so 5000 keeps the channel clear of them.
    // polyhedronFile cannot be used here because the channel has to be added before the end of the
    // file.
    f.chunk("Chan", 5000, 1, fixture::channel012Payload(vertex), 0, 12);
    f.end();
    testing_support::DiagnosticRecorder diagnostics;
    const Converted out = convert(f.bytes());
    ASSERT_EQ(out.j["meshes"][0]["primitives"].size(), 1030u);
    EXPECT_FALSE(out.j["meshes"][0]["primitives"][0].contains("targets"));
    EXPECT_EQ(diagnostics.count("gltf", 2), 1);
    // Listing more than 2^20 target entries would take more characters than this limit, so a list
    // that was built in spite of the diagnostic would fail here.
    EXPECT_LT(out.doc.json.size(), std::size_t(1) << 20) << "the JSON stays small";
}

TEST(GltfMesh, CoordinatesThatAreNoNumbersBecomeZeroAndTheDocumentStaysValidJson) {
    fixture::Geometry g;
    g.vertices = {{NAN, 0, 0}, {1, INFINITY, 0}, {0, 0, 1}};
    g.uvs = {{NAN, 0}};
    g.faces.push_back({{{0, 0}, {1, 0}, {2, 0}}, 0, 0});
    testing_support::DiagnosticRecorder diagnostics;
    const Converted out = convert(polyhedronFile(g, {}));
    // The JSON library writes a number that is not finite as null. That still parses, so the text
    // is searched for it. The bounds of the positions are one place where such a number could get
    // into the JSON.
    EXPECT_EQ(out.doc.json.find("null"), std::string::npos);
    const json& primitive = out.j["meshes"][0]["primitives"][0];
    for (double v : out.values(primitive["attributes"]["POSITION"])) EXPECT_TRUE(std::isfinite(v));
    for (double v : out.values(primitive["attributes"]["NORMAL"])) EXPECT_TRUE(std::isfinite(v));
    EXPECT_EQ(diagnostics.count("gltf", 3), 1);
    // Texture coordinates that are no numbers, under a texture: 0.
    fixture::Material textured;
    textured.subRecords = {{'t', "wood.bmp"}};
    XFileConverter c;
    const fixture::Bytes bytes = polyhedronFile(g, {textured});
    ASSERT_TRUE(c.loadBytes(bytes.data(), bytes.size(), true, 0));
    Converted withTexture;
    GltfOptions options;
    // Supplies the image from memory under the name used in the material. A texture is needed
    // because coordinates are written only for a mesh that shows one, as the test with the missing
    // texture demonstrates.
    options.readTexture = [](const std::string&) {
        const fixture::Bytes image = fixture::woodTexture();
        return GltfOptions::TextureFile{"wood.bmp", std::string(image.begin(), image.end()), 0};
    };
    withTexture.doc = buildGltf(c.scene(), options);
    withTexture.j = json::parse(withTexture.doc.json);
    const json& attributes = withTexture.j["meshes"][0]["primitives"][0]["attributes"];
    // Without this check a document that left the coordinates out would not reach the NaN in the
    // input, and the loop would have nothing real to look at.
    ASSERT_TRUE(attributes.contains("TEXCOORD_0"));
    for (double v : withTexture.values(attributes["TEXCOORD_0"])) EXPECT_TRUE(std::isfinite(v));
}

TEST(GltfDocument, TheXDocumentIsTheSameBeforeAndAfterTheGltfWriterReadTheScene) {
    const fixture::Bytes bytes = fixture::exampleScene();
    XFileConverter c;
    ASSERT_TRUE(c.loadBytes(bytes.data(), bytes.size(), false, 0));
    // The X text is taken before and after from one converter, whose scene the glTF writer reads
    // in between. Had the writer sorted or altered something in that shared scene, the second text
    // could differ.
    const std::string before = c.text();
    const GltfDocument doc = buildGltf(c.scene(), {});
    EXPECT_FALSE(doc.json.empty());
    EXPECT_EQ(c.text(), before);
}

TEST(GltfDocument, DataUrisCarryTheBufferAndTheImagesInTheJson) {
    // The example names wood.bmp, which is converted to PNG.
    const std::string folder = testing_support::freshFolder("gltf-data-uri");
    fixture::save(fixture::woodTexture(), folder + "/wood.bmp");
    const fixture::Bytes bytes = fixture::exampleScene();
    XFileConverter c;
    ASSERT_TRUE(c.loadBytes(bytes.data(), bytes.size(), false, 0));
    GltfOptions options;
    options.images = GltfOptions::Images::DataUri;
    // The callback gets the name as stored in the file, looks it up in the folder and hands back
    // where it was found together with the bytes. It captures the folder by reference and is used
    // only while that variable is alive.
    options.readTexture = [&](const std::string& stored) {
        GltfOptions::TextureFile file;
        file.source = findTexture(stored, folder);
        readWhole(file.source, file.bytes);
        return file;
    };
    const GltfDocument doc = buildGltf(c.scene(), options);
    const json j = json::parse(doc.json);
    const std::string uri = j["buffers"][0]["uri"];
    const std::string prefix = "data:application/octet-stream;base64,";
    ASSERT_EQ(uri.substr(0, prefix.size()), prefix);
    // Base64 turns each started group of three bytes into four characters. A buffer of 10 bytes
    // would give (10 + 2) / 3 * 4 = 16. This confirms that the whole buffer is in the text,
    // padding included.
    EXPECT_EQ(uri.size() - prefix.size(), (doc.buffer.size() + 2) / 3 * 4);
    EXPECT_EQ(j["images"][0]["uri"].get<std::string>().substr(0, 22), "data:image/png;base64,");
    EXPECT_TRUE(doc.warnings.empty());
}

// A header of 12 bytes holds the magic, the version and the total length. The JSON chunk follows
// with its length at 12, its type at 16 and its text from 20. The binary chunk starts right after
// it, at 20 + jsonLength.
TEST(GltfDocument, TheBinaryContainerHoldsTheJsonAndTheBufferAligned) {
    const Converted out = convert(polyhedronFile(cube(), {}));
    const std::string glb = out.doc.glb();
    // The container stores its numbers in little-endian order, and copying the four bytes reads
    // them correctly on a machine that does the same. memcpy also avoids a misaligned read from
    // the string.
    auto u32 = [&](std::size_t at) {
        std::uint32_t v;
        std::memcpy(&v, glb.data() + at, 4);
        return v;
    };
    EXPECT_EQ(glb.substr(0, 4), "glTF");
    EXPECT_EQ(u32(4), 2u);
    EXPECT_EQ(u32(8), glb.size());
    const std::uint32_t jsonLength = u32(12);
    EXPECT_EQ(jsonLength % 4, 0u);
    EXPECT_EQ(glb.substr(16, 4), "JSON");
    EXPECT_EQ(json::parse(glb.substr(20, jsonLength)), out.j);
    EXPECT_EQ(u32(20 + jsonLength), out.doc.buffer.size());
    // The length is given explicitly because the chunk type ends in a zero byte. Built from the
    // literal alone the string would stop after three characters and could not be equal.
    EXPECT_EQ(glb.substr(24 + jsonLength, 4), std::string("BIN\0", 4));
    EXPECT_EQ(out.j["buffers"][0]["byteLength"], out.doc.buffer.size());
    // In the container the first buffer means the binary chunk, and glTF marks this by leaving the
    // uri out. The separate .gltf form needs one.
    EXPECT_FALSE(out.j["buffers"][0].contains("uri"));
}

// For each vertex, the first vertex with the same position bits, as a sort of the bits finds
// them: the grouping the smoothing has always had.
std::vector<std::uint32_t> placesBySort(const std::vector<std::array<float, 3>>& v) {
    // The bits are compared as integers because floats would not do: NaN is unequal to itself and
    // has no order, and -0 equals 0 although its bits differ. As integers they give the sort a
    // proper order.
    auto bits = [&](std::uint32_t i) {
        std::array<std::uint32_t, 3> b;
        std::memcpy(b.data(), v[i].data(), sizeof b);
        return b;
    };
    std::vector<std::uint32_t> order(v.size());
    std::iota(order.begin(), order.end(), 0u);
    // Equal positions are ordered by their index, so the first entry of a run is the lowest index
    // with that position. For places A, B, A, A, B the order is one run 0, 2, 3 and one run 1, 4,
    // and the result is 0, 1, 0, 0, 1.
    std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
        return bits(a) != bits(b) ? bits(a) < bits(b) : a < b;
    });
    std::vector<std::uint32_t> out(v.size());
    std::uint32_t first = 0;
    for (std::size_t k = 0; k < order.size(); ++k) {
        if (k == 0 || bits(order[k]) != bits(order[k - 1])) first = order[k];
        out[order[k]] = first;
    }
    return out;
}

// Makes a float from an exact bit pattern, which is the way to get NaNs that differ in payload or
// sign. Copying the bytes is well defined where a pointer cast would not be.
float withBits(std::uint32_t bits) {
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

TEST(GltfPlaces, VerticesShareAPlaceExactlyWhereTheirPositionBitsAreEqual) {
    const float nan = withBits(0x7FC00000), otherNan = withBits(0x7FC00001), minusNan = withBits(0xFFC00000);
    const float inf = INFINITY;
    struct Case {
        const char* name;
        std::vector<std::array<float, 3>> vertices;
    };
    std::vector<Case> cases = {
        {"none", {}},
        {"one", {{1, 2, 3}}},
        {"one place from different vertices (split for texture coordinates)",
         {{1, 2, 3}, {4, 5, 6}, {1, 2, 3}, {1, 2, 3}, {4, 5, 6}}},
        {"-0 and 0 are two places", {{0, 0, 0}, {-0.0f, 0, 0}, {0, -0.0f, 0}, {0, 0, -0.0f}, {0, 0, 0}, {-0.0f, 0, 0}}},
        {"a NaN is the place of its bit pattern",
         {{nan, 0, 0}, {otherNan, 0, 0}, {minusNan, 0, 0}, {nan, 0, 0}, {0, nan, 0}, {0, 0, nan}, {0, nan, 0}}},
        {"infinities", {{inf, 0, 0}, {-inf, 0, 0}, {inf, 0, 0}, {0, -inf, inf}}},
        {"coordinates swapped are other places", {{1, 2, 3}, {3, 2, 1}, {2, 1, 3}, {1, 3, 2}, {3, 2, 1}}},
    };
    // Many vertices over few places, in no order: long runs of probes in the table; and
    // enough of them to be dealt into parts side by side.
    Case many{"many vertices on few places", {}}, more{"more vertices than one thread takes", {}};
    for (std::uint32_t i = 0; i < 50000; ++i) {
        // The multiplication scatters the order, so equal places are far apart in the list. p is
        // split into digits of base 11 for the coordinates, so the 1201 values of p give 1201
        // different places with about 42 vertices each. The last coordinate differs by steps of
        // 1e-7, which must not be rounded together.
        const std::uint32_t p = (i * 7919u) % 1201u;
        many.vertices.push_back({float(p % 11), float(p / 11 % 11) * 0.5f, float(p / 121) * 1e-7f});
    }
    for (std::uint32_t i = 0; i < 700000; ++i) {
        // For large i the product passes 2^32 and wraps, which is defined for unsigned numbers and
        // only scatters the values further. Some places get -0 or NaN mixed in, so the special
        // cases are tested in the large run too.
        const std::uint32_t p = (i * 7919u) % 300007u;
        more.vertices.push_back({p % 3 ? float(p % 101) : -0.0f, float(p / 101 % 101), p % 1000 == 0 ? nan : float(p / 10201)});
    }
    cases.push_back(many);
    cases.push_back(more);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(gltf::placesOf(c.vertices), placesBySort(c.vertices));
    }
}

TEST(GltfBlocks, EveryBlockRunsOnceAndAFailureInOneReachesTheCaller) {
    for (const std::size_t blocks : {0, 1, 3, 1000}) {
        std::vector<int> runs(blocks, 0);
        // The blocks may run at the same time, but each one touches its own element of the vector,
        // so the counters need no lock.
        gltf::forBlocks(blocks, std::size_t(1) << 30, [&](std::size_t b) { ++runs[b]; });
        // Counting the ones covers both errors: a block that was left out stays at 0 and one that
        // ran twice stands at 2. Zero blocks must simply return.
        EXPECT_EQ(std::count(runs.begin(), runs.end(), 1), std::ptrdiff_t(blocks)) << blocks << " blocks";
    }
    // An exception that leaves the function of a std::thread ends the program. The failure of
    // block 40 therefore has to be caught where it happens and thrown again for the caller with
    // its type kept.
    EXPECT_THROW(gltf::forBlocks(64, std::size_t(1) << 30,
                                 [](std::size_t b) {
                                     if (b == 40) throw std::bad_alloc();
                                 }),
                 std::bad_alloc);
}

// A grid of quads and triangles large enough to be worked on in many blocks, with what the
// smoothing must get right: corners split for texture coordinates at one place, two
// materials with other facet angles, a fin (an edge of three faces), faces without area,
// repeated corners, lines and points, and -0 beside 0.
fixture::Bytes busyGrid(int n) {
    fixture::Geometry g;
    // The vertices go row by row, so (x, y) has the number y * (n + 1) + x. Every second vertex of
    // the first column has -0 in x. The faces at the end use fixed grid points up to (7, 7), so n
    // has to be at least 7.
    for (int y = 0; y <= n; ++y)
        for (int x = 0; x <= n; ++x)
            g.vertices.push_back({x == 0 && y % 2 ? -0.0f : float(x) * 0.1f, float(y) * 0.1f,
                                  float(std::sin(x * 0.3) * std::cos(y * 0.2)) * (x % 17 == 0 ? 3.0f : 0.3f)});
    const int copies = int(g.vertices.size());
    // Every third vertex is added again behind the grid, which puts the copy of vertex v at copies
    // + v / 3. Each copy is taken at the place of its original and lets faces reach one place
    // through two numbers.
    for (int i = 0; i < copies; i += 3) g.vertices.push_back(g.vertices[std::size_t(i)]);  // the same places again
    g.uvs = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    auto at = [&](int x, int y) {
        const int v = y * (n + 1) + x;
        // On some diagonals the copy is used in place of the vertex itself. In the first row, x =
        // 15 gives v = 15, which meets both conditions and becomes copies + 5, while x = 5 fails
        // the second one and stays 5.
        return (x + y) % 5 == 0 && v % 3 == 0 ? copies + v / 3 : v;
    };
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            const int a = at(x, y), b = at(x + 1, y), c = at(x + 1, y + 1), d = at(x, y + 1);
            const std::int16_t m = std::int16_t(x < n / 2 ? 0 : 1);
            // A third of the cells are quads and the others are two triangles, about 5/3 faces per
            // cell. For n = 400 this gives some 266,000 faces, enough for the 163,840 that the
            // thread test asks for.
            if ((x + y) % 3 == 0) {
                g.faces.push_back({{{a, 0}, {b, 1}, {c, 2}, {d, 3}}, m, 0});
            } else {
                g.faces.push_back({{{a, 0}, {b, 1}, {c, 2}}, m, 0});
                g.faces.push_back({{{a, 0}, {c, 2}, {d, 3}}, m, 0});
            }
        }
    const int top = int(g.vertices.size());
    g.vertices.push_back({0.5f, 0.5f, 5});
    for (int k = 0; k < 4; ++k) g.faces.push_back({{{at(k, 0), 0}, {at(k + 1, 0), 1}, {top, 2}}, 0, 0});  // fins
    g.faces.push_back({{{at(1, 1), 0}, {at(1, 1), 1}, {at(2, 2), 2}}, 0, 0});                 // no area
    g.faces.push_back({{{at(3, 3), 0}, {at(4, 3), 1}, {at(4, 3), 1}, {at(3, 4), 2}, {at(3, 3), 0}}, 1, 0});  // repeats
    g.faces.push_back({{{at(5, 5), 0}, {at(6, 5), 1}}, 0, 0});                                  // a line
    g.faces.push_back({{{at(7, 7), 0}}, 1, 0});                                                 // a point
    fixture::Material smooth, sharp;
    smooth.index = 0;
    smooth.facetAngle = 60;
    sharp.index = 1;
    sharp.facetAngle = 20;
    return polyhedronFile(g, {smooth, sharp});
}

TEST(GltfMesh, ManyThreadsGiveTheBytesOfOne) {
    const Converted parallel = convert(busyGrid(400), 1);
    ASSERT_GT(parallel.converter->scene().meshes[0].faceCount(), 20 * 8192u) << "the mesh is worked on in many blocks";
    // The switch is shared by the whole program, so it is set back right after the serial build.
    // Left off, it would quietly turn the later tests into serial ones.
    gltf::parallelBlocks = false;
    const GltfDocument serial = buildGltf(parallel.converter->scene(), {});
    gltf::parallelBlocks = true;
    EXPECT_EQ(parallel.doc.json, serial.json);
    // Compared as a plain condition so that a difference does not print two buffers of many
    // megabytes, as EXPECT_EQ would.
    EXPECT_TRUE(parallel.doc.buffer == serial.buffer);
    // The smoothing did its work: the copies of a vertex split for texture coordinates share
    // its normal, and the sharp material and the fins split normals at some places.
    const json& attributes = parallel.j["meshes"][0]["primitives"][0]["attributes"];
    const std::vector<double> p = parallel.values(attributes["POSITION"]), n = parallel.values(attributes["NORMAL"]);
    // The first set holds the different places and the second the different pairs of place and
    // normal. If the smoothing gave split copies their own normals, the second would grow toward
    // the number of vertices. If it ignored sharp edges, the two would be equal in size.
    std::set<std::vector<double>> places, pointed;
    for (std::size_t v = 0; v < p.size() / 3; ++v) {
        places.insert({p[3 * v], p[3 * v + 1], p[3 * v + 2]});
        pointed.insert({p[3 * v], p[3 * v + 1], p[3 * v + 2], n[3 * v], n[3 * v + 1], n[3 * v + 2]});
    }
    EXPECT_LT(pointed.size(), p.size() / 3 / 2);
    EXPECT_GT(pointed.size(), places.size());
}

TEST(GltfDocument, ReleasingTheFaceListsAsItGoesGivesTheSameDocument) {
    // A mesh of many blocks, one with morph targets, and one polyhedron that two groups of
    // one id hold (its mesh built twice, the second a repeat of the first).
    fixture::Geometry triangle;
    triangle.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    triangle.uvs = {{0, 0}};
    triangle.faces = {{{{0, 0}, {1, 0}, {2, 0}}, 0, 0}};
    struct Case {
        const char* name;
        fixture::Bytes bytes;
    };
    const Case cases[] = {
        {"many blocks", busyGrid(400)},
        {"morph targets", liftedStrip({{0, {0, 0, 0}}, {10, {0, 0, 1}}})},
        {"one polyhedron in two groups", fixture::File()
                                             .chunk("Grou", 5, 0, fixture::nodePayload("a"))
                                             .chunk("Grou", 5, 0, fixture::nodePayload("b"))
                                             .chunk("PolH", 6, 5, fixture::polyhedronPayload(triangle))
                                             .end()
                                             .bytes()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        XFileConverter converter;
        ASSERT_TRUE(converter.loadBytes(c.bytes.data(), c.bytes.size(), true, 0));
        // A real copy is needed, as the releasing build empties the face lists of the converter's
        // own scene. For the same reason the ordinary document is built first: afterwards there
        // are no faces left to build it from.
        const Scene before = converter.scene();
        const GltfDocument kept = buildGltf(converter.scene(), {});
        const GltfDocument thinned = buildGltfReleasingFaces(converter.scene(), {});
        EXPECT_EQ(thinned.json, kept.json);
        EXPECT_TRUE(thinned.buffer == kept.buffer);
        const Scene& after = converter.scene();
        ASSERT_EQ(after.meshes.size(), before.meshes.size());
        for (std::size_t m = 0; m < after.meshes.size(); ++m) {
            EXPECT_TRUE(after.meshes[m].faceIndices.empty() && after.meshes[m].faceStart.empty() &&
                        after.meshes[m].faceMaterials.empty())
                << "mesh " << m;
            // Only the lists about faces are given up. The positions and texture coordinates must
            // still be there, as must the nodes checked below.
            EXPECT_EQ(after.meshes[m].vertices, before.meshes[m].vertices);
            EXPECT_EQ(after.meshes[m].uvs, before.meshes[m].uvs);
        }
        EXPECT_EQ(after.nodes.size(), before.nodes.size());
    }
}

TEST(GltfDocument, TheBufferInPiecesIsTheBufferInOne) {
    const fixture::Bytes file = busyGrid(60);
    XFileConverter c;
    ASSERT_TRUE(c.loadBytes(file.data(), file.size(), true, 0));
    GltfOptions options;
    const GltfDocument whole = buildGltf(c.scene(), options);
    options.bufferInPieces = true;
    const GltfDocument pieces = buildGltf(c.scene(), options);
    EXPECT_TRUE(pieces.buffer.empty());
    // With one piece the comparison of the joined text would say nothing about the order of the
    // pieces or about gaps between them.
    EXPECT_GT(pieces.pieces.size(), 1u);
    EXPECT_EQ(pieces.bufferSize(), whole.buffer.size());
    std::string joined;
    // The views point into the memory of the document, so it has to stay alive and unchanged while
    // they are read. Their order is the order of the bytes in the buffer.
    for (std::string_view p : pieces.bufferPieces()) joined += p;
    EXPECT_TRUE(joined == whole.buffer);
    EXPECT_TRUE(pieces.glb() == whole.glb());
    EXPECT_EQ(pieces.json, whole.json);
}

TEST(GltfFiles, TheGlbAndTheGltfWithItsBinHoldTheDocumentsBytes) {
    const std::string folder = testing_support::freshFolder("gltf-pieces");
    const fixture::Bytes file = busyGrid(60);
    fixture::save(file, folder + "/grid.cob");
    XFileConverter c;
    ASSERT_TRUE(c.loadBytes(file.data(), file.size(), true, 0));
    // The document built in memory is the yardstick for the files. The comparison works because
    // the job's default options lead to the same settings as the empty options here.
    const GltfDocument doc = buildGltf(c.scene(), {});
    JobOptions options;
    options.format = OutputFormat::Glb;
    JobResult r = runConversion(folder + "/grid.cob", folder + "/grid.glb", options);
    ASSERT_TRUE(r.ok) << r.failureDetail;
    const std::string glb = doc.glb();
    EXPECT_EQ(r.outputSize, glb.size());
    EXPECT_TRUE(testing_support::readFile(folder + "/grid.glb") == glb);
    options.format = OutputFormat::Gltf;
    r = runConversion(folder + "/grid.cob", folder + "/grid.gltf", options);
    ASSERT_TRUE(r.ok) << r.failureDetail;
    EXPECT_TRUE(testing_support::readFile(folder + "/grid.bin") == doc.buffer);
    const json j = json::parse(testing_support::readFile(folder + "/grid.gltf"));
    // The uri is the bare file name, so the two files can be moved together to another folder. The
    // name follows that of the .gltf file.
    EXPECT_EQ(j["buffers"][0]["uri"], "grid.bin");
    EXPECT_EQ(j["buffers"][0]["byteLength"], doc.buffer.size());
}

TEST(GltfFiles, AGatherWriteGoesOnPastShortWritesAndThePiecesASystemCallTakes) {
    // More pieces than one writev takes, some empty, into a pipe that takes 64 KiB at a time.
    std::vector<std::string> owned;
    std::string expected;
    for (int i = 0; i < 5000; ++i) {
        // Every seventh piece is empty, and the others grow from 0 to 1248 bytes and start over.
        // Together they come to more than two million bytes, far more than the pipe holds, so the
        // writer is made to continue in the middle of a piece.
        owned.push_back(i % 7 == 0 ? std::string() : std::string(std::size_t(i % 97) * 13, char('a' + i % 26)));
        expected += owned.back();
    }
    // The views point into the strings, so the vector that owns them must not grow from here on.
    // Short strings keep their characters inside the object, and moving them would leave the views
    // dangling.
    std::vector<std::string_view> pieces(owned.begin(), owned.end());
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    std::string got;
    // The pipe has to be emptied while it is being filled. On one thread the write would block as
    // soon as the pipe was full, and nobody would be left to read.
    std::thread reader([&] {
        char block[4096];
        for (ssize_t n; (n = ::read(fds[0], block, sizeof block)) > 0;) got.append(block, std::size_t(n));
    });
    const bool ok = writeAllGather(fds[1], pieces);
    ::close(fds[1]);
    // The write end has been closed just before, and that order matters: read returns 0 only once
    // no writer is left, so joining first would wait forever. The received text may be looked at
    // after the join without a lock.
    reader.join();
    ::close(fds[0]);
    EXPECT_TRUE(ok);
    EXPECT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected);
    // A descriptor that takes nothing: false, with the system's cause.
    EXPECT_FALSE(writeAllGather(-1, pieces));
    // The cause is read straight after the failed call, before another system call can overwrite
    // errno.
    EXPECT_EQ(errno, EBADF);
}

}  // namespace
