// libFuzzer target: any bytes, read as an object file and as a scene file, in both modes,
// must give a well-formed document or a clean failure.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "vorrel/xfile.h"

namespace {
void checkDocument(const std::string& text) {
    long depth = 0;
    for (char c : text) {
        depth += c == '{';
        depth -= c == '}';
        if (depth < 0) std::abort();
    }
    static const std::string trailer = "#\n#end of file.\n#\n";
    if (depth != 0 || text.size() < trailer.size() || text.compare(text.size() - trailer.size(), trailer.size(), trailer))
        std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    for (bool objectFile : {true, false}) {
        for (int mode : {0, 1}) {
            vorrel::XFileConverter::resetCounters();
            vorrel::XFileConverter converter;
            if (converter.loadBytes(data, size, objectFile, mode)) checkDocument(converter.text(mode == 0));
        }
    }
    return 0;
}
