// vorrel: converts trueSpace .cob and .scn files to DirectX X files in text form.
#include <iconv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <iostream>
#include <string>
#include <vector>

#include "vorrel/caligari.h"
#include "vorrel/diagnostic.h"
#include "vorrel/xfile.h"

#ifndef VORREL_VERSION
#define VORREL_VERSION "0.0.0"
#endif

namespace {

using namespace vorrel;

struct Settings {
    std::string output;
    bool noAnimation = false;
    bool tree = false;
    bool verbose = false;
    bool standardSeparators = false;
    bool progress = false;
    std::vector<std::string> inputs;
};

struct Option {
    const char* shortName;
    const char* longName;
    const char* argument;  // null for a flag
    const char* help;
    std::function<void(Settings&, const char*)> apply;
};

const std::vector<Option>& options() {
    static const std::vector<Option> table = {
        {"-o", "--output", "PATH", "write the X file to PATH (one input only)",
         [](Settings& s, const char* v) { s.output = v; }},
        {nullptr, "--no-animation", nullptr, "convert the node hierarchy only, without the animation set",
         [](Settings& s, const char*) { s.noAnimation = true; }},
        {nullptr, "--standard-separators", nullptr,
         "write texture coordinates as \"u;v;,\" for Assimp- and Irrlicht-based readers",
         [](Settings& s, const char*) { s.standardSeparators = true; }},
        {nullptr, "--tree", nullptr, "print the node hierarchy of each input and convert nothing",
         [](Settings& s, const char*) { s.tree = true; }},
        {nullptr, "--progress", nullptr, "show the progress of each conversion on a terminal",
         [](Settings& s, const char*) { s.progress = true; }},
        {"-v", "--verbose", nullptr, "print every diagnostic as module:line: message",
         [](Settings& s, const char*) { s.verbose = true; }},
        {"-h", "--help", nullptr, "show this help and exit", nullptr},
        {nullptr, "--version", nullptr, "show the version and exit", nullptr},
    };
    return table;
}

void printHelp(std::ostream& out) {
    out << "Usage: vorrel [options] INPUT...\n"
           "Converts trueSpace object (.cob) and scene (.scn) files, binary or ASCII, to DirectX\n"
           "X files in text form. Each INPUT.cob or INPUT.scn is written to INPUT.x beside it.\n\n"
           "Options:\n";
    for (const Option& o : options()) {
        std::string names = o.shortName ? std::string(o.shortName) + ", " + o.longName : std::string("    ") + o.longName;
        if (o.argument) names += std::string(" ") + o.argument;
        out << "  " << names;
        for (std::size_t pad = names.size(); pad < 26; ++pad) out << ' ';
        out << ' ' << o.help << '\n';
    }
    out << "\nExit status: 0 when every input converted, 1 when any failed, 2 for a usage error.\n";
}

// Name bytes of trueSpace files are code page 932 (Shift-JIS); the terminal wants UTF-8.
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

// Prints the node hierarchy the way the dialog's tree shows it.
void printTree(const ChildIndex& index, std::uint32_t parentId, int depth, std::vector<const CaligariChunk*>& path) {
    if (depth >= XFileConverter::kMaxDepth) return;
    auto found = index.find(parentId);
    if (found == index.end()) return;
    std::string label;
    for (const CaligariChunk* child : found->second) {
        const CaligariChunk& chunk = *child;
        ChunkKind kind = chunk.kind();
        const char* kindName = nullptr;
        switch (kind) {
        case ChunkKind::Group: kindName = "group"; break;
        case ChunkKind::Polyhedron: kindName = "polyhedron"; break;
        case ChunkKind::Camera: kindName = "camera"; break;
        case ChunkKind::Light: kindName = "light"; break;
        case ChunkKind::Scene: kindName = "scene"; break;
        default: continue;
        }
        if (std::find(path.begin(), path.end(), &chunk) != path.end()) continue;
        if (kind != ChunkKind::Scene) {
            NameRecord name = NameRecord::read(chunk.reader());
            // A malformed record keeps the label built before it at this level.
            if (name.valid) {
                label = name.length == 0 ? std::string("名前なし") : fromCodePage932(name.text);
                if (name.duplicateNumber != 0) label += "," + std::to_string(name.duplicateNumber);
            }
        }
        std::cout << std::string(std::size_t(depth) * 2, ' ') << kindName << ' '
                  << (kind == ChunkKind::Scene ? std::string("シーン") : label) << '\n';
        if (kind == ChunkKind::Group || kind == ChunkKind::Scene) {
            path.push_back(&chunk);
            printTree(index, chunk.id(), depth + 1, path);
            path.pop_back();
        }
    }
}

std::string describe(ConversionFailure failure) {
    switch (failure) {
    case ConversionFailure::NoInput: return "no input path";
    case ConversionFailure::UnknownExtension: return "extension not .cob, .COB, .scn or .SCN";
    case ConversionFailure::CannotOpen: return "cannot open";
    case ConversionFailure::NotAFile: return "cannot open: not a regular file (a device or socket)";
    case ConversionFailure::NotTrueSpace: return "not a trueSpace file";
    case ConversionFailure::TooLarge: return "larger than 4096 MiB, the most that is read";
    case ConversionFailure::TooManyFrames: return "the hierarchy expands to too many frames: chunks share ids";
    case ConversionFailure::BadText: return "the ASCII text does not follow the format";
    case ConversionFailure::AsciiScene: return "scene files in ASCII form cannot be converted (save the scene in binary form)";
    case ConversionFailure::NoScene: return "no scene chunk in the scene file";
    case ConversionFailure::TooDeep: return "node hierarchy deeper than 1000 levels";
    case ConversionFailure::CannotCreate:
    case ConversionFailure::CannotWrite: return "cannot write the output";
    case ConversionFailure::None: break;
    }
    return "conversion failed";
}

// Discards what the core writes to standard error while it lives; the tool says it in one line.
class QuietStandardError {
public:
    QuietStandardError() : saved_(std::cerr.rdbuf(nullptr)) {}
    ~QuietStandardError() {
        std::cerr.clear();
        std::cerr.rdbuf(saved_);
    }

private:
    std::streambuf* saved_;
};

// One line on the terminal, rewritten in place: the stage and, while writing, the share of
// the document written. Shown at most ten times a second.
ProgressCallback terminalProgress(const std::string& input) {
    auto last = std::make_shared<std::chrono::steady_clock::time_point>();
    return [input, last](ConversionStage stage, std::uint64_t written, std::uint64_t expected) {
        const auto now = std::chrono::steady_clock::now();
        if (stage == ConversionStage::Writing && now - *last < std::chrono::milliseconds(100)) return;
        *last = now;
        char line[160];
        switch (stage) {
        case ConversionStage::Reading: std::snprintf(line, sizeof line, "reading"); break;
        case ConversionStage::Building: std::snprintf(line, sizeof line, "building"); break;
        case ConversionStage::Writing:
            std::snprintf(line, sizeof line, "writing %3d%% (%.1f MB)",
                          expected ? int(std::min<std::uint64_t>(99, 100 * written / expected)) : 0, double(written) / 1e6);
            break;
        case ConversionStage::Done: std::snprintf(line, sizeof line, "done (%.1f MB)", double(written) / 1e6); break;
        }
        // Straight to the terminal: the core's own standard error text is silenced meanwhile.
        std::fprintf(stderr, "\r\033[Kvorrel: %s: %s%s", input.c_str(), line, stage == ConversionStage::Done ? "\n" : "");
        std::fflush(stderr);
    };
}

bool convertOne(const std::string& input, const std::string& output, const Settings& settings) {
    // Every input starts its numbering at zero, whatever was converted before it.
    XFileConverter::resetCounters();
    XFileConverter converter;
    converter.standardSeparators = settings.standardSeparators;
    // Progress is for a person at a terminal: never written into a log or a pipe.
    const bool showProgress = settings.progress && ::isatty(2);
    if (showProgress) converter.progress = terminalProgress(input);
    struct EndLine {
        bool active;
        XFileConverter& converter;
        ~EndLine() {
            // A failure leaves the progress line open: end it before the message.
            if (active && converter.failure() != ConversionFailure::None) std::cerr << "\r\033[K" << std::flush;
        }
    } endLine{showProgress, converter};
    std::string cause;
    try {
        if (!converter.load(input.c_str(), settings.noAnimation ? 1 : 0)) {
            switch (converter.failure()) {
            case ConversionFailure::BadText:
                // "FILE:LINE: expected ...", as compilers name a place in a text file.
                std::cerr << "vorrel: " << input << ':' << converter.failureDetail() << '\n';
                return false;
            case ConversionFailure::CannotOpen:
                cause = "cannot open: " + converter.failureDetail();
                break;
            case ConversionFailure::TooManyFrames: cause = converter.failureDetail(); break;
            default: cause = describe(converter.failure()); break;
            }
        } else {
            // The converted file is still written (the missing bytes read as zeros), but the
            // user is always told.
            if (converter.truncation().found)
                std::cerr << (showProgress ? "\r\033[K" : "") << "vorrel: warning: " << input << " is truncated: " << converter.truncation().describe()
                          << '\n';
            bool written;
            {
                QuietStandardError quiet;
                written = converter.write(output.c_str());
            }
            if (!written) cause = "cannot write the output " + output + ": " + converter.failureDetail();
        }
    } catch (const std::bad_alloc&) {
        cause = "out of memory";
    }
    if (cause.empty()) return true;
    std::cerr << "vorrel: " << input << ": " << cause << '\n';
    return false;
}

bool sameFile(const std::string& a, const std::string& b) {
    struct stat sa, sb;
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// A full disk or a closed standard output must not pass for success: the buffered text is
// flushed here and a failure is reported with its cause.
bool finishStandardOutput() {
    errno = 0;
    std::cout.flush();
    const bool failed = !std::cout || std::fflush(stdout) != 0 || std::ferror(stdout);
    if (!failed) return true;
    const int error = errno ? errno : EIO;
    std::cerr << "vorrel: standard output: " << std::strerror(error) << '\n';
    return false;
}

int usage(const std::string& message) {
    std::cerr << "vorrel: " << message << "\nTry 'vorrel --help' for more information.\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    Settings settings;
    bool optionsDone = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (optionsDone || arg.empty() || arg[0] != '-' || arg == "-") {
            settings.inputs.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsDone = true;
            continue;
        }
        std::string value;
        bool hasInlineValue = false;
        if (arg.rfind("--", 0) == 0) {
            std::size_t eq = arg.find('=');
            if (eq != std::string::npos) {
                value = arg.substr(eq + 1);
                arg = arg.substr(0, eq);
                hasInlineValue = true;
            }
        }
        const Option* match = nullptr;
        for (const Option& o : options())
            if ((o.shortName && arg == o.shortName) || arg == o.longName) match = &o;
        if (!match) return usage("unknown option '" + arg + "'");
        if (std::strcmp(match->longName, "--help") == 0) {
            printHelp(std::cout);
            return finishStandardOutput() ? 0 : 1;
        }
        if (std::strcmp(match->longName, "--version") == 0) {
            std::cout << "vorrel " << VORREL_VERSION << '\n';
            return finishStandardOutput() ? 0 : 1;
        }
        if (match->argument) {
            if (!hasInlineValue) {
                if (i + 1 >= argc) return usage("option '" + arg + "' needs " + match->argument);
                value = argv[++i];
            }
            match->apply(settings, value.c_str());
        } else {
            if (hasInlineValue) return usage("option '" + arg + "' takes no value");
            match->apply(settings, nullptr);
        }
    }
    if (settings.inputs.empty()) return usage("no input file");
    if (!settings.output.empty() && settings.inputs.size() > 1) return usage("-o takes one input only");

    if (settings.verbose)
        set_diagnostic_sink([](const Diagnostic& d) {
            std::string message = d.message;
            while (!message.empty() && message.back() == '\n') message.pop_back();
            std::cerr << d.module << ':' << d.line << ": " << message << '\n';
        });

    bool allOk = true;
    for (const std::string& input : settings.inputs) {
        if (settings.tree) {
            CaligariFile file;
            errno = 0;
            if (!file.load(input.c_str())) {
                if (file.error == ReadError::BadText)
                    std::cerr << "vorrel: " << input << ':' << file.errorLine << ": " << file.errorText << '\n';
                else if (file.error == ReadError::CannotOpen)
                    std::cerr << "vorrel: " << input << ": cannot open: " << file.errorText << '\n';
                else
                    std::cerr << "vorrel: " << input << ": " << file.errorText << '\n';
                allOk = false;
                continue;
            }
            if (file.truncation.found)
                std::cerr << "vorrel: warning: " << input << " is truncated: " << file.truncation.describe() << '\n';
            if (settings.inputs.size() > 1) std::cout << input << ":\n";
            std::vector<const CaligariChunk*> path;
            printTree(indexChildren(file), 0, 0, path);
            continue;
        }
        std::string output = settings.output;
        if (output.empty()) {
            if (input.size() < 4) {
                std::cerr << "vorrel: " << input << ": " << describe(ConversionFailure::UnknownExtension) << '\n';
                allOk = false;
                continue;
            }
            output = input.substr(0, input.size() - 4) + ".x";
        }
        if (sameFile(input, output)) {
            std::cerr << "vorrel: " << input << ": the output " << output << " would replace the input\n";
            allOk = false;
            continue;
        }
        if (!convertOne(input, output, settings)) allOk = false;
    }
    return finishStandardOutput() && allOk ? 0 : 1;
}
