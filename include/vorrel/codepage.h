// Stored names are bytes in code page 932 (Shift-JIS), as trueSpace wrote them on Japanese
// Windows.
#pragma once

#include <string>

namespace vorrel {

// Name bytes in code page 932 as UTF-8; invalid bytes become U+FFFD.
std::string fromCodePage932(const std::string& bytes);

}  // namespace vorrel
