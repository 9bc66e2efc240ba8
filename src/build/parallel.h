// Work spread over the cores by threads that live as long as the process: starting and
// ending threads for every pass over a mesh costs more than some passes (each thread's end
// makes the kernel flush every core's view of the address space).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace vorrel::build {

// Runs work(i) for every i in [0, count), on up to 16 threads, the calling thread among them;
// returns when all are done. Several threads may call it at once: the pool's threads serve the
// calls in turn, and each caller works on its own call meanwhile. In the calling thread alone
// where there is one item or one core.
void parallelFor(std::size_t count, const std::function<void(std::size_t)>& work);

// A face list of at least twice this many bytes has its record heads walked in segments of
// about this size on all cores, each from a record start found near its beginning, and the
// segments joined where the walk before each ends at that start (the others are walked
// again from there). Tests lower it to walk small lists in many segments.
inline std::uint64_t segmentBytes = std::uint64_t(2) << 20;

}  // namespace vorrel::build
