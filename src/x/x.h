// The X writer's own declarations.
#pragma once

#include <algorithm>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "vorrel/diagnostic.h"
#include "vorrel/xwriter.h"

namespace vorrel::x {

// Writes the lines of items [0, count), each by `item(out, index)`. A long list is formatted
// in blocks on all cores, each block into a buffer of its own, and the blocks are handed to
// `out` in order: the bytes are those of writing the items one by one.
template <class Item>
void writeList(XOut& out, std::size_t count, const Item& item, bool allFinite = true) {
    constexpr std::size_t kParallelFrom = 65536, kBlock = 16384;
    const unsigned threads = std::min(16u, std::thread::hardware_concurrency());
    // A value that is not finite is reported once per conversion, from this thread: such
    // lists are written one by one.
    if (count < kParallelFrom || threads < 2 || !XOut::parallelLists || !allFinite) {
        for (std::size_t i = 0; i < count && !out.failed(); ++i) item(out, i);
        return;
    }
    thread_local std::vector<std::string> blocks;
    blocks.resize(threads);
    std::vector<std::uint64_t> items(threads);
    for (std::size_t base = 0; base < count && !out.failed(); base += threads * kBlock) {
        std::vector<std::thread> pool;
        for (unsigned t = 0; t < threads; ++t) {
            const std::size_t begin = base + t * kBlock, end = std::min(count, begin + kBlock);
            if (begin >= end) {
                blocks[t].clear();
                continue;
            }
            pool.emplace_back([&out, &item, t, begin, end, &list = blocks, &items] {
                XOut local;
                local.adopt(std::move(list[t]));  // the block's memory of the round before
                local.standardSeparators = out.standardSeparators;
                for (std::size_t i = begin; i < end; ++i) item(local, i);
                items[t] = local.items;
                list[t] = local.take();
            });
        }
        for (std::thread& worker : pool) worker.join();
        for (unsigned t = 0; t < threads; ++t) {
            out.appendLines(blocks[t]);
            out.items += std::exchange(items[t], 0);
        }
    }
    blocks.clear();
}

// The standard templates that the document of `scene` uses, declared in dependency order.
void writeTemplates(const Scene& scene, const XWriteOptions& options, XOut& out);

}  // namespace vorrel::x
