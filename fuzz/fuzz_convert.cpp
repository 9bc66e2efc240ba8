// libFuzzer target: any bytes, read as an object file and as a scene file, in both modes,
// must give a well-formed document or a clean failure.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "vorrel/xfile.h"

namespace {
// Streams the document through a checker: braces outside quoted strings (texture names may
// hold any brace) balance and the trailer closes it. A file that claims a huge payload may
// describe gigabytes of text; past 1 MiB the check stops.
void convertAndCheck(const vorrel::XFileConverter& converter, bool standardSeparators) {
    long depth = 0;
    bool quoted = false;
    std::size_t total = 0;
    std::string tail;
    vorrel::XOut out([&](std::string_view block) {
        for (char c : block) {
            if (c == '"') quoted = !quoted;
            if (quoted) continue;
            depth += c == '{';
            depth -= c == '}';
            if (depth < 0) std::abort();
        }
        total += block.size();
        tail = std::string(tail + std::string(block.substr(block.size() > 64 ? block.size() - 64 : 0)));
        if (tail.size() > 64) tail.erase(0, tail.size() - 64);
        return total < (std::size_t(1) << 20);
    });
    out.standardSeparators = standardSeparators;
    converter.writeText(out);
    if (!out.finish()) return;
    static const std::string trailer = "#\n#end of file.\n#\n";
    if (depth != 0 || quoted || tail.size() < trailer.size() || tail.compare(tail.size() - trailer.size(), trailer.size(), trailer))
        std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    for (bool objectFile : {true, false}) {
        for (int mode : {0, 1}) {
            vorrel::XFileConverter::resetCounters();
            vorrel::XFileConverter converter;
            if (converter.loadBytes(data, size, objectFile, mode)) convertAndCheck(converter, mode == 0);
        }
    }
    return 0;
}
