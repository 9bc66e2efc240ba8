// The outline of a file's node hierarchy, as the browse views (`vorrel --tree`, the dialog's
// tree) show it: read from the chunk headers and name records alone (CaligariFile::loadNames).
#pragma once

#include <string>
#include <vector>

#include "vorrel/caligari.h"

namespace vorrel {

struct OutlineItem {
    int depth = 0;  // 0 at the top level
    ChunkKind kind = ChunkKind::Other;  // group, polyhedron, camera, light or scene
    std::string label;  // UTF-8: the stored name with ",N" for a duplicate number, 名前なし, シーン
};

struct Outline {
    std::vector<OutlineItem> items;  // depth first, in file order
    // The hierarchy expands past the bound of a conversion (chunks that share ids): the items
    // stop there.
    bool cut = false;
};

Outline buildOutline(const CaligariFile& file);
// "group", "polyhedron", "camera", "light", "scene"
const char* outlineKindName(ChunkKind kind);

}  // namespace vorrel
