// The browse outline of a file's node hierarchy.
#include <algorithm>

#include "vorrel/build.h"
#include "vorrel/codepage.h"
#include "vorrel/outline.h"

namespace vorrel {

namespace {
struct OutlineWalk {
    const ChildIndex& index;
    Outline& outline;
    std::uint64_t limit;
    std::vector<const CaligariChunk*> path;

    void level(std::uint32_t parentId, int depth) {
        if (depth >= kMaxNodeDepth || outline.cut) return;
        auto found = index.find(parentId);
        if (found == index.end()) return;
        std::string label;
        for (const CaligariChunk* chunk : found->second) {
            const ChunkKind kind = chunk->kind();
            if (kind != ChunkKind::Group && kind != ChunkKind::Polyhedron && kind != ChunkKind::Camera &&
                kind != ChunkKind::Light && kind != ChunkKind::Scene)
                continue;
            // Parent links that loop stop at a chunk already on the path.
            if (std::find(path.begin(), path.end(), chunk) != path.end()) continue;
            if (kind != ChunkKind::Scene) {
                const NameRecord name = NameRecord::read(chunk->reader());
                // A malformed record keeps the label built before it at this level.
                if (name.valid) {
                    label = name.length == 0 ? std::string("名前なし") : fromCodePage932(name.text);
                    if (name.duplicateNumber != 0) label += "," + std::to_string(name.duplicateNumber);
                }
            }
            // Shared ids expand the outline as they expand a conversion: it stops at the same
            // bound.
            if (outline.items.size() >= limit) {
                outline.cut = true;
                return;
            }
            outline.items.push_back({depth, kind, kind == ChunkKind::Scene ? std::string("シーン") : label});
            if (kind == ChunkKind::Group || kind == ChunkKind::Scene) {
                path.push_back(chunk);
                level(chunk->id(), depth + 1);
                path.pop_back();
                if (outline.cut) return;
            }
        }
    }
};
}  // namespace

Outline buildOutline(const CaligariFile& file) {
    Outline outline;
    const ChildIndex index = indexChildren(file);
    OutlineWalk walk{index, outline, nodeLimit(file.chunks.size()), {}};
    walk.level(0, 0);
    return outline;
}

const char* outlineKindName(ChunkKind kind) {
    switch (kind) {
    case ChunkKind::Group: return "group";
    case ChunkKind::Polyhedron: return "polyhedron";
    case ChunkKind::Camera: return "camera";
    case ChunkKind::Light: return "light";
    case ChunkKind::Scene: return "scene";
    default: return "chunk";
    }
}

}  // namespace vorrel
