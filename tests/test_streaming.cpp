// Large polyhedra read where they lie in the file: the same mesh and the same document on every
// path (bytes in memory, the file read whole, the file streamed, a FIFO), and a file changed
// between the first read and the second read from the file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <random>
#include <thread>

#include "support.h"
#include "vorrel/caligari.h"
#include "../src/build/parallel.h"
#include "vorrel/job.h"

using namespace fixture;
using namespace testing_support;
using namespace vorrel;

namespace {

// The mesh a polyhedron gives, computed plainly: each face kept (no hole, every corner inside
// the vertex list) in file order, its corners numbered by distinct (UV, vertex) pair in first
// use, the pairs then ordered by UV index with ties in first-use order.
struct Expected {
    std::vector<std::array<float, 3>> vertices;
    std::vector<std::array<float, 2>> uvs;
    std::vector<std::int32_t> indices;
    std::vector<std::int32_t> materials;
};

Expected expectedMesh(const Geometry& g) {
    std::map<std::pair<std::int32_t, std::int32_t>, std::int32_t> firstUse;
    std::vector<std::pair<std::int32_t, std::int32_t>> pairs;  // (uv, vertex) in first use
    std::vector<std::int32_t> corners;
    Expected e;
    for (const Face& f : g.faces) {
        if (f.flags & 8) continue;
        const bool inside = std::all_of(f.corners.begin(), f.corners.end(), [&](const Corner& c) {
            return c.vertex >= 0 && std::size_t(c.vertex) < g.vertices.size();
        });
        if (!inside) continue;
        for (const Corner& c : f.corners) {
            auto [it, added] = firstUse.emplace(std::make_pair(c.uv, c.vertex), std::int32_t(pairs.size()));
            if (added) pairs.push_back({c.uv, c.vertex});
            corners.push_back(it->second);
        }
        e.materials.push_back(f.material);
    }
    std::vector<std::int32_t> order(pairs.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = std::int32_t(i);
    std::stable_sort(order.begin(), order.end(), [&](std::int32_t l, std::int32_t r) { return pairs[l].first < pairs[r].first; });
    std::vector<std::int32_t> rank(pairs.size());
    for (std::size_t k = 0; k < order.size(); ++k) rank[std::size_t(order[k])] = std::int32_t(k);
    for (std::int32_t c : corners) e.indices.push_back(rank[std::size_t(c)]);
    for (std::int32_t p : order) {
        const auto& [uv, vertex] = pairs[std::size_t(p)];
        const auto& v = g.vertices[std::size_t(vertex)];
        e.vertices.push_back({-v[0], v[1], v[2]});
        e.uvs.push_back(uv >= 0 && std::size_t(uv) < g.uvs.size() ? g.uvs[std::size_t(uv)] : std::array<float, 2>{0, 0});
    }
    return e;
}

// A grid of `side` x `side` vertices, two triangles a cell, corners choosing their vertex and
// texture coordinate by `corner(x, y)`.
template <class CornerOf>
Geometry grid(int side, const CornerOf& corner) {
    Geometry g;
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            g.vertices.push_back({float(x), float(y), float((x * 7 + y * 3) % 11)});
            g.uvs.push_back({float(x) / float(side), float(y) / float(side)});
        }
    for (int y = 0; y + 1 < side; ++y)
        for (int x = 0; x + 1 < side; ++x) {
            const std::int16_t material = std::int16_t((x + y) % 3);
            g.faces.push_back({{corner(x, y), corner(x + 1, y), corner(x + 1, y + 1)}, material, 0});
            g.faces.push_back({{corner(x, y), corner(x + 1, y + 1), corner(x, y + 1)}, material, 0});
        }
    return g;
}

struct Shape {
    const char* name;
    Geometry geometry;
};

// Meshes of more faces than one block of the parallel walk, shaped to reach each of its paths.
std::vector<Shape> shapes() {
    constexpr int side = 190;  // 71,442 faces: five blocks of the parallel walk
    std::vector<Shape> out;
    out.push_back({"grid", grid(side, [&](int x, int y) { return Corner{y * side + x, y * side + x}; })});
    {
        // Every vertex under many texture coordinates and the reverse, in no order: the
        // positions are not read in order, and a vertex's pairs run long.
        std::mt19937 random(7);
        Geometry g = grid(side, [&](int, int) {
            return Corner{std::int32_t(random() % (side * side)), std::int32_t(random() % 300)};
        });
        for (int k = 0; k < 200; ++k) g.faces.push_back({{{5, k}, {6, k}, {7, k + 1}}, 1, 0});
        out.push_back({"shuffled", std::move(g)});
    }
    out.push_back({"one texture coordinate", grid(side, [&](int x, int y) { return Corner{y * side + x, 0}; })});
    {
        // Texture coordinate indices far apart, negative and past the list: a sort, not a
        // count, orders them, and those outside the list give (0, 0).
        Geometry g = grid(side, [&](int x, int y) {
            const std::int32_t v = y * side + x;
            return Corner{v, v % 5 == 0 ? -v * 40000 : v % 5 == 1 ? v * 50000 : v};
        });
        out.push_back({"sparse texture coordinates", std::move(g)});
    }
    {
        // Holes and faces with a corner outside the vertex list among the faces, each
        // reported in file order.
        Geometry g = grid(side, [&](int x, int y) { return Corner{y * side + x, y * side + x}; });
        for (std::size_t f = 0; f < g.faces.size(); f += 997) g.faces[f].flags = 8;
        for (std::size_t f = 500; f < g.faces.size(); f += 1499) g.faces[f].corners[1].vertex = side * side + 3;
        for (std::size_t f = 800; f < g.faces.size(); f += 2003) g.faces[f].corners[2].vertex = -1;
        out.push_back({"holes and strays", std::move(g)});
    }
    return out;
}

File objectWith(const Geometry& g) {
    File f;
    f.chunk("PolH", 1, 0, polyhedronPayload(g));
    Material m;
    m.subRecords = {{'t', "wood.bmp"}};
    f.chunk("Mat1", 2, 1, materialPayload(m));
    f.end();
    return f;
}

struct Outcome {
    bool ok = false;
    std::string text;
    std::vector<std::pair<std::string, int>> diagnostics;
};

template <class Load>
Outcome run(const Load& load) {
    DiagnosticRecorder recorder;
    XFileConverter c;
    Outcome o;
    o.ok = load(c);
    if (o.ok) o.text = c.text();
    for (const Diagnostic& d : recorder.seen) o.diagnostics.push_back({d.module, d.line});
    return o;
}

// A setting of the reader or the build changed while it lives, and put back after.
class Setting {
public:
    Setting(std::uint64_t& setting, std::uint64_t value) : setting_(setting), previous_(setting) { setting = value; }
    ~Setting() { setting_ = previous_; }
    Setting(const Setting&) = delete;
    Setting& operator=(const Setting&) = delete;

private:
    std::uint64_t& setting_;
    std::uint64_t previous_;
};

// Streams every polyhedron (or none) while it lives.
struct StreamFrom : Setting {
    explicit StreamFrom(std::uint64_t bytes) : Setting(CaligariFile::streamFrom, bytes) {}
};

Outcome fromPath(const std::string& path, std::uint64_t streamFrom) {
    StreamFrom stream(streamFrom);
    return run([&](XFileConverter& c) { return c.load(path.c_str(), 1); });
}

Outcome fromFifo(const std::string& fifo, const Bytes& bytes) {
    EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::thread writer([&] {
        std::ofstream out(fifo, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    });
    StreamFrom stream(0);
    Outcome o = run([&](XFileConverter& c) { return c.load(fifo.c_str(), 1); });
    writer.join();
    return o;
}

// The file of `bytes` converted from `path`, every polyhedron streamed, gives the document and
// the diagnostics of the same bytes converted in memory.
void expectStreamedAsInMemory(const Bytes& bytes, const std::string& path) {
    save(bytes, path);
    const Outcome fromBytes = run([&](XFileConverter& c) { return c.loadBytes(bytes.data(), bytes.size(), true, 1); });
    ASSERT_TRUE(fromBytes.ok);
    const Outcome streamed = fromPath(path, 0);
    EXPECT_TRUE(streamed.ok);
    EXPECT_TRUE(streamed.text == fromBytes.text);
    EXPECT_EQ(streamed.diagnostics, fromBytes.diagnostics);
}

}  // namespace

TEST(Streaming, EveryPathGivesTheMeshAndDocumentOfTheBytes) {
    const std::string dir = freshFolder("streaming-paths");
    const std::vector<Shape> all = shapes();
    for (std::size_t i = 0; i < all.size(); ++i) {
        const Shape& shape = all[i];
        SCOPED_TRACE(shape.name);
        const Bytes bytes = objectWith(shape.geometry).bytes();
        Loaded memory = load(bytes);
        ASSERT_TRUE(memory.ok);
        const Expected e = expectedMesh(shape.geometry);
        const SceneMesh& mesh = memory.converter->scene().meshes.at(0);
        EXPECT_EQ(mesh.vertices, e.vertices);
        EXPECT_EQ(mesh.uvs, e.uvs);
        EXPECT_EQ(mesh.faceIndices, e.indices);
        EXPECT_EQ(mesh.faceMaterials, e.materials);

        const Outcome fromBytes = run([&](XFileConverter& c) { return c.loadBytes(bytes.data(), bytes.size(), true, 1); });
        const std::string path = dir + "/" + std::to_string(i) + ".cob";
        save(bytes, path);
        const std::string fifo = dir + "/fifo-" + std::to_string(i) + ".cob";
        for (const Outcome& other : {fromPath(path, 0), fromPath(path, UINT64_MAX), fromFifo(fifo, bytes)}) {
            EXPECT_TRUE(other.ok);
            EXPECT_TRUE(other.text == fromBytes.text);
            EXPECT_EQ(other.diagnostics, fromBytes.diagnostics);
        }
    }
}

TEST(Streaming, APolyhedronCutShortReadsAsZerosOnEveryPath) {
    // The file ends inside the vertex list, inside the texture coordinates and inside the
    // faces: what it lacks reads as zeros, and the faces past its end are empty.
    const std::string dir = freshFolder("streaming-cut");
    constexpr int side = 190;
    const Geometry g = grid(side, [](int x, int y) { return Corner{y * side + x, y * side + x}; });
    const Bytes whole = objectWith(g).bytes();
    const std::size_t uvsAt = 32 + 20 + 300 + 12 * side * side;
    for (std::size_t keep : {std::size_t(32 + 20 + 600), uvsAt + 2000, whole.size() / 2, whole.size() - 700}) {
        SCOPED_TRACE(keep);
        expectStreamedAsInMemory(Bytes(whole.begin(), whole.begin() + std::ptrdiff_t(keep)), dir + "/cut.cob");
    }
}

namespace {

// Face lists walked in segments of `bytes` while it lives (the walk's own choice otherwise).
struct SegmentBytes : Setting {
    explicit SegmentBytes(std::uint64_t bytes) : Setting(build::segmentBytes, bytes) {}
};

Outcome inMemory(const Bytes& bytes) {
    return run([&](XFileConverter& c) { return c.loadBytes(bytes.data(), bytes.size(), true, 1); });
}

}  // namespace

TEST(Streaming, FaceRecordsWalkedInSegmentsGiveTheSerialWalksDocument) {
    // Faces of 0 to 40 corners (holes, strays and one of 5,000 corners among them), then the
    // same file with bytes of the face list overwritten at random: segments that begin where
    // no record does, records that end the faces (negative counts, lengths past the payload),
    // a face count the records do not match.
    std::mt19937 random(11);
    Geometry g;
    for (int v = 0; v < 3000; ++v) {
        g.vertices.push_back({float(v % 61), float(v / 61), float(v % 7)});
        g.uvs.push_back({float(v % 13) / 13, float(v % 17) / 17});
    }
    for (int f = 0; f < 12000; ++f) {
        Face face;
        const int corners = f == 7000 ? 5000 : int(random() % 41);
        for (int c = 0; c < corners; ++c)
            face.corners.push_back({std::int32_t(random() % 3000), std::int32_t(random() % 3000)});
        if (f % 101 == 0 && corners > 0) face.corners[0].vertex = 3000 + f;  // outside the vertex list
        face.flags = f % 89 == 0 ? 8 : 0;
        face.material = std::int16_t(f % 3);
        g.faces.push_back(std::move(face));
    }
    const Bytes clean = objectWith(g).bytes();
    std::vector<std::pair<std::string, Bytes>> files = {{"clean", clean}};
    for (int variant = 0; variant < 12; ++variant) {
        Bytes b = clean;
        const std::size_t from = b.size() / 8, to = b.size() - 200;  // past the vertex lists, before the material
        const int overwrites = variant < 6 ? 1 + variant : 40 * variant;
        for (int k = 0; k < overwrites; ++k) b[from + random() % (to - from)] = std::uint8_t(random());
        files.push_back({"overwritten " + std::to_string(variant), std::move(b)});
    }
    const std::string dir = freshFolder("streaming-segments");
    for (const auto& [name, bytes] : files) {
        SCOPED_TRACE(name);
        Outcome serial, segmented, streamed;
        {
            SegmentBytes whole(UINT64_MAX / 4);
            serial = inMemory(bytes);
        }
        {
            SegmentBytes many(64);
            segmented = inMemory(bytes);
            save(bytes, dir + "/f.cob");
            streamed = fromPath(dir + "/f.cob", 0);
        }
        EXPECT_EQ(segmented.ok, serial.ok);
        EXPECT_TRUE(segmented.text == serial.text);
        EXPECT_EQ(segmented.diagnostics, serial.diagnostics);
        EXPECT_TRUE(streamed.text == serial.text);
        EXPECT_EQ(streamed.diagnostics, serial.diagnostics);
    }
}

TEST(Streaming, TheRealFilesGiveTheirDocumentsStreamed) {
    const std::string corpus = corpusFolder();
    if (!folderExists(corpus)) GTEST_SKIP() << "no real files at " << corpus;
    for (const char* name : {"dwarf.cob", "molecule.cob", "spider_4_3.cob", "spider_6_6.cob"}) {
        SCOPED_TRACE(name);
        const std::string path = corpus + "/" + name;
        const Outcome whole = fromPath(path, UINT64_MAX), streamed = fromPath(path, 0);
        EXPECT_TRUE(whole.ok);
        EXPECT_TRUE(streamed.text == whole.text);
        EXPECT_EQ(streamed.diagnostics, whole.diagnostics);
    }
}

namespace {

// What the test does to the file between its first read and the first read again.
std::string changedPath;
Bytes replacement;
void truncateToHalf(int) {
    struct stat st;
    ASSERT_EQ(::stat(changedPath.c_str(), &st), 0);
    ASSERT_EQ(::truncate(changedPath.c_str(), st.st_size / 2), 0);
}
void rewrite(int) { save(replacement, changedPath); }
void rewriteInPlace(int) {
    // The same size, other bytes, through the same file (its identity stays).
    const int fd = ::open(changedPath.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, replacement.data(), replacement.size(), 0), ssize_t(replacement.size()));
    ::close(fd);
}

class ChangeBetweenReads {
public:
    explicit ChangeBetweenReads(void (*change)(int)) { InputSource::beforeSecondRead = change; }
    ~ChangeBetweenReads() { InputSource::beforeSecondRead = nullptr; }
};

}  // namespace

TEST(Streaming, AFileChangedBetweenTheReadsIsReadAgainWhole) {
    const std::string dir = freshFolder("streaming-changed");
    constexpr int side = 190;  // large enough to be read on all cores
    const Geometry first = grid(side, [](int x, int y) { return Corner{y * side + x, y * side + x}; });
    Geometry second = first;
    for (auto& v : second.vertices) v[2] += 100;  // the same size, other positions
    const Bytes before = objectWith(first).bytes(), after = objectWith(second).bytes();
    ASSERT_EQ(before.size(), after.size());
    const Bytes half(before.begin(), before.begin() + std::ptrdiff_t(before.size() / 2));

    struct Case {
        const char* name;
        void (*change)(int);
        Bytes replacement;
        Bytes expected;  // the file the document must be of
    };
    const Case cases[] = {
        {"cut to half", truncateToHalf, {}, half},
        {"replaced by another file", rewrite, after, after},
        {"rewritten in place", rewriteInPlace, after, after},
    };
    // With the face records walked on one thread and in many segments (whose reads fail).
    for (const std::uint64_t segment : {build::segmentBytes, std::uint64_t(64)}) {
        SegmentBytes segments(segment);
        SCOPED_TRACE(segment == 64 ? "in segments" : "one walk");
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            changedPath = dir + "/changing.cob";
            save(before, changedPath);
            replacement = c.replacement;
            const Outcome expected = run([&](XFileConverter& x) { return x.loadBytes(c.expected.data(), c.expected.size(), true, 1); });
            ASSERT_TRUE(expected.ok);
            {
                ChangeBetweenReads change(c.change);
                const Outcome o = fromPath(changedPath, 0);
                EXPECT_TRUE(o.ok);
                EXPECT_TRUE(o.text == expected.text) << "a document of neither file, or of the file before";
            }
            // Through the job: the document written is that of the file as it is now, whole.
            save(before, changedPath);
            ChangeBetweenReads change(c.change);
            StreamFrom stream(0);
            JobOptions options;
            const JobResult r = runConversion(changedPath, dir + "/out.x", options);
            EXPECT_TRUE(r.ok) << r.failureDetail;
            EXPECT_TRUE(readFile(dir + "/out.x") == expected.text);
        }
    }
}

TEST(Streaming, AFileThatIsNoLongerTrueSpaceFailsCleanly) {
    const std::string dir = freshFolder("streaming-replaced");
    changedPath = dir + "/changing.cob";
    save(objectWith(grid(40, [](int x, int y) { return Corner{y * 40 + x, y * 40 + x}; })).bytes(), changedPath);
    replacement = Bytes(100, 'x');
    ChangeBetweenReads change(rewrite);
    StreamFrom stream(0);
    XFileConverter c;
    EXPECT_FALSE(c.load(changedPath.c_str(), 1));
    EXPECT_EQ(c.failure(), ConversionFailure::NotTrueSpace);
}

TEST(Streaming, ALongFaceListIsReadAheadToItsEndOnEveryPath) {
    // Face lists of several MiB are read ahead on a thread of their own; the walk over them
    // must reach the same end as in memory: the list's end, a file that ends inside it, and a
    // list that claims more faces than the file holds, with 3 bytes claimed past them (a
    // record head read wholly from zeros).
    const std::string dir = freshFolder("streaming-ahead");
    constexpr int side = 420;  // about 350,000 faces, 10 MiB of face records
    Geometry g = grid(side, [](int x, int y) { return Corner{y * side + x, y * side + x}; });
    g.trailing = {};
    Bytes payload = polyhedronPayload(g);
    std::size_t records = 0;
    for (const Face& f : g.faces) records += 5 + 8 * f.corners.size();
    const std::size_t faceCountAt = payload.size() - records - 4;

    struct Case {
        const char* name;
        Bytes file;
    };
    std::vector<Case> cases;
    cases.push_back({"whole", objectWith(g).bytes()});
    {
        const Bytes whole = objectWith(g).bytes();
        cases.push_back({"cut inside the faces", Bytes(whole.begin(), whole.begin() + std::ptrdiff_t(whole.size() * 3 / 4))});
    }
    {
        Bytes more = payload;
        const std::int32_t claimed = std::int32_t(g.faces.size() + 1000);
        std::memcpy(more.data() + faceCountAt, &claimed, 4);
        File f;
        f.chunkClaiming("PolH", 1, 0, std::uint32_t(more.size() + 3), more);
        cases.push_back({"more faces claimed than held", f.bytes()});
    }
    {
        // Face records of exactly 4 MiB, then 3 bytes claimed past the file: the record head
        // past them lies beyond the last piece read ahead.
        Geometry exact = g;
        exact.faces.clear();
        std::size_t quads = 0;
        while ((std::size_t(4) << 20) < 37 * quads || ((std::size_t(4) << 20) - 37 * quads) % 29 != 0) ++quads;
        const std::size_t triangles = ((std::size_t(4) << 20) - 37 * quads) / 29;
        for (std::size_t k = 0; k < triangles + quads; ++k) {
            const std::int32_t v = std::int32_t(k % std::size_t(side * (side - 1)));
            Face f{{{v, v}, {v + 1, v + 1}, {v + side, v + side}}, 0, 0};
            if (k < quads) f.corners.push_back({v + side + 1, v + side + 1});
            exact.faces.push_back(f);
        }
        Bytes bytes = polyhedronPayload(exact);
        const std::int32_t claimed = std::int32_t(exact.faces.size() + 5);
        std::memcpy(bytes.data() + bytes.size() - (std::size_t(4) << 20) - 4, &claimed, 4);
        File f;
        f.chunkClaiming("PolH", 1, 0, std::uint32_t(bytes.size() + 3), bytes);
        cases.push_back({"4 MiB of faces, then a head past the file", f.bytes()});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expectStreamedAsInMemory(c.file, dir + "/ahead.cob");
    }
}

TEST(Streaming, ALargeAsciiFileReadFromItsPathIsTheTextInMemory) {
    // A text of several MiB is read from the file in slices on several threads.
    const std::string dir = freshFolder("streaming-ascii");
    constexpr int side = 250;
    const Geometry g = grid(side, [](int x, int y) { return Corner{y * side + x, y * side + x}; });
    std::vector<std::string> lines = asciiNode("mesh");
    for (const std::string& l : asciiGeometry(g)) lines.push_back(l);
    AsciiFile text;
    text.chunk("PolH", 0, 8, 1, 0, lines).chunk("Mat1", 0, 8, 2, 1, asciiMaterial(Material())).end();
    const Bytes bytes = text.bytes();
    ASSERT_GT(bytes.size(), std::size_t(8) << 20);
    expectStreamedAsInMemory(bytes, dir + "/large_ascii.cob");
}
