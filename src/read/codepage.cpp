// Decoding stored names from code page 932, by table: the same UTF-8 in every build (the
// browser's C library has no CP932 converter), and the same as glibc's iconv gives for
// "CP932" byte for byte, invalid bytes included.
#include <cstdint>

#include "vorrel/codepage.h"

namespace vorrel {

namespace {

#include "cp932_table.inc"

bool isLead(unsigned char b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }

void appendUtf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

constexpr std::uint32_t kReplacement = 0xFFFD;

}  // namespace

std::string fromCodePage932(const std::string& bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const unsigned char b = static_cast<unsigned char>(bytes[i]);
        if (b < 0x80) {
            out += char(b);
        } else if (b >= 0xA1 && b <= 0xDF) {
            appendUtf8(out, 0xFF61 + (b - 0xA1u));  // half-width katakana
        } else if (!isLead(b)) {
            appendUtf8(out, kReplacement);  // 0x80, 0xA0, 0xFD-0xFF
        } else if (i + 1 == bytes.size()) {
            appendUtf8(out, kReplacement);  // a lead byte at the end: nothing follows it
        } else {
            const unsigned char trail = static_cast<unsigned char>(bytes[i + 1]);
            const int row = b <= 0x9F ? b - 0x81 : b - 0xE0 + 31;
            const std::uint16_t cp = trail >= 0x40 && trail <= 0xFC ? kDoubleByte[row][trail - 0x40] : 0;
            if (cp) {
                appendUtf8(out, cp);
                ++i;
            } else {
                appendUtf8(out, kReplacement);  // the lead byte alone; its follower is read again
            }
        }
    }
    return out;
}

}  // namespace vorrel
