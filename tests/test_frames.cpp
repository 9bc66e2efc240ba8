// Frame construction: generated names, the naming counters and the node transforms.
#include <gtest/gtest.h>

#include "support.h"

using namespace vorrel;
using namespace fixture;
using namespace testing_support;

namespace {

const XFrame* find(const XElement* element, const std::string& name) {
    auto frame = dynamic_cast<const XFrame*>(element);
    if (!frame) return nullptr;
    if (name == frame->name) return frame;
    for (const auto& child : frame->children)
        if (const XFrame* f = find(child.get(), name)) return f;
    return nullptr;
}

const XFrame* find(const XFileConverter& c, const std::string& name) {
    for (const auto& e : c.elements)
        if (const XFrame* f = find(e.get(), name)) return f;
    return nullptr;
}

std::vector<std::string> childNames(const XFrame& f) {
    std::vector<std::string> names;
    for (const auto& c : f.children) names.push_back(c->name);
    return names;
}

std::vector<float> values(const XFrame* f) {
    return std::vector<float>(f->transform->matrix, f->transform->matrix + 16);
}

Geometry triangle() {
    Geometry g;
    g.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    g.uvs = {{0, 0}};
    g.faces = {{{{0, 0}, {1, 0}, {2, 0}}, 0, 0}};
    return g;
}

Axes axesAt(float x, float y, float z) {
    Axes a;
    a.origin = {x, y, z};
    return a;
}

}  // namespace

TEST(Frames, OnePolyhedronIsFrameMeshPosAndMesh) {
    Loaded l = load(File().chunk("PolH", 1, 0, polyhedronPayload(triangle())).end().bytes());
    ASSERT_TRUE(l.ok);
    ASSERT_EQ(l.converter->elements.size(), 1u);
    const XFrame* frame = find(*l.converter, "Frame0");
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(childNames(*frame), std::vector<std::string>{"Mesh0Pos"});
    const XFrame* pos = find(*l.converter, "Mesh0Pos");
    ASSERT_NE(pos->mesh, nullptr);
    EXPECT_STREQ(pos->mesh->name, "Mesh0");
    EXPECT_EQ(l.converter->frames, std::vector<XFrame*>{const_cast<XFrame*>(frame)});
}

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
    const XFrame* root = find(*l.converter, "Frame0");
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(childNames(*root), (std::vector<std::string>{"Frame1", "Light0", "Camera0", "Frame2", "Frame3"}));
    EXPECT_EQ(childNames(*find(*l.converter, "Frame1")), std::vector<std::string>{"Mesh0Pos"});
    EXPECT_EQ(childNames(*find(*l.converter, "Frame2")), std::vector<std::string>{"Mesh1Pos"});
    EXPECT_EQ(find(*l.converter, "Camera1"), nullptr);
    std::vector<std::string> order;
    for (const XFrame* f : l.converter->frames) order.push_back(f->name);
    EXPECT_EQ(order, (std::vector<std::string>{"Frame0", "Frame1", "Light0", "Camera0", "Frame2", "Frame3"}));
}

TEST(Frames, EveryTopLevelNodeRestartsTheNumbering) {
    Loaded l = load(File()
                        .chunk("PolH", 1, 0, polyhedronPayload(triangle()))
                        .chunk("PolH", 2, 0, polyhedronPayload(triangle()))
                        .end()
                        .bytes());
    ASSERT_EQ(l.converter->elements.size(), 2u);
    for (const auto& e : l.converter->elements) {
        EXPECT_STREQ(e->name, "Frame0");
        EXPECT_EQ(childNames(static_cast<const XFrame&>(*e)), std::vector<std::string>{"Mesh0Pos"});
    }
}

TEST(Frames, SceneConversionsContinueTheCounters) {
    Bytes scene = File()
                      .chunk("Scen", 9, 0, nodePayload())
                      .chunk("Grou", 1, 9, nodePayload())
                      .chunk("Came", 2, 1, nodePayload())
                      .end()
                      .bytes();
    Loaded first = load(scene, false);
    Loaded second = load(scene, false, 1, false);
    EXPECT_NE(find(*first.converter, "Frame0"), nullptr);
    EXPECT_NE(find(*first.converter, "Camera0"), nullptr);
    EXPECT_NE(find(*second.converter, "Frame1"), nullptr);
    EXPECT_NE(find(*second.converter, "Camera1"), nullptr);
}

TEST(Frames, ARejectedNameLosesItsNumbers) {
    Bytes bad = nodePayload();
    Bytes longName = nameRecord(std::string(201, 'x'));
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

TEST(Frames, ARejectedTopLevelNodeAddsNoElement) {
    Loaded l = load(File().chunk("Lght", 1, 0, nameRecordWithLength(-4, "")).end().bytes());
    ASSERT_TRUE(l.ok);
    EXPECT_TRUE(l.converter->elements.empty());
}

struct TransformCase {
    const char* name;
    Axes axes;
    Position position;
    std::vector<float> node;      // expected node frame transform
    std::vector<float> position_;  // expected position frame transform
};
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
    EXPECT_EQ(body(c.text).rfind("Frame {\n", 0), 0u);
    EXPECT_NE(c.text.find("Frame Light0{"), std::string::npos);
}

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
    std::vector<std::string> order;
    for (const XFrame* f : l.converter->frames) order.push_back(f->name);
    EXPECT_EQ(order, (std::vector<std::string>{"Frame0", "Light0"}));
}
