// Animation conversion and the animation elements (module "xanim").
#include "vorrel/xanim.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <limits>
#include <unordered_map>

#include "vorrel/diagnostic.h"
#include "vorrel/xfile3.h"

namespace vorrel {

namespace {
// Channels of the current conversion; emptied and refilled by every buildAnimationSet (one
// list per thread, for conversions on several threads at once).
thread_local std::vector<const CaligariChunk*> channelChunks;

// The first three types become frame keys. kTimeBase yields no key: its presence on a node changes
// the factor that turns the node's frame numbers into ticks.
constexpr std::int16_t kRotation = 2, kPosition = 3, kScale = 4, kTimeBase = 6;

// The type of a channel in the numbering of the older layout, for both layouts: a version
// 0.12 channel's type name maps Rotate to rotation, Move to position and Scale to scale;
// its Vertex channels and unknown names give 0 (no frame key).
std::int16_t frameChannelType(const CaligariChunk& chunk) {
    // An older chunk's number is returned unfiltered, so callers must cope with values other than
    // the four constants.
    if (!chunk.isVersion012()) return chunk.channelType();
    const Channel012 c = Channel012::read(chunk.reader());
    if (!c.valid) return 0;
    switch (c.type) {
    case Channel012::Type::Rotate: return kRotation;
    case Channel012::Type::Move: return kPosition;
    case Channel012::Type::Scale: return kScale;
    default: return 0;
    }
}

// Builds the key of a channel the node lacks: one record at time 0 holding the given values, with
// nValues taken from their number (4 for a rotation, 3 for scale or position). fromFile is cleared
// to tell it from a converted channel.
std::unique_ptr<XAnimationKey> defaultKey(std::int32_t keyType, std::initializer_list<float> values) {
    auto key = std::make_unique<XAnimationKey>();
    key->keyType = keyType;
    key->nKeys = 1;
    key->keys = std::vector<XTimedFloatKeys>(1);
    key->keys[0].time = 0;
    key->keys[0].values.assign(values);
    key->keys[0].nValues = std::int32_t(values.size());
    key->fromFile = false;
    return key;
}
}  // namespace

// Turns a frame number into ticks: the fraction is cut towards zero before the multiplication, and
// the result is clamped to 32 bits. With factor 10, 2.9 gives 20 and -2.9 gives -20; with factor
// 100, 2.9 gives 200.
std::int32_t keyTime(float frameNumber, std::int32_t factor) {
    constexpr std::int64_t lo = std::numeric_limits<std::int32_t>::min();
    constexpr std::int64_t hi = std::numeric_limits<std::int32_t>::max();
    double f = frameNumber;
    std::int64_t whole;
    // NaN has to be caught first: it fails both range comparisons below and would reach the
    // integer cast, which is undefined for it. The range checks keep infinities and huge values
    // away from that cast too.
    if (std::isnan(f))
        whole = 0;
    else if (f >= double(hi))
        whole = hi;
    else if (f <= double(lo))
        whole = lo;
    else
        whole = static_cast<std::int64_t>(std::trunc(f));
    // Both operands fit 32 bits, so the 64-bit product cannot overflow and can be clamped
    // afterwards.
    std::int64_t t = whole * factor;
    return std::int32_t(t < lo ? lo : t > hi ? hi : t);
}

// Sorts the channel chunks into frame channels and vertex channels, reports what X cannot carry,
// then builds one animation for each entry of `frames`, which must be filled beforehand. Returns
// null when no frame channel is left; vertexChannelCount and the vertex tracks are set even then.
std::unique_ptr<XAnimationSet> XFileConverter::buildAnimationSet(
    const std::vector<std::unique_ptr<CaligariChunk>>& chunkList) {
    // The list holds raw pointers into chunkList and is not emptied on return, so hasTimeBase and
    // buildAnimation may rely on it only while the chunks of this call exist.
    channelChunks.clear();
    std::unordered_map<std::uint32_t, std::vector<const CaligariChunk*>> vertexChunks;
    bool laterLayoutSeen = false;
    std::int64_t vertexChannels = 0, malformed = 0;
    std::vector<std::string> unknownTypes;
    for (const auto& chunk : chunkList) {
        if (chunk->kind() != ChunkKind::Channel) continue;
        // Channels after version 0.12 have a layout not known; read as either known layout
        // they would give garbage keys.
        if (chunk->isAfterVersion012()) {
            laterLayoutSeen = true;
            continue;
        }
        if (chunk->isVersion012()) {
            const Channel012 c = Channel012::read(chunk->reader());
            if (!c.valid) {
                ++malformed;
                continue;
            }
            if (c.type == Channel012::Type::Vertex) {
                // They move single vertices: X frame animation has no key for that.
                ++vertexChannels;
                // Grouped by parent id because attachVertexTracks looks the channels up by the id
                // of the node that owns the mesh.
                if (keepSceneData) vertexChunks[chunk->parentId()].push_back(chunk.get());
                continue;
            }
            if (c.type == Channel012::Type::Unknown) {
                // Each unknown name is kept once, in order of first appearance, so a file with
                // many such channels gets one message per name.
                if (std::find(unknownTypes.begin(), unknownTypes.end(), c.typeName) == unknownTypes.end())
                    unknownTypes.push_back(c.typeName);
                continue;
            }
            channelChunks.push_back(chunk.get());
            continue;
        }
        // Older-layout channels of other types are dropped without a message. The time base is
        // kept although it has no key of its own, because hasTimeBase and buildAnimation look for
        // it here.
        std::int16_t type = chunk->channelType();
        if (type == kRotation || type == kPosition || type == kScale || type == kTimeBase)
            channelChunks.push_back(chunk.get());
    }
    if (laterLayoutSeen)
        report_diagnostic("channels of a version after 0.12 are not converted\n", "xanim", 48);
    vertexChannelCount = int(vertexChannels);
    if (vertexChannels > 0)
        report_diagnostic(std::to_string(vertexChannels) +
                              (vertexChannels == 1 ? " vertex channel is" : " vertex channels are") +
                              (keepSceneData ? " not representable in X; glTF carries them as morph targets\n"
                                             : " not representable in X\n"),
                          "xanim", 52);
    for (const std::string& name : unknownTypes)
        report_diagnostic("channels of the unknown type \"" + name + "\" are skipped\n", "xanim", 54);
    if (malformed > 0)
        report_diagnostic(std::to_string(malformed) + " malformed channel chunks of version 0.12 are skipped\n",
                          "xanim", 56);
    // This has to follow the loop, since hasTimeBase reads the finished channelChunks, and precede
    // the return below, since a file with nothing but vertex channels still needs its tracks.
    if (!vertexChunks.empty()) attachVertexTracks(vertexChunks);
    if (channelChunks.empty()) return nullptr;

    auto set = std::make_unique<XAnimationSet>();
    set->count = std::int32_t(frames.size());
    set->animations.reserve(frames.size());
    // Frames without channels get an animation as well, made of default keys, so count matches the
    // number of animations.
    for (const XFrame* frame : frames) set->animations.push_back(buildAnimation(*frame));
    return set;
}

// Answers from channelChunks, so it holds for the conversion running on this thread. Only an
// older-layout channel can make it true: frameChannelType never gives kTimeBase for version 0.12.
bool XFileConverter::hasTimeBase(std::uint32_t nodeId) const {
    for (const CaligariChunk* channel : channelChunks)
        if (channel->parentId() == nodeId && frameChannelType(*channel) == kTimeBase) return true;
    return false;
}

// Moves the vertex channels of each polyhedron onto its mesh, one track per channel. The mesh is
// not on the node's own frame but on that frame's first child; nodes where this path does not end
// in an XMesh are skipped.
void XFileConverter::attachVertexTracks(
    const std::unordered_map<std::uint32_t, std::vector<const CaligariChunk*>>& vertexChunks) {
    for (const XFrame* frame : frames) {
        const CaligariChunk* source = frame->sourceChunk;
        // The check for children also guards the front() call below.
        if (!source || source->kind() != ChunkKind::Polyhedron || frame->children.empty()) continue;
        auto found = vertexChunks.find(source->id());
        if (found == vertexChunks.end()) continue;
        auto* positionFrame = dynamic_cast<XFrame*>(frame->children.front().get());
        auto* mesh = positionFrame ? dynamic_cast<XMesh*>(positionFrame->mesh.get()) : nullptr;
        if (!mesh) continue;
        const std::int32_t factor = hasTimeBase(source->id()) ? 100 : 10;
        for (const CaligariChunk* chunk : found->second) {
            // Validity and type are not tested again: buildAnimationSet stored only chunks that
            // parsed as valid Vertex channels.
            const PayloadReader p = chunk->reader();
            const Channel012 c = Channel012::read(p);
            XMesh::VertexTrack track;
            track.vertex = c.vertex;
            track.keys.resize(std::size_t(c.count));
            for (std::int32_t i = 0; i < c.count; ++i) {
                // A record starts with its frame number; the three coordinates follow from
                // kVertexValues on, four bytes apart. Their x keeps its sign, unlike that of a
                // Move key. A frame number of 5.7 becomes 5.0 with factor 10 and 50.0 with factor
                // 100.
                const std::uint64_t r = c.recordsAt + c.recordSize * std::uint64_t(i);
                const std::uint64_t v = r + Channel012::kVertexValues;
                // In frames, as the X key times count them (ten ticks a frame).
                track.keys[std::size_t(i)] = {float(keyTime(p.f32(r), factor)) / 10.0f, p.f32(v), p.f32(v + 4),
                                              p.f32(v + 8)};
            }
            mesh->vertexTracks.push_back(std::move(track));
        }
    }
}

// Picks the node's channels out of channelChunks by parent id. If a node has two channels of one
// type, the later one wins. A frame without a source chunk gets default keys throughout.
std::unique_ptr<XAnimation> XFileConverter::buildAnimation(const XFrame& frame) {
    const CaligariChunk* source = frame.sourceChunk;
    const CaligariChunk *rotation = nullptr, *position = nullptr, *scale = nullptr;
    bool timeBase = false;
    if (source) {
        for (const CaligariChunk* channel : channelChunks) {
            if (channel->parentId() != source->id()) continue;
            switch (frameChannelType(*channel)) {
            case kRotation: rotation = channel; break;
            case kPosition: position = channel; break;
            case kScale: scale = channel; break;
            case kTimeBase: timeBase = true; break;
            default: break;
            }
        }
    }
    // convertChannel uses this value just to choose between its factors 100 and 10.
    const float timeScale = timeBase ? 0.01f : 0.1f;

    auto animation = std::make_unique<XAnimation>();
    animation->frame = &frame;
    // The default stands in for an absent channel, not for one that fails to convert:
    // convertChannel may return null, and XAnimation::write then leaves that key out.
    animation->rotationKey = rotation ? convertChannel(*rotation, timeScale) : defaultKey(0, {0.0f, 0.0f, 0.0f, 0.0f});
    animation->scaleKey = scale ? convertChannel(*scale, timeScale) : defaultKey(1, {1.0f, 1.0f, 1.0f});
    animation->positionKey = position ? convertChannel(*position, timeScale) : defaultKey(2, {0.0f, 0.0f, 0.0f});
    return animation;
}

namespace {
// The key records that hold bytes of the file: the records after them lie where the file
// supplied nothing and read as zeros.
std::int32_t readKeys(const CaligariChunk& chunk, std::uint64_t recordsAt, std::uint64_t recordSize,
                      std::int32_t count) {
    // Rounds up, so a record the file holds in part still counts. With 100 bytes supplied, records
    // from 20 and a size of 36, the 80 bytes left reach into (80 + 35) / 36 = 3 records; a count
    // of 10 gives 3.
    const std::uint64_t supplied = chunk.available();
    // Without this test the unsigned subtraction below would wrap around to a huge number.
    if (recordsAt >= supplied) return 0;
    const std::uint64_t reaching = (supplied - recordsAt + recordSize - 1) / recordSize;
    return std::int32_t(std::min<std::uint64_t>(std::uint64_t(count), reaching));
}

// A frame key from a channel of version 0.12: Rotate gives key type 0 with the stored values
// (-q0, q1, q2, q3), as the older layout's rotation records are mapped; Move gives key type 2
// with (-x, y, z); Scale key type 1 with (x, y, z).
std::unique_ptr<XAnimationKey> convertChannel012(const CaligariChunk& chunk, std::int32_t factor) {
    const PayloadReader p = chunk.reader();
    const Channel012 c = Channel012::read(p);
    std::int32_t keyType;
    switch (c.type) {
    case Channel012::Type::Rotate: keyType = 0; break;
    case Channel012::Type::Scale: keyType = 1; break;
    case Channel012::Type::Move: keyType = 2; break;
    default: return nullptr;
    }
    if (!c.valid) return nullptr;
    auto key = std::make_unique<XAnimationKey>();
    key->keyType = keyType;
    // nKeys keeps the full count, although `keys` holds just the records the file reaches;
    // tailCount makes up the difference.
    key->nKeys = c.count;
    const std::int32_t read = readKeys(chunk, c.recordsAt, c.recordSize, c.count);
    key->keys = std::vector<XTimedFloatKeys>(std::size_t(read));
    // Fills one key from the record at offset r. It serves both the records present in the file
    // and the shared tail record, so both get the same sign changes.
    auto fill = [&](XTimedFloatKeys& k, std::uint64_t r) {
        k.time = keyTime(p.f32(r), factor);
        if (c.type == Channel012::Type::Rotate) {
            const std::uint64_t v = r + Channel012::kRotateValues;
            k.values = {-p.f32(v), p.f32(v + 4), p.f32(v + 8), p.f32(v + 12)};
        } else {
            const std::uint64_t v = r + Channel012::kMoveValues;
            const float x = p.f32(v);
            k.values = {c.type == Channel012::Type::Move ? -x : x, p.f32(v + 4), p.f32(v + 8)};
        }
        k.nValues = std::int32_t(k.values.size());
    };
    for (std::int32_t i = 0; i < read; ++i) fill(key->keys[std::size_t(i)], c.recordsAt + c.recordSize * std::uint64_t(i));
    key->tailCount = c.count - read;
    // One key stands for the whole tail, so a large count over a short file costs little memory:
    // with a count of 1000 and 3 records present, tailCount is 997. Negated components become -0.0
    // here, which the text writer prints as -0.000000.
    if (key->tailCount) fill(key->tailKey, chunk.size());  // a record of zeros
    return key;
}
}  // namespace

// Converts one channel of either layout, or returns null when its name length or type is not
// acceptable. In the older layout the name has variable length and shifts what follows: with a
// length of 5 the type is at 7, the count at 11 and the records at 13.
std::unique_ptr<XAnimationKey> XFileConverter::convertChannel(const CaligariChunk& chunk, float timeScale) {
    // The threshold lies between the two values buildAnimation passes, 0.01 and 0.1, which avoids
    // comparing floats for equality.
    const std::int32_t factor = timeScale < 0.05f ? 100 : 10;
    if (chunk.isVersion012()) return convertChannel012(chunk, factor);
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
    // These strides must agree with the offsets read in `fill`: the last rotation value ends at
    // byte 36, the last position value at 32, and the last scale value at 64 of 68.
    case kRotation: keyType = 0; recordSize = 36; break;
    case kPosition: keyType = 2; recordSize = 32; break;
    case kScale: keyType = 1; recordSize = 68; break;
    default: return nullptr;
    }
    // The stored count is a signed 16-bit number. A negative one must become 0 before the unsigned
    // comparison below, where it would look enormous.
    if (count < 0) count = 0;
    // This limit rounds down and lowers the count itself, so nKeys never promises a record that
    // does not fit whole. readKeys then splits that count into records read and tail without
    // changing nKeys.
    std::uint64_t fit = p.remaining(recordsAt) / recordSize;
    if (std::uint64_t(count) > fit) count = std::int32_t(fit);

    auto key = std::make_unique<XAnimationKey>();
    key->keyType = keyType;
    key->nKeys = count;
    const std::int32_t read = readKeys(chunk, recordsAt, recordSize, count);
    key->keys = std::vector<XTimedFloatKeys>(std::size_t(read));
    auto fill = [&](XTimedFloatKeys& k, std::uint64_t r) {
        k.time = keyTime(p.f32(r), factor);
        switch (type) {
        case kRotation: k.values = {-p.f32(r + 20), p.f32(r + 24), p.f32(r + 28), p.f32(r + 32)}; break;
        case kPosition: k.values = {-p.f32(r + 20), p.f32(r + 24), p.f32(r + 28)}; break;
        // The three scale values lie 20 bytes apart, not next to each other, and keep their signs.
        default: k.values = {p.f32(r + 20), p.f32(r + 40), p.f32(r + 60)}; break;
        }
        k.nValues = std::int32_t(k.values.size());
    };
    for (std::int32_t i = 0; i < read; ++i) fill(key->keys[std::size_t(i)], recordsAt + recordSize * std::uint64_t(i));
    key->tailCount = count - read;
    if (key->tailCount) fill(key->tailKey, chunk.size());  // a record of zeros
    return key;
}

// ---- animation elements -----------------------------------------------------------------

XOut& XFloatKeys::write(XOut& out) const {
    // The count comes from nValues but the loop runs over `values`, so the two must agree for the
    // text to parse.
    out << nValues << ";";
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i) out << ",";
        out << values[i];
    }
    return out << ";";
}

// The qualified call selects the base version; a plain write(out) would call this method again.
// Three values of 1 at time 0 give "0;3;1.000000,1.000000,1.000000;;", and the key list adds its
// own separator after that.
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
    // Counts the tail in, so the number of records written matches the nKeys announced above.
    const std::size_t total = keys.size() + std::size_t(tailCount);
    // The tail key is written tailCount times. Commas separate the records and a semicolon closes
    // the last. Checking failed() ends a long list soon after the sink refuses data.
    for (std::size_t i = 0; i < total && !out.failed(); ++i) {
        (i < keys.size() ? keys[i] : tailKey).write(out) << (i + 1 < total ? "," : ";");
        out.endl();
    }
    out << "}";
    out.endl();
    return out;
}

XOut& XAnimation::write(XOut& out) const {
    out << "Animation {";
    out.endl();
    // Braces around a name are X's way to refer to an object, here the frame this animation moves.
    if (frame) {
        out << " {" << frame->name << "}";
        out.endl();
    }
    // The order is fixed as rotation, scale, position, and a key whose channel could not be
    // converted is skipped.
    for (const XAnimationKey* key : {rotationKey.get(), scaleKey.get(), positionKey.get()})
        if (key) key->write(out);
    out << "}";
    out.endl();
    return out;
}

XOut& XAnimationSet::write(XOut& out) const {
    out << "AnimationSet{";
    out.endl();
    // The order is that of `frames`, as buildAnimationSet filled the list.
    for (const auto& animation : animations) animation->write(out);
    out << "}";
    out.endl();
    return out;
}

}  // namespace vorrel
