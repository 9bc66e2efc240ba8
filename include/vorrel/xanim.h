// Animation elements of the X document: AnimationSet, Animation, AnimationKey,
// TimedFloatKeys and FloatKeys.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "vorrel/xfile.h"

namespace vorrel {

class XFloatKeys : public XElement {
public:
    XOut& write(XOut& out) const override;
    std::int32_t nValues = 0;
    std::vector<float> values;
};

class XTimedFloatKeys : public XFloatKeys {
public:
    XOut& write(XOut& out) const override;
    std::int32_t time = 0;
};

class XAnimationKey : public XElement {
public:
    XOut& write(XOut& out) const override;
    std::int32_t keyType = 0;  // 0 rotation, 1 scale, 2 position
    std::int32_t nKeys = 0;
    std::vector<XTimedFloatKeys> keys;
    // Keys that follow `keys`, all equal to `tailKey`: records that lie where the file
    // supplied no bytes read as zeros, and such a run is kept as a count so that memory and
    // time stay proportional to the file.
    std::int32_t tailCount = 0;
    XTimedFloatKeys tailKey;
    // False for the single default key written where the node has no channel of the type.
    bool fromFile = true;
};

class XAnimation : public XElement {
public:
    XOut& write(XOut& out) const override;
    const XFrame* frame = nullptr;  // the frame driven, not owned
    std::unique_ptr<XAnimationKey> rotationKey;
    std::unique_ptr<XAnimationKey> scaleKey;
    std::unique_ptr<XAnimationKey> positionKey;
};

class XAnimationSet : public XElement {
public:
    XOut& write(XOut& out) const override;
    std::int32_t count = 0;
    std::vector<std::unique_ptr<XAnimation>> animations;
};

// Frame number to key time: truncated toward zero (NaN gives 0, clamped to 32 bits), times
// `factor` (10, or 100 with a time-base marker), saturating at the 32-bit limits.
std::int32_t keyTime(float frameNumber, std::int32_t factor);

}  // namespace vorrel
