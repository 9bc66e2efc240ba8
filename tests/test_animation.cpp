// Animation conversion and the animation texts.
#include <gtest/gtest.h>

#include "support.h"

using namespace vorrel;
using namespace fixture;
using namespace testing_support;

namespace {

std::string animationPart(const std::string& text) {
    std::size_t at = text.find("AnimationSet{\n");
    if (at == std::string::npos) return "";
    std::size_t end = text.find("#\n#end of file.");
    return text.substr(at, end - at);
}

const char* const kDefaultRotation = "AnimationKey{\n0;\n1;\n0;4;0.000000,0.000000,0.000000,0.000000;;;\n}\n";
const char* const kDefaultScale = "AnimationKey{\n1;\n1;\n0;3;1.000000,1.000000,1.000000;;;\n}\n";
const char* const kDefaultPosition = "AnimationKey{\n2;\n1;\n0;3;0.000000,0.000000,0.000000;;;\n}\n";

std::string animation(const std::string& frame, const std::string& rotation = kDefaultRotation,
                      const std::string& scale = kDefaultScale, const std::string& position = kDefaultPosition) {
    return "Animation {\n {" + frame + "}\n" + rotation + scale + position + "}\n";
}

File threeNodes() {
    File f;
    f.chunk("Grou", 1, 0, nodePayload()).chunk("Lght", 2, 1, nodePayload()).chunk("Came", 3, 1, nodePayload());
    return f;
}

std::vector<std::int32_t> times(const XAnimationKey& key) {
    std::vector<std::int32_t> out;
    for (const auto& k : key.keys) out.push_back(k.time);
    return out;
}

struct Animated {
    Loaded loaded;
    const XAnimationSet* set = nullptr;
};

// Converts an object file in mode 0 and finds its animation set.
Animated animate(const Bytes& bytes) {
    Animated a{load(bytes, true, 0)};
    EXPECT_TRUE(a.loaded.ok);
    for (const auto& e : a.loaded.converter->elements)
        if (auto s = dynamic_cast<const XAnimationSet*>(e.get())) a.set = s;
    return a;
}

}  // namespace

TEST(AnimationText, TheDocumentedPositionKeyAndCameraAnimation) {
    auto key = std::make_unique<XAnimationKey>();
    key->keyType = 2;
    key->nKeys = 2;
    key->keys = std::vector<XTimedFloatKeys>(2);
    key->keys[0].time = 0;
    key->keys[0].values = {-1.5f, 2, 3};
    key->keys[0].nValues = 3;
    key->keys[1].time = 10;
    key->keys[1].values = {-1.5f, 2, 4};
    key->keys[1].nValues = 3;
    const std::string keyText =
        "AnimationKey{\n2;\n2;\n0;3;-1.500000,2.000000,3.000000;;,\n10;3;-1.500000,2.000000,4.000000;;;\n}\n";
    EXPECT_EQ(textOf(*key), keyText);

    XFrame camera;
    camera.setName("Camera0");
    XAnimation a;
    a.frame = &camera;
    a.positionKey = std::move(key);
    EXPECT_EQ(textOf(a), "Animation {\n {Camera0}\n" + keyText + "}\n");
}

TEST(AnimationText, EmptyParts) {
    XAnimationKey key;
    key.keyType = 1;
    EXPECT_EQ(textOf(key), "AnimationKey{\n1;\n0;\n}\n");

    XAnimation bare;
    EXPECT_EQ(textOf(bare), "Animation {\n}\n");

    XAnimationSet set;
    EXPECT_EQ(textOf(set), "AnimationSet{\n}\n");

    XFloatKeys none;
    EXPECT_EQ(textOf(none), "0;;");
}

TEST(Animation, NoUsableChannelMeansNoAnimationSet) {
    EXPECT_EQ(animationPart(convert(threeNodes().end().bytes(), true, 0).text), "");
    File other = threeNodes();
    other.chunk("Chan", 9, 2, channelPayload(5, {{0, {1, 2, 3}}}), 0, 5).end();
    EXPECT_EQ(animationPart(convert(other.bytes(), true, 0).text), "");
}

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
    ASSERT_NE(a.set, nullptr);
    const XAnimationKey& rotation = *a.set->animations[1]->rotationKey;
    EXPECT_EQ(rotation.nKeys, 2);
    EXPECT_EQ(rotation.keys[0].values[0], -2.0f);
}

TEST(Animation, KeyTimesAreWholeFramesTimesTheTimeBase) {
    File f = threeNodes();
    std::vector<Key> keys = {{0, {0, 0, 0, 0}}, {1, {0, 0, 0, 0}}, {30, {0, 0, 0, 0}},
                             {2.7f, {0, 0, 0, 0}}, {-1.5f, {0, 0, 0, 0}}};
    f.chunk("Chan", 9, 2, channelPayload(2, keys), 0, 5)
        .chunk("Chan", 10, 3, channelPayload(2, keys), 0, 5)
        .chunk("Chan", 11, 3, channelPayload(6, {}), 0, 5)
        .end();
    Animated a = animate(f.bytes());
    ASSERT_NE(a.set, nullptr);
    EXPECT_EQ(times(*a.set->animations[1]->rotationKey), (std::vector<std::int32_t>{0, 10, 300, 20, -10}));
    EXPECT_EQ(times(*a.set->animations[2]->rotationKey), (std::vector<std::int32_t>{0, 100, 3000, 200, -100}));
}

TEST(Animation, KeyTimeEdges) {
    EXPECT_EQ(keyTime(std::numeric_limits<float>::quiet_NaN(), 10), 0);
    EXPECT_EQ(keyTime(3e9f, 10), std::numeric_limits<std::int32_t>::max());
    EXPECT_EQ(keyTime(-3e9f, 100), std::numeric_limits<std::int32_t>::min());
    EXPECT_EQ(keyTime(300000000.0f, 10), std::numeric_limits<std::int32_t>::max());
    EXPECT_EQ(keyTime(-0.9f, 10), 0);
}

TEST(Animation, ValuesBySignFlipAndLayout) {
    File f = threeNodes();
    f.chunk("Chan", 9, 1, channelPayload(3, {{0, {0.0f, 2, 3}}}), 0, 5)
        .chunk("Chan", 10, 1, channelPayload(4, {{0, {4, 5, 6}}}), 0, 5)
        .end();
    Animated a = animate(f.bytes());
    ASSERT_NE(a.set, nullptr);
    const XAnimation& group = *a.set->animations[0];
    EXPECT_EQ(textOf(*group.positionKey), "AnimationKey{\n2;\n1;\n0;3;-0.000000,2.000000,3.000000;;;\n}\n");
    EXPECT_EQ(group.scaleKey->keyType, 1);
    EXPECT_EQ(group.scaleKey->keys[0].values, (std::vector<float>{4, 5, 6}));
}

TEST(Animation, ChannelsOfNoFrameAndEmptyOrShortKeyLists) {
    File f = threeNodes();
    Bytes cut = channelPayload(3, {{0, {1, 1, 1}}, {1, {2, 2, 2}}, {2, {3, 3, 3}}});
    cut.resize(cut.size() - 10);  // the third record runs past the payload
    Writer negative;
    negative.i16(1).text("n").i16(4).i16(0).i16(-3);
    f.chunk("Chan", 9, 77, channelPayload(2, {{0, {1, 1, 1, 1}}}), 0, 5)  // parent matches no frame
        .chunk("Chan", 10, 1, channelPayload(2, {}), 0, 5)
        .chunk("Chan", 11, 2, cut, 0, 5)
        .chunk("Chan", 12, 3, negative.bytes, 0, 5)
        .end();
    Animated a = animate(f.bytes());
    ASSERT_NE(a.set, nullptr);
    ASSERT_EQ(a.set->count, 3);
    EXPECT_EQ(a.set->animations[0]->rotationKey->nKeys, 0);
    EXPECT_EQ(a.set->animations[1]->positionKey->nKeys, 2);
    EXPECT_EQ(a.set->animations[2]->scaleKey->nKeys, 0);
}

TEST(Animation, ChannelsOfTheLaterLayoutAreLeftOutWithOneDiagnostic) {
    DiagnosticRecorder diagnostics;
    File f = threeNodes();
    f.chunk("Chan", 9, 1, channelPayload(2, {{0, {1, 1, 1, 1}}}), 0, 12)
        .chunk("Chan", 10, 2, channelPayload(3, {{0, {1, 1, 1}}}), 1, 0)
        .end();
    Converted c = convert(f.bytes(), true, 0);
    EXPECT_EQ(animationPart(c.text), "");
    EXPECT_EQ(diagnostics.count("xanim", 48), 1);
}

TEST(Animation, ChannelListIsRefilledByEveryConversion) {
    File first = threeNodes();
    first.chunk("Chan", 9, 2, channelPayload(2, {{0, {1, 1, 1, 1}}}), 0, 5).end();
    Converted one = convert(first.bytes(), true, 0);
    ASSERT_NE(animationPart(one.text), "");
    EXPECT_EQ(animationPart(convert(threeNodes().end().bytes(), true, 0).text), "");
}
