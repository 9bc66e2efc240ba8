// Files in the ASCII form: read into the chunks of their binary twins and converted alike.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <fstream>
#include <random>

#include "support.h"

using namespace vorrel;
using namespace fixture;
using namespace testing_support;

namespace {

Geometry square() {
    Geometry g;
    g.vertices = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0.5f, -0.25f, 3.125f}};
    g.uvs = {{0, 0}, {1, 0}, {1, 1}, {0.25f, 0.75f}};
    g.faces = {{{{0, 0}, {1, 1}, {2, 2}, {3, 3}}, 0, 0}, {{{0, 0}, {4, 3}, {1, 1}}, 1, 0}};
    return g;
}

Axes movedAxes() {
    Axes a;
    a.origin = {1.5f, -2, 0.25f};
    return a;
}

Material textured(std::int16_t index) {
    Material m;
    m.index = index;
    m.red = 0.8f, m.green = 0.5f, m.blue = 0.25f;
    m.emissive = 0.1f, m.power = 3;
    return m;
}

std::vector<std::string> plus(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct TwinCase {
    const char* name;
    Bytes ascii;
    Bytes binary;
};
void PrintTo(const TwinCase& c, std::ostream* os) { *os << c.name; }

TwinCase groupCase() {
    return {"Group",
            AsciiFile().chunk("Grou", 0, 1, 7, 0, asciiNode("Body", movedAxes(), translated(1.5f, -2, 0.25f))).end().bytes(),
            File().chunk("Grou", 7, 0, nodePayload("Body", movedAxes(), translated(1.5f, -2, 0.25f)), 0, 1).end().bytes()};
}

TwinCase polyhedronCase() {
    const Geometry g = square();
    return {"PolyhedronWithFacesAndUvs",
            AsciiFile()
                .chunk("PolH", 0, 8, 3, 0, plus(asciiNode("mesh", movedAxes(), translated(2, 0, 0)), asciiGeometry(g)))
                .end()
                .bytes(),
            File().chunk("PolH", 3, 0, polyhedronPayload(g, "mesh", movedAxes(), translated(2, 0, 0))).end().bytes()};
}

TwinCase materialCase() {
    const Geometry g = square();
    Material withName = textured(0);
    withName.subRecords = {{'t', "wood.bmp"}};
    Bytes texture = materialPayload(withName);
    // The binary texture sub-record carries the mapping values after the name.
    Writer mapping;
    mapping.f32(0).f32(0).f32(1).f32(1);
    texture.insert(texture.end(), mapping.bytes.begin(), mapping.bytes.end());
    return {"MaterialWithTextureInItsShaderBox",
            AsciiFile()
                .chunk("PolH", 0, 8, 3, 0, plus(asciiNode("mesh"), asciiGeometry(g)))
                .chunk("Mat1", 0, 8, 4, 3, asciiMaterial(textured(1)))
                .chunk("Mat1", 0, 8, 5, 3, asciiMaterial(textured(0)))
                .chunk("ShBx", 0, 4, 6, 5, asciiTextureShader("wood.bmp"))
                .end()
                .bytes(),
            File()
                .chunk("PolH", 3, 0, polyhedronPayload(g, "mesh"))
                .chunk("Mat1", 4, 3, materialPayload(textured(1)))
                .chunk("Mat1", 5, 3, texture)
                .end()
                .bytes()};
}

TwinCase duplicateNameCase() {
    return {"NamedNodeWithDuplicateNumber",
            AsciiFile()
                .chunk("Grou", 0, 1, 1, 0, asciiNode("Sphere,3"))
                .chunk("Grou", 0, 1, 2, 1, asciiNode("NoName"))
                .chunk("Grou", 0, 1, 3, 1, asciiNode("a,b"))
                .end()
                .bytes(),
            File()
                .chunk("Grou", 1, 0, nodePayload("Sphere", {}, translated(0, 0, 0), 3), 0, 1)
                .chunk("Grou", 2, 1, nodePayload(""), 0, 1)
                .chunk("Grou", 3, 1, nodePayload("a,b"), 0, 1)
                .end()
                .bytes()};
}

TwinCase wrongSizeCase() {
    // Sizes that disagree with the text, one too short and one past the end of the file, as
    // in a file edited by hand: the next header line ends each chunk all the same.
    const Geometry g = square();
    return {"ChunkWhoseSizeIsWrong",
            AsciiFile()
                .chunk("PolH", 0, 8, 3, 0, plus(asciiNode("mesh"), asciiGeometry(g)))
                .chunk("Mat1", 0, 8, 4, 3, asciiMaterial(textured(0)), 60)
                .chunk("Mat1", 0, 8, 5, 3, asciiMaterial(textured(1)), 99999)
                .end()
                .bytes(),
            File()
                .chunk("PolH", 3, 0, polyhedronPayload(g, "mesh"))
                .chunk("Mat1", 4, 3, materialPayload(textured(0)))
                .chunk("Mat1", 5, 3, materialPayload(textured(1)))
                .end()
                .bytes()};
}

TwinCase channelCase() {
    AsciiFile ascii;
    ascii.chunk("Grou", 0, 1, 1, 0, asciiNode("body"))
        .chunk("Chan", 0, 12, 2, 1,
               {"Name AnimationSet0", "type Rotate", "flags 0 frames 2", "time 0 acc 0 orientation 1  0 0 0",
                "time 5 acc 0 orientation 0.7071  0 0.7071 0"})
        .chunk("Chan", 0, 12, 3, 1,
               {"Name AnimationSet0", "type Move", "flags 1 frames 1", "time 2 acc 0 t 0 c 0 b 0 position 1 -2 3.5"})
        .chunk("Chan", 0, 12, 4, 1,
               {"Name AnimationSet0", "type Vertex", "vertex 17", "flags 0 frames 1", "time 0 acc 0 position 1 2 3"})
        .end();
    File binary;
    binary.chunk("Grou", 1, 0, nodePayload("body"), 0, 1)
        .chunk("Chan", 2, 1, channel012Payload({"Rotate", {{0, {1, 0, 0, 0}}, {5, {0.7071f, 0, 0.7071f, 0}}}}), 0, 12)
        .chunk("Chan", 3, 1, channel012Payload({"Move", {{2, {1, -2, 3.5f}}}, 0, "AnimationSet0", -1, 1}), 0, 12)
        .chunk("Chan", 4, 1, channel012Payload({"Vertex", {{0, {1, 2, 3}}}, 17}), 0, 12)
        .end();
    return {"ChannelsOfVersion012", ascii.bytes(), binary.bytes()};
}

class AsciiTwin : public ::testing::TestWithParam<TwinCase> {};

TEST_P(AsciiTwin, ConvertsToTheBinaryTwinsDocument) {
    const TwinCase& c = GetParam();
    for (int mode : {0, 1}) {
        Loaded ascii = load(c.ascii, true, mode);
        ASSERT_TRUE(ascii.ok) << ascii.converter->failureDetail();
        Loaded binary = load(c.binary, true, mode);
        ASSERT_TRUE(binary.ok);
        EXPECT_EQ(ascii.converter->text(), binary.converter->text()) << "mode " << mode;
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, AsciiTwin,
                         ::testing::Values(groupCase(), polyhedronCase(), materialCase(), duplicateNameCase(),
                                           wrongSizeCase(), channelCase()),
                         [](const ::testing::TestParamInfo<TwinCase>& info) { return std::string(info.param.name); });

TEST(Ascii, TheChunkListKeepsHeadersAndGivesPayloadsInTheBinaryLayout) {
    const TwinCase c = materialCase();
    CaligariFile ascii, binary;
    ASSERT_TRUE(ascii.readBytes(c.ascii.data(), c.ascii.size()));
    ASSERT_TRUE(binary.readBytes(c.binary.data(), c.binary.size()));
    ASSERT_EQ(ascii.chunks.size(), 5u);  // PolH, Mat1, Mat1, ShBx, END
    EXPECT_EQ(std::string(ascii.chunks[3]->header.tag, 4), "ShBx");
    EXPECT_EQ(ascii.chunks[3]->size(), 0u);  // not converted: no payload
    EXPECT_EQ(ascii.chunks[0]->header.minorVersion, 8);
    EXPECT_EQ(ascii.chunks[4]->kind(), ChunkKind::End);
    for (std::size_t i : {0, 1, 2}) {
        const CaligariChunk &a = *ascii.chunks[i], &b = *binary.chunks[i];
        EXPECT_EQ(a.id(), b.id());
        EXPECT_EQ(a.parentId(), b.parentId());
        ASSERT_EQ(a.size(), b.size()) << i;
        EXPECT_EQ(0, std::memcmp(a.payload(), b.payload(), a.size())) << i;
    }
}

TEST(Ascii, ChunksWhoseTextFormIsUnknownAreKeptWithoutDataAndNamed) {
    DiagnosticRecorder diagnostics;
    Bytes bytes = AsciiFile()
                      .chunk("Grou", 0, 1, 1, 0, asciiNode("g"))
                      .chunk("Lght", 0, 5, 2, 1, {"some light line"})
                      .chunk("Came", 0, 1, 3, 1, {"some camera line"})
                      .chunk("Lght", 0, 5, 4, 1, {"another"})
                      .chunk("BitM", 0, 1, 0, 0, {"ThumbNailHdrSize 40", "ThumbHeader:28 00 "})
                      .end()
                      .bytes();
    CaligariFile file;
    ASSERT_TRUE(file.readBytes(bytes.data(), bytes.size()));
    ASSERT_EQ(file.chunks.size(), 6u);
    EXPECT_EQ(file.chunks[1]->kind(), ChunkKind::Light);
    EXPECT_EQ(file.chunks[1]->size(), 0u);
    EXPECT_EQ(diagnostics.count("caligari", 260), 2);  // once for Lght, once for Came; BitM needs no data
}

TEST(Ascii, ASceneFileFailsWithItsCause) {
    Bytes bytes = AsciiFile().chunk("Scen", 0, 4, 1, 0, {"whatever"}).chunk("Grou", 0, 1, 2, 1, asciiNode("g")).end().bytes();
    DiagnosticRecorder diagnostics;
    Loaded scene = load(bytes, false, 0);
    EXPECT_FALSE(scene.ok);
    EXPECT_EQ(scene.converter->failure(), ConversionFailure::AsciiScene);
    EXPECT_TRUE(scene.converter->scene().nodes.empty());
    EXPECT_TRUE(load(bytes, true, 0).ok);  // the same chunks as an object file convert
}

struct BadTextCase {
    const char* name;
    std::string text;  // after the file header
    std::string detail;
};
void PrintTo(const BadTextCase& c, std::ostream* os) { *os << c.name; }

std::string chunkText(const char* header, const std::vector<std::string>& lines) {
    std::string body = "\n";
    for (const auto& l : lines) body += l + "\n";
    return std::string(header) + body;
}

class AsciiBadText : public ::testing::TestWithParam<BadTextCase> {};

TEST_P(AsciiBadText, FailsWithTheLineAndWhatWasExpected) {
    const BadTextCase& c = GetParam();
    std::string text = AsciiFile().text + c.text;
    Bytes bytes(text.begin(), text.end());
    Loaded l = load(bytes, true, 0);
    EXPECT_FALSE(l.ok);
    EXPECT_EQ(l.converter->failure(), ConversionFailure::BadText);
    EXPECT_EQ(l.converter->failureDetail(), c.detail);
    EXPECT_TRUE(l.converter->scene().nodes.empty());
}

std::vector<std::string> polyhedronLines(const std::string& faceCount) {
    std::vector<std::string> lines = asciiNode("m");
    for (const char* l : {"World Vertices 3", "0 0 0", "1 0 0", "0 1 0", "Texture Vertices 0"}) lines.push_back(l);
    lines.push_back(faceCount);
    return lines;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AsciiBadText,
    ::testing::Values(
        BadTextCase{"NoHeaderLine", "hello\n", "2: expected a chunk header 'TAG Vm.nn Id N Parent N Size N'"},
        BadTextCase{"BinaryChunksAfterAnAsciiHeader", std::string("END \x01\x00\x00\x00", 8),
                    "2: expected a chunk header 'TAG Vm.nn Id N Parent N Size N'"},
        BadTextCase{"MissingFacesLine", chunkText("PolH V0.08 Id 1 Parent 0 Size 1", polyhedronLines("Face 1")),
                    "18: expected 'Faces N'"},
        BadTextCase{"FaceCountPastTheLines",
                    chunkText("PolH V0.08 Id 1 Parent 0 Size 1", polyhedronLines("Faces 2000000000")),
                    "19: expected 'Face verts N flags F mat M'"},
        BadTextCase{"NegativeVertexCount",
                    chunkText("PolH V0.08 Id 1 Parent 0 Size 1", plus(asciiNode("m"), {"World Vertices -3"})),
                    "13: expected 'World Vertices N'"},
        BadTextCase{"VertexWithTwoNumbers",
                    chunkText("PolH V0.08 Id 1 Parent 0 Size 1", plus(asciiNode("m"), {"World Vertices 1", "1 2"})),
                    "14: expected a vertex line 'X Y Z'"},
        BadTextCase{"NumberWithAComma", chunkText("Grou V0.01 Id 1 Parent 0 Size 1", {"Name g", "center 1,5 0 0"}),
                    "4: expected 'center X Y Z'"},
        BadTextCase{"CornerCountDisagrees",
                    chunkText("PolH V0.08 Id 1 Parent 0 Size 1",
                              plus(polyhedronLines("Faces 1"), {"Face verts 3 flags 0 mat 0", "<0,0> <1,1> "})),
                    "20: expected the face's corners '<V,UV> ...'"},
        BadTextCase{"MaterialWithoutRgb", chunkText("Mat1 V0.08 Id 1 Parent 0 Size 1", {"mat# 0", "shader: phong  facet: auto40"}),
                    "5: expected 'rgb R,G,B'"},
        BadTextCase{"ChannelKeyOfTheWrongShape",
                    chunkText("Chan V0.12 Id 1 Parent 0 Size 1",
                              {"Name AnimationSet0", "type Move", "flags 1 frames 1", "time 0 acc 0 position 1 2 3"}),
                    "6: expected a key line 'time T acc A ...'"}),
    [](const ::testing::TestParamInfo<BadTextCase>& info) { return std::string(info.param.name); });

// ---- real files ---------------------------------------------------------------------------

std::string corpus(const std::string& name) { return std::string(VORREL_CORPUS_DIR) + "/" + name; }
bool corpusPresent() {
    struct stat st;
    return ::stat(VORREL_CORPUS_DIR, &st) == 0;
}

std::string convertFile(const std::string& name, int mode) {
    XFileConverter converter;
    EXPECT_TRUE(converter.load(corpus(name).c_str(), mode)) << name << ": " << converter.failureDetail();
    return converter.text();
}

// The text writes -0.0 as 0: the sign of a written zero may differ.
std::string unsignedZeros(std::string text) {
    for (std::size_t at = text.find("-0.000000"); at != std::string::npos; at = text.find("-0.000000", at))
        text.erase(at, 1);
    return text;
}

std::vector<double> numbersOf(const std::string& line) {
    std::vector<double> out;
    std::string token;
    for (char c : line + ",") {
        if (c == ',' || c == ';') {
            if (!token.empty()) out.push_back(std::stod(token));
            token.clear();
        } else {
            token += c;
        }
    }
    return out;
}

TEST(AsciiCorpus, TwinsGiveTheSameDocument) {
    if (!corpusPresent()) GTEST_SKIP() << "no corpus at " << VORREL_CORPUS_DIR;
    for (int mode : {0, 1}) {
        EXPECT_EQ(unsignedZeros(convertFile("dwarf_ascii.cob", mode)), unsignedZeros(convertFile("dwarf.cob", mode)));
        // The twins upstream are crossed: spider_6_6_ascii holds spider_4_3's data.
        EXPECT_EQ(convertFile("spider_6_6_ascii.cob", mode), convertFile("spider_4_3.cob", mode));
    }
    // Nothing but the sign of zeros differs for dwarf, and only in its animation keys.
    const std::string ascii = convertFile("dwarf_ascii.cob", 1), binary = convertFile("dwarf.cob", 1);
    EXPECT_EQ(ascii, binary);
}

TEST(AsciiCorpus, MoleculeDiffersOnlyInTheLastDigitsOfFrameTransforms) {
    if (!corpusPresent()) GTEST_SKIP() << "no corpus at " << VORREL_CORPUS_DIR;
    for (int mode : {0, 1}) {
        std::vector<std::string> ascii = lines(convertFile("molecule_ascii.cob", mode));
        std::vector<std::string> binary = lines(convertFile("molecule.cob", mode));
        ASSERT_EQ(ascii.size(), binary.size());
        bool inTransform = false;
        int differing = 0;
        for (std::size_t i = 0; i < ascii.size(); ++i) {
            if (binary[i] == "FrameTransformMatrix{") inTransform = true;
            if (binary[i] == "}") inTransform = false;
            if (ascii[i] == binary[i]) continue;
            ++differing;
            ASSERT_TRUE(inTransform) << "line " << i + 1 << ": " << ascii[i] << " / " << binary[i];
            std::vector<double> a = numbersOf(ascii[i]), b = numbersOf(binary[i]);
            ASSERT_EQ(a.size(), b.size());
            for (std::size_t k = 0; k < a.size(); ++k)
                EXPECT_LE(std::fabs(a[k] - b[k]), 1e-5 * std::max(1.0, std::fabs(b[k]))) << "line " << i + 1;
        }
        EXPECT_GT(differing, 0);  // the text keeps 6 significant digits
    }
}

std::vector<std::string> meshParts(const std::string& text) {
    std::vector<std::string> out;
    for (std::size_t at = text.find("\nMesh Mesh"); at != std::string::npos; at = text.find("\nMesh Mesh", at + 1)) {
        std::size_t end = text.find("\n}\n", text.find("MeshTextureCoords", at));
        out.push_back(text.substr(at, end - at));
    }
    return out;
}

TEST(AsciiCorpus, TheOlderSpiderConvertsWithTheMeshesOfItsNewerSave) {
    if (!corpusPresent()) GTEST_SKIP() << "no corpus at " << VORREL_CORPUS_DIR;
    std::vector<std::string> older = meshParts(convertFile("spider_4_3_ascii.cob", 1));
    ASSERT_EQ(older.size(), 1u);
    EXPECT_EQ(older, meshParts(convertFile("spider_6_6.cob", 1)));
}

TEST(AsciiCorpus, TruncatedAndPatchedFilesFailCleanlyOrConvert) {
    if (!corpusPresent()) GTEST_SKIP() << "no corpus at " << VORREL_CORPUS_DIR;
    std::ifstream in(corpus("molecule_ascii.cob"), std::ios::binary);
    const Bytes whole((std::istreambuf_iterator<char>(in)), {});
    ASSERT_GT(whole.size(), 1000u);
    std::mt19937 random(12345);
    int converted = 0, failed = 0;
    for (int i = 0; i < 120; ++i) {
        Bytes bytes = whole;
        if (i < 60) {
            bytes.resize(32 + random() % (whole.size() - 32));
        } else {
            for (int k = 0; k < 4; ++k) bytes[32 + random() % (bytes.size() - 32)] = std::uint8_t(random());
        }
        Loaded l = load(bytes, true, i % 2);
        if (l.ok) {
            ++converted;
            expectWellFormed(l.converter->text());
        } else {
            ++failed;
            EXPECT_EQ(l.converter->failure(), ConversionFailure::BadText);
            EXPECT_TRUE(l.converter->scene().nodes.empty());
        }
    }
    EXPECT_GT(failed, 0);
    EXPECT_GT(converted, 0);
}

}  // namespace
