// Animation conversion and the animation texts.
#include <gtest/gtest.h>

#include "support.h"

using namespace vorrel;
using namespace fixture;
using namespace testing_support;

namespace {

// Checks how keyframe channels become animation tracks on scene nodes and then the AnimationSet
// text of an X document. The AnimationText tests build a Scene by hand, so they exercise the
// writer alone. Nearly all the others append channel chunks to one three-node file and load it in
// mode 0. They then compare either the text cut out by this helper or the decoded tracks reached
// through `animate`. Diagnostics go to a shared sink, so a recorder has to exist before the
// conversion it watches, and its messages are identified by module and line number.
std::string animationPart(const std::string& text) {
    std::size_t at = text.find("AnimationSet{\n");
    // An empty result means the document holds no set at all, which differs from an empty set,
    // "AnimationSet{\n}\n".
    if (at == std::string::npos) return "";
    // The set is the last thing before the trailer, so stopping here also catches stray text after
    // its closing brace.
    std::size_t end = text.find("#\n#end of file.");
    return text.substr(at, end - at);
}

// The keys written for a frame that lacks a channel of that kind. The first number is the key type
// (0 rotation, 1 scale, 2 position), then come the key count and one key at time 0. The default
// rotation is four zeros, not an identity quaternion.
const char* const kDefaultRotation = "AnimationKey{\n0;\n1;\n0;4;0.000000,0.000000,0.000000,0.000000;;;\n}\n";
const char* const kDefaultScale = "AnimationKey{\n1;\n1;\n0;3;1.000000,1.000000,1.000000;;;\n}\n";
const char* const kDefaultPosition = "AnimationKey{\n2;\n1;\n0;3;0.000000,0.000000,0.000000;;;\n}\n";

// Expected text of one frame's animation, in the writer's order: rotation, scale, position.
// Passing an empty string drops that key altogether, while omitting the argument expects the
// default key.
std::string animation(const std::string& frame, const std::string& rotation = kDefaultRotation,
                      const std::string& scale = kDefaultScale, const std::string& position = kDefaultPosition) {
    return "Animation {\n {" + frame + "}\n" + rotation + scale + position + "}\n";
}

// A group with id 1 holding a light with id 2 and a camera with id 3. They load as nodes 0, 1 and
// 2 with frames Frame0, Light0 and Camera0, so a channel with parent 2 is read back through
// `node(1)`. The end chunk is left to the caller, because channels must be appended before it.
File threeNodes() {
    File f;
    f.chunk("Grou", 1, 0, nodePayload()).chunk("Lght", 2, 1, nodePayload()).chunk("Came", 3, 1, nodePayload());
    return f;
}

// Lists only the decoded keys; keys held merely as a tail count do not appear.
std::vector<std::int32_t> times(const AnimationTrack& key) {
    std::vector<std::int32_t> out;
    for (const auto& k : key.keys) out.push_back(k.time);
    return out;
}

// Keeps the converter alive next to the pointer into its scene, so the tracks may be read only
// while this object exists.
struct Animated {
    Loaded loaded;
    const Scene* scene = nullptr;  // null when the scene is not animated
    // Dereferences `scene` unchecked, so a test asserts that it is not null before calling this.
    const NodeAnimation& node(std::size_t n) const { return scene->nodes.at(n).animation; }
};

// Converts an object file in mode 0 and finds its animation.
Animated animate(const Bytes& bytes) {
    Animated a{load(bytes, true, 0)};
    // An EXPECT rather than an ASSERT, since ASSERT macros need a function that returns void.
    EXPECT_TRUE(a.loaded.ok);
    if (a.loaded.converter->scene().animated) a.scene = &a.loaded.converter->scene();
    return a;
}

// A scene of one camera node, animated.
Scene animatedCamera() {
    // No track is marked present here, so each one is written as its default until a test fills it
    // in.
    Scene scene;
    scene.nodes.resize(1);
    scene.nodes[0].kind = ChunkKind::Camera;
    scene.nodes[0].frameName = "Camera0";
    scene.roots = {0};
    scene.animated = true;
    return scene;
}

}  // namespace

// The writer prints times and values as stored: x stays -1.5 and time 10 stays 10, because sign
// flip and time scaling belong to loading. Only three of the four value slots are written for a
// position. A key ends in ";;," when another follows and in ";;;" when it is the last.
TEST(AnimationText, TheDocumentedPositionKeyAndCameraAnimation) {
    Scene scene = animatedCamera();
    AnimationTrack& key = scene.nodes[0].animation.position;
    key.present = true;
    key.keys = {{0, {-1.5f, 2, 3, 0}}, {10, {-1.5f, 2, 4, 0}}};
    const std::string keyText =
        "AnimationKey{\n2;\n2;\n0;3;-1.500000,2.000000,3.000000;;,\n10;3;-1.500000,2.000000,4.000000;;;\n}\n";
    EXPECT_EQ(animationPart(xText(scene, {})),
              "AnimationSet{\nAnimation {\n {Camera0}\n" + std::string(kDefaultRotation) + kDefaultScale + keyText +
                  "}\n}\n");
}

// Separates three states of a track: absent gives the default key, present without keys gives a
// key block with count 0, and present but unreadable gives no block.
TEST(AnimationText, EmptyParts) {
    Scene scene = animatedCamera();
    scene.nodes[0].animation.scale.present = true;  // a channel without keys
    scene.nodes[0].animation.position.present = true;
    scene.nodes[0].animation.position.readable = false;  // a channel whose records cannot be read
    EXPECT_EQ(animationPart(xText(scene, {})),
              "AnimationSet{\n" + animation("Camera0", kDefaultRotation, "AnimationKey{\n1;\n0;\n}\n", "") + "}\n");

    // The `animated` flag alone brings out the set, even with no nodes to put in it.
    Scene none;
    none.animated = true;
    EXPECT_EQ(animationPart(xText(none, {})), "AnimationSet{\n}\n");
    // Without animation asked for, no set.
    EXPECT_EQ(animationPart(xText(scene, {false, false})), "");
}

TEST(Animation, NoUsableChannelMeansNoAnimationSet) {
    EXPECT_EQ(animationPart(convert(threeNodes().end().bytes(), true, 0).text), "");
    File other = threeNodes();
    // Type 5 is not a rotation, position or scale channel, so it does not make the scene animated.
    other.chunk("Chan", 9, 2, channelPayload(5, {{0, {1, 2, 3}}}), 0, 5).end();
    EXPECT_EQ(animationPart(convert(other.bytes(), true, 0).text), "");
}

// One channel on the light is enough to give the group and the camera an animation too. The first
// rotation component changes sign on loading, so 0.5 is expected as -0.500000.
TEST(Animation, EveryFrameIsAnimatedWithDefaultsWhereChannelsAreMissing) {
    File f = threeNodes();
    f.chunk("Chan", 9, 2, channelPayload(2, {{0, {0.5f, 0.25f, 0, 1}}}), 0, 5).end();
    std::string set = animationPart(convert(f.bytes(), true, 0).text);
    EXPECT_EQ(set, "AnimationSet{\n" + animation("Frame0") +
                       animation("Light0", "AnimationKey{\n0;\n1;\n0;4;-0.500000,0.250000,0.000000,1.000000;;;\n}\n") +
                       animation("Camera0") + "}\n");
}

TEST(Animation, ALaterChannelOfOneTypeReplacesAnEarlierOne) {
    File f = threeNodes();
    f.chunk("Chan", 9, 2, channelPayload(2, {{0, {1, 0, 0, 0}}}), 0, 5)
        .chunk("Chan", 10, 2, channelPayload(2, {{0, {2, 0, 0, 0}}, {1, {3, 0, 0, 0}}}), 0, 5)
        .end();
    Animated a = animate(f.bytes());
    ASSERT_NE(a.scene, nullptr);
    const AnimationTrack& rotation = a.node(1).rotation;
    // A count of 2 proves replacement; appending to the earlier channel would give 3.
    EXPECT_EQ(rotation.count(), 2);
    EXPECT_EQ(rotation.keys[0].values[0], -2.0f);
}

// The frame number is truncated toward zero before it is multiplied: 2.7 becomes 2 and then 20,
// not 27, and -1.5 becomes -10. Keys stay in file order, even when their times go backwards. The
// camera's type 6 channel raises the factor from 10 to 100 although it comes after the rotation
// channel it affects.
TEST(Animation, KeyTimesAreWholeFramesTimesTheTimeBase) {
    File f = threeNodes();
    std::vector<Key> keys = {{0, {0, 0, 0, 0}}, {1, {0, 0, 0, 0}}, {30, {0, 0, 0, 0}},
                             {2.7f, {0, 0, 0, 0}}, {-1.5f, {0, 0, 0, 0}}};
    f.chunk("Chan", 9, 2, channelPayload(2, keys), 0, 5)
        .chunk("Chan", 10, 3, channelPayload(2, keys), 0, 5)
        .chunk("Chan", 11, 3, channelPayload(6, {}), 0, 5)
        .end();
    Animated a = animate(f.bytes());
    ASSERT_NE(a.scene, nullptr);
    EXPECT_EQ(times(a.node(1).rotation), (std::vector<std::int32_t>{0, 10, 300, 20, -10}));
    EXPECT_EQ(times(a.node(2).rotation), (std::vector<std::int32_t>{0, 100, 3000, 200, -100}));
}

// With the X grammar's separators the document declares the tick rate its key times imply:
// 3000 only where every keyed frame has a time-base channel (frames without channels do not
// count); where only some have one, 300 and a diagnostic.
TEST(Animation, TicksPerSecondFollowTheTimeBaseOfTheKeyedFrames) {
    // Frame 3 becomes tick 30 without a time base and tick 300 with one. At 300 and 3000 ticks per
    // second both mean 0.1 seconds. In the mixed case one rate cannot suit both frames: at 300 the
    // camera's tick 300 falls at 1 second, hence the diagnostic.
    const std::vector<Key> keys = {{0, {0, 0, 0, 0}}, {3, {0, 0, 0, 0}}};
    struct Case {
        const char* name;
        bool keyed1, keyed2, base1, base2;
        const char* rate;
        bool mixed;
    } cases[] = {
        {"no time base", true, true, false, false, "AnimTicksPerSecond{\n300;\n}\n", false},
        {"every keyed frame", true, true, true, true, "AnimTicksPerSecond{\n3000;\n}\n", false},
        {"the only keyed frame", false, true, false, true, "AnimTicksPerSecond{\n3000;\n}\n", false},
        {"some keyed frames", true, true, false, true, "AnimTicksPerSecond{\n300;\n}\n", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        File f = threeNodes();
        // Counts up only for the chunks added, so the ids stay distinct whichever flags a case
        // sets.
        std::uint32_t id = 9;
        if (c.keyed1) f.chunk("Chan", id++, 2, channelPayload(2, keys), 0, 5);
        if (c.base1) f.chunk("Chan", id++, 2, channelPayload(6, {}), 0, 5);
        if (c.keyed2) f.chunk("Chan", id++, 3, channelPayload(3, keys), 0, 5);
        if (c.base2) f.chunk("Chan", id++, 3, channelPayload(6, {}), 0, 5);
        f.end();
        DiagnosticCapture capture;
        Loaded loaded = load(f.bytes(), true, 0);
        ASSERT_TRUE(loaded.ok);
        const std::string standard = loaded.converter->text(true);
        EXPECT_NE(standard.find(c.rate), std::string::npos);
        // The rate has to come before the first frame in the document.
        EXPECT_LT(standard.find("AnimTicksPerSecond"), standard.find("Frame "));
        bool mixed = false;
        for (const Diagnostic& d : capture.seen) mixed = mixed || d.id == DiagnosticId::MixedTimeBase;
        EXPECT_EQ(mixed, c.mixed);
        // The default text declares no rate.
        EXPECT_EQ(loaded.converter->text(false).find("AnimTicksPerSecond"), std::string::npos);
    }
}

TEST(Animation, KeyTimeEdges) {
    EXPECT_EQ(keyTime(std::numeric_limits<float>::quiet_NaN(), 10), 0);
    EXPECT_EQ(keyTime(3e9f, 10), std::numeric_limits<std::int32_t>::max());
    EXPECT_EQ(keyTime(-3e9f, 100), std::numeric_limits<std::int32_t>::min());
    EXPECT_EQ(keyTime(300000000.0f, 10), std::numeric_limits<std::int32_t>::max());
    EXPECT_EQ(keyTime(-0.9f, 10), 0);
}

// Position x is negated and scale x is not. Negating 0.0 gives negative zero, and the text keeps
// its sign as -0.000000. The position channel comes first in the file, yet scale is written first.
TEST(Animation, ValuesBySignFlipAndLayout) {
    File f = threeNodes();
    f.chunk("Chan", 9, 1, channelPayload(3, {{0, {0.0f, 2, 3}}}), 0, 5)
        .chunk("Chan", 10, 1, channelPayload(4, {{0, {4, 5, 6}}}), 0, 5)
        .end();
    Animated a = animate(f.bytes());
    ASSERT_NE(a.scene, nullptr);
    EXPECT_NE(animationPart(a.loaded.converter->text())
                  .find("Animation {\n {Frame0}\n" + std::string(kDefaultRotation) +
                        "AnimationKey{\n1;\n1;\n0;3;4.000000,5.000000,6.000000;;;\n}\n"
                        "AnimationKey{\n2;\n1;\n0;3;-0.000000,2.000000,3.000000;;;\n}\n"),
              std::string::npos);
    // A scale fills three slots and leaves the fourth at 0.
    EXPECT_EQ(a.node(0).scale.keys[0].values, (std::array<float, 4>{4, 5, 6, 0}));
}

TEST(Animation, ChannelsOfNoFrameAndEmptyOrShortKeyLists) {
    File f = threeNodes();
    // The chunk's size field matches the shortened payload, so the incomplete third record is
    // dropped and the count falls to 2. This differs from a file that ends before its claimed
    // size, where the count is kept.
    Bytes cut = channelPayload(3, {{0, {1, 1, 1}}, {1, {2, 2, 2}}, {2, {3, 3, 3}}});
    cut.resize(cut.size() - 10);  // the third record runs past the payload
    // Written by hand to get a key count of -3: name length, name, type 4, a zero field, then the
    // count. It is treated as no keys.
    Writer negative;
    negative.i16(1).text("n").i16(4).i16(0).i16(-3);
    f.chunk("Chan", 9, 77, channelPayload(2, {{0, {1, 1, 1, 1}}}), 0, 5)  // parent matches no frame
        .chunk("Chan", 10, 1, channelPayload(2, {}), 0, 5)
        .chunk("Chan", 11, 2, cut, 0, 5)
        .chunk("Chan", 12, 3, negative.bytes, 0, 5)
        .end();
    Animated a = animate(f.bytes());
    ASSERT_NE(a.scene, nullptr);
    // The channel with parent 77 is ignored and creates no node.
    ASSERT_EQ(a.scene->nodes.size(), 3u);
    EXPECT_EQ(a.node(0).rotation.count(), 0);
    EXPECT_EQ(a.node(1).position.count(), 2);
    EXPECT_EQ(a.node(2).scale.count(), 0);
}

TEST(Animation, ChannelsOfVersionsAfter012AreLeftOutWithOneDiagnostic) {
    DiagnosticRecorder diagnostics;
    File f = threeNodes();
    // Versions 0.13 and 1.0 both count as later than 0.12; the second shows that the major number
    // is compared first. Two skipped channels still give a single diagnostic.
    f.chunk("Chan", 9, 1, channelPayload(2, {{0, {1, 1, 1, 1}}}), 0, 13)
        .chunk("Chan", 10, 2, channelPayload(3, {{0, {1, 1, 1}}}), 1, 0)
        .end();
    Converted c = convert(f.bytes(), true, 0);
    EXPECT_EQ(animationPart(c.text), "");
    EXPECT_EQ(diagnostics.count("xanim", 48), 1);
}

// ---- channels of version 0.12 -------------------------------------------------------------

namespace {
// The chunk version 0.12 selects the named-type layout; the payload alone does not announce it.
// The default parent is the light.
File withChannel012(const Bytes& payload, std::uint32_t parent = 2) {
    File f = threeNodes();
    f.chunk("Chan", 9, parent, payload, 0, 12).end();
    return f;
}
}  // namespace

// An empty string here stands for the default key, unlike in `animation`, where it removes the
// key. When the three are all empty, the case expects no animation set.
struct Channel012Case {
    const char* name;
    Channel012Fixture channel;
    std::string rotation, scale, position;  // the Light0 keys; empty for the default
    int diagnosticLine;                     // an xanim diagnostic expected, or 0
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the
// type. It makes failures show the case name instead of raw bytes.
void PrintTo(const Channel012Case& c, std::ostream* os) { *os << c.name; }

class Channel012Keys : public ::testing::TestWithParam<Channel012Case> {};

TEST_P(Channel012Keys, BecomeTheFrameKeysOfTheOlderLayout) {
    const Channel012Case& c = GetParam();
    DiagnosticRecorder diagnostics;
    std::string set = animationPart(convert(withChannel012(channel012Payload(c.channel)).bytes(), true, 0).text);
    if (c.rotation.empty() && c.scale.empty() && c.position.empty()) {
        EXPECT_EQ(set, "");  // nothing usable: no animation set at all
    } else {
        EXPECT_EQ(set, "AnimationSet{\n" + animation("Frame0") +
                           animation("Light0", c.rotation.empty() ? kDefaultRotation : c.rotation,
                                     c.scale.empty() ? kDefaultScale : c.scale,
                                     c.position.empty() ? kDefaultPosition : c.position) +
                           animation("Camera0") + "}\n");
    }
    if (c.diagnosticLine) EXPECT_EQ(diagnostics.count("xanim", c.diagnosticLine), 1);
    // Version 0.12 itself is supported, so the diagnostic for later versions must not appear.
    EXPECT_EQ(diagnostics.count("xanim", 48), 0);
}

// Rotate and Move negate the first component, and frame 2.5 truncates to 2, giving time 20. A
// count of 300 over two records yields two keys. -4 & 0xFFFF is 65532, whose 16 bits read as
// signed are -4; the track then exists with no keys, so a set is still written. An unknown type
// name or a Vertex channel yields no track, only its diagnostic.
INSTANTIATE_TEST_SUITE_P(
    Types, Channel012Keys,
    ::testing::Values(
        Channel012Case{"Rotate",
                       {"Rotate", {{0, {1, 0, 0, -0.0f}}, {2.5f, {0.5f, 0.25f, -0.5f, 0.75f}}}},
                       "AnimationKey{\n0;\n2;\n0;4;-1.000000,0.000000,0.000000,-0.000000;;,\n"
                       "20;4;-0.500000,0.250000,-0.500000,0.750000;;;\n}\n",
                       "", "", 0},
        Channel012Case{"Move",
                       {"Move", {{0, {-0.011608f, 0, 0.24791f}}, {55, {1, 2, 3}}}, 0, "AnimationSet0", -1, 1},
                       "", "",
                       "AnimationKey{\n2;\n2;\n0;3;0.011608,0.000000,0.247910;;,\n"
                       "550;3;-1.000000,2.000000,3.000000;;;\n}\n",
                       0},
        Channel012Case{"Scale",
                       {"Scale", {{1, {2, 3, 4}}}},
                       "",
                       "AnimationKey{\n1;\n1;\n10;3;2.000000,3.000000,4.000000;;;\n}\n",
                       "", 0},
        Channel012Case{"CountPastThePayloadIsCut",
                       {"Move", {{0, {1, 1, 1}}, {1, {2, 2, 2}}}, 0, "AnimationSet0", 300},
                       "", "",
                       "AnimationKey{\n2;\n2;\n0;3;-1.000000,1.000000,1.000000;;,\n"
                       "10;3;-2.000000,2.000000,2.000000;;;\n}\n",
                       0},
        Channel012Case{"NegativeCountGivesNoKeys",
                       {"Rotate", {{0, {1, 0, 0, 0}}}, 0, "AnimationSet0", -4 & 0xFFFF},
                       "AnimationKey{\n0;\n0;\n}\n", "", "", 0},
        Channel012Case{"UnknownTypeNameIsSkipped", {"Twist", {{0, {1, 2, 3}}}}, "", "", "", 54},
        Channel012Case{"VertexChannelsAreCountedNotWritten", {"Vertex", {{0, {1, 2, 3}}}, 17}, "", "", "", 52}),
    [](const ::testing::TestParamInfo<Channel012Case>& info) { return std::string(info.param.name); });

TEST(Animation012, NamesPastTheEndOrNegativeMakeTheChannelUnusable) {
    Bytes setPastEnd = channel012Payload({"Move", {{0, {1, 1, 1}}}});
    // Overwrites the low byte of the little-endian length that opens the payload.
    setPastEnd[0] = 0x7F;  // set name length 127 in a 46-byte payload
    Bytes typePastEnd = channel012Payload({"Move", {}});
    // 13 is the length of "AnimationSet0"; the 2s are the two length fields and the half of "Move"
    // that remains.
    typePastEnd.resize(2 + 13 + 2 + 2);  // the type name is cut after two of its four bytes
    Bytes negative = channel012Payload({"Move", {{0, {1, 1, 1}}}});
    // Both bytes 0xFF make the 16-bit length -1.
    negative[0] = 0xFF, negative[1] = 0xFF;
    for (const Bytes& payload : {setPastEnd, typePastEnd, negative}) {
        // A new recorder for each payload, so each one must raise its own diagnostic exactly once.
        DiagnosticRecorder diagnostics;
        EXPECT_EQ(animationPart(convert(withChannel012(payload).bytes(), true, 0).text), "");
        EXPECT_EQ(diagnostics.count("xanim", 56), 1);
    }
}

TEST(Animation012, VertexChannelsAreCountedInOneDiagnostic) {
    DiagnosticRecorder diagnostics;
    File f = threeNodes();
    for (std::uint32_t i = 0; i < 3; ++i)
        f.chunk("Chan", 20 + i, 2, channel012Payload({"Vertex", {{0, {1, 2, 3}}}, std::int32_t(i)}), 0, 12);
    // A usable channel is needed beside the vertex ones, or the scene would not count as animated.
    f.chunk("Chan", 30, 2, channel012Payload({"Move", {{0, {1, 2, 3}}}}), 0, 12).end();
    Animated a = animate(f.bytes());
    ASSERT_NE(a.scene, nullptr);
    EXPECT_EQ(a.node(1).position.count(), 1);
    EXPECT_EQ(a.scene->vertexChannelCount, 3);
    // The X writer says that its document leaves them out.
    a.loaded.converter->text();
    ASSERT_EQ(diagnostics.count("xanim", 52), 1);
    for (const auto& d : diagnostics.seen)
        if (d.line == 52) EXPECT_EQ(d.message, "3 vertex channels are not representable in X\n");
}

// The group takes its rotation from one layout and its position from the other, so both feed the
// same tracks. On the light, file order decides which rotation wins, not the channel version.
TEST(Animation012, BothLayoutsInOneFileConvertAndTheLaterChannelOfAKindWins) {
    File f = threeNodes();
    f.chunk("Chan", 9, 1, channelPayload(2, {{0, {0.5f, 0, 0, 0}}}), 0, 5)
        .chunk("Chan", 10, 1, channel012Payload({"Move", {{3, {1, 2, 3}}}}), 0, 12)
        .chunk("Chan", 11, 2, channel012Payload({"Rotate", {{0, {1, 0, 0, 0}}}}), 0, 12)
        .chunk("Chan", 12, 2, channelPayload(2, {{1, {0.25f, 0, 0, 0}}}), 0, 5)
        .chunk("Chan", 13, 2, channelPayload(6, {}), 0, 5)
        .chunk("Chan", 14, 2, channel012Payload({"Move", {{2, {4, 5, 6}}}}), 0, 12)
        .end();
    Animated a = animate(f.bytes());
    ASSERT_NE(a.scene, nullptr);
    const NodeAnimation& group = a.node(0);
    EXPECT_EQ(group.rotation.keys[0].values, (std::array<float, 4>{-0.5f, 0, 0, 0}));
    EXPECT_EQ(times(group.position), (std::vector<std::int32_t>{30}));
    const NodeAnimation& light = a.node(1);
    EXPECT_EQ(light.rotation.keys[0].values[0], -0.25f);  // the older-layout channel came later
    // The time-base marker of the older layout scales the node's version 0.12 keys too.
    EXPECT_EQ(times(light.position), (std::vector<std::int32_t>{200}));
}

// Each call to `convert` makes its own converter, so a set in the second result could only come
// from state that outlives a converter.
TEST(Animation, ChannelListIsRefilledByEveryConversion) {
    File first = threeNodes();
    first.chunk("Chan", 9, 2, channelPayload(2, {{0, {1, 1, 1, 1}}}), 0, 5).end();
    Converted one = convert(first.bytes(), true, 0);
    ASSERT_NE(animationPart(one.text), "");
    EXPECT_EQ(animationPart(convert(threeNodes().end().bytes(), true, 0).text), "");
}

// Compares a file padded with zeros to its full claimed size against one that stops after two
// records; both must give the same text. The absent keys are kept as a number, so a tiny file with
// a huge count does not need memory for every key.
TEST(Animation, KeysWhereTheFileEndsAreKeptAsACountAndWrittenAsZeroKeys) {
    for (std::int16_t type : {std::int16_t(2), std::int16_t(3), std::int16_t(4)}) {
        SCOPED_TRACE(type);
        std::vector<Key> keys = {{1, {1, 2, 3, 4}}, {2, {5, 6, 7, 8}}};
        Bytes supplied = channelPayload(type, keys);
        // The count sits at offset 10, after the name length (2), "chan" (4), the type (2) and
        // another 2-byte field. 0x7F7F is 32639.
        supplied[10] = 0x7F;  // key count 32639: far more than the file holds
        supplied[11] = 0x7F;
        const std::size_t recordSize = type == 2 ? 36 : type == 3 ? 32 : 68;
        // The size that really covers the claimed count: for rotation 12 + 36 * 32639 = 1175016
        // bytes, of which the cut file holds 84.
        const std::uint32_t claimed = std::uint32_t(2 + 4 + 6 + recordSize * 32639);
        Bytes padded = supplied;
        padded.resize(claimed, 0);
        File whole = threeNodes();
        // Neither file gets an end chunk, since in the cut one its bytes would fall inside the
        // claimed payload and be read as key data.
        whole.chunk("Chan", 9, 2, padded, 0, 5);
        File cut = threeNodes();
        cut.chunkClaiming("Chan", 9, 2, claimed, supplied);
        Loaded a = load(whole.bytes(), true, 0), b = load(cut.bytes(), true, 0);
        ASSERT_TRUE(a.ok && b.ok);
        EXPECT_EQ(a.converter->text(), b.converter->text());
        ASSERT_TRUE(b.converter->scene().animated);
        const NodeAnimation& light = b.converter->scene().nodes[1].animation;
        const AnimationTrack& key = type == 2 ? light.rotation : type == 3 ? light.position : light.scale;
        EXPECT_EQ(key.count(), 32639);
        EXPECT_LE(key.keys.size(), 3u);  // only the records that hold bytes of the file
        // Decoded keys and the tail together account for the claimed count, so with two decoded
        // keys the tail is 32637.
        EXPECT_EQ(key.tailCount + std::int32_t(key.keys.size()), 32639);
    }
}
