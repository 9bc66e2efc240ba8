// Decimal numbers as the ASCII form writes them, read the same way in every build.
#pragma once

#include <string_view>

namespace vorrel {

// Reads `t` as a whole, in the C locale's grammar without its leading blanks, '+' or
// hexadecimal forms: an optional '-', digits with an optional '.', an optional exponent
// ("e-006", "E+30"), or "inf", "infinity", "nan", "nan(...)" in any letter case. The value is
// rounded to the nearest float as strtof rounds it (to infinity past the range, to zero or a
// subnormal below it). False when `t` is not such a number.
bool parseDecimalFloat(std::string_view t, float& value);

}  // namespace vorrel
