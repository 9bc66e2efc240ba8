// Frame construction: generated names, the naming counters and the node transforms.
#include <gtest/gtest.h>

#include "support.h"

using namespace vorrel;
using namespace fixture;
using namespace testing_support;

namespace {

// One frame of the document the scene writes: a node's frame, or the frame that places a
// polyhedron's mesh.
struct Frame {
    // For a node's frame, the position frame of its mesh comes first, followed by the frames of
    // its child nodes in scene order. It stays empty for a position frame.
    std::vector<std::string> children;
    // Sixteen values, row after row, with the translation in elements 12 to 14.
    std::vector<float> matrix;
    // Set only for a position frame. It points into the converter's scene, so the converter has to
    // outlive the Frame.
    const SceneMesh* mesh = nullptr;
};

// Walks the nodes in build order and tests each node's own name, then the position frame of its
// mesh, returning the first match or null. Numbering restarts at each top-level node, so with
// several roots a name such as "Frame0" yields just the earliest one.
std::shared_ptr<const Frame> find(const XFileConverter& c, const std::string& name) {
    const Scene& scene = c.scene();
    for (const SceneNode& node : scene.nodes) {
        // A negative mesh index marks a node that has no mesh.
        const SceneMesh* mesh = node.mesh >= 0 ? &scene.meshes[std::size_t(node.mesh)] : nullptr;
        if (node.frameName == name) {
            auto f = std::make_shared<Frame>();
            if (mesh) f->children.push_back(mesh->positionName);
            for (int child : node.children) f->children.push_back(scene.nodes[std::size_t(child)].frameName);
            f->matrix.assign(node.transform.begin(), node.transform.end());
            return f;
        }
        if (mesh && mesh->positionName == name) {
            auto f = std::make_shared<Frame>();
            f->matrix.assign(mesh->position.begin(), mesh->position.end());
            f->mesh = mesh;
            return f;
        }
    }
    return nullptr;
}

std::vector<std::string> childNames(const Frame& f) { return f.children; }
// Reads through the pointer without a check, so the frame must have been found.
std::vector<float> values(const std::shared_ptr<const Frame>& f) { return f->matrix; }

// The frame names of the nodes in the order they were built.
std::vector<std::string> nodeOrder(const XFileConverter& c) {
    // Position frames are not nodes and never show up here: a lone polyhedron gives just "Frame0",
    // not "Mesh0Pos".
    std::vector<std::string> order;
    for (const SceneNode& node : c.scene().nodes) order.push_back(node.frameName);
    return order;
}

// The smallest polyhedron with a face: the corners use vertices 0, 1 and 2 and all share the
// single uv 0.
Geometry triangle() {
    Geometry g;
    g.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    g.uvs = {{0, 0}};
    g.faces = {{{{0, 0}, {1, 0}, {2, 0}}, 0, 0}};
    return g;
}

// Moves the origin and leaves the axis directions at their defaults, so the resulting transform is
// a pure translation.
Axes axesAt(float x, float y, float z) {
    Axes a;
    a.origin = {x, y, z};
    return a;
}

}  // namespace

TEST(Frames, OnePolyhedronIsFrameMeshPosAndMesh) {
    Loaded l = load(File().chunk("PolH", 1, 0, polyhedronPayload(triangle())).end().bytes());
    ASSERT_TRUE(l.ok);
    ASSERT_EQ(l.converter->scene().roots.size(), 1u);
    auto frame = find(*l.converter, "Frame0");
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(childNames(*frame), std::vector<std::string>{"Mesh0Pos"});
    auto pos = find(*l.converter, "Mesh0Pos");
    ASSERT_NE(pos->mesh, nullptr);
    EXPECT_EQ(pos->mesh->name, "Mesh0");
    EXPECT_EQ(nodeOrder(*l.converter), std::vector<std::string>{"Frame0"});
}

// Groups and polyhedra draw from one Frame counter, while lights, cameras and meshes each have
// their own. Under group Frame0 the first polyhedron takes Frame1 and Mesh0, the second Frame2 and
// Mesh1, and the inner group Frame3.
TEST(Frames, GroupChildrenInFileOrderWithTheirCounters) {
    Bytes bytes = File()
                      .chunk("Grou", 1, 0, nodePayload())
                      .chunk("PolH", 2, 1, polyhedronPayload(triangle()))
                      .chunk("Lght", 3, 1, nodePayload())
                      .chunk("Mat1", 9, 1, materialPayload({}))  // not a node: skipped
                      .chunk("Came", 4, 1, nodePayload())
                      .chunk("PolH", 5, 1, polyhedronPayload(triangle()))
                      .chunk("Grou", 6, 1, nodePayload())
                      .chunk("Came", 7, 3, nodePayload())  // under a light: never reached
                      .end()
                      .bytes();
    Loaded l = load(bytes);
    ASSERT_TRUE(l.ok);
    auto root = find(*l.converter, "Frame0");
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(childNames(*root), (std::vector<std::string>{"Frame1", "Light0", "Camera0", "Frame2", "Frame3"}));
    EXPECT_EQ(childNames(*find(*l.converter, "Frame1")), std::vector<std::string>{"Mesh0Pos"});
    EXPECT_EQ(childNames(*find(*l.converter, "Frame2")), std::vector<std::string>{"Mesh1Pos"});
    // The camera under the light would have been the second one, so a missing Camera1 shows that a
    // light's children are not visited.
    EXPECT_EQ(find(*l.converter, "Camera1"), nullptr);
    EXPECT_EQ(nodeOrder(*l.converter),
              (std::vector<std::string>{"Frame0", "Frame1", "Light0", "Camera0", "Frame2", "Frame3"}));
}

TEST(Frames, EveryTopLevelNodeRestartsTheNumbering) {
    Loaded l = load(File()
                        .chunk("PolH", 1, 0, polyhedronPayload(triangle()))
                        .chunk("PolH", 2, 0, polyhedronPayload(triangle()))
                        .end()
                        .bytes());
    const Scene& scene = l.converter->scene();
    ASSERT_EQ(scene.roots.size(), 2u);
    // Both roots carry the same names, so they are reached by index; a lookup by name would check
    // the first one twice.
    for (int root : scene.roots) {
        EXPECT_EQ(scene.nodes[std::size_t(root)].frameName, "Frame0");
        EXPECT_EQ(scene.meshes[std::size_t(scene.nodes[std::size_t(root)].mesh)].positionName, "Mesh0Pos");
    }
}

TEST(Frames, SceneConversionsContinueTheCounters) {
    Bytes scene = File()
                      .chunk("Scen", 9, 0, nodePayload())
                      .chunk("Grou", 1, 9, nodePayload())
                      .chunk("Came", 2, 1, nodePayload())
                      .end()
                      .bytes();
    // Two conversions given one set of counters: the second numbers on from the first.
    NamingCounters counters;
    Loaded first = load(scene, false, 1, &counters);
    // Must run after the first load, because it starts from the numbers that load left in the
    // shared counters.
    Loaded second = load(scene, false, 1, &counters);
    EXPECT_NE(find(*first.converter, "Frame0"), nullptr);
    EXPECT_NE(find(*first.converter, "Camera0"), nullptr);
    EXPECT_NE(find(*second.converter, "Frame1"), nullptr);
    EXPECT_NE(find(*second.converter, "Camera1"), nullptr);
}

// Numbers are taken before the name is checked and are not given back. The rejected camera uses up
// Camera0, so the next is Camera1; the rejected polyhedron uses up Frame1 and Mesh0, so the next
// gets Frame2 and Mesh1. The lengths pin the limit: 201 characters fail and 200 pass.
TEST(Frames, ARejectedNameLosesItsNumbers) {
    Bytes bad = nodePayload();
    Bytes longName = nameRecord(std::string(201, 'x'));
    // The count of 8 fits the default name of nodePayload and has to change with it. The rest of
    // the payload stays intact, so the name is the sole cause of the rejection.
    bad.erase(bad.begin(), bad.begin() + 8);  // drop the 4-byte name record "node"
    bad.insert(bad.begin(), longName.begin(), longName.end());
    Bytes badPolyhedron = polyhedronPayload(triangle(), std::string(201, 'x'));
    Loaded l = load(File()
                        .chunk("Grou", 1, 0, nodePayload())
                        .chunk("Came", 2, 1, bad)
                        .chunk("Came", 3, 1, nodePayload())
                        .chunk("PolH", 4, 1, badPolyhedron)
                        .chunk("PolH", 5, 1, polyhedronPayload(triangle(), std::string(200, 'y')))
                        .end()
                        .bytes());
    ASSERT_TRUE(l.ok);
    EXPECT_EQ(childNames(*find(*l.converter, "Frame0")), (std::vector<std::string>{"Camera1", "Frame2"}));
    EXPECT_EQ(childNames(*find(*l.converter, "Frame2")), std::vector<std::string>{"Mesh1Pos"});
}

// A negative name length rejects the node, yet the load as a whole still succeeds with an empty
// scene.
TEST(Frames, ARejectedTopLevelNodeAddsNoElement) {
    Loaded l = load(File().chunk("Lght", 1, 0, nameRecordWithLength(-4, "")).end().bytes());
    ASSERT_TRUE(l.ok);
    EXPECT_TRUE(l.converter->scene().nodes.empty());
}

struct TransformCase {
    // Also becomes the test's name suffix, so it must be unique and made of letters, digits or
    // underscores.
    const char* name;
    Axes axes;
    Position position;
    std::vector<float> node;      // expected node frame transform
    std::vector<float> position_;  // expected position frame transform
};
// GoogleTest finds this by argument-dependent lookup and prints the case name instead of the raw
// bytes of the struct.
void PrintTo(const TransformCase& c, std::ostream* os) { *os << c.name; }


class Transforms : public ::testing::TestWithParam<TransformCase> {};

TEST_P(Transforms, OfAPolyhedronWithoutParent) {
    const TransformCase& c = GetParam();
    Loaded l = load(File().chunk("PolH", 1, 0, polyhedronPayload(triangle(), "p", c.axes, c.position)).end().bytes());
    ASSERT_TRUE(l.ok);
    std::vector<float> node = values(find(*l.converter, "Frame0"));
    std::vector<float> pos = values(find(*l.converter, "Mesh0Pos"));
    for (int k = 0; k < 16; ++k) {
        EXPECT_NEAR(node[k], c.node[k], 1e-6) << "node " << k;
        EXPECT_NEAR(pos[k], c.position_[k], 1e-6) << "position " << k;
    }
}

const std::vector<float> I = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// Translations are written with x negated, so origin (1, 2, 3) gives -1, 2, 3. The position frame
// is relative to the node frame: a position at 0 under that origin needs 1, -2, -3 to cancel it,
// and a position equal to the axes leaves the identity. All-zero axes cannot be inverted, so the
// position's own transform is kept, here -5, 6, 7.
INSTANTIATE_TEST_SUITE_P(
    Records, Transforms,
    ::testing::Values(
        TransformCase{"Origin123", axesAt(1, 2, 3), translated(0, 0, 0),
                      {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, -1, 2, 3, 1}, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, -2, -3, 1}},
        TransformCase{"PositionEqualToAxes", axesAt(1, 2, 3), positionOf(axesAt(1, 2, 3)),
                      {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, -1, 2, 3, 1}, I},
        TransformCase{"Translated567", Axes{}, translated(5, 6, 7), I, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, -5, 6, 7, 1}},
        TransformCase{"Degenerate", Axes{{0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}}, translated(5, 6, 7),
                      {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1},
                      {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, -5, 6, 7, 1}}),
    [](const ::testing::TestParamInfo<TransformCase>& info) { return std::string(info.param.name); });

// Compares the text because -0.0 equals 0.0 as a float but would print as "-0.000000". Mirroring x
// negates the off-diagonal ones of the swapped axes and must leave the zeros unsigned.
TEST(Frames, SwappedAxesWriteMirroredRowsWithPositiveZeros) {
    Axes swapped;
    swapped.x = {0, 1, 0};
    swapped.y = {1, 0, 0};
    Converted c = convert(File().chunk("Came", 1, 0, nodePayload("c", swapped)).end().bytes());
    ASSERT_TRUE(c.ok);
    EXPECT_EQ(body(c.text), "Frame Camera0{\n" +
                                matrixText({"0.000000", "-1.000000", "0.000000", "0.000000", "-1.000000", "0.000000",
                                            "0.000000", "0.000000", "0.000000", "0.000000", "1.000000", "0.000000",
                                            "0.000000", "0.000000", "0.000000", "1.000000"}) +
                                "}\n");
}

TEST(Frames, DegenerateAxesReportTheSingularInverse) {
    // Declared ahead of the load so that it is in place while the conversion runs.
    DiagnosticRecorder diagnostics;
    Loaded l = load(File()
                        .chunk("PolH", 1, 0, polyhedronPayload(triangle(), "p", Axes{{0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}}))
                        .end()
                        .bytes());
    ASSERT_TRUE(l.ok);
    EXPECT_EQ(diagnostics.count("transmat", 42), 1);
}

TEST(Frames, ChildTransformIsRelativeToItsParent) {
    Loaded l = load(File()
                        .chunk("Grou", 1, 0, nodePayload("g", axesAt(1, 0, 0)))
                        .chunk("Lght", 2, 1, nodePayload("l", axesAt(3, 4, 5)))
                        .end()
                        .bytes());
    std::vector<float> light = values(find(*l.converter, "Light0"));
    // Elements 12 to 15 are the last row. The light sits at (3, 4, 5) - (1, 0, 0) = (2, 4, 5) from
    // its parent, and negating x gives -2, 4, 5.
    EXPECT_EQ(std::vector<float>(light.begin() + 12, light.end()), (std::vector<float>{-2, 4, 5, 1}));
}

TEST(Frames, OtherKindsAtTheTopAreUnnamedFramesWithoutCounters) {
    Bytes bytes = File()
                      .chunk("Chan", 1, 0, nodePayload())  // a payload whose name record reads as valid
                      .chunk("Lght", 2, 0, nodePayload())
                      .end()
                      .bytes();
    Converted c = convert(bytes);
    ASSERT_TRUE(c.ok);
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test: the unnamed frame comes first.
    EXPECT_EQ(body(c.text).rfind("Frame {\n", 0), 0u);
    EXPECT_NE(c.text.find("Frame Light0{"), std::string::npos);
}

// Parent id 9 fits both the scene and the group itself, so following the links without a guard
// would never end. The scene chunk gives no node of its own; the group and the light appear once
// each.
TEST(Frames, LoopingParentLinksConvertEachChunkOncePerPath) {
    // A group that is its own parent, and two groups with the same id under a scene.
    Bytes bytes = File()
                      .chunk("Scen", 9, 0, nodePayload())
                      .chunk("Grou", 9, 9, nodePayload())
                      .chunk("Lght", 3, 9, nodePayload())
                      .end()
                      .bytes();
    Loaded l = load(bytes, false, 0);
    ASSERT_TRUE(l.ok);
    EXPECT_EQ(nodeOrder(*l.converter), (std::vector<std::string>{"Frame0", "Light0"}));
}

// An entry without a slash matches a node's name at any depth, while one with slashes must equal
// the whole path from the top, so "h/c" does not match "g/h/c". Unlike a rejected name, a left-out
// node takes no number: without "p", group "h" becomes Frame1 instead of Frame2.
TEST(Frames, LeftOutNodesAreBuiltAsIfTheFileDidNotHoldThem) {
    // A group "g" holding a camera "c", a polyhedron "p" and a group "h" with a light "c".
    Geometry g = triangle();
    const Bytes bytes = File()
                            .chunk("Grou", 1, 0, nodePayload("g"))
                            .chunk("Came", 2, 1, nodePayload("c"))
                            .chunk("PolH", 3, 1, polyhedronPayload(g, "p"))
                            .chunk("Grou", 4, 1, nodePayload("h"))
                            .chunk("Lght", 5, 4, nodePayload("c"))
                            .end()
                            .bytes();
    struct Case {
        const char* name;
        std::vector<std::string> exclude;
        std::vector<std::string> nodes;     // frame names in build order
        // A left-out group is listed by itself, without the nodes it held, and entries that match
        // nothing are absent.
        std::vector<std::string> excluded;  // paths the scene names
    };
    const Case cases[] = {
        {"nothing", {}, {"Frame0", "Camera0", "Frame1", "Frame2", "Light0"}, {}},
        {"a name matches at every depth", {"c"}, {"Frame0", "Frame1", "Frame2"}, {"g/c", "g/h/c"}},
        {"a path matches one node", {"g/h/c"}, {"Frame0", "Camera0", "Frame1", "Frame2"}, {"g/h/c"}},
        {"a group goes with what it holds", {"h"}, {"Frame0", "Camera0", "Frame1"}, {"g/h"}},
        {"the polyhedron's numbers go to the next node", {"p"}, {"Frame0", "Camera0", "Frame1", "Light0"}, {"g/p"}},
        {"the top-level node", {"g"}, {}, {"g"}},
        {"a name that matches nothing", {"x", "g/x", "h/c"}, {"Frame0", "Camera0", "Frame1", "Frame2", "Light0"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        XFileConverter converter;
        // Has to be set before loadBytes, since the nodes are left out while the scene is being
        // built.
        converter.exclude = c.exclude;
        ASSERT_TRUE(converter.loadBytes(bytes.data(), bytes.size(), true, 0));
        EXPECT_EQ(nodeOrder(converter), c.nodes);
        EXPECT_EQ(converter.scene().excluded, c.excluded);
        // Also covers the case where the top-level node is left out and no nodes remain to be
        // written.
        expectWellFormed(converter.text());
    }
}
