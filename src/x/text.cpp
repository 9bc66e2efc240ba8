// Text formatting of the X document: integers, floats in fixed notation with six decimals,
// and the buffer handed to the sink in large blocks.
#include <charconv>
#include <cstdint>
#include <cmath>
#include <cstring>

#include "x.h"

namespace vorrel {

XOut& XOut::operator<<(std::int32_t value) {
    char* at = room(16);
    used_ += std::size_t(std::to_chars(at, at + 16, value).ptr - at);
    return *this;
}

void XOut::grow(std::size_t n) {
    buffer_.resize(std::max({2 * buffer_.size(), used_ + n, std::size_t(4096)}));
}

namespace {
// Writes a float exactly as printf's "%.6f" would, using integer arithmetic on the float's
// binary value, into `out` (room for 48 characters); returns the length written. Every float
// is exact in binary: below 2^39 its millionths fit 64 bits and are rounded (ties to even)
// from the exact product; from 2^39 on it is a whole number below 2^128, written in full with
// six zeros. The same code runs in every build (no library's float formatting is involved).
std::size_t formatFixed6(float value, char* out) {
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    const bool negative = (bits >> 31) != 0;
    const int biased = int((bits >> 23) & 0xFF);
    std::uint64_t mantissa = bits & 0x7FFFFF;
    int exponent;
    if (biased == 0) {
        exponent = -149;  // subnormal
    } else {
        mantissa |= 0x800000;
        exponent = biased - 150;
    }
    char digits[48];
    char* end = digits + sizeof digits;
    char* p = end;
    if (exponent > 15) {
        // A whole number: mantissa * 2^exponent with exponent <= 104, below 2^128.
        unsigned __int128 whole = static_cast<unsigned __int128>(mantissa) << exponent;
        for (int i = 0; i < 6; ++i) *--p = '0';
        *--p = '.';
        do {
            *--p = char('0' + int(whole % 10));
            whole /= 10;
        } while (whole);
    } else {
        // value = mantissa * 2^exponent; millionths = round(value * 10^6), ties to even.
        std::uint64_t millionths;
        if (exponent >= 0) {
            millionths = (mantissa << exponent) * 1000000u;
        } else {
            const std::uint64_t scaled = mantissa * 1000000u;  // below 2^44
            const int shift = -exponent;
            if (shift >= 64) {
                millionths = 0;
            } else {
                millionths = scaled >> shift;
                const std::uint64_t rest = scaled & ((std::uint64_t(1) << shift) - 1);
                const std::uint64_t half = std::uint64_t(1) << (shift - 1);
                if (rest > half || (rest == half && (millionths & 1))) ++millionths;
            }
        }
        std::uint64_t whole = millionths / 1000000u;
        std::uint32_t fraction = std::uint32_t(millionths % 1000000u);
        for (int i = 0; i < 6; ++i) {
            *--p = char('0' + fraction % 10);
            fraction /= 10;
        }
        *--p = '.';
        do {
            *--p = char('0' + whole % 10);
            whole /= 10;
        } while (whole);
    }
    if (negative) *--p = '-';
    const std::size_t length = std::size_t(end - p);
    std::memcpy(out, p, length);
    return length;
}
}  // namespace

XOut& XOut::operator<<(float value) {
    if (!std::isfinite(value)) {
        // A corrupt file can carry NaN or infinities; X text has no spelling for them.
        if (!nonFiniteReported_) {
            report_diagnostic(DiagnosticId::NotFinite);
            nonFiniteReported_ = true;
        }
        value = 0.0f;
    }
    used_ += formatFixed6(value, room(48));
    return *this;
}

std::size_t formatFloatFixed6(float value, char* out) { return formatFixed6(value, out); }

void XOut::spill() {
    if (!failed_ && !sink_(std::string_view(buffer_.data(), used_))) failed_ = true;
    used_ = 0;
}

bool XOut::finish() {
    if (sink_) spill();
    return !failed_;
}

}  // namespace vorrel
