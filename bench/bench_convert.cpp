// Conversion speed: a grid mesh of N x N quads read, converted and written to text. The
// time per corner should stay flat as N grows (the conversion is linear in the input).
#include <benchmark/benchmark.h>

#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <fstream>

#include "fixture.h"
#include "vorrel/caligari.h"
#include "vorrel/gltf.h"
#include "vorrel/job.h"
#include "vorrel/xfile.h"

namespace {
// A grid of n x n quads with texture coordinates, in two materials.
fixture::Geometry gridGeometry(int n) {
    fixture::Geometry g;
    g.vertices.reserve(std::size_t(n + 1) * std::size_t(n + 1));
    for (int y = 0; y <= n; ++y)
        for (int x = 0; x <= n; ++x) {
            g.vertices.push_back({float(x), float(y), float((x * y) % 7)});
            g.uvs.push_back({float(x) / float(n), float(y) / float(n)});
        }
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            int a = y * (n + 1) + x;
            fixture::Face f;
            for (int v : {a, a + 1, a + n + 2, a + n + 1}) f.corners.push_back({v, v});
            f.material = std::int16_t((x + y) % 2);
            g.faces.push_back(f);
        }
    return g;
}

fixture::Bytes grid(int n) {
    const fixture::Geometry g = gridGeometry(n);
    fixture::File file;
    file.chunk("PolH", 1, 0, fixture::polyhedronPayload(g)).chunk("Mat1", 2, 1, fixture::materialPayload({})).end();
    return file.bytes();
}

void BM_ConvertGrid(benchmark::State& state) {
    const fixture::Bytes bytes = grid(int(state.range(0)));
    std::size_t written = 0;
    for (auto _ : state) {
        vorrel::XFileConverter converter;
        converter.loadBytes(bytes.data(), bytes.size(), true, 1);
        written = converter.text().size();
        benchmark::DoNotOptimize(written);
    }
    const double corners = 4.0 * double(state.range(0)) * double(state.range(0));
    state.counters["corners"] = corners;
    state.counters["ns/corner"] = benchmark::Counter(corners * double(state.iterations()),
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.SetBytesProcessed(std::int64_t(bytes.size()) * state.iterations());
}
BENCHMARK(BM_ConvertGrid)->Arg(64)->Arg(256)->Arg(1024)->Unit(benchmark::kMillisecond);
}  // namespace



namespace {
void BM_BuildGrid(benchmark::State& state) {
    const fixture::Bytes bytes = grid(int(state.range(0)));
    for (auto _ : state) {
        vorrel::XFileConverter converter;
        benchmark::DoNotOptimize(converter.loadBytes(bytes.data(), bytes.size(), true, 1));
    }
}
BENCHMARK(BM_BuildGrid)->Arg(1024)->Unit(benchmark::kMillisecond);

// The grid in the ASCII form, read into chunks: the text's lists are read in parts on all cores.
void BM_ReadAsciiGrid(benchmark::State& state) {
    const fixture::Geometry g = gridGeometry(int(state.range(0)));
    std::vector<std::string> lines = fixture::asciiNode("grid");
    for (std::string& line : fixture::asciiGeometry(g)) lines.push_back(std::move(line));
    const fixture::Bytes bytes = fixture::AsciiFile().chunk("PolH", 0, 8, 1, 0, lines).end().bytes();
    for (auto _ : state) {
        vorrel::CaligariFile file;
        benchmark::DoNotOptimize(file.readBytes(bytes.data(), bytes.size()));
    }
    state.SetBytesProcessed(std::int64_t(bytes.size()) * state.iterations());
}
BENCHMARK(BM_ReadAsciiGrid)->Arg(256)->Arg(1024)->Unit(benchmark::kMillisecond);

void BM_FormatFloats(benchmark::State& state) {
    std::vector<float> values;
    for (int i = 0; i < 100000; ++i) values.push_back(float(i) * 0.37f - 9000.0f);
    for (auto _ : state) {
        vorrel::XOut out;
        for (float v : values) out << v;
        benchmark::DoNotOptimize(out.text().size());
    }
    state.SetItemsProcessed(std::int64_t(values.size()) * state.iterations());
}
BENCHMARK(BM_FormatFloats);
}  // namespace
// glTF normals round one vertex: N triangles of a cone share its apex (and each its two
// neighbours' edges). The time per triangle should stay flat as N grows.
void BM_GltfFan(benchmark::State& state) {
    const int n = int(state.range(0));
    fixture::Geometry g;
    g.vertices.push_back({0, 0, 1});
    for (int k = 0; k < n; ++k) {
        const double a = 2 * 3.14159265358979 * k / n;
        g.vertices.push_back({float(std::cos(a)), float(std::sin(a)), 0});
    }
    g.uvs = {{0, 0}};
    for (int k = 0; k < n; ++k) g.faces.push_back({{{0, 0}, {1 + (k + 1) % n, 0}, {1 + k, 0}}, 0, 0});
    fixture::File file;
    file.chunk("PolH", 1, 0, fixture::polyhedronPayload(g)).end();
    const fixture::Bytes bytes = file.bytes();
    vorrel::XFileConverter converter;
    converter.loadBytes(bytes.data(), bytes.size(), true, 1);
    for (auto _ : state) benchmark::DoNotOptimize(vorrel::buildGltf(converter.scene(), {}).buffer.size());
    state.counters["ns/triangle"] = benchmark::Counter(double(n) * double(state.iterations()),
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_GltfFan)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// glTF of a grid mesh of N x N quads (two materials), built from the scene: the time per
// corner should stay flat as N grows, and fall with the cores at the larger sizes.
void BM_GltfGrid(benchmark::State& state) {
    const fixture::Bytes bytes = grid(int(state.range(0)));
    vorrel::XFileConverter converter;
    converter.loadBytes(bytes.data(), bytes.size(), true, 1);
    vorrel::GltfOptions options;
    options.bufferInPieces = true;
    for (auto _ : state) benchmark::DoNotOptimize(vorrel::buildGltf(converter.scene(), options).bufferSize());
    const double corners = 4.0 * double(state.range(0)) * double(state.range(0));
    state.counters["ns/corner"] = benchmark::Counter(corners * double(state.iterations()),
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_GltfGrid)->Arg(64)->Arg(256)->Arg(1024)->Unit(benchmark::kMillisecond);

// The whole conversion of the grid to a .glb file: read, glTF built, header, JSON and buffer
// written in one gather write.
void BM_GlbFile(benchmark::State& state) {
    char pattern[] = "/tmp/vorrel-bench-XXXXXX";
    const std::string dir = ::mkdtemp(pattern);
    fixture::save(grid(int(state.range(0))), dir + "/grid.cob");
    vorrel::JobOptions options;
    options.format = vorrel::OutputFormat::Glb;
    for (auto _ : state) benchmark::DoNotOptimize(vorrel::runConversion(dir + "/grid.cob", dir + "/grid.glb", options));
    std::system(("rm -rf '" + dir + "'").c_str());
}
BENCHMARK(BM_GlbFile)->Arg(1024)->Unit(benchmark::kMillisecond);

// Ear clipping of one face of N corners, shaped so that a scan from the first corner finds
// its ears late: a star (every other corner reflex) and a comb (long teeth). A 32,767-corner
// face must stay well under a second.
void BM_TriangulateStar(benchmark::State& state) {
    const int n = int(state.range(0));
    std::vector<double> corners;
    for (int i = 0; i < n; ++i) {
        const double a = 2 * 3.14159265358979 * i / n, r = i % 2 ? 1.0 : 0.5;
        corners.insert(corners.end(), {r * std::cos(a), r * std::sin(a), 0});
    }
    for (auto _ : state) benchmark::DoNotOptimize(vorrel::triangulatePolygon(corners));
}
BENCHMARK(BM_TriangulateStar)->Arg(8000)->Arg(32767)->Unit(benchmark::kMillisecond);

void BM_TriangulateComb(benchmark::State& state) {
    const int teeth = int(state.range(0)) / 4;
    std::vector<double> corners;
    for (int t = 0; t < teeth; ++t)
        corners.insert(corners.end(), {2.0 * t, 0, 0, 2.0 * t, 10, 0, 2.0 * t + 1, 10, 0, 2.0 * t + 1, 1, 0});
    corners.insert(corners.end(), {2.0 * teeth, -1, 0, 0, -1, 0});
    for (auto _ : state) benchmark::DoNotOptimize(vorrel::triangulatePolygon(corners));
}
BENCHMARK(BM_TriangulateComb)->Arg(8000)->Arg(32767)->Unit(benchmark::kMillisecond);

// A conversion whose materials name N textures that lie beside it among N files: the input's
// folder is listed once, not once per name.
void BM_TextureLookup(benchmark::State& state) {
    const int n = int(state.range(0));
    char pattern[] = "/tmp/vorrel-bench-XXXXXX";
    const std::string dir = ::mkdtemp(pattern);
    fixture::Geometry g;
    g.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    g.uvs = {{0, 0}, {1, 0}, {0, 1}};
    g.faces = {{{{0, 0}, {1, 1}, {2, 2}}, 0, 0}};
    fixture::File file;
    file.chunk("PolH", 1, 0, fixture::polyhedronPayload(g));
    for (int i = 0; i < n; ++i) {
        fixture::Material m;
        m.index = std::int16_t(i % 30000);
        m.subRecords = {{'t', "C:\\tex\\t" + std::to_string(i) + ".jpg"}};
        file.chunk("Mat1", std::uint32_t(10 + i), 1, fixture::materialPayload(m));
        std::ofstream(dir + "/t" + std::to_string(i) + ".jpg") << "x";
    }
    file.end();
    fixture::save(file.bytes(), dir + "/m.cob");
    vorrel::JobOptions options;
    for (auto _ : state) benchmark::DoNotOptimize(vorrel::runConversion(dir + "/m.cob", dir + "/m.x", options));
    std::system(("rm -rf '" + dir + "'").c_str());
}
BENCHMARK(BM_TextureLookup)->Arg(20000)->Unit(benchmark::kMillisecond)->Iterations(1);

BENCHMARK_MAIN();
