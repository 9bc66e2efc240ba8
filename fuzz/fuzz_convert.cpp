// Fuzz target (libFuzzer and AFL++): any bytes, converted once in the kind (object or scene
// file) and mode chosen by the last byte, must give a well-formed document or a clean failure.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "vorrel/xfile.h"

namespace {
// Small blocks keep the check of a huge document cheap: past 64 KiB it stops.
constexpr std::size_t kBlock = 4096;
constexpr std::size_t kChecked = 64 * 1024;

// Streams the document through a checker: braces outside quoted strings (texture names may
// hold any brace) balance and the trailer closes it.
void convertAndCheck(const vorrel::XFileConverter& converter, bool standardSeparators) {
    long depth = 0;
    bool quoted = false;
    std::size_t total = 0;
    std::string tail;
    vorrel::XOut out(
        [&](std::string_view block) {
            for (char c : block) {
                if (c == '"') quoted = !quoted;
                if (quoted) continue;
                depth += c == '{';
                depth -= c == '}';
                if (depth < 0) std::abort();
            }
            total += block.size();
            tail.append(block.substr(block.size() > 64 ? block.size() - 64 : 0));
            if (tail.size() > 64) tail.erase(0, tail.size() - 64);
            return total < kChecked;
        },
        kBlock);
    out.standardSeparators = standardSeparators;
    converter.writeText(out);
    if (!out.finish()) return;
    static const std::string trailer = "#\n#end of file.\n#\n";
    if (depth != 0 || quoted || tail.size() < trailer.size() ||
        tail.compare(tail.size() - trailer.size(), trailer.size(), trailer))
        std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Hierarchies of shared ids fail alike after 256 frames: the fuzzer keeps its pace.
    vorrel::XFileConverter::frameLimitCap = 256;
    // Lists are written one by one, so that the check can stop a huge document early.
    vorrel::XOut::parallelLists = false;
    const std::uint8_t choice = size ? data[size - 1] : 0;
    const bool objectFile = (choice & 1) == 0;
    const int mode = (choice >> 1) & 1;
    vorrel::XFileConverter::resetCounters();
    vorrel::XFileConverter converter;
    if (converter.loadBytes(data, size, objectFile, mode)) convertAndCheck(converter, (choice & 4) != 0);
    return 0;
}
