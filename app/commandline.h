// The command line of vorrelwin: its own options, one table that prints --help and writes the
// manual page (packaging/make_docs). Plain C++: no Qt, so the manual page's writer links it.
#pragma once

#include <string>
#include <vector>

namespace vorrelwin {

struct CommandLineOption {
    const char* names;   // "-h, --help"
    const char* help;    // the line of --help
    const char* manual;  // the manual page's paragraph
};

const std::vector<CommandLineOption>& commandLineOptions();
// The text of `vorrelwin --help`.
std::string usageText();

}  // namespace vorrelwin
