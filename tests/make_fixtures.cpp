// Writes the small trueSpace files that the command-line tests and the bundled example use.
#include <iostream>
#include <string>

#include "fixture.h"

using namespace fixture;

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: make_fixtures FOLDER\n";
        return 2;
    }
    const std::string dir = argv[1];
    try {
        save(exampleScene(), dir + "/example.scn");
        save(woodTexture(), dir + "/wood.bmp");

        File end;
        end.end().save(dir + "/end_only.cob");

        File ascii('A');
        ascii.end().save(dir + "/ascii.cob");

        File noScene;
        noScene.chunk("Grou", 1, 0, nodePayload("g")).end().save(dir + "/no_scene.scn");

        File empty;
        empty.chunk("Scen", 5, 0, nodePayload("s")).end().save(dir + "/empty_scene.scn");

        Geometry triangle;
        triangle.vertices = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}};
        triangle.uvs = {{0, 0}, {1, 0}, {1, 1}};
        triangle.faces = {{{{0, 0}, {1, 1}, {2, 2}}, 0, 0}};
        Material wood;
        wood.subRecords = {{'t', "C:\\tex\\wood.bmp"}};
        File cube;
        cube.chunk("PolH", 1, 0, polyhedronPayload(triangle)).chunk("Mat1", 2, 1, materialPayload(wood)).end();
        cube.save(dir + "/triangle.cob");

        // The same triangle in the ASCII form, and text that breaks off in its face list.
        std::vector<std::string> lines = asciiNode("mesh");
        for (const std::string& l : asciiGeometry(triangle)) lines.push_back(l);
        std::vector<std::string> woodMaterial = asciiMaterial(wood);
        AsciiFile()
            .chunk("PolH", 0, 8, 1, 0, lines)
            .chunk("Mat1", 0, 8, 2, 1, woodMaterial)
            .chunk("ShBx", 0, 4, 3, 2, asciiTextureShader("C:\\tex\\wood.bmp"))
            .end()
            .save(dir + "/triangle_ascii.cob");
        lines.resize(lines.size() - 3);
        AsciiFile().chunk("PolH", 0, 8, 1, 0, lines).end().save(dir + "/broken_ascii.cob");

        save(sharedIdLevels(24), dir + "/shared_ids.cob");

        // A small file whose payload claims 200 million empty faces: a document of 800 MB
        // that takes seconds to write.
        Writer big;
        big.raw(nodePayload("big")).i32(0).i32(0).i32(200000000);
        File().chunkClaiming("PolH", 1, 0, 1200000000u, big.bytes).save(dir + "/big_claimed.cob");

        // A group animated by channels of version 0.12, with a polyhedron whose vertex moves.
        File keyed;
        keyed.chunk("Grou", 10, 0, nodePayload("body"))
            .chunk("PolH", 11, 10, polyhedronPayload(triangle))
            .chunk("Chan", 12, 10, channel012Payload({"Rotate", {{0, {1, 0, 0, 0}}, {5, {0.7071f, 0, 0.7071f, 0}}}}), 0, 12)
            .chunk("Chan", 13, 10, channel012Payload({"Move", {{0, {0, 0, 0}}, {5, {1, 2, 3}}}, 0, "AnimationSet0", -1, 1}),
                   0, 12)
            .chunk("Chan", 14, 11, channel012Payload({"Vertex", {{0, {1, 2, 3}}, {5, {1, 2, 4}}}, 2}), 0, 12)
            .end()
            .save(dir + "/channels012.cob");
    } catch (const std::exception& e) {
        std::cerr << "make_fixtures: " << e.what() << '\n';
        return 1;
    }
    return 0;
}
