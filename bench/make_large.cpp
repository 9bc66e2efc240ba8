// Writes a large trueSpace file for the benchmarks: a group of four polyhedra with N vertices
// in all (grids with texture coordinates), about 2N faces of triangles and quads, three
// materials per polyhedron (one textured), a camera, a light, and rotation, position and
// scale channels on every node. An .scn path gives the scene variant, a .cob path the object.
// Usage: make_large N PATH
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <string>

#include "fixture.h"

using namespace fixture;

namespace {

Bytes gridPolyhedron(const std::string& name, int width, int height, float offset) {
    Writer w;
    Axes axes;
    axes.origin = {offset, 0, 0};
    w.raw(nodePayload(name, axes, positionOf(axes)));
    w.i32(width * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) w.f32(float(x) * 0.01f).f32(float(y) * 0.01f).f32(std::sin(float(x + y) * 0.05f));
    w.i32(width * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) w.f32(float(x) / float(width - 1)).f32(float(y) / float(height - 1));
    // Three cells in four are two triangles, the fourth a quad: about 1.75 faces a vertex.
    std::int32_t faces = 0;
    for (int y = 0; y + 1 < height; ++y)
        for (int x = 0; x + 1 < width; ++x) faces += (x % 4 == 3) ? 1 : 2;
    w.i32(faces);
    auto corner = [&](int x, int y) { w.i32(y * width + x).i32(y * width + x); };
    for (int y = 0; y + 1 < height; ++y)
        for (int x = 0; x + 1 < width; ++x) {
            const std::int16_t material = std::int16_t((x / 4 + y) % 3);
            if (x % 4 == 3) {
                w.u8(0).i16(4).i16(material);
                corner(x, y), corner(x + 1, y), corner(x + 1, y + 1), corner(x, y + 1);
            } else {
                w.u8(0).i16(3).i16(material);
                corner(x, y), corner(x + 1, y), corner(x + 1, y + 1);
                w.u8(0).i16(3).i16(material);
                corner(x, y), corner(x + 1, y + 1), corner(x, y + 1);
            }
        }
    w.i32(0);  // draw flags
    return w.bytes;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: make_large N PATH (.cob or .scn)\n";
        return 2;
    }
    const long n = std::atol(argv[1]);
    const std::string path = argv[2];
    if (n < 16) {
        std::cerr << "make_large: N must be at least 16\n";
        return 2;
    }
    const bool scene = path.size() > 4 && path.substr(path.size() - 4) == ".scn";
    const int side = int(std::sqrt(double(n) / 4.0));
    File file;
    std::uint32_t id = 1;
    const std::uint32_t sceneId = 1000000;
    if (scene) file.chunk("Scen", sceneId, 0, nodePayload("scene"));
    const std::uint32_t groupId = id++;
    // Version 0.1, as the groups of the real files: Assimp's reader takes the polyhedra below
    // a group only at that version, and the conversion does not depend on it.
    file.chunk("Grou", groupId, scene ? sceneId : 0, nodePayload("Grids"), 0, 1);
    std::vector<std::uint32_t> nodes = {groupId};
    for (int p = 0; p < 4; ++p) {
        const std::uint32_t polyId = id++;
        nodes.push_back(polyId);
        file.chunk("PolH", polyId, groupId, gridPolyhedron("grid" + std::to_string(p), side, side, float(p) * 12));
        for (std::int16_t m = 0; m < 3; ++m) {
            Material material;
            material.index = m;
            material.red = 0.3f * float(m + 1);
            if (m == 0) material.subRecords = {{'t', "C:\\textures\\wood.bmp"}};
            file.chunk("Mat1", id++, polyId, materialPayload(material));
        }
    }
    Axes cameraAxes;
    cameraAxes.origin = {0, 3, -10};
    const std::uint32_t cameraId = id++, lightId = id++;
    file.chunk("Came", cameraId, groupId, nodePayload("Camera", cameraAxes));
    file.chunk("Lght", lightId, groupId, nodePayload("Light"));
    nodes.push_back(cameraId);
    nodes.push_back(lightId);
    for (std::uint32_t node : nodes) {
        file.chunk("Chan", id++, node, channelPayload(2, {{0, {0, 0, 0, 1}}, {30, {0, 0.7071068f, 0, 0.7071068f}}}), 0, 5);
        file.chunk("Chan", id++, node, channelPayload(3, {{0, {0, 0, 0}}, {15, {0, 1, 0}}, {30, {0, 0, 0}}}), 0, 5);
        file.chunk("Chan", id++, node, channelPayload(4, {{0, {1, 1, 1}}, {30, {1.5f, 1.5f, 1.5f}}}), 0, 5);
    }
    file.end();
    try {
        file.save(path);
    } catch (const std::exception& e) {
        std::cerr << "make_large: " << e.what() << '\n';
        return 1;
    }
    return 0;
}
