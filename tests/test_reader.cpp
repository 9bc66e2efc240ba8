// The scene file reader: chunk list, kinds, name records and channel prefixes.
#include <gtest/gtest.h>
#include <unistd.h>

#include "support.h"
#include "vorrel/caligari.h"

using namespace vorrel;
using namespace fixture;
using testing_support::DiagnosticRecorder;

namespace {

// The file object is returned whether or not the read succeeded, so a test can still look at the
// chunks and the error line after a failure. The result of the read reaches the caller only
// through `ok`, which may be null.
CaligariFile readAll(const Bytes& bytes, bool* ok = nullptr) {
    CaligariFile file;
    bool result = file.readBytes(bytes.data(), bytes.size());
    if (ok) *ok = result;
    return file;
}

Bytes headerOnly() { return File().bytes(); }

}  // namespace

TEST(Reader, AsciiHeaderBeforeTextThatIsNoChunkFailsWithTheLine) {
    // Set up before the read, so that the message the read reports is there to be counted at the
    // end.
    DiagnosticRecorder diagnostics;
    File ascii('A');
    ascii.end();
    // Starts as true, so the false expected below can only come from the read.
    bool ok = true;
    CaligariFile file = readAll(ascii.bytes(), &ok);
    EXPECT_FALSE(ok);
    EXPECT_TRUE(file.chunks.empty());
    EXPECT_EQ(file.errorLine, 2);
    EXPECT_EQ(diagnostics.count("caligari", 250), 1);
}

struct ChunkListCase {
    const char* name;
    Bytes bytes;
    std::vector<ChunkKind> kinds;
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// struct. Failures then show the case's name instead of a dump of its bytes.
void PrintTo(const ChunkListCase& c, std::ostream* os) { *os << c.name; }


class ChunkList : public ::testing::TestWithParam<ChunkListCase> {};

TEST_P(ChunkList, GivesTheChunksInFileOrder) {
    bool ok = false;
    CaligariFile file = readAll(GetParam().bytes, &ok);
    EXPECT_TRUE(ok);
    std::vector<ChunkKind> kinds;
    for (const auto& c : file.chunks) kinds.push_back(c->kind());
    EXPECT_EQ(kinds, GetParam().kinds);
}

// The file is taken by value, so the tail goes onto a copy. It is added raw, without a chunk
// header of its own, which lets a case end in the middle of a header.
Bytes withTail(File f, const Bytes& tail) {
    f.raw(tail);
    return f.bytes();
}

// A list that runs out without an end chunk still reads successfully. If the file stops exactly
// where a header would begin, one more chunk of kind Other closes the list. If it stops inside a
// header, as after "Grou" and two bytes, the chunk keeps the kind its tag gives and nothing
// follows it.
INSTANTIATE_TEST_SUITE_P(
    Files, ChunkList,
    ::testing::Values(
        ChunkListCase{"EndOnly", File().end().bytes(), {ChunkKind::End}},
        ChunkListCase{"BytesAfterEndAreNotRead",
                      File().end().chunk("Grou", 1, 0, nodePayload()).end().bytes(), {ChunkKind::End}},
        ChunkListCase{"NoEndGivesAZeroChunk", File().chunk("Grou", 1, 0, nodePayload()).bytes(),
                      {ChunkKind::Group, ChunkKind::Other}},
        ChunkListCase{"ExactlyTheHeader", headerOnly(), {ChunkKind::Other}},
        ChunkListCase{"TagsCompareWithCase",
                      File().chunk("polh", 1, 0, {}).chunk("END!", 2, 0, {}).chunk("Lght", 3, 0, {}).end().bytes(),
                      {ChunkKind::Other, ChunkKind::Other, ChunkKind::Light, ChunkKind::End}},
        ChunkListCase{"EveryKnownTag",
                      File().chunk("PolH", 1, 0, {}).chunk("Mat1", 2, 0, {}).chunk("Grou", 3, 0, {})
                          .chunk("Came", 4, 0, {}).chunk("Scen", 5, 0, {}).chunk("Chan", 6, 0, {}).end().bytes(),
                      {ChunkKind::Polyhedron, ChunkKind::Material, ChunkKind::Group, ChunkKind::Camera,
                       ChunkKind::Scene, ChunkKind::Channel, ChunkKind::End}},
        ChunkListCase{"ChunkHeaderCutShort", withTail(File(), Bytes{'G', 'r', 'o', 'u', 0, 0}), {ChunkKind::Group}}),
    [](const ::testing::TestParamInfo<ChunkListCase>& info) { return std::string(info.param.name); });

TEST(Reader, PayloadCutShortKeepsItsSizeAndReadsZeros) {
    File f;
    f.chunkClaiming("PolH", 7, 0, 100, Bytes{1, 2, 3});
    CaligariFile file = readAll(f.bytes());
    // Unlike a file that stops between chunks, one that stops inside a payload gets no extra chunk
    // after it. The assertion also guards the indexing below.
    ASSERT_EQ(file.chunks.size(), 1u);
    const CaligariChunk& c = *file.chunks[0];
    EXPECT_EQ(c.size(), 100u);
    EXPECT_EQ(c.available(), 3u);
    PayloadReader p = c.reader();
    // Offset 2 holds the last byte present. Offset 3 lies within the claimed 100 bytes but past
    // the data, so it reads as zero.
    EXPECT_EQ(p.u8(2), 3);
    EXPECT_EQ(p.u8(3), 0);
    EXPECT_EQ(p.i32(1), 0x0302);  // bytes 2, 3 then zeros
    EXPECT_EQ(p.i32(99), 0);      // partly past the end
    EXPECT_EQ(p.u32(1000), 0u);   // wholly past the end
}

TEST(Reader, AHugeClaimedPayloadCostsOnlyWhatTheFileHolds) {
    File f;
    f.chunkClaiming("PolH", 7, 0, 0xFFFFFFF0u, Bytes(100, 0x11));
    CaligariFile file = readAll(f.bytes());
    ASSERT_EQ(file.chunks.size(), 1u);
    EXPECT_EQ(file.chunks[0]->size(), 0xFFFFFFF0u);
    EXPECT_EQ(file.chunks[0]->available(), 100u);
}

// The four bytes of each id differ, so a wrong byte order would change the value: 0x01020304 is
// stored as 04 03 02 01.
TEST(Reader, HeaderFieldsAreLittleEndian) {
    CaligariFile file = readAll(File().chunk("Grou", 0x01020304, 0x0A0B0C0D, {9, 9}, 0, 12).end().bytes());
    const CaligariChunk& c = *file.chunks[0];
    EXPECT_EQ(c.id(), 0x01020304u);
    EXPECT_EQ(c.parentId(), 0x0A0B0C0Du);
    EXPECT_EQ(c.size(), 2u);
    EXPECT_EQ(c.header.minorVersion, 12);
}

TEST(Reader, LoadOfAMissingFileFailsAndCreatesNothing) {
    CaligariFile file;
    const std::string path = std::string(VORREL_TEST_TMP) + "/does-not-exist.cob";
    EXPECT_FALSE(file.load(path.c_str()));
    EXPECT_TRUE(file.chunks.empty());
    // Opening the file in a mode that creates it would leave it behind, and this check would
    // notice.
    EXPECT_NE(::access(path.c_str(), F_OK), 0);
}

struct ChannelTypeCase {
    const char* name;
    Bytes payload;
    std::int16_t expected;
};
void PrintTo(const ChannelTypeCase& c, std::ostream* os) { *os << c.name; }


class ChannelType : public ::testing::TestWithParam<ChannelTypeCase> {};

TEST_P(ChannelType, ReadsTheWordAfterTheName) {
    auto chunk = CaligariChunk::make("Chan", 1, 0, GetParam().payload);
    EXPECT_EQ(chunk->channelType(), GetParam().expected);
}

// The stated length and the real number of name bytes are separate, so that a case can give a
// length no name could have, such as -2.
Bytes prefix(std::int16_t length, std::size_t nameBytes, std::int16_t type) {
    Writer w;
    w.i16(length).raw(Bytes(nameBytes, 'n')).i16(type);
    return w.bytes;
}

// With length 3 the type is the word at offset 5, after two length bytes and three name bytes.
// Lengths outside 0 to 200 give 0 even though a type word was written. In TypeWordPastTheEnd only
// the low byte, 6, is present: filling the rest with zeros would give 6, but the expected type is
// 0.
INSTANTIATE_TEST_SUITE_P(
    Prefixes, ChannelType,
    ::testing::Values(ChannelTypeCase{"Length3", prefix(3, 3, 2), 2},
                      ChannelTypeCase{"Length200", prefix(200, 200, 4), 4},
                      ChannelTypeCase{"Length201", prefix(201, 201, 4), 0},
                      ChannelTypeCase{"NegativeLength", prefix(-2, 0, 3), 0},
                      ChannelTypeCase{"TypeWordPastTheEnd", Bytes{3, 0, 'a', 'b', 'c', 6}, 0},
                      ChannelTypeCase{"EmptyPayload", Bytes{}, 0}),
    [](const ::testing::TestParamInfo<ChannelTypeCase>& info) { return std::string(info.param.name); });

TEST(NameRecord, AcceptsUpTo200BytesThatFit) {
    auto read = [](const Bytes& payload) { return NameRecord::read(PayloadReader(payload.data(), payload.size(), std::uint32_t(payload.size()))); };
    NameRecord ok = read(nameRecord(std::string(200, 'x'), -3));
    EXPECT_TRUE(ok.valid);
    EXPECT_EQ(ok.text.size(), 200u);
    EXPECT_EQ(ok.duplicateNumber, -3);
    EXPECT_FALSE(read(nameRecord(std::string(201, 'x'))).valid);
    EXPECT_FALSE(read(nameRecordWithLength(-1, "")).valid);
    // Ten bytes are claimed, but only the five of "short" and the duplicate number follow.
    EXPECT_FALSE(read(nameRecordWithLength(10, "short")).valid);
    EXPECT_FALSE(read(Bytes{0, 0, 0}).valid);  // shorter than the record's 4 bytes
    // An empty name is valid: the length and the duplicate number alone make up the four-byte
    // minimum.
    EXPECT_TRUE(read(nameRecord("")).valid);
}
