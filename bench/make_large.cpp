// Writes a large trueSpace file for the benchmarks: a group of K polyhedra (four unless told)
// with N vertices in all (grids with texture coordinates), about 1.75 N faces of triangles
// and quads, three materials per polyhedron (one textured), a camera, a light, and rotation,
// position and scale channels on every node. An .scn path gives the scene variant, a .cob
// path the object.
//
// --ascii writes the object file in the ASCII form instead, and --twin its binary twin: the
// same group, polyhedra and materials (values as the text gives them), without the camera,
// the light and the channels, which the ASCII form does not hold.
// Usage: make_large [--polyhedra K] [--ascii | --twin] N PATH
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "fixture.h"

using namespace fixture;

namespace {

// A grid polyhedron's numbers, visited in file order by the binary and the ASCII writers.
struct Grid {
    int width, height;
    bool twin;  // values as their six-decimal text reads back

    float value(float v) const {
        if (!twin) return v;
        char text[64];
        std::snprintf(text, sizeof text, "%.6f", double(v));
        return std::strtof(text, nullptr);
    }
    std::array<float, 3> vertex(int x, int y) const {
        return {value(float(x) * 0.01f), value(float(y) * 0.01f), value(std::sin(float(x + y) * 0.05f))};
    }
    std::array<float, 2> uv(int x, int y) const {
        return {value(float(x) / float(width - 1)), value(float(y) / float(height - 1))};
    }
    std::int32_t faces() const {
        // Three cells in four are two triangles, the fourth a quad: about 1.75 faces a vertex.
        std::int32_t n = 0;
        for (int y = 0; y + 1 < height; ++y)
            for (int x = 0; x + 1 < width; ++x) n += (x % 4 == 3) ? 1 : 2;
        return n;
    }
    // Calls face(material, corners, count) for every face; a corner is vertex = uv index.
    template <class F>
    void eachFace(const F& face) const {
        for (int y = 0; y + 1 < height; ++y)
            for (int x = 0; x + 1 < width; ++x) {
                const std::int16_t material = std::int16_t((x / 4 + y) % 3);
                const std::int32_t a = y * width + x, b = a + 1, c = a + width + 1, d = a + width;
                if (x % 4 == 3) {
                    const std::int32_t quad[4] = {a, b, c, d};
                    face(material, quad, 4);
                } else {
                    const std::int32_t first[3] = {a, b, c}, second[3] = {a, c, d};
                    face(material, first, 3);
                    face(material, second, 3);
                }
            }
    }
};

Bytes gridPolyhedron(const std::string& name, const Grid& g, float offset) {
    Writer w;
    Axes axes;
    axes.origin = {offset, 0, 0};
    w.raw(nodePayload(name, axes, positionOf(axes)));
    w.i32(g.width * g.height);
    for (int y = 0; y < g.height; ++y)
        for (int x = 0; x < g.width; ++x) {
            const auto v = g.vertex(x, y);
            w.f32(v[0]).f32(v[1]).f32(v[2]);
        }
    w.i32(g.width * g.height);
    for (int y = 0; y < g.height; ++y)
        for (int x = 0; x < g.width; ++x) {
            const auto t = g.uv(x, y);
            w.f32(t[0]).f32(t[1]);
        }
    w.i32(g.faces());
    g.eachFace([&](std::int16_t material, const std::int32_t* corners, int count) {
        w.u8(0).i16(std::int16_t(count)).i16(material);
        for (int k = 0; k < count; ++k) w.i32(corners[k]).i32(corners[k]);
    });
    w.i32(0);  // draw flags
    return w.bytes;
}

std::vector<std::string> asciiGridPolyhedron(const std::string& name, const Grid& g, float offset) {
    Axes axes;
    axes.origin = {offset, 0, 0};
    std::vector<std::string> lines = asciiNode(name, axes, positionOf(axes));
    char line[160];
    lines.push_back("World Vertices " + std::to_string(g.width * g.height));
    for (int y = 0; y < g.height; ++y)
        for (int x = 0; x < g.width; ++x) {
            const auto v = g.vertex(x, y);
            std::snprintf(line, sizeof line, "%.6f %.6f %.6f", double(v[0]), double(v[1]), double(v[2]));
            lines.emplace_back(line);
        }
    lines.push_back("Texture Vertices " + std::to_string(g.width * g.height));
    for (int y = 0; y < g.height; ++y)
        for (int x = 0; x < g.width; ++x) {
            const auto t = g.uv(x, y);
            std::snprintf(line, sizeof line, "%.6f %.6f", double(t[0]), double(t[1]));
            lines.emplace_back(line);
        }
    lines.push_back("Faces " + std::to_string(g.faces()));
    g.eachFace([&](std::int16_t material, const std::int32_t* corners, int count) {
        lines.push_back("Face verts " + std::to_string(count) + " flags 0 mat " + std::to_string(material));
        std::string text;
        for (int k = 0; k < count; ++k)
            text += "<" + std::to_string(corners[k]) + "," + std::to_string(corners[k]) + "> ";
        lines.push_back(std::move(text));
    });
    lines.push_back("DrawFlags 0");
    return lines;
}

Material gridMaterial(std::int16_t m, bool twin) {
    Material material;
    material.index = m;
    material.red = 0.3f * float(m + 1);
    if (twin) {
        // The value as the ASCII form's text of it reads back.
        char text[32];
        std::snprintf(text, sizeof text, "%g", double(material.red));
        material.red = std::strtof(text, nullptr);
    }
    if (m == 0) material.subRecords = {{'t', "C:\\textures\\wood.bmp"}};
    return material;
}

int usage() {
    std::cerr << "usage: make_large [--polyhedra K] [--ascii | --twin] N PATH (.cob or .scn)\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    int polyhedra = 4;
    bool ascii = false, twin = false;
    int arg = 1;
    for (; arg < argc && argv[arg][0] == '-'; ++arg) {
        if (std::strcmp(argv[arg], "--polyhedra") == 0 && arg + 1 < argc) {
            polyhedra = std::atoi(argv[++arg]);
            if (polyhedra < 1) return usage();
        } else if (std::strcmp(argv[arg], "--ascii") == 0) {
            ascii = true;
        } else if (std::strcmp(argv[arg], "--twin") == 0) {
            twin = true;
        } else {
            return usage();
        }
    }
    if (argc - arg != 2 || (ascii && twin)) return usage();
    const long n = std::atol(argv[arg]);
    const std::string path = argv[arg + 1];
    if (n < 4 * polyhedra) {
        std::cerr << "make_large: N must be at least " << 4 * polyhedra << "\n";
        return 2;
    }
    const bool scene = path.size() > 4 && path.substr(path.size() - 4) == ".scn";
    if (scene && (ascii || twin)) {
        std::cerr << "make_large: the ASCII form and its twin are object files (.cob)\n";
        return 2;
    }
    const int side = int(std::sqrt(double(n) / double(polyhedra)));
    const Grid grid{side, side, ascii || twin};
    try {
        if (ascii) {
            AsciiFile file;
            file.chunk("Grou", 0, 1, 1, 0, asciiNode("Grids"));
            std::uint32_t id = 2;
            for (int p = 0; p < polyhedra; ++p) {
                const std::uint32_t polyId = id++;
                file.chunk("PolH", 0, 8, polyId, 1, asciiGridPolyhedron("grid" + std::to_string(p), grid, float(p) * 12));
                for (std::int16_t m = 0; m < 3; ++m) {
                    const std::uint32_t materialId = id++;
                    file.chunk("Mat1", 0, 8, materialId, polyId, asciiMaterial(gridMaterial(m, true)));
                    if (m == 0) file.chunk("ShBx", 0, 4, id++, materialId, asciiTextureShader("C:\\textures\\wood.bmp"));
                }
            }
            file.end().save(path);
            return 0;
        }
        File file;
        std::uint32_t id = 1;
        const std::uint32_t sceneId = 1000000;
        if (scene) file.chunk("Scen", sceneId, 0, nodePayload("scene"));
        const std::uint32_t groupId = id++;
        // Version 0.1, as the groups of the real files: Assimp's reader takes the polyhedra
        // below a group only at that version, and the conversion does not depend on it.
        file.chunk("Grou", groupId, scene ? sceneId : 0, nodePayload("Grids"), 0, 1);
        std::vector<std::uint32_t> nodes = {groupId};
        for (int p = 0; p < polyhedra; ++p) {
            const std::uint32_t polyId = id++;
            nodes.push_back(polyId);
            file.chunk("PolH", polyId, groupId, gridPolyhedron("grid" + std::to_string(p), grid, float(p) * 12));
            for (std::int16_t m = 0; m < 3; ++m) {
                const std::uint32_t materialId = id++;
                file.chunk("Mat1", materialId, polyId, materialPayload(gridMaterial(m, twin)));
                if (twin && m == 0) ++id;  // the ASCII file's shader box
            }
        }
        if (!twin) {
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
        }
        file.end().save(path);
    } catch (const std::exception& e) {
        std::cerr << "make_large: " << e.what() << '\n';
        return 1;
    }
    return 0;
}
