/*
 * Reads the command line of vorrel and prints its help and usage errors. The parser walks the
 * arguments once, finds the table row of each option, works out where its value stands and hands
 * the text to the row's apply, which checks it and stores it in Settings. What does not look like
 * an option becomes an input. The returned action tells the caller whether to convert, show
 * something or report an error. Settings are filled along the way, so after an early return they
 * hold only what was read up to there: look at the action first.
 */
#include "options.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <iostream>

namespace vorrel::cli {

// The table is built on the first call and lives until the program ends, so a pointer to a row,
// such as the parser keeps, stays valid. It is const, and building it is thread-safe as for any
// local static.
const std::vector<Option>& options() {
    // Each row follows the field order of Option. Row order is the order in which --help and the
    // manual page list the options. A flag's apply returns the assignment itself, whose value true
    // also means "valid". The rows of --help and --version have no apply at all; calling an empty
    // std::function throws, so the parser must return before it gets there.
    static const std::vector<Option> table = {
        {"-o", "--output", "PATH", "write the output to PATH (one input only); - for standard output",
         "Write the output to PATH; only one input may be given. With - the document goes to standard "
         "output (glTF as a .glb). An output name ending in .glb or .gltf chooses glTF by itself.",
         Completion::File, nullptr, [](Settings& s, const char* v) { s.output = v; return true; }},
        {"-f", "--format", "FORMAT",
         "x (DirectX X text, the default) or gltf (glTF 2.0: .glb, or .gltf with -o NAME.gltf)",
         "x (DirectX X in text form, the default) or gltf (glTF 2.0): a binary .glb named INPUT.glb, or "
         "with -o NAME.gltf the JSON form with its buffer and images beside it. glb is read as gltf.",
         Completion::Words, "x gltf",
         [](Settings& s, const char* v) {
             // Work on a copy in lower case, and store it only once accepted: "GLB" becomes "glb"
             // and then "gltf", while "obj" is refused and leaves format as it was.
             std::string f = v;
             // The unsigned char parameter matters: std::tolower is undefined for negative values,
             // which bytes above 127 can be in a plain char.
             std::transform(f.begin(), f.end(), f.begin(), [](unsigned char c) { return char(std::tolower(c)); });
             if (f == "glb") f = "gltf";
             if (f != "x" && f != "gltf") return false;
             s.format = f;
             return true;
         }},
        {nullptr, "--fps", "N", "glTF: frames per second of the animation (default 30)",
         "glTF: the frames per second at which the key times are written (default 30; from 0.001 to "
         "100000).",
         Completion::Nothing, nullptr,
         [](Settings& s, const char* v) {
             // strtod sets end to the first character it did not use. The whole value must be a
             // number: "24" ends at the terminating zero, "24fps" stops at the 'f' and is refused.
             char* end = nullptr;
             double n = std::strtod(v, &end);
             // The range is tested as "not inside" rather than "below or above", because strtod
             // also reads "nan": every comparison with NaN is false, so only this form refuses it.
             if (!*v || *end || !(n >= 0.001 && n <= 100000)) return false;
             s.fps = n;
             return true;
         }},
        {nullptr, "--scale", "F", "glTF: the length one trueSpace unit becomes, in metres (default 1)",
         "glTF: scale the scene so that one trueSpace unit becomes F metres (default 1; from 1e-6 to "
         "1e6). dwarf.cob is about 70 units tall: --scale 0.025 makes it 1.75 m.",
         Completion::Nothing, nullptr,
         [](Settings& s, const char* v) {
             char* end = nullptr;
             double n = std::strtod(v, &end);
             // Same test as for --fps, NaN included. Both limits are allowed; zero and negative
             // numbers fall below the lower one, so a stored scale is positive.
             if (!*v || *end || !(n >= 1e-6 && n <= 1e6)) return false;
             s.scale = n;
             return true;
         }},
        {nullptr, "--output-dir", "DIR", "write each output to its input's relative path under DIR",
         "Write each output to its input's relative path under DIR; the folders are made as needed. "
         "Excludes -o.",
         Completion::Folder, nullptr, [](Settings& s, const char* v) { s.outputDir = v; return true; }},
        {nullptr, "--no-animation", nullptr, "convert the node hierarchy only, without the animation set",
         "Convert the node hierarchy only, without the animation set (glTF: without the animation and "
         "the morph targets).",
         Completion::Nothing, nullptr, [](Settings& s, const char*) { return s.noAnimation = true; }},
        {nullptr, "--templates", nullptr, "declare the standard X templates the document uses",
         "Declare the standard X templates the document uses, with their GUIDs, after its Header "
         "object. Without the option the text is byte for byte the same as before.",
         Completion::Nothing, nullptr, [](Settings& s, const char*) { return s.templates = true; }},
        {nullptr, "--standard-separators", nullptr,
         "X for Assimp- and Irrlicht-based readers: \"u;v;,\" and AnimTicksPerSecond",
         "Write texture coordinates as u;v;, and the last as u;v;; as the X grammar has them, for "
         "readers built on Assimp or Irrlicht. By default they are written as u;v;;, and u;v;;; as "
         "DirectX's own parser reads them. An animated document also declares AnimTicksPerSecond "
         "(300, or 3000 where every keyed frame has a time-base channel), which Assimp takes as 0 "
         "when it is missing. For Assimp add --flip-v.",
         Completion::Nothing, nullptr, [](Settings& s, const char*) { return s.standardSeparators = true; }},
        {nullptr, "--flip-v", nullptr, "write texture coordinates as 1 - v, for readers that count v from the top",
         "Write each texture coordinate's v as 1 - v. trueSpace counts v up from the image's bottom edge, "
         "X readers count it down from the top: without this option they show the textures upside down. "
         "X only: the glTF writer always turns v this way.",
         Completion::Nothing, nullptr, [](Settings& s, const char*) { return s.flipV = true; }},
        {nullptr, "--copy-textures", nullptr, "copy the textures the materials name beside the output",
         "Copy the textures the materials name into the output's folder. Each is looked up as stored, "
         "then with \\ read as /, then by its base name in the input's folder, letter case ignored. "
         "A texture that is not found is named in a warning.",
         Completion::Nothing, nullptr, [](Settings& s, const char*) { return s.copyTextures = true; }},
        {nullptr, "--force", nullptr, "let --copy-textures replace a texture file with other bytes",
         "Let --copy-textures replace a texture file of the same name that has other bytes; without it "
         "such a file is kept, with a warning.",
         Completion::Nothing, nullptr, [](Settings& s, const char*) { return s.force = true; }},
        {nullptr, "--report", "[=PATH]", "write a report (default: the output with .log in place of .x)",
         "Write a plain UTF-8 report to PATH, by default beside the output with .log in place of its "
         "extension: the hierarchy, the meshes, the textures, the animation, every diagnostic and the "
         "outcome. It is written also when the conversion fails.",
         Completion::File, nullptr,
         [](Settings& s, const char* v) {
             s.report = true;
             // A bare --report passes null, which must not reach std::string. It gives an empty
             // path, as "--report=" does, and also clears a path set by an earlier --report=PATH.
             s.reportPath = v ? v : "";
             return true;
         }},
        {"-r", "--recursive", nullptr, "convert every .cob and .scn below a folder given as input",
         "Convert every .cob and .scn file below a folder given as input (letter case ignored; links "
         "to folders are not followed).",
         Completion::Nothing, nullptr, [](Settings& s, const char*) { return s.recursive = true; }},
        {"-j", "--jobs", "N", "convert N files at once (default: the number of cores)",
         "Convert N files at once (1 to 1024; default: the number of cores). The output does not "
         "depend on N.",
         Completion::Nothing, nullptr,
         [](Settings& s, const char* v) {
             char* end = nullptr;
             long n = std::strtol(v, &end, 10);
             // A number too large for long comes back from strtol as LONG_MAX and fails the upper
             // limit, so overflow needs no test of its own. "0" is refused here, which leaves 0 in
             // jobs to mean that the option was not given.
             if (!*v || *end || n < 1 || n > 1024) return false;
             // The cast loses nothing, since n is between 1 and 1024 by now.
             s.jobs = int(n);
             return true;
         }},
        {nullptr, "--exclude", "NAME", "leave out the node NAME (as --tree prints it, or a path a/b) and all below it",
         "Leave out the node NAME and everything below it, as if the file did not hold it. NAME is a "
         "node's name as --tree prints it (with ,N for a duplicate number), or a path of such "
         "names from a top-level node joined by slashes. Every node that matches is left out; the "
         "report lists them. May be given more than once.",
         Completion::Nothing, nullptr,
         [](Settings& s, const char* v) {
             if (!*v) return false;
             // Repeated options add up here; elsewhere in the table a later value replaces the
             // earlier one.
             s.exclude.push_back(v);
             return true;
         }},
        {nullptr, "--tree", nullptr, "print the node hierarchy of each input and convert nothing",
         "Print the node hierarchy of each input (kind and name, as the dialog's tree shows it) and "
         "convert nothing.",
         Completion::Nothing, nullptr, [](Settings& s, const char*) { return s.tree = true; }},
        {nullptr, "--progress", nullptr, "show the progress of each conversion on a terminal",
         "Show the progress of each conversion when standard error is a terminal and one file is "
         "converted at a time.",
         Completion::Nothing, nullptr, [](Settings& s, const char*) { return s.progress = true; }},
        {"-v", "--verbose", nullptr, "print every diagnostic as module:number: message",
         "Print every diagnostic of the converter as module:number: message on standard error.",
         Completion::Nothing, nullptr, [](Settings& s, const char*) { return s.verbose = true; }},
        {"-h", "--help", nullptr, "show this help and exit", "Show the options and exit.", Completion::Nothing,
         nullptr, nullptr},
        {nullptr, "--version", nullptr, "show the version and exit", "Show the version and exit.",
         Completion::Nothing, nullptr, nullptr},
    };
    return table;
}

// Prints one line per table row, so a new option shows up here without a change to this function.
void printHelp(std::ostream& out) {
    out << "Usage: vorrel [options] INPUT...\n"
           "Converts trueSpace object (.cob) and scene (.scn) files, binary or ASCII, to DirectX\n"
           "X files in text form, or to glTF 2.0 (--format gltf). Each INPUT.cob or INPUT.scn is\n"
           "written to INPUT.x (INPUT.glb) beside it.\n"
           "A folder converts every .cob and .scn below it with -r.\n\n"
           "Options:\n";
    for (const Option& o : options()) {
        // Four blanks stand in for "-o, " where there is no short name, so that the long names
        // line up.
        std::string names = o.shortName ? std::string(o.shortName) + ", " + o.longName : std::string("    ") + o.longName;
        // An optional value is joined to the name, "--report[=PATH]", because it is typed that
        // way; a required one follows a blank, "--output PATH".
        if (o.argument) names += o.argument[0] == '[' ? std::string(o.argument) : std::string(" ") + o.argument;
        out << "  " << names;
        // Pads the names to 26 characters: "-o, --output PATH" has 17 and gets 9 blanks. Longer
        // names get no padding, and the blank written after the loop still separates them from the
        // help text.
        for (std::size_t pad = names.size(); pad < 26; ++pad) out << ' ';
        out << ' ' << o.help << '\n';
    }
    out << "\nExit status: 0 when every input converted, 1 when any failed, 2 for a usage error.\n";
}

// Handles one word per turn, or two when an option takes the next word as its value. Checks that
// involve several options wait until the loop is over, so options and inputs may come in any
// order.
CommandLine parseCommandLine(int argc, char** argv, Settings& settings) {
    auto usageError = [](std::string message) { return CommandLine{Action::Usage, std::move(message)}; };
    bool optionsDone = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // A lone "-" is an input when it stands by itself; in "-o -" it never gets here, because
        // the option has already consumed it.
        if (optionsDone || arg.empty() || arg[0] != '-' || arg == "-") {
            settings.inputs.push_back(arg);
            continue;
        }
        // Everything after "--" is an input, which allows names that begin with '-'. A second "--"
        // is then an input as well.
        if (arg == "--") {
            optionsDone = true;
            continue;
        }
        std::string value;
        bool hasInlineValue = false;
        // Only long options are split at '='. A short one keeps it: "-o=x" is read further down as
        // -o with the value "=x".
        if (arg.rfind("--", 0) == 0) {
            // The first '=' splits the word, so a value may contain more of them: "--output=a=b"
            // gives "a=b".
            std::size_t eq = arg.find('=');
            if (eq != std::string::npos) {
                value = arg.substr(eq + 1);
                arg = arg.substr(0, eq);
                hasInlineValue = true;
            }
        }
        // Names must match in full, case included; a shortened "--out" is unknown.
        const Option* match = nullptr;
        for (const Option& o : options())
            if ((o.shortName && arg == o.shortName) || arg == o.longName) match = &o;
        // Only options with a required value qualify, so flags cannot be bundled: "-rv" is
        // reported as unknown.
        if (!match && !hasInlineValue && arg.size() > 2 && arg[1] != '-') {
            // A short option's value may follow it in the same word, as in -j4 or -oout.x.
            for (const Option& o : options())
                if (o.shortName && arg.compare(0, 2, o.shortName) == 0 && o.argument && o.argument[0] != '[') {
                    match = &o;
                    // The value has to be taken before arg is cut: "-j4" gives "4", then "-j". The
                    // shortened arg is what later error messages show.
                    value = arg.substr(2);
                    arg = arg.substr(0, 2);
                    hasInlineValue = true;
                }
        }
        if (!match) return usageError("unknown option '" + arg + "'");
        // Returning here skips the checks after the loop, so "vorrel --help" works without an
        // input.
        if (std::strcmp(match->longName, "--help") == 0) return {Action::Help, {}};
        if (std::strcmp(match->longName, "--version") == 0) return {Action::Version, {}};
        bool valid;
        if (match->argument && match->argument[0] == '[') {
            // Null tells apply that no value was given. The next word is never taken: in "--report
            // a.log", a.log becomes an input.
            valid = match->apply(settings, hasInlineValue ? value.c_str() : nullptr);
        } else if (match->argument) {
            if (!hasInlineValue) {
                if (i + 1 >= argc) return usageError("option '" + arg + "' needs " + match->argument);
                // The next word is taken whatever it looks like, so "-o -" works and "-o --force"
                // names an output "--force". Advancing i keeps the word from being read again as
                // an option or input.
                value = argv[++i];
            }
            valid = match->apply(settings, value.c_str());
        } else {
            // A flag refuses a value instead of ignoring it: "--force=no" is an error and does not
            // turn force on.
            if (hasInlineValue) return usageError("option '" + arg + "' takes no value");
            valid = match->apply(settings, nullptr);
        }
        if (!valid) return usageError("option '" + arg + "' has an invalid value '" + value + "'");
    }
    if (settings.inputs.empty()) return usageError("no input file");
    if (!settings.output.empty() && !settings.outputDir.empty())
        return usageError("-o and --output-dir exclude each other");
    // A default CommandLine means Action::Convert with no message.
    return {};
}

// Writes to standard error, which keeps the message out of a document sent to standard output.
int usage(const std::string& message) {
    std::cerr << "vorrel: " << message << "\nTry 'vorrel --help' for more information.\n";
    return 2;
}

}  // namespace vorrel::cli
