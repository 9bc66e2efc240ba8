// The animation: the keys of each node's rotation, scale and position channels, in both
// channel layouts, and the Vertex channels of version 0.12 as vertex tracks of the meshes.
#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "build.h"

namespace vorrel {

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

namespace build {

namespace {
constexpr std::int16_t kRotation = 2, kPosition = 3, kScale = 4, kTimeBase = 6;

// The type of a channel in the numbering of the older layout, for both layouts: a version
// 0.12 channel's type name maps Rotate to rotation, Move to position and Scale to scale;
// its Vertex channels and unknown names give 0 (no node key).
std::int16_t frameChannelType(const CaligariChunk& chunk) {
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

// The key records that hold bytes of the file: the records after them lie where the file
// supplied nothing and read as zeros.
std::int32_t readKeys(const CaligariChunk& chunk, std::uint64_t recordsAt, std::uint64_t recordSize,
                      std::int32_t count) {
    const std::uint64_t supplied = chunk.available();
    if (recordsAt >= supplied) return 0;
    const std::uint64_t reaching = (supplied - recordsAt + recordSize - 1) / recordSize;
    return std::int32_t(std::min<std::uint64_t>(std::uint64_t(count), reaching));
}

// Fills `track` with `count` key records, `read` of which hold bytes of the file, each
// filled from its offset by `fill`.
template <class Fill>
void fillTrack(AnimationTrack& track, const CaligariChunk& chunk, std::uint64_t recordsAt, std::uint64_t recordSize,
               std::int32_t count, const Fill& fill) {
    const std::int32_t read = readKeys(chunk, recordsAt, recordSize, count);
    track.keys.resize(std::size_t(read));
    for (std::int32_t i = 0; i < read; ++i) fill(track.keys[std::size_t(i)], recordsAt + recordSize * std::uint64_t(i));
    track.tailCount = count - read;
    if (track.tailCount) fill(track.tailKey, chunk.size());  // a record of zeros
}

// A node's keys from a channel of version 0.12: Rotate gives the stored values (-q0, q1, q2,
// q3), as the older layout's rotation records are mapped; Move gives (-x, y, z); Scale
// (x, y, z).
void readChannel012(const CaligariChunk& chunk, std::int32_t factor, AnimationTrack& track) {
    const PayloadReader p = chunk.reader();
    const Channel012 c = Channel012::read(p);
    if (!c.valid || c.type == Channel012::Type::Unknown || c.type == Channel012::Type::Vertex) {
        track.readable = false;
        return;
    }
    fillTrack(track, chunk, c.recordsAt, c.recordSize, c.count, [&](AnimationKey& k, std::uint64_t r) {
        k.time = keyTime(p.f32(r), factor);
        if (c.type == Channel012::Type::Rotate) {
            const std::uint64_t v = r + Channel012::kRotateValues;
            k.values = {-p.f32(v), p.f32(v + 4), p.f32(v + 8), p.f32(v + 12)};
        } else {
            const std::uint64_t v = r + Channel012::kMoveValues;
            const float x = p.f32(v);
            k.values = {c.type == Channel012::Type::Move ? -x : x, p.f32(v + 4), p.f32(v + 8), 0.0f};
        }
    });
}

// A node's keys from a channel of the older layout.
void readChannel(const CaligariChunk& chunk, std::int32_t factor, AnimationTrack& track) {
    if (chunk.isVersion012()) return readChannel012(chunk, factor, track);
    const PayloadReader p = chunk.reader();
    const std::int16_t nameLength = p.i16(0);
    if (nameLength < 0 || nameLength > NameRecord::kMaxLength) {
        track.readable = false;
        return;
    }
    const std::uint64_t base = std::uint64_t(nameLength);
    const std::int16_t type = p.i16(2 + base);
    std::int32_t count = p.i16(6 + base);
    const std::uint64_t recordsAt = 8 + base;
    std::uint64_t recordSize;
    switch (type) {
    case kRotation: recordSize = 36; break;
    case kPosition: recordSize = 32; break;
    case kScale: recordSize = 68; break;
    default: track.readable = false; return;
    }
    if (count < 0) count = 0;
    const std::uint64_t fit = p.remaining(recordsAt) / recordSize;
    if (std::uint64_t(count) > fit) count = std::int32_t(fit);
    fillTrack(track, chunk, recordsAt, recordSize, count, [&](AnimationKey& k, std::uint64_t r) {
        k.time = keyTime(p.f32(r), factor);
        switch (type) {
        case kRotation: k.values = {-p.f32(r + 20), p.f32(r + 24), p.f32(r + 28), p.f32(r + 32)}; break;
        case kPosition: k.values = {-p.f32(r + 20), p.f32(r + 24), p.f32(r + 28), 0.0f}; break;
        default: k.values = {p.f32(r + 20), p.f32(r + 40), p.f32(r + 60), 0.0f}; break;
        }
    });
}
}  // namespace

void SceneBuilder::findVertexChannels() {
    headers012_.assign(file_.chunks.size(), Channel012{});
    for (std::size_t i = 0; i < file_.chunks.size(); ++i) {
        const CaligariChunk& chunk = *file_.chunks[i];
        if (chunk.kind() != ChunkKind::Channel || !chunk.isVersion012()) continue;
        const Channel012& c = headers012_[i] = Channel012::read(chunk.reader());
        if (c.valid && c.type == Channel012::Type::Vertex) vertexAnimated_.insert(chunk.parentId());
    }
}

void SceneBuilder::buildAnimation() {
    std::unordered_map<std::uint32_t, std::vector<std::size_t>> vertexChunks;
    bool laterLayoutSeen = false;
    std::int64_t vertexChannels = 0, malformed = 0;
    std::vector<std::string> unknownTypes;
    if (headers012_.size() != file_.chunks.size()) findVertexChannels();
    for (std::size_t index = 0; index < file_.chunks.size(); ++index) {
        CaligariChunk* chunk = file_.chunks[index].get();
        if (chunk->kind() != ChunkKind::Channel) continue;
        // Channels after version 0.12 have a layout not known; read as either known layout
        // they would give garbage keys.
        if (chunk->isAfterVersion012()) {
            laterLayoutSeen = true;
            continue;
        }
        if (chunk->isVersion012()) {
            const Channel012& c = headers012_[index];
            if (!c.valid) {
                ++malformed;
                continue;
            }
            if (c.type == Channel012::Type::Vertex) {
                // They move single vertices: node animation has no key for that.
                ++vertexChannels;
                vertexChunks[chunk->parentId()].push_back(index);
                continue;
            }
            if (c.type == Channel012::Type::Unknown) {
                if (std::find(unknownTypes.begin(), unknownTypes.end(), c.typeName) == unknownTypes.end())
                    unknownTypes.push_back(c.typeName);
                continue;
            }
            channelsOf_[chunk->parentId()].push_back(chunk);
            anyChannel_ = true;
            continue;
        }
        const std::int16_t type = chunk->channelType();
        if (type == kRotation || type == kPosition || type == kScale || type == kTimeBase) {
            channelsOf_[chunk->parentId()].push_back(chunk);
            anyChannel_ = true;
        }
    }
    if (laterLayoutSeen) report_diagnostic(DiagnosticId::LaterChannels);
    scene_.vertexChannelCount = int(vertexChannels);
    for (const std::string& name : unknownTypes)
        report_diagnostic(DiagnosticId::UnknownChannelType, "channels of the unknown type \"" + name + "\" are skipped\n");
    if (malformed > 0)
        report_diagnostic(DiagnosticId::MalformedChannels, std::to_string(malformed) + " malformed channel chunks of version 0.12 are skipped\n");
    if (!vertexChunks.empty()) attachVertexTracks(vertexChunks);
    if (!anyChannel_) return;

    scene_.animated = true;
    for (std::size_t n = 0; n < scene_.nodes.size(); ++n) {
        const CaligariChunk* source = nodeChunks_[n];
        const CaligariChunk *rotation = nullptr, *position = nullptr, *scale = nullptr;
        bool timeBase = false;
        auto found = channelsOf_.find(source->id());
        if (found != channelsOf_.end()) {
            for (const CaligariChunk* channel : found->second) {
                switch (frameChannelType(*channel)) {
                case kRotation: rotation = channel; break;
                case kPosition: position = channel; break;
                case kScale: scale = channel; break;
                case kTimeBase: timeBase = true; break;
                default: break;
                }
            }
        }
        const std::int32_t factor = timeBase ? 100 : 10;
        NodeAnimation& animation = scene_.nodes[n].animation;
        animation.timeBase = timeBase;
        for (auto [channel, track] : {std::pair{rotation, &animation.rotation}, std::pair{scale, &animation.scale},
                                      std::pair{position, &animation.position}}) {
            if (!channel) continue;
            track->present = true;
            readChannel(*channel, factor, *track);
        }
    }
}

bool SceneBuilder::hasTimeBase(std::uint32_t nodeId) const {
    auto found = channelsOf_.find(nodeId);
    if (found == channelsOf_.end()) return false;
    for (const CaligariChunk* channel : found->second)
        if (frameChannelType(*channel) == kTimeBase) return true;
    return false;
}

void SceneBuilder::attachVertexTracks(const std::unordered_map<std::uint32_t, std::vector<std::size_t>>& vertexChunks) {
    for (std::size_t n = 0; n < scene_.nodes.size(); ++n) {
        const SceneNode& node = scene_.nodes[n];
        if (node.kind != ChunkKind::Polyhedron || node.mesh < 0) continue;
        const CaligariChunk* source = nodeChunks_[n];
        auto found = vertexChunks.find(source->id());
        if (found == vertexChunks.end()) continue;
        SceneMesh& mesh = scene_.meshes[std::size_t(node.mesh)];
        const std::int32_t factor = hasTimeBase(source->id()) ? 100 : 10;
        mesh.vertexTracks.reserve(mesh.vertexTracks.size() + found->second.size());
        for (std::size_t index : found->second) {
            const PayloadReader p = file_.chunks[index]->reader();
            const Channel012& c = headers012_[index];
            VertexTrack track;
            track.vertex = c.vertex;
            track.keys.resize(std::size_t(c.count));
            for (std::int32_t i = 0; i < c.count; ++i) {
                const std::uint64_t r = c.recordsAt + c.recordSize * std::uint64_t(i);
                const std::uint64_t v = r + Channel012::kVertexValues;
                // In frames, as the key times count them (ten ticks a frame); x mirrored as
                // every position of the scene is.
                track.keys[std::size_t(i)] = {float(keyTime(p.f32(r), factor)) / 10.0f, -p.f32(v), p.f32(v + 4),
                                              p.f32(v + 8)};
            }
            mesh.vertexTracks.push_back(std::move(track));
        }
    }
}

}  // namespace build
}  // namespace vorrel
