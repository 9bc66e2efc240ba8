// The formatting threads of the X writer: one set for the process, shared by every
// conversion that writes a long list at the same time.
#pragma once

#include <cstddef>

#include "vorrel/xwriter.h"

namespace vorrel::x {

// Formats items [begin, end) of the list `list` into `out`, line by line.
using FormatBlock = void (*)(const void* list, XOut& out, std::size_t begin, std::size_t end);

// The threads that format lists beside their callers: min(16, hardware threads), started at
// the first call; 0 where there is one hardware thread or none could be started.
unsigned formattingThreads();

// Writes the `count` items of `list` to `out`, formatted in blocks by the formatting threads
// and by the calling thread, and handed to `out` in order by the calling thread alone (its
// sink, `items` and progress see what a serial write would show them). Blocks are claimed in
// order and formatted into a bounded ring of buffers, so the text in flight stays a few MiB
// whatever the list's length, and each is handed over as soon as those before it are. When
// `out` fails, nothing more reaches it; an exception of `format` ends the list and is thrown
// here once every thread has left it.
void writeBlocks(XOut& out, std::size_t count, FormatBlock format, const void* list);

}  // namespace vorrel::x
