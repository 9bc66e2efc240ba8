// Any input converts to a valid document or fails cleanly: cut and patched fixtures, deep
// and looping hierarchies, and the real files of the shared corpus.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "support.h"

using namespace vorrel;
using namespace fixture;
using namespace testing_support;

namespace {

// Feeds the converter damaged, extreme and real input and checks the outcome. Most fixtures are
// built in memory and passed to load, while the corpus tests give XFileConverter a path and
// inspect its text, scene and diagnostics. A DiagnosticRecorder has to exist before the load it
// observes, and the corpus tests skip when their folder is absent. convertEitherWay tries one
// input as object file and as scene, with animation (mode 0) and without (mode 1); a refused load
// is accepted as it is, so only a crash, a hang or malformed text can fail there.
void convertEitherWay(const Bytes& bytes) {
    for (bool objectFile : {true, false}) {
        for (int mode : {0, 1}) {
            Loaded l = load(bytes, objectFile, mode);
            if (l.ok) expectWellFormed(l.converter->text());
        }
    }
}

Bytes smallScene() {
    Geometry g;
    g.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}};
    g.uvs = {{0, 0}, {1, 0}};
    // Each corner is a vertex index and a UV index; material and flags follow the corners. The
    // second face has flag 8, a hole, and just two corners, and the third is a quad on material 1.
    g.faces = {{{{0, 0}, {1, 1}, {2, 0}}, 0, 0}, {{{1, 0}, {3, 1}}, 1, 8}, {{{1, 1}, {3, 0}, {2, 1}, {0, 0}}, 1, 0}};
    Material m;
    m.subRecords = {{'e', "em"}, {'t', "C:\\t.bmp"}};
    return File()
        .chunk("Scen", 50, 0, nodePayload())
        .chunk("Grou", 1, 50, nodePayload("g"))
        .chunk("PolH", 2, 1, polyhedronPayload(g))
        .chunk("Mat1", 3, 2, materialPayload(m))
        .chunk("Came", 4, 1, nodePayload())
        .chunk("Chan", 5, 2, channelPayload(2, {{0, {0, 0, 0, 1}}, {10, {1, 0, 0, 0}}}), 0, 5)
        .chunk("Chan", 6, 1, channelPayload(4, {{0, {1, 1, 1}}}), 0, 5)
        .chunk("Chan", 7, 4, channelPayload(3, {{3, {1, 2, 3}}}), 0, 5)
        .end()
        .bytes();
}

}  // namespace

TEST(Robustness, EveryTruncationConvertsOrFailsCleanly) {
    Bytes bytes = smallScene();
    // The bound is inclusive, so both the empty input and the whole file are tried.
    for (std::size_t length = 0; length <= bytes.size(); ++length)
        convertEitherWay(Bytes(bytes.begin(), bytes.begin() + std::ptrdiff_t(length)));
}

TEST(Robustness, EveryPatchedByteConvertsOrFailsCleanly) {
    const Bytes bytes = smallScene();
    // Patching starts after the 32-byte file header, so the changes fall on chunk heads and
    // payloads.
    for (std::size_t at = 32; at < bytes.size(); ++at) {
        for (int delta : {0x00, 0xFF, 1, -1}) {
            Bytes patched = bytes;
            // 0x00 and 0xFF replace the byte, 1 and -1 are added to it. A byte of 0x05 becomes
            // 0x00, 0xFF, 0x06 and 0x04 in turn; the cast wraps, so 0xFF plus 1 gives 0x00.
            patched[at] = (delta == 0x00 || delta == 0xFF) ? std::uint8_t(delta) : std::uint8_t(patched[at] + delta);
            convertEitherWay(patched);
        }
    }
}

namespace {
// A chain of groups `levels` deep under the top level (or a scene).
Bytes chain(int levels, bool scene) {
    File f;
    std::uint32_t parent = 0;
    if (scene) {
        // The scene's id must stay clear of the group ids 1 to levels, or a parent id would match
        // two chunks.
        f.chunk("Scen", 1000000, 0, nodePayload());
        parent = 1000000;
    }
    for (int i = 1; i <= levels; ++i) {
        // For three levels the parents are 0, 1, 2, or 1000000, 1, 2 under a scene.
        f.chunk("Grou", std::uint32_t(i), parent, nodePayload());
        parent = std::uint32_t(i);
    }
    return f.end().bytes();
}
}  // namespace

TEST(Robustness, ThousandLevelsConvertAndOneMoreIsRefused) {
    for (bool scene : {false, true}) {
        // A new recorder for each pass starts the counts afresh. It spans both loads, so a report
        // from the accepted chain would also show in the count expected below.
        DiagnosticRecorder diagnostics;
        Loaded ok = load(chain(XFileConverter::kMaxDepth, scene), !scene, 0);
        ASSERT_TRUE(ok.ok);
        // The Scen chunk adds neither a node nor a level: both passes give exactly kMaxDepth
        // nodes.
        EXPECT_EQ(ok.converter->scene().nodes.size(), std::size_t(XFileConverter::kMaxDepth));
        expectWellFormed(ok.converter->text());

        Loaded refused = load(chain(XFileConverter::kMaxDepth + 1, scene), !scene, 0);
        EXPECT_FALSE(refused.ok);
        EXPECT_EQ(refused.converter->failure(), ConversionFailure::TooDeep);
        EXPECT_EQ(diagnostics.count("xfile", 110), 1);
    }
}

// The scene shares id 7 with the groups, so a parent id of 7 matches all three chunks, the group
// itself included. Two nodes in the result mean each group was placed once.
TEST(Robustness, ChunksWithRepeatedIdsNeverLoop) {
    // Two groups with the same id, each the parent of the other.
    Bytes bytes = File()
                      .chunk("Scen", 7, 0, nodePayload())
                      .chunk("Grou", 7, 7, nodePayload())
                      .chunk("Grou", 7, 7, nodePayload())
                      .end()
                      .bytes();
    Loaded l = load(bytes, false, 0);
    ASSERT_TRUE(l.ok);
    EXPECT_EQ(l.converter->scene().nodes.size(), 2u);  // the first group, and the second below it
}

// ---- real files ---------------------------------------------------------------------------

namespace {
std::string corpus(const std::string& name) { return corpusFolder() + "/" + name; }
bool corpusPresent() { return folderExists(corpusFolder()); }
int count(const std::string& text, const std::string& what) {
    int n = 0;
    // The search resumes one character after each match, so overlapping matches count: "aa" occurs
    // twice in "aaa".
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}
}  // namespace

struct CorpusCase {
    const char* file;
    int meshes;
    std::vector<int> faces;  // per mesh, in file order
    int animationSets;
};
// GoogleTest finds this overload by argument-dependent lookup and names the file in its output;
// without it the parameter would be printed as raw bytes.
void PrintTo(const CorpusCase& c, std::ostream* os) { *os << c.file; }


// Holds no state and only supplies GetParam(). The parametrised tests run as Files/Corpus, apart
// from the plain TESTs named Corpus below.
class Corpus : public ::testing::TestWithParam<CorpusCase> {};

TEST_P(Corpus, ConvertsWithOneMeshPerPolyhedron) {
    if (!corpusPresent()) GTEST_SKIP() << "no corpus at " << corpusFolder();
    const CorpusCase& c = GetParam();
    DiagnosticRecorder diagnostics;
    XFileConverter converter;
    ASSERT_TRUE(converter.load(corpus(c.file).c_str(), 0));
    std::string text = converter.text();
    expectWellFormed(text);
    EXPECT_EQ(count(text, "\nMesh Mesh"), c.meshes);
    std::vector<int> faces;
    for (std::size_t at = text.find("\nMesh Mesh"); at != std::string::npos; at = text.find("\nMesh Mesh", at + 1)) {
        // The match begins at the newline before the header, so searching from at + 1 finds the
        // end of the header line. The vertex count opens the next line, and stoi stops at the
        // first character that is not a digit.
        std::size_t vertices = text.find('\n', at + 1);
        int nVertices = std::stoi(text.substr(vertices + 1));
        std::size_t line = vertices;
        // Steps over the count line and then one line per vertex, hence <=. With 3 vertices it
        // takes four steps and ends at the newline before the face count.
        for (int i = 0; i <= nVertices; ++i) line = text.find('\n', line + 1);
        faces.push_back(std::stoi(text.substr(line + 1)));
    }
    EXPECT_EQ(faces, c.faces);
    EXPECT_EQ(count(text, "AnimationSet{"), c.animationSets);
}

INSTANTIATE_TEST_SUITE_P(Files, Corpus,
                         ::testing::Values(CorpusCase{"dwarf.cob", 1, {1896}, 1},
                                           CorpusCase{"molecule.cob", 4, {128, 128, 128, 128}, 0},
                                           CorpusCase{"spider_4_3.cob", 1, {1368}, 0},
                                           CorpusCase{"spider_6_6.cob", 1, {1368}, 0}),
                         [](const ::testing::TestParamInfo<CorpusCase>& info) {
                             std::string name = info.param.file;
                             // Test names may hold only letters, digits and underscores, so the
                             // extension is cut off: "spider_4_3.cob" becomes "spider_4_3".
                             return name.substr(0, name.find('.'));
                         });

TEST(Corpus, DwarfTextures) {
    if (!corpusPresent()) GTEST_SKIP() << "no corpus at " << corpusFolder();
    XFileConverter converter;
    ASSERT_TRUE(converter.load(corpus("dwarf.cob").c_str(), 0));
    std::string text = converter.text();
    // Material chunks come as indices 1, 0: material 0 is axe.jpg.
    std::size_t axe = text.find("\"axe.jpg\";"), dwarf = text.find("\"dwarf.jpg\";");
    ASSERT_NE(axe, std::string::npos);
    // npos is the largest size_t, so without this check a missing dwarf.jpg would still pass the
    // order test below.
    ASSERT_NE(dwarf, std::string::npos);
    EXPECT_LT(axe, dwarf);
}

TEST(Corpus, DwarfBodyIsAnimatedByItsVersion012Channels) {
    if (!corpusPresent()) GTEST_SKIP() << "no corpus at " << corpusFolder();
    DiagnosticRecorder diagnostics;
    XFileConverter animated;
    ASSERT_TRUE(animated.load(corpus("dwarf.cob").c_str(), 0));
    const std::string text = animated.text();
    ASSERT_EQ(diagnostics.count("xanim", 52), 1);
    EXPECT_EQ(diagnostics.count("xanim", 48), 0);
    // This loop would pass if nothing had been recorded; the count asserted above rules that out.
    for (const auto& d : diagnostics.seen)
        if (d.line == 52) EXPECT_EQ(d.message, "1479 vertex channels are not representable in X\n");

    const Scene& scene = animated.scene();
    ASSERT_TRUE(scene.animated);
    ASSERT_EQ(scene.nodes.size(), 2u);
    const NodeAnimation& body = scene.nodes[0].animation;
    EXPECT_EQ(scene.nodes[0].frameName, "Frame0");
    const std::vector<std::int32_t> frames = {0, 1, 2, 3, 4, 5, 12, 14, 15, 16, 17, 18,
                                              19, 20, 27, 33, 34, 35, 41, 43, 50, 53, 55};
    // Asserted, not just expected, because the loop below indexes the keys by the 23 entries of
    // frames.
    ASSERT_EQ(body.position.count(), 23);
    ASSERT_EQ(body.rotation.count(), 23);
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const auto& position = body.position.keys[i];
        // Key times are ten per frame, so frame 12 is at 120 and the last, 55, at 550.
        EXPECT_EQ(position.time, frames[i] * 10);
        EXPECT_EQ(body.rotation.keys[i].time, frames[i] * 10);
        // The scalar part comes first, so this is the identity rotation with its sign flipped; the
        // sign is compared too.
        EXPECT_EQ(body.rotation.keys[i].values, (std::array<float, 4>{-1, 0, 0, 0}));
        EXPECT_NEAR(position.values[0], 0.011608f, 1e-6);
        EXPECT_NEAR(position.values[2], i == 0 ? 0.24791f : -0.015192f, 1e-6);
    }
    EXPECT_FALSE(body.scale.present);  // written as the one key at rest
    EXPECT_FALSE(scene.nodes[1].animation.position.present);

    // Without animation the document is the same, less the animation set.
    XFileConverter still;
    ASSERT_TRUE(still.load(corpus("dwarf.cob").c_str(), 1));
    // The animation set runs from its opening line up to the closing remark; joining the text on
    // either side must give the still document exactly.
    const std::size_t at = text.find("AnimationSet{\n"), end = text.find("#\n#end of file.");
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(still.text(), text.substr(0, at) + text.substr(end));
}

TEST(Example, TheBundledExampleIsTheFixtureScene) {
    // Adjacent literals are joined, so the macro has to expand to a string literal. Binary mode
    // keeps the bytes unchanged for the comparison.
    std::ifstream in(VORREL_EXAMPLES_DIR "/example.scn", std::ios::binary);
    ASSERT_TRUE(in.is_open());
    Bytes stored((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(stored, exampleScene()) << "regenerate it with: build/tests/make_fixtures examples";
}

TEST(Corpus, TheReferenceDocumentComesOutByteForByte) {
    if (!corpusPresent()) GTEST_SKIP() << "no corpus at " << corpusFolder();
    std::ifstream in(corpus("reference-document.x"), std::ios::binary);
    ASSERT_TRUE(in.is_open());
    const std::string reference((std::istreambuf_iterator<char>(in)), {});

    // The scene that document describes: a polyhedron at (1, 2, 3) whose mesh sits at
    // (6, 8, 10), with the documented mesh, material and animation.
    Geometry g;
    g.vertices = {{1, 2, 3}, {-4, 5, 6}, {-7, 8, 9}};
    g.uvs = {{0, 0}, {1, 0}, {1, 1}};
    g.faces = {{{{0, 0}, {1, 1}, {2, 2}}, 0, 0}};
    Axes axes;
    axes.origin = {1, 2, 3};
    Material wood;
    wood.red = 1, wood.green = 0.5f, wood.blue = 0.25f, wood.alpha = 1;
    wood.power = 5, wood.specular = 0.2f, wood.emissive = 0.1f;
    wood.subRecords = {{'t', "C:\\tex\\wood.bmp"}};
    // The cosine and sine of 45 degrees: the key {s, 0, s, 0} is a quarter turn about y, since a
    // quaternion holds half the angle.
    const float s = 0.70710678f;
    Bytes bytes = File()
                      .chunk("Scen", 100, 0, nodePayload())
                      .chunk("PolH", 1, 100, polyhedronPayload(g, "p", axes, translated(6, 8, 10)))
                      .chunk("Mat1", 2, 1, materialPayload(wood))
                      .chunk("Chan", 3, 1, channelPayload(2, {{0, {1, 0, 0, 0}}, {1, {s, 0, s, 0}}}), 0, 5)
                      .chunk("Chan", 4, 1, channelPayload(3, {{0, {1.5f, 2, 3}}, {1, {1.5f, 2, 4}}}), 0, 5)
                      .end()
                      .bytes();
    Converted c = convert(bytes, false, 0);
    ASSERT_TRUE(c.ok);
    // The whole text is compared, so a change in number format, spacing or line ends fails here as
    // well.
    EXPECT_EQ(c.text, reference);
}
