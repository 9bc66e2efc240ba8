// The core's own number formatting and parsing and its code page 932 table, which every build
// uses (the WebAssembly build's C++ library has neither float to_chars/from_chars nor a CP932
// converter): each against the C library over many bit patterns and every code point.
#include <gtest/gtest.h>
#include <iconv.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "../src/read/number.h"
#include "vorrel/codepage.h"
#include "vorrel/xwriter.h"

namespace {

float fromBits(std::uint32_t bits) {
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

std::uint32_t bitsOf(float f) {
    std::uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    return bits;
}

std::string written(float f) {
    vorrel::XOut out;
    out << f;
    return std::string(out.text());
}

std::string printed(float f) {
    char text[64];
    std::snprintf(text, sizeof text, "%.6f", double(f));
    return text;
}

// Bit patterns: every exponent with mantissas at the edges and in between, and random ones.
template <typename Check>
void forManyFloats(Check check) {
    for (std::uint32_t sign = 0; sign < 2; ++sign)
        for (std::uint32_t exponent = 0; exponent < 255; ++exponent)
            for (std::uint32_t mantissa : {0u, 1u, 2u, 0x3FFFFFu, 0x400000u, 0x400001u, 0x7FFFFEu, 0x7FFFFFu, 0x123456u})
                check(fromBits(sign << 31 | exponent << 23 | mantissa));
    std::mt19937 random(932);
    for (int i = 0; i < 400000; ++i) {
        const float f = fromBits(std::uint32_t(random()));
        if (std::isfinite(f)) check(f);
    }
}

TEST(FloatText, FixedSixDecimalsAreWhatPrintfWrites) {
    int faults = 0;
    forManyFloats([&](float f) {
        if (written(f) != printed(f) && ++faults < 10) ADD_FAILURE() << written(f) << " != " << printed(f);
    });
    EXPECT_EQ(faults, 0);
    EXPECT_EQ(written(3.4028235e38f), "340282346638528859811704183484516925440.000000");
    EXPECT_EQ(written(-0.0f), "-0.000000");
    EXPECT_EQ(written(0.0000005f), "0.000000");  // below the half: rounds down in binary
    EXPECT_EQ(written(549755813888.0f), "549755813888.000000");  // 2^39, the first whole-number path value
}

bool parsedAs(const std::string& text, float expected) {
    float value = -1;
    if (!vorrel::parseDecimalFloat(text, value)) return false;
    return bitsOf(value) == bitsOf(expected) || (std::isnan(value) && std::isnan(expected));
}

TEST(FloatText, ParsedBitsAreWhatStrtofGives) {
    int faults = 0;
    forManyFloats([&](float f) {
        char text[80];
        for (const char* format : {"%.9g", "%g", "%.6f", "%e", "%.3e", "%.12e", "%.20g"}) {
            std::snprintf(text, sizeof text, format, double(f));
            if (!parsedAs(text, std::strtof(text, nullptr)) && ++faults < 10) ADD_FAILURE() << text;
        }
    });
    EXPECT_EQ(faults, 0);
}

TEST(FloatText, GrammarOfTheWholeToken) {
    struct Case {
        const char* text;
        bool number;
    };
    const Case cases[] = {
        {"1", true},        {"-1.5", true},       {".5", true},        {"5.", true},
        {"1.74853e-006", true}, {"1e+030", true}, {"1E5", true},       {"inf", true},
        {"-Infinity", true}, {"NaN", true},       {"nan(123_ab)", true}, {"1e400", true},
        {"1e-400", true},   {"00000000000000000000000000001.5", true},
        {"", false},        {"-", false},         {".", false},        {"1e", false},
        {"1e+", false},     {"+1", false},        {"0x10", false},     {" 1", false},
        {"1 ", false},      {"1.2.3", false},     {"infin", false},    {"nan(", false},
        {"nan(a-b)", false}, {"--1", false},      {"1,5", false},
    };
    for (const Case& c : cases) {
        float value;
        EXPECT_EQ(vorrel::parseDecimalFloat(c.text, value), c.number) << c.text;
        if (c.number && c.text[0] != 'n' && c.text[0] != 'N') EXPECT_TRUE(parsedAs(c.text, std::strtof(c.text, nullptr))) << c.text;
    }
    float value;
    ASSERT_TRUE(vorrel::parseDecimalFloat("-0", value));
    EXPECT_TRUE(std::signbit(value));
    // Many digits past the nineteen gathered still round as strtof does.
    const std::string longDigits = "1.00000005960464477539062500000000000000000000001";
    EXPECT_TRUE(parsedAs(longDigits, std::strtof(longDigits.c_str(), nullptr)));
}

// What glibc's iconv gives for the bytes, with the same handling of invalid bytes as the
// decoder: U+FFFD for a byte that begins no character, and for a character cut short at the end.
std::string throughIconv(const std::string& bytes) {
    iconv_t cd = iconv_open("UTF-8", "CP932");
    EXPECT_NE(cd, iconv_t(-1));
    std::string out;
    char buffer[64];
    char* in = const_cast<char*>(bytes.data());
    std::size_t inLeft = bytes.size();
    while (inLeft > 0) {
        char* o = buffer;
        std::size_t oLeft = sizeof buffer;
        const std::size_t r = iconv(cd, &in, &inLeft, &o, &oLeft);
        out.append(buffer, std::size_t(o - buffer));
        if (r == std::size_t(-1) && errno == EILSEQ) {
            out += "\xEF\xBF\xBD";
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

TEST(CodePage932, EveryByteAndPairDecodesAsIconvDecodesIt) {
    int faults = 0;
    auto check = [&](const std::string& bytes) {
        if (vorrel::fromCodePage932(bytes) != throughIconv(bytes) && ++faults < 10) {
            std::string hex;
            for (unsigned char b : bytes) hex += std::to_string(b) + " ";
            ADD_FAILURE() << hex;
        }
    };
    for (int a = 0; a < 256; ++a) {
        check(std::string(1, char(a)));
        for (int b = 0; b < 256; ++b) {
            check(std::string{char(a), char(b)});
            check(std::string{char(a), char(b), 'x'});  // a pair inside a name
        }
    }
    EXPECT_EQ(faults, 0);
    EXPECT_EQ(vorrel::fromCodePage932("\x96\xBC\x91\x4F"), "名前");
}

}  // namespace
