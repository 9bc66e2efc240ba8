// Crafted inputs and conditions against the job: files that would replace one another, sets
// of files replaced together, textures, images, output bounds, polygons.
#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>

#include "support.h"
#include "vorrel/build.h"
#include "vorrel/gltf.h"
#include "vorrel/job.h"

using namespace vorrel;
using namespace fixture;
using namespace testing_support;

namespace {

void writeFile(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }


bool temporaryIn(const std::string& dir) {
    bool found = false;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (dirent* e = ::readdir(d)) found = found || std::strncmp(e->d_name, ".vorrel-", 8) == 0;
        ::closedir(d);
    }
    return found;
}

// A 1x1 24-bit BMP, and one whose header claims other sizes.
std::string bmp(std::int32_t width, std::int32_t height) {
    std::string b = "BM";
    auto u32 = [&b](std::uint32_t v) {
        for (int i = 0; i < 4; ++i) b.push_back(char(v >> (8 * i)));
    };
    auto u16 = [&b](std::uint16_t v) {
        b.push_back(char(v));
        b.push_back(char(v >> 8));
    };
    u32(58), u32(0), u32(54), u32(40), u32(std::uint32_t(width)), u32(std::uint32_t(height)), u16(1), u16(24), u32(0);
    u32(4), u32(2835), u32(2835), u32(0), u32(0);
    b += std::string("\x10\x20\x30\x00", 4);
    return b;
}

}  // namespace

// Files of one conversion that would replace the input or one another: refused before
// anything is written, the old files left as they were.
TEST(HostileJob, FilesThatWouldReplaceOneAnotherAreRefused) {
    const std::string dir = freshFolder("hostile-job-claims");
    save(texturedObject({"m.bin", "m.cob"}), dir + "/m.cob");
    writeFile(dir + "/m.bin", "not a texture");
    const std::string input = readFile(dir + "/m.cob");
    struct Case {
        const char* name;
        std::string output;
        OutputFormat format;
        std::string report;  // empty: none
        bool copy;
        std::string says;
    };
    const Case cases[] = {
        {"report over the input", dir + "/out.x", OutputFormat::X, dir + "/m.cob", false, "would replace the input"},
        {"report over the document", dir + "/out.x", OutputFormat::X, dir + "/./out.x", false, "would replace the output"},
        {"output over the input, spelt otherwise", dir + "/../" + dir.substr(dir.rfind('/') + 1) + "/m.cob",
         OutputFormat::X, "", false, "would replace the input"},
    };
    ::mkdir((dir + "/sub").c_str(), 0755);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(dir + "/out.x", "old output");
        JobOptions options;
        options.format = c.format;
        options.report = !c.report.empty();
        options.reportPath = c.report;
        options.copyTextures = c.copy;
        options.force = true;
        const JobResult r = runConversion(dir + "/m.cob", c.output, options);
        EXPECT_FALSE(r.ok);
        EXPECT_NE(r.failureDetail.find(c.says), std::string::npos) << r.failureDetail;
        EXPECT_EQ(readFile(dir + "/m.cob"), input);
        EXPECT_EQ(readFile(dir + "/out.x"), "old output");
        EXPECT_EQ(readFile(dir + "/m.bin"), "not a texture");
        EXPECT_FALSE(temporaryIn(dir));
    }
    // A texture (an image taken as it is) named as the .gltf's buffer, with --force.
    writeFile(dir + "/sub/m.bin", "\xFF\xD8\xFF a JPEG");
    save(texturedObject({"m.bin"}), dir + "/sub/m.cob");
    writeFile(dir + "/m.gltf", "old json");
    JobOptions options;
    options.format = OutputFormat::Gltf;
    options.copyTextures = options.force = true;
    const JobResult r = runConversion(dir + "/sub/m.cob", dir + "/sub/../m.gltf", options);
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.failureDetail.find("would replace its buffer"), std::string::npos) << r.failureDetail;
    EXPECT_EQ(readFile(dir + "/m.bin"), "not a texture");
    EXPECT_EQ(readFile(dir + "/m.gltf"), "old json");
}

// A .gltf and its side files are one set: a side file that cannot be written fails the
// conversion and the old .gltf and .bin stay; a report that cannot be written fails it too.
TEST(HostileJob, AFailedSideOrReportWriteFailsTheConversionAndKeepsTheOldFiles) {
    const std::string dir = freshFolder("hostile-job-set");
    ::mkdir((dir + "/in").c_str(), 0755);
    ::mkdir((dir + "/out").c_str(), 0755);
    save(texturedObject({"wood.bmp"}), dir + "/in/m.cob");
    writeFile(dir + "/in/wood.bmp", bmp(1, 1));
    writeFile(dir + "/out/m.gltf", "old json");
    writeFile(dir + "/out/m.bin", "old buffer");
    ::mkdir((dir + "/out/wood.png").c_str(), 0755);  // the converted image cannot go there
    JobOptions options;
    options.format = OutputFormat::Gltf;
    options.force = true;
    JobResult r = runConversion(dir + "/in/m.cob", dir + "/out/m.gltf", options);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(readFile(dir + "/out/m.gltf"), "old json");
    EXPECT_EQ(readFile(dir + "/out/m.bin"), "old buffer");
    EXPECT_FALSE(temporaryIn(dir + "/out"));
    ::rmdir((dir + "/out/wood.png").c_str());

    options.report = true;
    options.reportPath = dir + "/no-such-folder/m.log";
    r = runConversion(dir + "/in/m.cob", dir + "/out/m.gltf", options);
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(r.reportWritten);
    EXPECT_EQ(readFile(dir + "/out/m.gltf"), "old json");

    options.reportPath.clear();
    r = runConversion(dir + "/in/m.cob", dir + "/out/m.gltf", options);
    ASSERT_TRUE(r.ok) << r.failureDetail;
    EXPECT_TRUE(r.reportWritten);
    const nlohmann::json j = nlohmann::json::parse(readFile(dir + "/out/m.gltf"));
    EXPECT_EQ(j["images"][0]["uri"], "wood.png");
    EXPECT_NE(readFile(dir + "/out/wood.png").substr(1, 3), "");
}

// Images: a header that claims no pixels or more than the bound is refused before decoding,
// and one file stored under many names is one image.
TEST(HostileJob, ImagesAreBoundedAndOnePerFile) {
    const std::string dir = freshFolder("hostile-job-images");
    struct Case {
        const char* name;
        std::string bytes;
        bool image;
    };
    const Case cases[] = {
        {"a 1x1 BMP", bmp(1, 1), true},
        {"width 0", bmp(0, 1), false},
        {"height 0", bmp(1, 0), false},
        {"8193 x 8192 claimed by 58 bytes", bmp(8193, 8192), false},
        {"a Radiance HDR of width 0", "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 4 +X 0\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(dir + "/wood.bmp", c.bytes);
        save(texturedObject({"wood.bmp", "a\\wood.bmp", "C:\\x\\WOOD.bmp"}), dir + "/m.cob");
        JobOptions options;
        options.format = OutputFormat::Glb;
        const JobResult r = runConversion(dir + "/m.cob", dir + "/m.glb", options);
        ASSERT_TRUE(r.ok);
        const std::string glb = readFile(dir + "/m.glb");
        const std::uint32_t jsonLength = std::uint32_t(std::uint8_t(glb[12])) | std::uint32_t(std::uint8_t(glb[13])) << 8 |
                                         std::uint32_t(std::uint8_t(glb[14])) << 16;
        const nlohmann::json j = nlohmann::json::parse(glb.substr(20, jsonLength));
        EXPECT_EQ(j.contains("images") ? j["images"].size() : 0u, c.image ? 1u : 0u);
        if (c.image) EXPECT_EQ(j["textures"].size(), 1u);
    }
}

// A copied texture keeps its source's permission bits; the working folder is never searched.
TEST(HostileJob, CopiesKeepTheirPermissionBitsAndTheWorkingFolderIsNotSearched) {
    const std::string dir = freshFolder("hostile-job-modes");
    ::mkdir((dir + "/in").c_str(), 0755);
    ::mkdir((dir + "/out").c_str(), 0755);
    save(texturedObject({"secret.jpg", "cwd.jpg"}), dir + "/in/m.cob");
    writeFile(dir + "/in/secret.jpg", "only the owner reads this");
    ::chmod((dir + "/in/secret.jpg").c_str(), 0640);
    writeFile(dir + "/cwd.jpg", "in the working folder");
    char* was = ::getcwd(nullptr, 0);
    ASSERT_EQ(::chdir(dir.c_str()), 0);
    JobOptions options;
    options.copyTextures = true;
    const JobResult r = runConversion(dir + "/in/m.cob", dir + "/out/m.x", options);
    ASSERT_EQ(::chdir(was), 0);
    std::free(was);
    ASSERT_TRUE(r.ok);
    struct stat st;
    ASSERT_EQ(::stat((dir + "/out/secret.jpg").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_NE(::stat((dir + "/out/cwd.jpg").c_str(), &st), 0);
}

// Nodes built again through shared ids: one glTF mesh for them all, and a bound on the bytes
// of output that a clear failure enforces.
TEST(HostileJob, SharedPolyhedraShareOneMeshAndOutputIsBounded) {
    Geometry g;
    g.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    g.uvs = {{0, 0}, {1, 0}, {0, 1}};
    g.faces = {{{{0, 0}, {1, 1}, {2, 2}}, 0, 0}};
    File f;
    for (int i = 0; i < 8; ++i) f.chunk("Grou", 1, 0, nodePayload("g"));
    f.chunk("PolH", 2, 1, polyhedronPayload(g, "mesh"));
    const Bytes bytes = f.bytes();
    const Loaded l = load(bytes);
    ASSERT_TRUE(l.ok);
    ASSERT_EQ(l.converter->scene().meshes.size(), 8u);
    const GltfDocument doc = buildGltf(l.converter->scene(), {});
    const nlohmann::json j = nlohmann::json::parse(doc.json);
    EXPECT_EQ(j["meshes"].size(), 1u);

    outputLimitCap = 200;  // about three of these meshes
    const Loaded bounded = load(bytes);
    outputLimitCap = 0;
    EXPECT_FALSE(bounded.ok);
    EXPECT_EQ(bounded.converter->failure(), ConversionFailure::TooManyFrames);
    EXPECT_NE(bounded.converter->failureDetail().find("bytes of output"), std::string::npos);
}

// Polygons that ear clipping must cut right whatever their shape: a star, a comb, a spiral.
// Each gives n - 2 triangles of its own winding that cover its area exactly.
TEST(HostileJob, EarClippingCoversCraftedPolygons) {
    struct Case {
        const char* name;
        std::vector<double> corners;
    };
    std::vector<Case> cases;
    {
        Case star{"star", {}};
        for (int i = 0; i < 1001; ++i) {
            const double a = 2 * 3.14159265358979 * i / 1001, r = i % 2 ? 1.0 : 0.4;
            star.corners.insert(star.corners.end(), {r * std::cos(a), r * std::sin(a), 0});
        }
        cases.push_back(star);
        Case comb{"comb", {}};
        for (int t = 0; t < 200; ++t)
            comb.corners.insert(comb.corners.end(), {2.0 * t, 0, 0, 2.0 * t, 10, 0, 2.0 * t + 1, 10, 0, 2.0 * t + 1, 1, 0});
        comb.corners.insert(comb.corners.end(), {400, -1, 0, 0, -1, 0});
        cases.push_back(comb);
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t n = c.corners.size() / 3;
        auto area = [&](std::uint32_t a, std::uint32_t b, std::uint32_t d) {
            const double* p = &c.corners[3 * a];
            const double* q = &c.corners[3 * b];
            const double* r = &c.corners[3 * d];
            return ((q[0] - p[0]) * (r[1] - p[1]) - (q[1] - p[1]) * (r[0] - p[0])) / 2;
        };
        double polygon = 0;
        for (std::size_t i = 0; i < n; ++i) {
            const double* p = &c.corners[3 * i];
            const double* q = &c.corners[3 * ((i + 1) % n)];
            polygon += (p[0] * q[1] - q[0] * p[1]) / 2;
        }
        const std::vector<std::uint32_t> t = triangulatePolygon(c.corners);
        ASSERT_EQ(t.size(), 3 * (n - 2));
        double covered = 0;
        for (std::size_t k = 0; k < t.size(); k += 3) {
            const double a = area(t[k], t[k + 1], t[k + 2]);
            EXPECT_GE(a * (polygon > 0 ? 1 : -1), -1e-9);
            covered += a;
        }
        EXPECT_NEAR(covered, polygon, 1e-6 * std::fabs(polygon));
    }
}

// A code page 932 name beside a .gltf: its trail byte 0x5C is no separator, the file is named
// in UTF-8 and its URI percent-encodes the UTF-8 bytes.
TEST(HostileJob, Cp932TextureNamesBecomeUtf8UrisBesideAGltf) {
    const std::string dir = freshFolder("hostile-job-uri");
    ::mkdir((dir + "/in").c_str(), 0755);
    ::mkdir((dir + "/out").c_str(), 0755);
    const std::string stored = "C:\\x\\\x95\x5C \x83\x5C.jpg";  // 表 ソ.jpg
    writeFile(dir + "/in/\x95\x5C \x83\x5C.jpg", "\xFF\xD8\xFF a JPEG");
    save(texturedObject({stored}), dir + "/in/m.cob");
    JobOptions options;
    options.format = OutputFormat::Gltf;
    const JobResult r = runConversion(dir + "/in/m.cob", dir + "/out/m.gltf", options);
    ASSERT_TRUE(r.ok) << r.failureDetail;
    const nlohmann::json j = nlohmann::json::parse(readFile(dir + "/out/m.gltf"));
    EXPECT_EQ(j["images"][0]["uri"], "%E8%A1%A8%20%E3%82%BD.jpg");
    EXPECT_EQ(readFile(dir + "/out/\xE8\xA1\xA8 \xE3\x82\xBD.jpg"), "\xFF\xD8\xFF a JPEG");
    EXPECT_EQ(textureBaseName(stored), "\x95\x5C \x83\x5C.jpg");
}

// In a batch, a texture of one conversion may not replace a file of another.
TEST(HostileJob, ATextureMayNotReplaceAnotherConversionsFile) {
    const std::string dir = freshFolder("hostile-job-run");
    ::mkdir((dir + "/out").c_str(), 0755);
    save(texturedObject({"b.x"}), dir + "/a.cob");
    writeFile(dir + "/b.x", "a texture of that name");
    writeFile(dir + "/out/b.x", "b's output");
    JobOptions options;
    options.copyTextures = options.force = true;
    options.runFiles = std::make_shared<std::map<std::string, std::string>>(
        std::map<std::string, std::string>{{canonicalPath(dir + "/out/b.x"), "b.cob's output out/b.x"},
                                           {canonicalPath(dir + "/out/a.x"), "a.cob's output out/a.x"},
                                           {canonicalPath(dir + "/a.cob"), "the input a.cob"}});
    const JobResult r = runConversion(dir + "/a.cob", dir + "/out/a.x", options);
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.failureDetail.find("would replace b.cob's output"), std::string::npos) << r.failureDetail;
    EXPECT_EQ(readFile(dir + "/out/b.x"), "b's output");
    struct stat st;
    EXPECT_NE(::stat((dir + "/out/a.x").c_str(), &st), 0);
}

// Hundreds of textures copied by a process that may open few files: the set of files is
// still replaced whole.
TEST(HostileJob, ManyTexturesWithFewFileDescriptors) {
    const std::string dir = freshFolder("hostile-job-descriptors");
    ::mkdir((dir + "/out").c_str(), 0755);
    std::vector<std::string> names;
    for (int i = 0; i < 300; ++i) {
        names.push_back("t" + std::to_string(i) + ".jpg");
        writeFile(dir + "/" + names.back(), "texture " + std::to_string(i));
    }
    save(texturedObject(names), dir + "/m.cob");
    struct rlimit was {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &was), 0);
    struct rlimit few = was;
    few.rlim_cur = 64;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &few), 0);
    JobOptions options;
    options.copyTextures = true;
    const JobResult r = runConversion(dir + "/m.cob", dir + "/out/m.x", options);
    ::setrlimit(RLIMIT_NOFILE, &was);
    ASSERT_TRUE(r.ok) << r.failureDetail;
    EXPECT_EQ(readFile(dir + "/out/t299.jpg"), "texture 299");
    EXPECT_FALSE(temporaryIn(dir + "/out"));
}

// Two stored names of other files with one base name: the first is copied, the second is
// kept out with a warning, and the report says so in UTF-8.
TEST(HostileJob, TwoTexturesOfOneNameAreNotCopiedOverOneAnother) {
    const std::string dir = freshFolder("hostile-job-one-name");
    for (const char* sub : {"/a", "/b", "/out"}) ::mkdir((dir + sub).c_str(), 0755);
    writeFile(dir + "/a/wood.jpg", "a's wood");
    writeFile(dir + "/b/wood.jpg", "b's wood");
    save(texturedObject({"a\\wood.jpg", "b\\wood.jpg"}), dir + "/m.cob");
    JobOptions options;
    options.copyTextures = options.force = options.report = true;
    const JobResult r = runConversion(dir + "/m.cob", dir + "/out/m.x", options);
    ASSERT_TRUE(r.ok) << r.failureDetail;
    ASSERT_EQ(r.textures.size(), 2u);
    EXPECT_EQ(r.textures[0].state, TextureOutcome::State::Copied);
    EXPECT_EQ(r.textures[1].state, TextureOutcome::State::Kept);
    EXPECT_EQ(readFile(dir + "/out/wood.jpg"), "a's wood");
    EXPECT_NE(readFile(dir + "/out/m.log").find("it is the copy of " + dir + "/a/wood.jpg"), std::string::npos);
}
