// Decoding stored names from code page 932.
#include <iconv.h>

#include <cerrno>

#include "vorrel/codepage.h"

namespace vorrel {

std::string fromCodePage932(const std::string& bytes) {
    iconv_t cd = iconv_open("UTF-8", "CP932");
    if (cd == iconv_t(-1)) return bytes;
    std::string out;
    char buffer[256];
    char* in = const_cast<char*>(bytes.data());
    std::size_t inLeft = bytes.size();
    while (inLeft > 0) {
        char* o = buffer;
        std::size_t oLeft = sizeof buffer;
        std::size_t r = iconv(cd, &in, &inLeft, &o, &oLeft);
        out.append(buffer, std::size_t(o - buffer));
        if (r == std::size_t(-1) && errno == EILSEQ) {
            out += "\xEF\xBF\xBD";  // replacement character
            ++in;
            --inLeft;
        } else if (r == std::size_t(-1) && errno == EINVAL) {
            out += "\xEF\xBF\xBD";
            break;
        }
    }
    iconv_close(cd);
    return out;
}

}  // namespace vorrel
