// Files in the ASCII form: read into the chunks of their binary twins and converted alike.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <nlohmann/json.hpp>
#include <random>

#include "support.h"
#include "vorrel/gltf.h"

using namespace vorrel;
using namespace fixture;
using namespace testing_support;
using nlohmann::json;

namespace {

// Five vertices, four texture vertices and two faces, a quad and a triangle, so that face records
// of different lengths stand next to each other. As text it takes 17 lines: 1 + 5 for the
// vertices, 1 + 4 for the texture vertices, 1 + 2 * 2 for the faces and one DrawFlags line. With
// the 10 lines of asciiNode a polyhedron body has 27 lines, and the line numbers in several
// expected messages below follow from that, so a change of shape moves them.
Geometry square() {
    Geometry g;
    g.vertices = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0.5f, -0.25f, 3.125f}};
    g.uvs = {{0, 0}, {1, 0}, {1, 1}, {0.25f, 0.75f}};
    g.faces = {{{{0, 0}, {1, 1}, {2, 2}, {3, 3}}, 0, 0}, {{{0, 0}, {4, 3}, {1, 1}}, 1, 0}};
    return g;
}

// The origin has three different coordinates, one of them negative, so a reader that swaps
// components or drops a sign gives a payload unlike the binary twin's.
Axes movedAxes() {
    Axes a;
    a.origin = {1.5f, -2, 0.25f};
    return a;
}

// Red, green and blue are all different, as are the other fields set here, so that two fields read
// in the wrong order cannot cancel out in a byte comparison.
Material textured(std::int16_t index) {
    Material m;
    m.index = index;
    m.red = 0.8f, m.green = 0.5f, m.blue = 0.25f;
    m.emissive = 0.1f, m.power = 3;
    return m;
}

// Joins line lists in the order of the grammar: the node's lines have to come before the
// geometry's. The first list is taken by value and grown, so the caller's own list stays as it
// was.
std::vector<std::string> plus(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// One scene written twice, as text and as binary chunks. The two byte strings are meant to
// describe the same nodes with the same ids and parents; the tests read both and compare the
// results, so a case states no expected output of its own.
struct TwinCase {
    const char* name;
    Bytes ascii;
    Bytes binary;
};
// GoogleTest finds PrintTo by argument-dependent lookup, so it has to stand in the namespace of
// the type. With it a failure shows the case's name instead of a dump of the struct's bytes.
void PrintTo(const TwinCase& c, std::ostream* os) { *os << c.name; }

// The two builders take their arguments in different orders. The ASCII chunk has tag, major
// version, minor version, id, parent and lines; the binary one has tag, id, parent, payload and
// then the version. Here both say version 0.01, id 7, parent 0.
TwinCase groupCase() {
    return {"Group",
            AsciiFile().chunk("Grou", 0, 1, 7, 0, asciiNode("Body", movedAxes(), translated(1.5f, -2, 0.25f))).end().bytes(),
            File().chunk("Grou", 7, 0, nodePayload("Body", movedAxes(), translated(1.5f, -2, 0.25f)), 0, 1).end().bytes()};
}

// The local axes start at (1.5, -2, 0.25) while the transform moves by (2, 0, 0), so reading one
// in place of the other would show. In groupCase the two hold the same numbers and could not tell
// that mistake.
TwinCase polyhedronCase() {
    const Geometry g = square();
    return {"PolyhedronWithFacesAndUvs",
            AsciiFile()
                .chunk("PolH", 0, 8, 3, 0, plus(asciiNode("mesh", movedAxes(), translated(2, 0, 0)), asciiGeometry(g)))
                .end()
                .bytes(),
            File().chunk("PolH", 3, 0, polyhedronPayload(g, "mesh", movedAxes(), translated(2, 0, 0))).end().bytes()};
}

// In the text form the texture name sits in a ShBx chunk whose parent is a material; in the binary
// form it is a sub-record of that material. The ShBx has parent 5, so the texture belongs to chunk
// 5 (material index 0), and chunk 4 (index 1) must stay without one. The indices run against the
// chunk order on purpose of the comparison: matching by position instead of by parent id would put
// the texture on the wrong material.
TwinCase materialCase() {
    const Geometry g = square();
    Material withName = textured(0);
    withName.subRecords = {{'t', "wood.bmp"}};
    Bytes texture = materialPayload(withName);
    // The binary texture sub-record carries the mapping values after the name.
    Writer mapping;
    // These 16 bytes have to follow the name directly, since the twins' payloads are compared byte
    // for byte in the chunk list test below as well as through the converted text.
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

// Three readings of the name line: "Sphere,3" splits into the name and duplicate number 3,
// "NoName" stands for an empty name, and "a,b" stays whole because what follows its comma is no
// number.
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
    // The last argument of the ASCII chunk call replaces the size that its header claims: 60 for
    // the first material and 99999 for the second. The binary twin has the right sizes, so equal
    // output means the claimed ones did not decide where a chunk ends.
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

// One channel for each of three types. The Move key carries t, c and b because its flags are 1,
// while the keys with flags 0 go straight from acc to their values; ChannelKeyOfTheWrongShape
// below gives a flags 1 key without them and expects failure. The Vertex channel has an extra line
// for the vertex number, 17.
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
    // The keys are given as a time followed by values, four for Rotate and three for Move and
    // Vertex. There is no frame count to keep in step by hand here, unlike in the text, where the
    // "frames" number has to equal the count of time lines.
    File binary;
    binary.chunk("Grou", 1, 0, nodePayload("body"), 0, 1)
        .chunk("Chan", 2, 1, channel012Payload({"Rotate", {{0, {1, 0, 0, 0}}, {5, {0.7071f, 0, 0.7071f, 0}}}}), 0, 12)
        .chunk("Chan", 3, 1, channel012Payload({"Move", {{2, {1, -2, 3.5f}}}, 0, "AnimationSet0", -1, 1}), 0, 12)
        .chunk("Chan", 4, 1, channel012Payload({"Vertex", {{0, {1, 2, 3}}}, 17}), 0, 12)
        .end();
    return {"ChannelsOfVersion012", ascii.bytes(), binary.bytes()};
}

class AsciiTwin : public ::testing::TestWithParam<TwinCase> {};

// Compares the whole converted text, in both modes, so a difference in any chunk that reaches the
// output fails the case. The ASCII side is loaded first and reports its failure detail, which
// names the line of the text at fault.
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

// The case's name becomes the last part of the test's name. GoogleTest wants these names unique
// and made of letters, digits and underscores, which is why the cases are named without blanks or
// dashes.
INSTANTIATE_TEST_SUITE_P(Fixtures, AsciiTwin,
                         ::testing::Values(groupCase(), polyhedronCase(), materialCase(), duplicateNameCase(),
                                           wrongSizeCase(), channelCase()),
                         [](const ::testing::TestParamInfo<TwinCase>& info) { return std::string(info.param.name); });

// Looks at the chunk list itself rather than at converted output, so it catches payload
// differences that the conversion would hide. The lists have different lengths: the ShBx chunk
// exists in the text only, at index 3, where the binary list already has its END.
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
    // Indices 0 to 2 are PolH, Mat1 and Mat1 in both files and can be compared pairwise. Index 2
    // is the material that the ShBx names as parent, so its equal payload also shows that the
    // texture sub-record was added to it, although the ShBx comes later in the text.
    for (std::size_t i : {0, 1, 2}) {
        const CaligariChunk &a = *ascii.chunks[i], &b = *binary.chunks[i];
        EXPECT_EQ(a.id(), b.id());
        EXPECT_EQ(a.parentId(), b.parentId());
        // The sizes have to be known equal before the memcmp below, which reads a.size() bytes
        // from both payloads.
        ASSERT_EQ(a.size(), b.size()) << i;
        EXPECT_EQ(0, std::memcmp(a.payload(), b.payload(), a.size())) << i;
    }
}

// Such chunks keep their place, id and kind in the list but have size 0, so code that walks the
// chunks still meets them. The two Lght chunks share one diagnostic, since it is given once for a
// tag and not once for a chunk.
TEST(Ascii, ChunksWhoseTextFormIsUnknownAreKeptWithoutDataAndNamed) {
    // The recorder has to exist before readBytes runs, because the diagnostics are given during
    // the read.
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

// The second argument of load tells whether the bytes are an object file or a scene file. The same
// bytes are loaded both ways: as a scene they fail with AsciiScene and leave no nodes behind, as
// an object they convert, so the failure comes from the kind of file and not from its chunks.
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

// Builds a chunk from a header line given literally, so that a case can hold headers the AsciiFile
// builder would not write. The body starts with the line end of the header itself. The cases can
// all claim "Size 1" because the next header line or the end of the text ends a chunk, not its
// size.
std::string chunkText(const char* header, const std::vector<std::string>& lines) {
    std::string body = "\n";
    for (const auto& l : lines) body += l + "\n";
    return std::string(header) + body;
}

class AsciiBadText : public ::testing::TestWithParam<BadTextCase> {};

// Checks three things that belong together on failure: the cause, the detail with its line, and an
// empty scene, so that nothing read before the bad line is left for a caller to use.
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
        BadTextCase{"LinePastTheLongestTheFormatHas",
                    chunkText("Grou V0.01 Id 1 Parent 0 Size 1", {"Name " + std::string(2 << 20, 'n')}),
                    "3: a line of at most 1048576 bytes (this one has 2097157)"},
        BadTextCase{"HeaderLinePastTheLongestAHeaderHas",
                    chunkText(("Grou V0.01 Id 1 Parent 0 Size " + std::string(300, '0') + "1").c_str(), asciiNode("g")),
                    "2: expected a chunk header 'TAG Vm.nn Id N Parent N Size N'"},
        BadTextCase{"NumberOfAnotherForm", chunkText("Grou V0.01 Id 1 Parent 0 Size 1", {"Name g", "center 1.#J 0 0"}),
                    "4: expected 'center X Y Z'"},
        BadTextCase{"ChannelKeyOfTheWrongShape",
                    chunkText("Chan V0.12 Id 1 Parent 0 Size 1",
                              {"Name AnimationSet0", "type Move", "flags 1 frames 1", "time 0 acc 0 position 1 2 3"}),
                    "6: expected a key line 'time T acc A ...'"}),
    [](const ::testing::TestParamInfo<BadTextCase>& info) { return std::string(info.param.name); });

// ---- node names ---------------------------------------------------------------------------

// The writer prints a name ("NoName" when empty) and ",<dup>" (%d) when the duplicate number
// is not 0; the reader takes a suffix for a duplicate number only in that form.
struct NameCase {
    const char* name;
    std::string line;  // the text after "Name "
    std::string text;  // the name record's text
    std::int16_t duplicate;
};
void PrintTo(const NameCase& c, std::ostream* os) { *os << c.name; }

// The cases are checked twice over, in a Grou chunk and in a PolH chunk, since both start with a
// name record followed by their own fields.
class AsciiName : public ::testing::TestWithParam<NameCase> {};

TEST_P(AsciiName, ReadsTheNameRecordTheBinaryTwinHolds) {
    const NameCase& c = GetParam();
    const Geometry g = square();
    // The polyhedron is first built with an empty name, whose record is 4 bytes with no text after
    // them. Those 4 bytes are then taken off and the wanted record put in their place, which is
    // how the duplicate number gets into the payload.
    Bytes polyhedron = polyhedronPayload(g, "");
    const Bytes record = nameRecord(c.text, c.duplicate);
    // The 4 has to equal the size of an empty name's record. With another number the rest of the
    // payload would be shifted and the binary twin would no longer be well formed.
    polyhedron.erase(polyhedron.begin(), polyhedron.begin() + 4);
    polyhedron.insert(polyhedron.begin(), record.begin(), record.end());
    const Bytes ascii = AsciiFile()
                            .chunk("Grou", 0, 1, 1, 0, asciiNode(c.line, movedAxes(), translated(1.5f, -2, 0.25f)))
                            .chunk("PolH", 0, 8, 2, 1, plus(asciiNode(c.line), asciiGeometry(g)))
                            .end()
                            .bytes();
    const Bytes binary = File()
                             .chunk("Grou", 1, 0, nodePayload(c.text, movedAxes(), translated(1.5f, -2, 0.25f), c.duplicate), 0, 1)
                             .chunk("PolH", 2, 1, polyhedron)
                             .end()
                             .bytes();
    CaligariFile file;
    ASSERT_TRUE(file.readBytes(ascii.data(), ascii.size()));
    // The records are checked directly, before any conversion, because converted text cannot
    // settle it: a name "Ring,7" and a name "Ring" with duplicate number 7 are shown alike.
    for (std::size_t i : {0, 1}) {
        const NameRecord read = NameRecord::read(file.chunks[i]->reader());
        EXPECT_TRUE(read.valid);
        EXPECT_EQ(read.text, c.text) << i;
        EXPECT_EQ(read.duplicateNumber, c.duplicate) << i;
    }
    for (int mode : {0, 1}) {
        Loaded a = load(ascii, true, mode), b = load(binary, true, mode);
        ASSERT_TRUE(a.ok && b.ok);
        EXPECT_EQ(a.converter->text(), b.converter->text()) << "mode " << mode;
    }
}

// The accepted suffixes are the whole range of a 16-bit integer except 0, from -32768 to 32767.
// One step further, "a,32768" is kept whole as the name with duplicate number 0. So are
// "Sphere,0", "Sphere,-0", "Sphere,03" and "Sphere,+3", because printing a number with %d behind a
// comma gives none of these. For "Ring,7,-5" the split is at the last comma, which leaves "Ring,7"
// and -5.
INSTANTIATE_TEST_SUITE_P(
    Forms, AsciiName,
    ::testing::Values(NameCase{"Positive", "Sphere,3", "Sphere", 3}, NameCase{"Negative", "Sphere,-2", "Sphere", -2},
                      NameCase{"MostNegative", "a,-32768", "a", -32768}, NameCase{"Largest", "a,32767", "a", 32767},
                      NameCase{"PastTheField", "a,32768", "a,32768", 0}, NameCase{"Zero", "Sphere,0", "Sphere,0", 0},
                      NameCase{"MinusZero", "Sphere,-0", "Sphere,-0", 0},
                      NameCase{"LeadingZero", "Sphere,03", "Sphere,03", 0},
                      NameCase{"PlusSign", "Sphere,+3", "Sphere,+3", 0}, NameCase{"None", "Sphere", "Sphere", 0},
                      NameCase{"NoName", "NoName", "", 0}, NameCase{"NoNameWithDuplicate", "NoName,1", "", 1},
                      NameCase{"NoNameWithNegativeDuplicate", "NoName,-4", "", -4},
                      NameCase{"OnlyADuplicate", ",4", "", 4}, NameCase{"EmptyLine", "", "", 0},
                      // The last comma's digits are the duplicate number; a name that itself
                      // ends in ",digits" keeps them when a duplicate number follows.
                      NameCase{"NameEndingInDigitsWithDuplicate", "Ring,7,-5", "Ring,7", -5},
                      NameCase{"TrailingComma", "a,", "a,", 0}, NameCase{"CommaInside", "a,b", "a,b", 0},
                      NameCase{"Blanks", "left arm,-1", "left arm", -1}),
    [](const ::testing::TestParamInfo<NameCase>& info) { return std::string(info.param.name); });

TEST(Ascii, ANameEndingInDigitsWithoutDuplicateLooksLikeOneAndShowsTheSame) {
    // "Ring,7" is what the writer prints for the name "Ring,7" with duplicate 0 and for "Ring"
    // with duplicate 7: the text cannot tell them apart, and both are shown as "Ring,7".
    const Bytes ascii = AsciiFile().chunk("Grou", 0, 1, 1, 0, asciiNode("Ring,7")).end().bytes();
    CaligariFile file;
    ASSERT_TRUE(file.readBytes(ascii.data(), ascii.size()));
    const NameRecord read = NameRecord::read(file.chunks[0]->reader());
    EXPECT_EQ(read.text, "Ring");
    EXPECT_EQ(read.duplicateNumber, 7);
}

// The duplicate number is taken off before the length is measured: the line holds 199 + 2 + 4 =
// 205 bytes of name and then ",-3". The number therefore survives the cut, and the message says
// 205 and not 208.
TEST(Ascii, ANameLongerThanARecordHoldsIsCutAtAWholeCharacterAndNamed) {
    // 199 ASCII bytes, then a two-byte CP932 character: byte 200 would split it.
    const std::string longName = std::string(199, 'n') + "\x95\x5c" + "tail";
    const Bytes ascii = AsciiFile()
                            .chunk("Grou", 0, 1, 1, 0, asciiNode(longName + ",-3"))
                            .chunk("Chan", 0, 12, 2, 1,
                                   {"Name " + std::string(250, 's'), "type Move", "flags 1 frames 1",
                                    "time 2 acc 0 t 0 c 0 b 0 position 1 -2 3.5"})
                            .end()
                            .bytes();
    DiagnosticRecorder diagnostics;
    CaligariFile file;
    ASSERT_TRUE(file.readBytes(ascii.data(), ascii.size()));
    const NameRecord read = NameRecord::read(file.chunks[0]->reader());
    ASSERT_TRUE(read.valid);
    // A plain cut at 200 bytes would keep the first half of the two-byte character, so the cut
    // falls back to 199. The second byte, 0x5C, is also the ASCII backslash, so whether a byte is
    // the end of a character cannot be told from that byte alone.
    EXPECT_EQ(read.text, std::string(199, 'n'));
    EXPECT_EQ(read.duplicateNumber, -3);
    const Channel012 channel = Channel012::read(file.chunks[1]->reader());
    ASSERT_TRUE(channel.valid);
    // The set name is single-byte text throughout, so here the cut keeps the full 200 bytes of the
    // 250.
    EXPECT_EQ(channel.setName, std::string(200, 's'));
    EXPECT_EQ(channel.count, 1);
    ASSERT_EQ(diagnostics.count("caligari", 272), 2);
    EXPECT_EQ(diagnostics.seen[0].message,
              "Grou id 1 at line 3: the name of 205 bytes is longer than the 200 a name record holds; cut to 199\n");
    // The node keeps its frame and the channel its key.
    Loaded l = load(ascii, true, 1);
    ASSERT_TRUE(l.ok);
    EXPECT_EQ(l.converter->scene().nodes.size(), 1u);
}

// ---- numbers ------------------------------------------------------------------------------

struct NumberCase {
    // A number as the writer may print it, and the float that has to come out of it bit for bit.
    // The token is text so that a case fixes the exact spelling, including forms that C++ literals
    // do not have.
    const char* name;
    std::string token;
    float value;  // NaN: any NaN of the sign of `value`
};
void PrintTo(const NumberCase& c, std::ostream* os) { *os << c.name; }

class AsciiNumber : public ::testing::TestWithParam<NumberCase> {};

// The number goes into a %g field (the centre) and a %f field (a vertex) of a polyhedron.
TEST_P(AsciiNumber, ReadsEveryFormTheWriterGives) {
    const NumberCase& c = GetParam();
    std::vector<std::string> lines = asciiNode("m");
    // Index 1 is the line after the name. The token becomes the x of the centre here and the y of
    // the only vertex below, so both lines hold well-formed numbers around it.
    lines[1] = "center " + c.token + " 0 0";
    for (const char* l : {"World Vertices 1"}) lines.push_back(l);
    lines.push_back("0 " + c.token + " 0");
    for (const char* l : {"Texture Vertices 0", "Faces 0", "DrawFlags 0"}) lines.push_back(l);
    // The text goes on to the DrawFlags line so that the chunk is complete and its grammar is met;
    // the number under test is then the one thing that can fail the read.
    const Bytes ascii = AsciiFile().chunk("PolH", 0, 8, 1, 0, lines).end().bytes();
    CaligariFile file;
    ASSERT_TRUE(file.readBytes(ascii.data(), ascii.size())) << file.errorText;
    const PayloadReader p = file.chunks[0]->reader();
    // Offsets into the binary layout. The name record of "m" takes 4 + 1 bytes, so the centre
    // starts at 5. The node's fields take 96 bytes, then come the 4 bytes of the vertex count and
    // the 4 of the vertex's x, which puts its y at 5 + 96 + 4 + 4 = 109.
    const std::uint64_t center = 4 + 1, vertexY = center + 96 + 4 + 4;
    for (std::uint64_t at : {center, vertexY}) {
        const float got = p.f32(at);
        // A NaN equals nothing, itself included, and may have many bit patterns, so only its being
        // a NaN is checked here and its sign below.
        if (std::isnan(c.value)) {
            EXPECT_TRUE(std::isnan(got)) << got;
        } else {
            // Compares bits, so there is no tolerance for rounding, and 0.0 and -0.0 count as
            // different although == would take them as equal.
            EXPECT_EQ(std::memcmp(&got, &c.value, 4), 0) << got << " for " << c.token;
        }
        EXPECT_EQ(std::signbit(got), std::signbit(c.value)) << c.token;
    }
}

const float kInfinity = std::numeric_limits<float>::infinity();
const float kNaN = std::numeric_limits<float>::quiet_NaN();

// Above 2^24 = 16777216 the floats are 2 apart. So 16777217 lies midway between 16777216 and
// 16777218 and goes to the first, whose significand is even; 16777219 lies midway between 16777218
// and 16777220 and goes to the second. The tokens with 400 zeros leave the range of a double
// without any exponent, so size has to be judged from the digits too. Numbers too large become
// infinity and numbers too small become zero with their sign; neither makes the read fail.
INSTANTIATE_TEST_SUITE_P(
    Forms, AsciiNumber,
    ::testing::Values(
        NumberCase{"Plain", "2.5", 2.5f}, NumberCase{"PlusSign", "+2.5", 2.5f},
        NumberCase{"ThreeDigitExponent", "1.74853e-006", 1.74853e-6f}, NumberCase{"PositiveExponent", "1e+030", 1e30f},
        NumberCase{"CapitalExponent", "-1.5E-07", -1.5e-7f}, NumberCase{"Largest", "3.40282e+038", 3.40282e38f},
        NumberCase{"Subnormal", "1.4013e-045", std::numeric_limits<float>::denorm_min()},
        NumberCase{"BelowAFloat", "1e-50", 0.0f}, NumberCase{"NegativeBelowAFloat", "-1e-50", -0.0f},
        NumberCase{"BelowADouble", "1e-400", 0.0f}, NumberCase{"PastAFloat", "1e+050", kInfinity},
        NumberCase{"PastADouble", "-1e+400", -kInfinity},
        NumberCase{"LongDecimalBelowADouble", "0." + std::string(400, '0') + "1", 0.0f},
        NumberCase{"LongIntegerPastADouble", "1" + std::string(400, '0'), kInfinity},
        NumberCase{"NegativeZero", "-0.000000", -0.0f}, NumberCase{"Infinity", "inf", kInfinity},
        NumberCase{"NegativeInfinity", "-INF", -kInfinity}, NumberCase{"NaN", "nan", kNaN},
        NumberCase{"RuntimeInfinity", "1.#INF", kInfinity}, NumberCase{"RuntimeInfinityOfF", "-1.#INF00", -kInfinity},
        NumberCase{"RuntimeQuietNaN", "1.#QNAN", kNaN}, NumberCase{"RuntimeIndefinite", "-1.#IND00", -kNaN},
        NumberCase{"RuntimeSignalingNaN", "1.#SNAN", kNaN},
        // Past 2^24 digits: the midpoint between two floats goes to the even one, and a value
        // just past it to the nearer.
        NumberCase{"LargeCoordinate", "-1234.567890", -1234.56789f},
        NumberCase{"MidpointOfTwoFloats", "16777217.000000", 16777216.0f},
        NumberCase{"MidpointOfTwoFloatsToEven", "16777219", 16777220.0f},
        NumberCase{"JustPastAMidpoint", "16777217.000001", 16777218.0f},
        NumberCase{"JustBelowAMidpoint", "16777216.999999", 16777216.0f}),
    [](const ::testing::TestParamInfo<NumberCase>& info) { return std::string(info.param.name); });

// Near misses of the accepted forms: a sign too many, an exponent without digits, a second decimal
// point, letters after a complete number, or a runtime infinity that does not start with "1.". A
// reader that stopped at the first character it did not know would accept several of them, for
// example "1.5x" as 1.5.
TEST(Ascii, NumbersOfNoFormTheWriterGivesFail) {
    for (const char* token : {"1,5", "--1", "+-1", "1e", "0x10", "1.5.2", "1.#J", "1.#INFX", "2.#INF", "#INF", "e5", "1.5x",
                              "-", "12345678901234567890.5.5"}) {
        const Bytes ascii =
            AsciiFile().chunk("Grou", 0, 1, 1, 0, {"Name g", std::string("center ") + token + " 0 0"}).end().bytes();
        CaligariFile file;
        EXPECT_FALSE(file.readBytes(ascii.data(), ascii.size())) << token;
        EXPECT_EQ(file.errorLine, 4) << token;
        // The error text has no line number in it, as errorLine holds that separately; the
        // converter's failure detail in the cases above joins the two as "4: expected ...".
        EXPECT_EQ(file.errorText, "expected 'center X Y Z'") << token;
        // The same in a vertex line, whose numbers are read apart from other lines.
        const Bytes vertex = AsciiFile()
                                 .chunk("PolH", 0, 8, 1, 0,
                                        plus(asciiNode("m"), {"World Vertices 1", std::string("0 ") + token + " 0"}))
                                 .end()
                                 .bytes();
        CaligariFile inList;
        EXPECT_FALSE(inList.readBytes(vertex.data(), vertex.size())) << token;
        EXPECT_EQ(inList.errorLine, 14) << token;
        EXPECT_EQ(inList.errorText, "expected a vertex line 'X Y Z'") << token;
    }
}

// ---- text that ends before its grammar ----------------------------------------------------

struct EndsEarlyCase {
    const char* name;
    AsciiFile file;
    std::string diagnostic;  // the message, without its line end
    std::size_t chunk;       // the chunk checked
    // Looks at the payload of the chunk that was cut. The function may capture what it compares
    // with, as shortFaceList does with its geometry, because the case outlives the function that
    // made it.
    std::function<void(const CaligariChunk&)> check;
};
void PrintTo(const EndsEarlyCase& c, std::ostream* os) { *os << c.name; }

class AsciiEndsEarly : public ::testing::TestWithParam<EndsEarlyCase> {};

TEST_P(AsciiEndsEarly, ConvertsAsFarAsItGoesAndNamesTheChunk) {
    const EndsEarlyCase& c = GetParam();
    const Bytes bytes = c.file.bytes();
    DiagnosticRecorder diagnostics;
    CaligariFile file;
    ASSERT_TRUE(file.readBytes(bytes.data(), bytes.size())) << file.errorLine << ": " << file.errorText;
    std::vector<std::string> messages;
    for (const Diagnostic& d : diagnostics.seen)
        if (d.module == "caligari") messages.push_back(d.message);
    // The whole list is compared, not just searched, so a second diagnostic from this module fails
    // the case too. Messages of other modules are left out above.
    EXPECT_EQ(messages, std::vector<std::string>{c.diagnostic + "\n"});
    ASSERT_LT(c.chunk, file.chunks.size());
    c.check(*file.chunks[c.chunk]);
    // Reading the chunks is not enough: the same bytes must also convert, and the converted text
    // must still be well formed around the shortened data.
    Loaded l = load(bytes, true, 1);
    ASSERT_TRUE(l.ok);
    expectWellFormed(l.converter->text());
}

// Drops lines from the end. The number dropped must not exceed the number of lines, because the
// subtraction is unsigned and would wrap round to a huge size.
std::vector<std::string> cut(std::vector<std::string> lines, std::size_t drop) {
    lines.resize(lines.size() - drop);
    return lines;
}

// The count in the payload has to be the 2 vertices read and not the 5 claimed, or whoever walks
// the payload by its count would run past its end. The size shows the same: 5 + 96 for the node, 4
// for the count and 2 * 12 for the vertices.
EndsEarlyCase shortVertexList() {
    std::vector<std::string> lines = plus(asciiNode("m"), {"World Vertices 5", "0 0 0", "1 0 0"});
    return {"VertexList", AsciiFile().chunk("PolH", 0, 8, 3, 0, lines).end(),
            "PolH id 3 at line 15: the text ends after 2 of the 5 vertices it counts; read with 2", 0,
            [](const CaligariChunk& c) {
                const PayloadReader p = c.reader();
                EXPECT_EQ(p.i32(5 + 96), 2);
                EXPECT_EQ(c.size(), 5u + 96 + 4 + 24);  // the vertices read, nothing after them
                // The x of the second vertex, 12 bytes after the first one starts at 5 + 100. It
                // is the first coordinate in the list that is not 0.
                EXPECT_EQ(p.f32(5 + 100 + 12), 1.0f);
            }};
}

EndsEarlyCase shortFaceList() {
    // The second face has its header line but not its corners: only the first one stands.
    Geometry g = square();
    std::vector<std::string> lines = cut(plus(asciiNode("m"), asciiGeometry(g)), 2);
    return {"FaceWithoutCorners", AsciiFile().chunk("PolH", 0, 8, 3, 0, lines).end(),
            "PolH id 3 at line 27: the text ends after 1 of the 2 faces it counts; read with 1", 0,
            [g](const CaligariChunk& c) {
                Geometry one = g;
                one.faces.resize(1);
                // The text ends before its DrawFlags line, so the expected payload must end with
                // the faces and have nothing after them.
                one.trailing.clear();
                const Bytes expected = polyhedronPayload(one, "m");
                ASSERT_EQ(c.size(), expected.size());
                EXPECT_EQ(std::memcmp(c.payload(), expected.data(), expected.size()), 0);
            }};
}

// A count of two thousand million with no line behind it. The payload ends with the face count,
// which has to be put back to 0, so the claimed number must not be used for anything but the
// message.
EndsEarlyCase noFaces() {
    std::vector<std::string> lines = plus(asciiNode("m"), {"World Vertices 0", "Texture Vertices 0", "Faces 2000000000"});
    return {"FaceCountPastTheLines", AsciiFile().chunk("PolH", 0, 8, 3, 0, lines).end(),
            "PolH id 3 at line 15: the text ends after 0 of the 2000000000 faces it counts; read with 0", 0,
            [](const CaligariChunk& c) { EXPECT_EQ(c.reader().i32(c.size() - 4), 0); }};
}

EndsEarlyCase shortKeyList() {
    return {"ChannelKeys",
            AsciiFile()
                .chunk("Grou", 0, 1, 1, 0, asciiNode("body"))
                .chunk("Chan", 0, 12, 2, 1,
                       {"Name AnimationSet0", "type Move", "flags 1 frames 3", "time 2 acc 0 t 0 c 0 b 0 position 1 -2 3.5"})
                .end(),
            "Chan id 2 at line 17: the text ends after 1 of the 3 keys it counts; read with 1", 1,
            [](const CaligariChunk& c) {
                const Channel012 channel = Channel012::read(c.reader());
                ASSERT_TRUE(channel.valid);
                EXPECT_EQ(channel.count, 1);
                EXPECT_EQ(c.reader().f32(channel.recordsAt), 2.0f);
            }};
}

// Has no end() call, so here the text ends with the file itself and not at another chunk's header.
// The payload stops with the last field read: 2 bytes for the index and one each for the shader,
// the facet and its angle, 40.
EndsEarlyCase materialWithoutColour() {
    return {"MaterialWithoutRgb",
            AsciiFile()
                .chunk("PolH", 0, 8, 3, 0, plus(asciiNode("m"), asciiGeometry(square())))
                .chunk("Mat1", 0, 8, 4, 3, {"mat# 0", "shader: phong  facet: auto40"}),
            "Mat1 id 4 at line 33: the text ends where it expected 'rgb R,G,B'; read as far as it goes", 1,
            [](const CaligariChunk& c) {
                EXPECT_EQ(c.size(), 5u);  // index, shader, facet and its angle
                EXPECT_EQ(c.reader().u8(4), 40);
            }};
}

// The same short material, but now a shader box names a texture for it. The payload can no longer
// stop after 5 bytes, because the sub-record has its place behind the fixed fields. The colour
// that the text never gave reads as 0, while the texture comes through.
EndsEarlyCase materialCutShortWithATexture() {
    return {"MaterialCutShortKeepsTheTextureOfItsShaderBox",
            AsciiFile()
                .chunk("PolH", 0, 8, 3, 0, plus(asciiNode("m"), asciiGeometry(square())))
                .chunk("Mat1", 0, 8, 4, 3, {"mat# 0", "shader: phong  facet: auto40"})
                .chunk("ShBx", 0, 4, 5, 4, asciiTextureShader("wood.bmp"))
                .end(),
            "Mat1 id 4 at line 33: the text ends where it expected 'rgb R,G,B'; read as far as it goes", 1,
            [](const CaligariChunk& c) {
                const CaligariMaterial m = CaligariMaterial::read(c);
                ASSERT_TRUE(m.hasTexture);  // the sub-record after the fields the text lacks
                EXPECT_EQ(m.textureName, "wood.bmp");
                EXPECT_EQ(m.red, 0.0f);
            }};
}

// The payload keeps what was complete, the 5 bytes of the name record and the 12 of the centre,
// and its last value is the centre's z, 3. The axes are not filled in.
EndsEarlyCase groupWithoutAxes() {
    return {"GroupWithoutItsAxes", AsciiFile().chunk("Grou", 0, 1, 1, 0, {"Name g", "center 1 2 3"}).end(),
            "Grou id 1 at line 5: the text ends where it expected 'x axis X Y Z'; read as far as it goes", 0,
            [](const CaligariChunk& c) {
                EXPECT_EQ(c.size(), 5u + 12);
                EXPECT_EQ(c.reader().f32(5 + 8), 3.0f);
            }};
}

// The texture name is read from a shader box that ends right after the line naming it, so the name
// has to be kept as soon as it is seen and not when the box is complete. The search below relies
// on asciiTextureShader having a line that starts with "file name:".
EndsEarlyCase shaderBoxCutInItsParameters() {
    std::vector<std::string> shader = asciiTextureShader("wood.bmp");
    // The colour shader's file name, then the text ends inside its parameter list.
    std::size_t fileLine = 0;
    while (shader[fileLine].rfind("file name:", 0) != 0) ++fileLine;
    shader.resize(fileLine + 1);
    return {"ShaderBoxKeepsTheTextureItNamed",
            AsciiFile()
                .chunk("PolH", 0, 8, 3, 0, plus(asciiNode("m"), asciiGeometry(square())))
                .chunk("Mat1", 0, 8, 4, 3, asciiMaterial(textured(0)))
                .chunk("ShBx", 0, 4, 5, 4, shader)
                .end(),
            "ShBx id 5 at line " + std::to_string(36 + fileLine + 1) +
                ": the text ends where it expected a shader parameter 'LABEL: TYPE VALUE'; read as far as it goes",
            1, [](const CaligariChunk& c) {
                const CaligariMaterial m = CaligariMaterial::read(c);
                ASSERT_TRUE(m.hasTexture);
                EXPECT_EQ(m.textureName, "wood.bmp");
            }};
}

// Unread lines at the end are counted and reported at the first of them: the group's ten lines end
// on 12, so the first extra one is 13. The payload has the full 5 + 96 bytes of a group, so the
// extra lines add nothing to it.
EndsEarlyCase linesAfterTheData() {
    return {"LinesAfterTheDataAreNamed",
            AsciiFile().chunk("Grou", 0, 1, 1, 0, plus(asciiNode("g"), {"Colour 1 2 3", "Layer 2"})).end(),
            "Grou id 1 at line 13: 2 lines after its data not read", 0,
            [](const CaligariChunk& c) { EXPECT_EQ(c.size(), 5u + 96); }};
}

INSTANTIATE_TEST_SUITE_P(Cases, AsciiEndsEarly,
                         ::testing::Values(shortVertexList(), shortFaceList(), noFaces(), shortKeyList(),
                                           materialWithoutColour(), materialCutShortWithATexture(), groupWithoutAxes(), shaderBoxCutInItsParameters(),
                                           linesAfterTheData()),
                         [](const ::testing::TestParamInfo<EndsEarlyCase>& info) { return std::string(info.param.name); });

TEST(Ascii, AShaderBoxWhoseTextureHasNoMaterialIsNamed) {
    const Bytes bytes = AsciiFile()
                            .chunk("PolH", 0, 8, 3, 0, plus(asciiNode("m"), asciiGeometry(square())))
                            .chunk("ShBx", 0, 4, 5, 3, asciiTextureShader("wood.bmp"))
                            .end()
                            .bytes();
    DiagnosticRecorder diagnostics;
    CaligariFile file;
    ASSERT_TRUE(file.readBytes(bytes.data(), bytes.size()));
    ASSERT_EQ(diagnostics.count("caligari", 274), 1);
    EXPECT_EQ(diagnostics.seen[0].message,
              "ShBx id 5 at line 30: the texture \"wood.bmp\" it names is not used: its parent (id 3) is no material "
              "before it\n");
}

TEST(Ascii, AFileCutShortIsTruncatedAndConvertsAsFarAsItGoes) {
    const Geometry g = square();
    const std::string whole = AsciiFile().chunk("PolH", 0, 8, 3, 0, plus(asciiNode("m"), asciiGeometry(g))).end().text;
    // Cut in the middle of the second vertex line: that line is not read.
    const std::size_t cutAt = whole.find("1.000000 0.000000 0.000000") + 10;
    // The cut also removes the END chunk, so what is left is one chunk whose header claims more
    // bytes than the file has.
    const Bytes bytes(whole.begin(), whole.begin() + long(cutAt));
    DiagnosticRecorder diagnostics;
    CaligariFile file;
    ASSERT_TRUE(file.readBytes(bytes.data(), bytes.size()));
    ASSERT_TRUE(file.truncation.found);
    EXPECT_TRUE(file.truncation.text);
    EXPECT_EQ(std::string(file.truncation.tag, 4), "PolH");
    EXPECT_EQ(file.truncation.id, 3u);
    EXPECT_LT(file.truncation.present, file.truncation.claimed);
    EXPECT_NE(file.truncation.describe().find("its text was read as far as it goes"), std::string::npos);
    // Two diagnostics for two facts: the file is shorter than its chunk claims, and the vertex
    // list in it is shorter than its count.
    EXPECT_EQ(diagnostics.count("caligari", 170), 1);
    EXPECT_EQ(diagnostics.count("caligari", 270), 1);  // the vertex list
    ASSERT_EQ(file.chunks.size(), 1u);
    EXPECT_EQ(file.chunks[0]->reader().i32(5 + 96), 1);
    Loaded l = load(bytes, true, 1);
    ASSERT_TRUE(l.ok);
    // The converter has to hand on the truncation, since a successful load alone would not tell a
    // caller that part of the file is absent.
    EXPECT_TRUE(l.converter->truncation().found);
}

// ---- real files ---------------------------------------------------------------------------

std::string corpus(const std::string& name) { return corpusFolder() + "/" + name; }
// The tests on real files skip themselves when this folder is not there, so a run without it
// reports them as skipped and not as passed.
bool corpusPresent() { return folderExists(corpusFolder()); }

// Uses EXPECT and not ASSERT because an ASSERT returns from the function without a value, which a
// function returning a string does not allow. After a failed load the text is still returned, and
// the failure already recorded names the file.
std::string convertFile(const std::string& name, int mode) {
    XFileConverter converter;
    EXPECT_TRUE(converter.load(corpus(name).c_str(), mode)) << name << ": " << converter.failureDetail();
    return converter.text();
}

// The text writes -0.0 as 0: the sign of a written zero may differ.
std::string unsignedZeros(std::string text) {
    // Removes just the minus sign: "-0.000000" becomes "0.000000". The search goes on from the
    // same position, which now holds the zero, so a sign is not found twice.
    for (std::size_t at = text.find("-0.000000"); at != std::string::npos; at = text.find("-0.000000", at))
        text.erase(at, 1);
    return text;
}

// Splits a line at commas and semicolons, the separators of .x files: "0.5,2.0;;" gives 0.5 and 2.
// The comma added at the end closes the last token, and empty tokens between separators are passed
// over. A token that is not a number makes std::stod throw, so this is for lines of numbers only.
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
    if (!corpusPresent()) GTEST_SKIP() << "no corpus at " << corpusFolder();
    for (int mode : {0, 1}) {
        EXPECT_EQ(unsignedZeros(convertFile("dwarf_ascii.cob", mode)), unsignedZeros(convertFile("dwarf.cob", mode)));
        // The twins upstream are crossed: spider_6_6_ascii holds spider_4_3's data.
        EXPECT_EQ(convertFile("spider_6_6_ascii.cob", mode), convertFile("spider_4_3.cob", mode));
    }
    // Nothing but the sign of zeros differs for dwarf, and only in its animation keys.
    const std::string ascii = convertFile("dwarf_ascii.cob", 1), binary = convertFile("dwarf.cob", 1);
    EXPECT_EQ(ascii, binary);
}

// The texts must have the same number of lines, and a differing line is accepted only inside a
// FrameTransformMatrix block. There its numbers must agree within 1e-5 of the larger of 1 and
// their size: 0.01 for a value of 1000, but still 1e-5 for a value of 0.2.
TEST(AsciiCorpus, MoleculeDiffersOnlyInTheLastDigitsOfFrameTransforms) {
    if (!corpusPresent()) GTEST_SKIP() << "no corpus at " << corpusFolder();
    for (int mode : {0, 1}) {
        std::vector<std::string> ascii = lines(convertFile("molecule_ascii.cob", mode));
        std::vector<std::string> binary = lines(convertFile("molecule.cob", mode));
        ASSERT_EQ(ascii.size(), binary.size());
        bool inTransform = false;
        int differing = 0;
        for (std::size_t i = 0; i < ascii.size(); ++i) {
            // The block is followed on the binary side before the lines are compared. The closing
            // brace ends it first, so a difference on the brace line itself is not excused.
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
        // At least one difference is demanded. If the texts were identical, the tolerance above
        // would be untested and the pair would belong with the exact twins.
        EXPECT_GT(differing, 0);  // the text keeps 6 significant digits
    }
}

// Cuts out the meshes so that two saves can be compared without their frames and other parts. Each
// piece runs from its "Mesh Mesh" line to the first line holding only a closing brace after its
// MeshTextureCoords, so a mesh is expected to have texture coordinates.
std::vector<std::string> meshParts(const std::string& text) {
    std::vector<std::string> out;
    for (std::size_t at = text.find("\nMesh Mesh"); at != std::string::npos; at = text.find("\nMesh Mesh", at + 1)) {
        std::size_t end = text.find("\n}\n", text.find("MeshTextureCoords", at));
        out.push_back(text.substr(at, end - at));
    }
    return out;
}

TEST(AsciiCorpus, TheOlderSpiderConvertsWithTheMeshesOfItsNewerSave) {
    if (!corpusPresent()) GTEST_SKIP() << "no corpus at " << corpusFolder();
    std::vector<std::string> older = meshParts(convertFile("spider_4_3_ascii.cob", 1));
    // Makes sure that something is compared: two empty lists would be equal as well.
    ASSERT_EQ(older.size(), 1u);
    EXPECT_EQ(older, meshParts(convertFile("spider_6_6.cob", 1)));
}

// The seed is fixed and the output of std::mt19937 is set by the standard, so each run damages the
// file in the same way and a failure can be repeated. The first 60 rounds cut the file, the next
// 60 overwrite four bytes. The first 32 bytes are left alone in both, so the damage falls on what
// comes after them, and the mode alternates from round to round.
TEST(AsciiCorpus, TruncatedAndPatchedFilesFailCleanlyOrConvert) {
    if (!corpusPresent()) GTEST_SKIP() << "no corpus at " << corpusFolder();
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
    // Both outcomes have to occur. If the damage always failed or always converted, one of the two
    // branches above would check nothing.
    EXPECT_GT(failed, 0);
    EXPECT_GT(converted, 0);
}

// ---- generated twins ----------------------------------------------------------------------

// The pairs of ../shared/cases/ascii-twins: NAME.cob and its ASCII form NAME_ascii.cob.
const char* const kTwinPairs[] = {"group-negative-duplicate", "polyhedron-negative-duplicate"};

std::string twinCase(const std::string& name) { return casesFolder() + "/ascii-twins/" + name; }

// Whether two numbers agree within what the text's 6 significant digits keep, after the
// conversion's arithmetic.
bool withinPrintPrecision(double a, double b) { return std::fabs(a - b) <= 1e-5 * std::max(1.0, std::fabs(b)); }

// The texts agree byte for byte outside numbers, and number for number within print precision.
void expectSameTextButPrecision(const std::string& ascii, const std::string& binary, const std::string& what) {
    // Takes a character for part of a number on its own, without its neighbours. The letter "e"
    // counts as well, so the last letter of "Frame" forms a run of its own; this does no harm as
    // long as both texts have the same letter there.
    auto isNumber = [](char c) { return (c >= '0' && c <= '9') || c == '-' || c == '.' || c == 'e' || c == '+'; };
    std::size_t i = 0, j = 0, line = 1;
    while (i < ascii.size() && j < binary.size()) {
        if (isNumber(ascii[i]) && isNumber(binary[j])) {
            std::size_t ei = i, ej = j;
            while (ei < ascii.size() && isNumber(ascii[ei])) ++ei;
            while (ej < binary.size() && isNumber(binary[ej])) ++ej;
            const std::string a = ascii.substr(i, ei - i), b = binary.substr(j, ej - j);
            // Equal runs are passed before any parsing. That is needed for runs such as a lone "e"
            // or "-", which strtod cannot read and the check below would refuse.
            if (a != b) {
                char* endA;
                char* endB;
                const double x = std::strtod(a.c_str(), &endA), y = std::strtod(b.c_str(), &endB);
                // Both runs must be read to their end, so a run that merely begins with a number,
                // such as "1-2", is accepted only when both texts spell it the same.
                ASSERT_TRUE(*endA == 0 && *endB == 0 && withinPrintPrecision(x, y))
                    << what << " line " << line << ": " << a << " / " << b;
            }
            // Each side moves by the length of its own run: "0.5" and "0.499999" are 3 and 8
            // characters long, so from here on i and j may differ.
            i = ei;
            j = ej;
            continue;
        }
        // Also reached when only one side is at a number. The two characters then differ, so a
        // number facing other text fails here.
        ASSERT_EQ(ascii[i], binary[j]) << what << " line " << line << ": the texts differ outside numbers";
        line += ascii[i] == '\n';
        ++i;
        ++j;
    }
    // The loop ends with the shorter text, so both positions are checked; otherwise a text that is
    // merely the beginning of the other would pass.
    EXPECT_EQ(i, ascii.size()) << what;
    EXPECT_EQ(j, binary.size()) << what;
}

// The largest magnitude among the numbers of a JSON array (or of an accessor's min and max).
double largest(const json& values, double floor = 1) {
    // Values that are not numbers, nested arrays among them, count as 0 and leave the floor in
    // force. So [-3, 0.5] gives 3, and [0.2] gives 1 with the default floor.
    for (const json& v : values) floor = std::max(floor, v.is_number() ? std::fabs(v.get<double>()) : 0.0);
    return floor;
}

// A node's transform with glTF's defaults spelled out: a conversion from slightly different
// numbers may leave out a scale of 1 on one side only.
json withDefaults(json document) {
    for (json& node : document["nodes"]) {
        // glTF does not allow a matrix together with translation, rotation or scale on one node,
        // so a node with a matrix is left as it is.
        if (!node.contains("matrix")) {
            if (!node.contains("translation")) node["translation"] = {0, 0, 0};
            if (!node.contains("rotation")) node["rotation"] = {0, 0, 0, 1};
            if (!node.contains("scale")) node["scale"] = {1, 1, 1};
        }
    }
    return document;
}

// The same JSON, numbers within print precision relative to the largest of their array (the
// error of a transformed coordinate follows the coordinates it was computed from).
void expectSameJsonButPrecision(const json& a, const json& b, const std::string& path, double scale = 1) {
    // Numbers are compared before the types are, because the JSON library keeps integers and
    // floating-point numbers as different types: 0 on one side and 0.0 on the other would fail the
    // type check although they are the same number.
    if (a.is_number() && b.is_number()) {
        EXPECT_LE(std::fabs(a.get<double>() - b.get<double>()), 1e-5 * std::max(scale, std::fabs(b.get<double>())))
            << path << ": " << a << " / " << b;
        return;
    }
    ASSERT_EQ(a.type(), b.type()) << path;
    if (a.is_object()) {
        ASSERT_EQ(a.size(), b.size()) << path;
        // An accessor's min and max are judged by the larger of the two. With a min of -200 and a
        // max of 50 the extent is 200 and the tolerance 0.002, also for a component that is near 0
        // itself. An object without both starts again from 1.
        const double extent = b.contains("min") && b.contains("max") ? largest(b["max"], largest(b["min"])) : 1;
        for (auto it = b.begin(); it != b.end(); ++it) {
            // Has to come before the lookup in the next line: a is const, and asking a const
            // object for a key it lacks is not defined.
            ASSERT_TRUE(a.contains(it.key())) << path << "." << it.key();
            expectSameJsonButPrecision(a[it.key()], it.value(), path + "." + it.key(), extent);
        }
    } else if (a.is_array()) {
        ASSERT_EQ(a.size(), b.size()) << path;
        // An array keeps the scale it was given when that is larger than its own numbers, which is
        // how the extent of an accessor reaches the entries of its min and max.
        const double extent = std::max(scale, largest(b));
        for (std::size_t k = 0; k < a.size(); ++k)
            expectSameJsonButPrecision(a[k], b[k], path + "[" + std::to_string(k) + "]", extent);
    } else {
        EXPECT_EQ(a, b) << path;
    }
}

// The buffers agree view by view: floats within print precision relative to the largest of
// their view, everything else byte for byte.
void expectSameBufferButPrecision(const json& document, const std::string& a, const std::string& b) {
    ASSERT_EQ(a.size(), b.size());
    // One flag for each buffer view, set when a float accessor uses it. Views not marked, such as
    // those holding indices, are compared byte for byte.
    std::vector<bool> floats(document.value("bufferViews", json::array()).size(), false);
    for (const json& accessor : document.value("accessors", json::array())) {
        // 5126 is glTF's component type for 32-bit floats.
        if (accessor["componentType"] != 5126) continue;
        if (accessor.contains("bufferView")) floats[accessor["bufferView"].get<std::size_t>()] = true;
        // A sparse accessor keeps its replacement values in a view of their own and may have no
        // main view at all. The view with the sparse indices is not marked, as those are integers
        // and must agree exactly.
        if (accessor.contains("sparse")) floats[accessor["sparse"]["values"]["bufferView"].get<std::size_t>()] = true;
    }
    auto at = [](const std::string& bytes, std::size_t offset) {
        float f;
        // Copied and not read through a pointer, since the bytes of a string need not be aligned
        // for a float.
        std::memcpy(&f, bytes.data() + offset, 4);
        return double(f);
    };
    for (std::size_t v = 0; v < floats.size(); ++v) {
        const json& view = document["bufferViews"][v];
        const std::size_t offset = view.value("byteOffset", std::size_t(0)), length = view["byteLength"];
        // One check covers both buffers, because their sizes were found equal at the start.
        ASSERT_LE(offset + length, a.size());
        if (!floats[v]) {
            EXPECT_EQ(a.compare(offset, length, b, offset, length), 0) << "buffer view " << v;
            continue;
        }
        // Takes the largest value of the binary twin's view, and at least 1, as the measure for
        // the whole view. A coordinate near 0 that was computed from large ones carries the error
        // of the large ones.
        double extent = 1;
        for (std::size_t k = offset; k + 4 <= offset + length; k += 4) extent = std::max(extent, std::fabs(at(b, k)));
        for (std::size_t k = offset; k + 4 <= offset + length; k += 4)
            ASSERT_LE(std::fabs(at(a, k) - at(b, k)), 1e-5 * extent)
                << "buffer view " << v << " at " << k << ": " << at(a, k) << " / " << at(b, k);
    }
}

// Checks ids, parents, name records and payload sizes but not the payload bytes, because the text
// gives the numbers with fewer digits than the binary file holds.
TEST(AsciiCases, TwinsReadIntoTheBinaryTwinsChunksAndNameRecords) {
    if (!folderExists(casesFolder() + "/ascii-twins")) GTEST_SKIP() << "no cases at " << casesFolder();
    for (const std::string name : kTwinPairs) {
        CaligariFile ascii, binary;
        ASSERT_TRUE(ascii.load(twinCase(name + "_ascii.cob").c_str())) << name;
        ASSERT_TRUE(binary.load(twinCase(name + ".cob").c_str())) << name;
        ASSERT_EQ(ascii.chunks.size(), binary.chunks.size()) << name;
        int nodes = 0, negative = 0;
        for (std::size_t i = 0; i < ascii.chunks.size(); ++i) {
            const CaligariChunk &a = *ascii.chunks[i], &b = *binary.chunks[i];
            EXPECT_EQ(std::string(a.header.tag, 4), std::string(b.header.tag, 4)) << name << " chunk " << i;
            EXPECT_EQ(a.id(), b.id());
            EXPECT_EQ(a.parentId(), b.parentId());
            if (a.kind() != ChunkKind::Group && a.kind() != ChunkKind::Polyhedron) continue;
            // The name record byte for byte, and a payload of the binary twin's size.
            ++nodes;
            const NameRecord x = NameRecord::read(a.reader()), y = NameRecord::read(b.reader());
            ASSERT_TRUE(x.valid && y.valid) << name << " chunk " << i;
            EXPECT_EQ(x.text, y.text) << name << " chunk " << i;
            EXPECT_EQ(x.duplicateNumber, y.duplicateNumber) << name << " chunk " << i;
            // Adds 1 for a negative duplicate number. The sum is checked at the end so that the
            // pair keeps covering the case it is there for.
            negative += y.duplicateNumber < 0;
            EXPECT_EQ(a.size(), b.size()) << name << " chunk " << i;
        }
        EXPECT_GT(nodes, 0);
        EXPECT_GT(negative, 0) << name << " holds a negative duplicate number";
    }
}

// Compares the pair along both ways out of the converter, the text in both modes and the glTF
// document built from the scene of mode 0.
TEST(AsciiCases, TwinsConvertToTheBinaryTwinsDocumentAndGltf) {
    if (!folderExists(casesFolder() + "/ascii-twins")) GTEST_SKIP() << "no cases at " << casesFolder();
    for (const std::string name : kTwinPairs) {
        for (int mode : {0, 1}) {
            XFileConverter ascii;
            ASSERT_TRUE(ascii.load(twinCase(name + "_ascii.cob").c_str(), mode)) << ascii.failureDetail();
            XFileConverter binary;
            ASSERT_TRUE(binary.load(twinCase(name + ".cob").c_str(), mode));
            EXPECT_EQ(ascii.scene().nodes.size(), binary.scene().nodes.size()) << name;
            expectSameTextButPrecision(ascii.text(), binary.text(), name + " mode " + std::to_string(mode));
        }
        GltfDocument documents[2];
        for (int k = 0; k < 2; ++k) {
            XFileConverter c;
            // Index 0 is the ASCII form and index 1 the binary one; the comparisons below depend
            // on that order.
            ASSERT_TRUE(c.load(twinCase(name + (k ? ".cob" : "_ascii.cob")).c_str(), 0));
            documents[k] = buildGltf(c.scene(), GltfOptions());
        }
        const json ascii = withDefaults(json::parse(documents[0].json)), binary = withDefaults(json::parse(documents[1].json));
        expectSameJsonButPrecision(ascii, binary, name);
        // Both buffers are cut into views by the binary twin's document alone. That holds because
        // the comparison just before has the two documents agree on offsets and lengths.
        expectSameBufferButPrecision(binary, documents[0].buffer, documents[1].buffer);
        EXPECT_EQ(ascii["nodes"].size(), binary["nodes"].size()) << name;
    }
}

// ---- long lists ---------------------------------------------------------------------------

// Lists of 65536 lines or more are read in parts of 16384 lines (8192 faces), on all cores;
// these cases put what they test where the parts meet and past the first part. The geometry
// holds values that six decimals give exactly, faces of 3 to 5 corners and some holes.
constexpr std::size_t kLongVertices = 100000, kLongUvs = 70000, kLongFaces = 40000;

// All three lists pass the 65536 lines from which the reading in parts starts: 100000 vertices
// make 7 parts, 70000 texture vertices 5, and 40000 faces with two lines each make 80000 lines,
// also 5 parts. At each vertex number divisible by 777 the y is -0.0, so the byte comparison
// checks the sign of zeros as well.
Geometry longGeometry() {
    Geometry g;
    for (std::size_t i = 0; i < kLongVertices; ++i)
        g.vertices.push_back({float(i % 4096) / 64, -float(i % 777) / 32, float(i % 100) / 8});
    for (std::size_t i = 0; i < kLongUvs; ++i) g.uvs.push_back({float(i % 64) / 64, float(i % 999) / 16});
    for (std::size_t f = 0; f < kLongFaces; ++f) {
        Face face;
        for (std::size_t k = 0; k < 3 + f % 3; ++k)
            face.corners.push_back({std::int32_t((f * 7 + k) % kLongVertices), std::int32_t((f * 3 + k) % kLongUvs)});
        face.material = std::int16_t(f % 5);
        // Faces 999, 1999 and so on, 40 in all, get the flag 8. With 3, 4 or 5 corners in turn the
        // face records vary in length, so the place of a part's output depends on the corners in
        // the parts before it.
        face.flags = f % 1000 == 999 ? 8 : 0;
        g.faces.push_back(face);
    }
    return g;
}

// The body lines of the long polyhedron; the line of lines[i] in the file is i + 3.
const std::vector<std::string>& longLines() {
    // Built once and shared, as it holds some 250000 strings. Callers that edit the lines work on
    // a copy.
    static const std::vector<std::string> lines = plus(asciiNode("m"), asciiGeometry(longGeometry()));
    return lines;
}
constexpr std::size_t kFirstLine = 3;
// Where the records start in longLines(): vertex i, texture vertex i, face i's header line.
std::size_t vertexAt(std::size_t i) { return 11 + i; }
// The 12 are the ten node lines and the two count lines, of the vertices and of the texture
// vertices.
std::size_t uvAt(std::size_t i) { return 12 + kLongVertices + i; }
std::size_t faceAt(std::size_t i) { return 13 + kLongVertices + kLongUvs + 2 * i; }

// Adds the carriage return to the body lines only; the file header and the chunk headers keep a
// plain line end, so the file mixes both.
std::vector<std::string> withCrlf(std::vector<std::string> lines) {
    for (std::string& l : lines) l += "\r";
    return lines;
}

Bytes longFile(const std::vector<std::string>& lines) {
    return AsciiFile().chunk("PolH", 0, 8, 3, 0, lines).end().bytes();
}

// The payload is the same for both line ends, so the carriage return must not reach the last
// number or corner of a line. The two chunks counted are the polyhedron and END.
TEST(AsciiLongLists, ReadIntoTheBinaryTwinsPayloadWithEitherLineEnd) {
    const Bytes expected = polyhedronPayload(longGeometry(), "m");
    for (bool crlf : {false, true}) {
        const Bytes bytes = longFile(crlf ? withCrlf(longLines()) : longLines());
        CaligariFile file;
        ASSERT_TRUE(file.readBytes(bytes.data(), bytes.size())) << file.errorLine << ": " << file.errorText;
        ASSERT_EQ(file.chunks.size(), 2u);
        const CaligariChunk& c = *file.chunks[0];
        ASSERT_EQ(c.size(), expected.size()) << (crlf ? "CRLF" : "LF");
        EXPECT_EQ(std::memcmp(c.payload(), expected.data(), expected.size()), 0) << (crlf ? "CRLF" : "LF");
    }
}

// One edit of the long polyhedron and the first line that has to be reported for it. The line is
// an index into the edited list, and the test adds kFirstLine to get the line of the file.
struct LongBadCase {
    const char* name;
    std::function<void(std::vector<std::string>&)> edit;
    std::size_t line;  // index into the edited lines of the line reported
    std::string expected;
    // Used by the case that reports a line's length, as the carriage return makes the line one
    // byte longer.
    std::string crlfExpected = {};  // where it differs with CRLF line ends
};
void PrintTo(const LongBadCase& c, std::ostream* os) { *os << c.name; }

const std::string kVertexExpected = "expected a vertex line 'X Y Z'";
const std::string kFaceExpected = "expected 'Face verts N flags F mat M'";
const std::string kCornersExpected = "expected the face's corners '<V,UV> ...'";

// The changes are captured by value, because the returned function is called long after the
// argument is gone. The edits replace whole lines and never move others, so indices worked out
// beforehand stay right.
std::function<void(std::vector<std::string>&)> replace(std::vector<std::pair<std::size_t, std::string>> changes) {
    return [changes](std::vector<std::string>& lines) {
        for (const auto& [at, text] : changes) lines[at] = text;
    };
}

class AsciiLongBad : public ::testing::TestWithParam<LongBadCase> {};

// Parts may be read at the same time, so a later part can find its error before an earlier one
// does. What is reported must still be the first bad line in the file, as reading from top to
// bottom would give, and no chunk may be left.
TEST_P(AsciiLongBad, FailsAtTheFirstBadLineOfTheFile) {
    const LongBadCase& c = GetParam();
    for (bool crlf : {false, true}) {
        std::vector<std::string> lines = longLines();
        // The edit comes before the carriage returns are added, so an edited line gets its line
        // end like the rest.
        c.edit(lines);
        const Bytes bytes = longFile(crlf ? withCrlf(lines) : lines);
        CaligariFile file;
        EXPECT_FALSE(file.readBytes(bytes.data(), bytes.size()));
        EXPECT_EQ(file.error, ReadError::BadText);
        EXPECT_EQ(file.errorLine, int(c.line + kFirstLine)) << (crlf ? "CRLF" : "LF");
        EXPECT_EQ(file.errorText, crlf && !c.crlfExpected.empty() ? c.crlfExpected : c.expected) << (crlf ? "CRLF" : "LF");
        EXPECT_TRUE(file.chunks.empty());
    }
}

// Vertices 16383 and 16384 are the last of one part and the first of the next. Vertex 40000 is in
// the third part and 90000 in the sixth, and the earlier one must win. A vertex count of 100003
// runs into the "Texture Vertices" line, which is then reported as a bad vertex; one of 99990
// leaves a vertex where that line should be. The line with 2097152 blanks behind "1 2 3" has
// 2097157 bytes, and it stands before the bad face, so its error is the one given.
INSTANTIATE_TEST_SUITE_P(
    Cases, AsciiLongBad,
    ::testing::Values(
        LongBadCase{"VertexInTheLastPart", replace({{vertexAt(99000), "1 2"}}), vertexAt(99000), kVertexExpected},
        LongBadCase{"FirstOfTwoBadVerticesInDifferentParts",
                    replace({{vertexAt(90000), "1 2 x"}, {vertexAt(40000), "1 2 3 4"}}), vertexAt(40000),
                    kVertexExpected},
        LongBadCase{"LastVertexOfAPart", replace({{vertexAt(16383), "1 2"}, {vertexAt(16384), "1 2"}}),
                    vertexAt(16383), kVertexExpected},
        LongBadCase{"FirstVertexOfAPart", replace({{vertexAt(16384), "1,2 3"}}), vertexAt(16384), kVertexExpected},
        LongBadCase{"TextureVertexAtAPartStart", replace({{uvAt(32768), "0.5"}}), uvAt(32768),
                    "expected a texture vertex line 'U V'"},
        LongBadCase{"FaceHeaderAtAPartStart", replace({{faceAt(8192), "Face verts 3 flags 0 mat"}}), faceAt(8192),
                    kFaceExpected},
        LongBadCase{"CornersAtAPartEnd", replace({{faceAt(8191) + 1, "<0,0> <1,1> "}}), faceAt(8191) + 1,
                    kCornersExpected},
        LongBadCase{"CornerThatDoesNotRead", replace({{faceAt(30001) + 1, "<0,0> <1;1> <2,2> <3,3> "}}),
                    faceAt(30001) + 1, kCornersExpected},
        LongBadCase{"BadFaceBeforeABadVertexLineLength",
                    replace({{faceAt(20000), "Face"}, {vertexAt(50000), "1 2 3" + std::string(1 << 21, ' ')}}),
                    vertexAt(50000), "a line of at most 1048576 bytes (this one has 2097157)",
                    "a line of at most 1048576 bytes (this one has 2097158)"},
        LongBadCase{"VertexCountPastItsLines", replace({{vertexAt(0) - 1, "World Vertices 100003"}}),
                    uvAt(0) - 1, kVertexExpected},
        LongBadCase{"VertexCountShortOfItsLines", replace({{vertexAt(0) - 1, "World Vertices 99990"}}),
                    vertexAt(99990), "expected 'Texture Vertices N'"},
        LongBadCase{"FaceCountShortOfItsLines", replace({{faceAt(0) - 1, "Faces 39999"}}), faceAt(39999),
                    "expected 'DrawFlags N'"},
        // Every face claims the most corners a face has (10 GB of records in all): the first
        // fails, and no room is made for what the lines cannot hold.
        LongBadCase{"FacesClaimingMoreCornersThanTheirLinesHold",
                    [](std::vector<std::string>& lines) {
                        // Leaves the corner lines as they are, with 3 to 5 corners, so the first
                        // face already disagrees with its header.
                        for (std::size_t f = 0; f < kLongFaces; ++f) lines[faceAt(f)] = "Face verts 32767 flags 0 mat 0";
                    },
                    faceAt(0) + 1, kCornersExpected}),
    [](const ::testing::TestParamInfo<LongBadCase>& info) { return std::string(info.param.name); });

TEST(AsciiLongLists, AListTheTextEndsInsideKeepsItsWholeRecords) {
    // The chunk ends after the header line of face 30000, in the fourth part of the list.
    std::vector<std::string> lines = longLines();
    // Keeps the header of face 30000 as the last line, so 30000 complete faces stand before it.
    // With 8192 faces to a part, three parts are whole and the fourth ends early: 3 * 8192 =
    // 24576.
    lines.resize(faceAt(30000) + 1);
    const Bytes bytes = longFile(lines);
    DiagnosticRecorder diagnostics;
    CaligariFile file;
    ASSERT_TRUE(file.readBytes(bytes.data(), bytes.size())) << file.errorLine << ": " << file.errorText;
    ASSERT_EQ(diagnostics.seen.size(), 1u);
    EXPECT_EQ(diagnostics.seen[0].message, "PolH id 3 at line " + std::to_string(faceAt(30000) + kFirstLine) +
                                               ": the text ends after 30000 of the 40000 faces it counts; read with 30000\n");
    // The expected payload is what a polyhedron of just 30000 faces would have, with the face
    // count put right and nothing after the faces, as the DrawFlags line is cut off too.
    Geometry g = longGeometry();
    g.faces.resize(30000);
    g.trailing.clear();
    const Bytes expected = polyhedronPayload(g, "m");
    ASSERT_EQ(file.chunks[0]->size(), expected.size());
    EXPECT_EQ(std::memcmp(file.chunks[0]->payload(), expected.data(), expected.size()), 0);
}

TEST(AsciiLongLists, ACountFarPastTheTextCostsNoMoreThanItsLines) {
    std::vector<std::string> lines = longLines();
    lines[vertexAt(0) - 1] = "World Vertices 2000000000";
    // Ends the text right after the last vertex, so the list is cut by the end of the chunk and
    // not by a line that fails to read as a vertex.
    lines.resize(vertexAt(kLongVertices));
    const Bytes bytes = longFile(lines);
    DiagnosticRecorder diagnostics;
    CaligariFile file;
    ASSERT_TRUE(file.readBytes(bytes.data(), bytes.size()));
    ASSERT_EQ(diagnostics.seen.size(), 1u);
    EXPECT_EQ(diagnostics.seen[0].message,
              "PolH id 3 at line " + std::to_string(vertexAt(kLongVertices - 1) + kFirstLine) +
                  ": the text ends after 100000 of the 2000000000 vertices it counts; read with 100000\n");
    const CaligariChunk& c = *file.chunks[0];
    // The payload has 105 + 1200000 bytes, as many as the 100000 lines call for. At 12 bytes a
    // vertex the claimed count would have asked for 24 GB.
    EXPECT_EQ(c.size(), 5u + 96 + 4 + 12 * kLongVertices);
    EXPECT_EQ(c.reader().i32(5 + 96), std::int32_t(kLongVertices));
}

}  // namespace
