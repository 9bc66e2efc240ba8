// The scene model as the seam between readers and writers: a scene built by hand, as a reader
// of another format would build it, written by both writers.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support.h"
#include "vorrel/gltf.h"

namespace {

using namespace vorrel;
using namespace testing_support;
using nlohmann::json;

// One group holding one polyhedron, a triangle with a textured material, the polyhedron
// turning about its z axis.
Scene handBuilt() {
    Scene scene;
    scene.nodes.resize(2);
    SceneNode& group = scene.nodes[0];
    group.kind = ChunkKind::Group;
    group.named = true;
    group.name = "group";
    group.frameName = "Frame0";
    group.transform = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 2, 0, 0, 1};  // moved 2 along x
    group.children = {1};
    SceneNode& body = scene.nodes[1];
    body.kind = ChunkKind::Polyhedron;
    body.named = true;
    body.name = "body";
    body.duplicate = 1;
    body.frameName = "Frame1";
    body.parent = 0;
    body.depth = 1;
    body.transform = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    body.mesh = 0;
    body.animation.rotation.present = true;
    body.animation.rotation.keys = {{0, {1, 0, 0, 0}}, {300, {0.70710677f, 0, 0, 0.70710677f}}};
    scene.roots = {0};
    scene.animated = true;

    SceneMesh mesh;
    mesh.name = "Mesh0";
    mesh.positionName = "Mesh0Pos";
    mesh.position = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    mesh.vertices = {{0, 0, 0}, {0, 1, 0}, {1, 0, 0}};
    mesh.uvs = {{0, 0}, {0, 1}, {1, 0}};
    mesh.addFace({0, 1, 2});
    mesh.faceMaterials = {0};
    SceneMaterial material;
    material.color = {1, 0.5f, 0.25f};
    material.alpha = 1;
    material.hasTexture = true;
    material.texture = "C:\\maps\\skin.png";
    mesh.materials = {material};
    scene.meshes = {mesh};
    return scene;
}

}  // namespace

TEST(Scene, AHandBuiltSceneIsWrittenByBothWriters) {
    const Scene scene = handBuilt();

    const std::string x = xText(scene, {true, true});
    expectWellFormed(x);
    for (const char* part : {"template Mesh {", "Frame Frame0{", "Frame Frame1{", "Frame Mesh0Pos{", "Mesh Mesh0{",
                             "\"skin.png\";", "Animation {\n {Frame1}\n", "AnimationKey{\n0;\n2;\n"})
        EXPECT_NE(x.find(part), std::string::npos) << part;

    GltfOptions options;
    std::vector<std::string> asked;
    options.readTexture = [&](const std::string& stored) {
        asked.push_back(stored);
        return GltfOptions::TextureFile{};  // not found: the material keeps its colour
    };
    const GltfDocument doc = buildGltf(scene, options);
    const json j = json::parse(doc.json);
    EXPECT_EQ(asked, std::vector<std::string>{"C:\\maps\\skin.png"});
    // The group, the polyhedron (named after its stored name and duplicate number) and the
    // node that places its mesh.
    ASSERT_EQ(j["nodes"].size(), 3u);
    EXPECT_EQ(j["nodes"][0]["name"], "group");
    EXPECT_EQ(j["nodes"][0]["translation"], json::array({2.0, 0.0, 0.0}));
    EXPECT_EQ(j["nodes"][1]["name"], "body,1");
    EXPECT_EQ(j["nodes"][2]["name"], "Mesh0Pos");
    ASSERT_EQ(j["meshes"].size(), 1u);
    EXPECT_EQ(j["materials"][0]["pbrMetallicRoughness"]["baseColorFactor"], json::array({1.0, 0.5, 0.25, 1.0}));
    ASSERT_EQ(j["animations"].size(), 1u);
    EXPECT_EQ(j["animations"][0]["channels"][0]["target"]["path"], "rotation");
    EXPECT_EQ(j["animations"][0]["channels"][0]["target"]["node"], 1);
}
