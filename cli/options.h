// The options of vorrel: one table gives the parsing, `--help`, the manual page and the shell
// completion, so none of them can drift from the others.
#pragma once

#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

namespace vorrel::cli {

// What the command line asks for.
struct Settings {
    std::string output;
    std::string outputDir;
    bool noAnimation = false;
    bool tree = false;
    bool verbose = false;
    bool standardSeparators = false;
    bool flipV = false;
    double scale = 1;
    bool progress = false;
    bool templates = false;
    bool copyTextures = false;
    bool force = false;
    bool report = false;
    std::string reportPath;
    bool recursive = false;
    std::string format;  // "x", "gltf"; empty: by the output's name (.gltf, .glb), else X
    double fps = 30;
    int jobs = 0;  // 0: the number of cores
    std::vector<std::string> exclude;  // --exclude, in the order given
    std::vector<std::string> inputs;
};

// What the shell completes after an option that takes a value.
enum class Completion { Nothing, File, Folder, Words };

struct Option {
    const char* shortName;
    const char* longName;
    const char* argument;  // null for a flag; "[=PATH]" for an optional value after '='
    const char* help;      // the line of --help
    const char* manual;    // the manual page's paragraph; null: the help line
    Completion completion;
    const char* words;     // Completion::Words: the values, separated by blanks
    std::function<bool(Settings&, const char*)> apply;  // false: the value is not valid
};

const std::vector<Option>& options();

// The text of `vorrel --help`.
void printHelp(std::ostream& out);

// What to do after the options are read.
enum class Action { Convert, Help, Version, Usage };

struct CommandLine {
    Action action = Action::Convert;
    std::string message;  // Action::Usage: what is wrong
};

// Reads the arguments into `settings`. The first --help or --version ends the reading, as
// does the first error.
CommandLine parseCommandLine(int argc, char** argv, Settings& settings);

// Prints a usage error and the pointer to --help; returns the exit status 2.
int usage(const std::string& message);

}  // namespace vorrel::cli
