// Animation conversion and the animation elements (module "xanim").
#include "vorrel/xanim.h"

#include <cmath>
#include <limits>

#include "vorrel/diagnostic.h"

namespace vorrel {

namespace {
// Channels of the current conversion; emptied and refilled by every buildAnimationSet.
std::vector<const CaligariChunk*> channelChunks;

constexpr std::int16_t kRotation = 2, kPosition = 3, kScale = 4, kTimeBase = 6;

bool laterChannelLayout(const CaligariChunk& chunk) {
    return chunk.header.majorVersion > 0 || chunk.header.minorVersion >= 12;
}

std::unique_ptr<XAnimationKey> defaultKey(std::int32_t keyType, std::initializer_list<float> values) {
    auto key = std::make_unique<XAnimationKey>();
    key->keyType = keyType;
    key->nKeys = 1;
    key->keys = std::vector<XTimedFloatKeys>(1);
    key->keys[0].time = 0;
    key->keys[0].values.assign(values);
    key->keys[0].nValues = std::int32_t(values.size());
    return key;
}
}  // namespace

std::int32_t keyTime(float frameNumber, std::int32_t factor) {
    constexpr std::int64_t lo = std::numeric_limits<std::int32_t>::min();
    constexpr std::int64_t hi = std::numeric_limits<std::int32_t>::max();
    double f = frameNumber;
    std::int64_t whole;
    if (std::isnan(f))
        whole = 0;
    else if (f >= double(hi))
        whole = hi;
    else if (f <= double(lo))
        whole = lo;
    else
        whole = static_cast<std::int64_t>(std::trunc(f));
    std::int64_t t = whole * factor;
    return std::int32_t(t < lo ? lo : t > hi ? hi : t);
}

std::unique_ptr<XAnimationSet> XFileConverter::buildAnimationSet(
    const std::vector<std::unique_ptr<CaligariChunk>>& chunkList) {
    channelChunks.clear();
    bool laterLayoutSeen = false;
    for (const auto& chunk : chunkList) {
        if (chunk->kind() != ChunkKind::Channel) continue;
        // Channels of version 0.12 and later name their type in text; read as numbers they
        // would give garbage keys.
        if (laterChannelLayout(*chunk)) {
            laterLayoutSeen = true;
            continue;
        }
        std::int16_t type = chunk->channelType();
        if (type == kRotation || type == kPosition || type == kScale || type == kTimeBase)
            channelChunks.push_back(chunk.get());
    }
    if (laterLayoutSeen)
        report_diagnostic("channels of version 0.12 or later are not converted\n", "xanim", 48);
    if (channelChunks.empty()) return nullptr;

    auto set = std::make_unique<XAnimationSet>();
    set->count = std::int32_t(frames.size());
    set->animations.reserve(frames.size());
    for (const XFrame* frame : frames) set->animations.push_back(buildAnimation(*frame));
    return set;
}

std::unique_ptr<XAnimation> XFileConverter::buildAnimation(const XFrame& frame) {
    const CaligariChunk* source = frame.sourceChunk;
    const CaligariChunk *rotation = nullptr, *position = nullptr, *scale = nullptr;
    bool timeBase = false;
    if (source) {
        for (const CaligariChunk* channel : channelChunks) {
            if (channel->parentId() != source->id()) continue;
            switch (channel->channelType()) {
            case kRotation: rotation = channel; break;
            case kPosition: position = channel; break;
            case kScale: scale = channel; break;
            case kTimeBase: timeBase = true; break;
            default: break;
            }
        }
    }
    const float timeScale = timeBase ? 0.01f : 0.1f;

    auto animation = std::make_unique<XAnimation>();
    animation->frame = &frame;
    animation->rotationKey = rotation ? convertChannel(*rotation, timeScale) : defaultKey(0, {0.0f, 0.0f, 0.0f, 0.0f});
    animation->scaleKey = scale ? convertChannel(*scale, timeScale) : defaultKey(1, {1.0f, 1.0f, 1.0f});
    animation->positionKey = position ? convertChannel(*position, timeScale) : defaultKey(2, {0.0f, 0.0f, 0.0f});
    return animation;
}

std::unique_ptr<XAnimationKey> XFileConverter::convertChannel(const CaligariChunk& chunk, float timeScale) {
    const PayloadReader p = chunk.reader();
    const std::int16_t nameLength = p.i16(0);
    if (nameLength < 0 || nameLength > NameRecord::kMaxLength) return nullptr;
    const std::uint64_t base = std::uint64_t(nameLength);
    const std::int16_t type = p.i16(2 + base);
    std::int32_t count = p.i16(6 + base);
    const std::uint64_t recordsAt = 8 + base;

    std::int32_t keyType;
    std::uint64_t recordSize;
    switch (type) {
    case kRotation: keyType = 0; recordSize = 36; break;
    case kPosition: keyType = 2; recordSize = 32; break;
    case kScale: keyType = 1; recordSize = 68; break;
    default: return nullptr;
    }
    if (count < 0) count = 0;
    std::uint64_t fit = p.remaining(recordsAt) / recordSize;
    if (std::uint64_t(count) > fit) count = std::int32_t(fit);

    const std::int32_t factor = timeScale < 0.05f ? 100 : 10;
    auto key = std::make_unique<XAnimationKey>();
    key->keyType = keyType;
    key->nKeys = count;
    key->keys = std::vector<XTimedFloatKeys>(std::size_t(count));
    for (std::int32_t i = 0; i < count; ++i) {
        const std::uint64_t r = recordsAt + recordSize * std::uint64_t(i);
        XTimedFloatKeys& k = key->keys[std::size_t(i)];
        k.time = keyTime(p.f32(r), factor);
        switch (type) {
        case kRotation: k.values = {-p.f32(r + 20), p.f32(r + 24), p.f32(r + 28), p.f32(r + 32)}; break;
        case kPosition: k.values = {-p.f32(r + 20), p.f32(r + 24), p.f32(r + 28)}; break;
        default: k.values = {p.f32(r + 20), p.f32(r + 40), p.f32(r + 60)}; break;
        }
        k.nValues = std::int32_t(k.values.size());
    }
    return key;
}

// ---- animation elements -----------------------------------------------------------------

XOut& XFloatKeys::write(XOut& out) const {
    out << nValues << ";";
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i) out << ",";
        out << values[i];
    }
    return out << ";";
}

XOut& XTimedFloatKeys::write(XOut& out) const {
    out << time << ";";
    XFloatKeys::write(out);
    return out << ";";
}

XOut& XAnimationKey::write(XOut& out) const {
    out << "AnimationKey{";
    out.endl();
    out << keyType << ";";
    out.endl();
    out << nKeys << ";";
    out.endl();
    for (std::size_t i = 0; i < keys.size(); ++i) {
        keys[i].write(out) << (i + 1 < keys.size() ? "," : ";");
        out.endl();
    }
    out << "}";
    out.endl();
    return out;
}

XOut& XAnimation::write(XOut& out) const {
    out << "Animation {";
    out.endl();
    if (frame) {
        out << " {" << frame->name << "}";
        out.endl();
    }
    for (const XAnimationKey* key : {rotationKey.get(), scaleKey.get(), positionKey.get()})
        if (key) key->write(out);
    out << "}";
    out.endl();
    return out;
}

XOut& XAnimationSet::write(XOut& out) const {
    out << "AnimationSet{";
    out.endl();
    for (const auto& animation : animations) animation->write(out);
    out << "}";
    out.endl();
    return out;
}

}  // namespace vorrel
