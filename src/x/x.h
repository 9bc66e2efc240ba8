// The X writer's own declarations.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "pool.h"
#include "vorrel/diagnostic.h"
#include "vorrel/xwriter.h"

namespace vorrel::x {

// Writes the lines of items [0, count), each by `item(out, index)`. A long list is formatted
// in blocks by the formatting threads while the blocks done are handed to `out` in order: the
// bytes are those of writing the items one by one.
template <class Item>
void writeList(XOut& out, std::size_t count, const Item& item, bool allFinite = true) {
    constexpr std::size_t kParallelFrom = 65536;
    // A value that is not finite is reported once per conversion, from this thread: such
    // lists are written one by one.
    if (count < kParallelFrom || !XOut::parallelLists || !allFinite || formattingThreads() == 0) {
        for (std::size_t i = 0; i < count && !out.failed(); ++i) item(out, i);
        return;
    }
    writeBlocks(
        out, count,
        [](const void* list, XOut& o, std::size_t begin, std::size_t end) {
            const Item& format = *static_cast<const Item*>(list);
            for (std::size_t i = begin; i < end; ++i) format(o, i);
        },
        &item);
}

// The standard templates that the document of `scene` uses, declared in dependency order.
void writeTemplates(const Scene& scene, const XWriteOptions& options, XOut& out);

}  // namespace vorrel::x
