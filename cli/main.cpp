// vorrel: converts trueSpace .cob and .scn files to DirectX X files in text form.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "vorrel/caligari.h"
#include "vorrel/diagnostic.h"
#include "vorrel/job.h"
#include "vorrel/outline.h"
#include "vorrel/xfile.h"

#ifndef VORREL_VERSION
#define VORREL_VERSION "0.0.0"
#endif

namespace {

using namespace vorrel;

struct Settings {
    std::string output;
    std::string outputDir;
    bool noAnimation = false;
    bool tree = false;
    bool verbose = false;
    bool standardSeparators = false;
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
    std::vector<std::string> inputs;
};

struct Option {
    const char* shortName;
    const char* longName;
    const char* argument;  // null for a flag; "[=PATH]" for an optional value after '='
    const char* help;
    std::function<bool(Settings&, const char*)> apply;  // false: the value is not valid
};

const std::vector<Option>& options() {
    static const std::vector<Option> table = {
        {"-o", "--output", "PATH", "write the output to PATH (one input only); - for standard output",
         [](Settings& s, const char* v) { s.output = v; return true; }},
        {"-f", "--format", "FORMAT",
         "x (DirectX X text, the default) or gltf (glTF 2.0: .glb, or .gltf with -o NAME.gltf)",
         [](Settings& s, const char* v) {
             std::string f = v;
             std::transform(f.begin(), f.end(), f.begin(), [](unsigned char c) { return char(std::tolower(c)); });
             if (f == "glb") f = "gltf";
             if (f != "x" && f != "gltf") return false;
             s.format = f;
             return true;
         }},
        {nullptr, "--fps", "N", "glTF: frames per second of the animation (default 30)",
         [](Settings& s, const char* v) {
             char* end = nullptr;
             double n = std::strtod(v, &end);
             if (!*v || *end || !(n >= 0.001 && n <= 100000)) return false;
             s.fps = n;
             return true;
         }},
        {nullptr, "--output-dir", "DIR", "write each output to its input's relative path under DIR",
         [](Settings& s, const char* v) { s.outputDir = v; return true; }},
        {nullptr, "--no-animation", nullptr, "convert the node hierarchy only, without the animation set",
         [](Settings& s, const char*) { return s.noAnimation = true; }},
        {nullptr, "--templates", nullptr, "declare the standard X templates the document uses",
         [](Settings& s, const char*) { return s.templates = true; }},
        {nullptr, "--standard-separators", nullptr,
         "write texture coordinates as \"u;v;,\" for Assimp- and Irrlicht-based readers",
         [](Settings& s, const char*) { return s.standardSeparators = true; }},
        {nullptr, "--copy-textures", nullptr, "copy the textures the materials name beside the output",
         [](Settings& s, const char*) { return s.copyTextures = true; }},
        {nullptr, "--force", nullptr, "let --copy-textures replace a texture file with other bytes",
         [](Settings& s, const char*) { return s.force = true; }},
        {nullptr, "--report", "[=PATH]", "write a report (default: the output with .log in place of .x)",
         [](Settings& s, const char* v) {
             s.report = true;
             s.reportPath = v ? v : "";
             return true;
         }},
        {"-r", "--recursive", nullptr, "convert every .cob and .scn below a folder given as input",
         [](Settings& s, const char*) { return s.recursive = true; }},
        {"-j", "--jobs", "N", "convert N files at once (default: the number of cores)",
         [](Settings& s, const char* v) {
             char* end = nullptr;
             long n = std::strtol(v, &end, 10);
             if (!*v || *end || n < 1 || n > 1024) return false;
             s.jobs = int(n);
             return true;
         }},
        {nullptr, "--tree", nullptr, "print the node hierarchy of each input and convert nothing",
         [](Settings& s, const char*) { return s.tree = true; }},
        {nullptr, "--progress", nullptr, "show the progress of each conversion on a terminal",
         [](Settings& s, const char*) { return s.progress = true; }},
        {"-v", "--verbose", nullptr, "print every diagnostic as module:line: message",
         [](Settings& s, const char*) { return s.verbose = true; }},
        {"-h", "--help", nullptr, "show this help and exit", nullptr},
        {nullptr, "--version", nullptr, "show the version and exit", nullptr},
    };
    return table;
}

void printHelp(std::ostream& out) {
    out << "Usage: vorrel [options] INPUT...\n"
           "Converts trueSpace object (.cob) and scene (.scn) files, binary or ASCII, to DirectX\n"
           "X files in text form, or to glTF 2.0 (--format gltf). Each INPUT.cob or INPUT.scn is\n"
           "written to INPUT.x (INPUT.glb) beside it.\n"
           "A folder converts every .cob and .scn below it with -r.\n\n"
           "Options:\n";
    for (const Option& o : options()) {
        std::string names = o.shortName ? std::string(o.shortName) + ", " + o.longName : std::string("    ") + o.longName;
        if (o.argument) names += o.argument[0] == '[' ? std::string(o.argument) : std::string(" ") + o.argument;
        out << "  " << names;
        for (std::size_t pad = names.size(); pad < 26; ++pad) out << ' ';
        out << ' ' << o.help << '\n';
    }
    out << "\nExit status: 0 when every input converted, 1 when any failed, 2 for a usage error.\n";
}

// Prints the node hierarchy the way the dialog's tree shows it.
void printTree(const std::string& input, const CaligariFile& file) {
    const Outline outline = buildOutline(file);
    for (const OutlineItem& item : outline.items)
        std::cout << std::string(std::size_t(item.depth) * 2, ' ') << outlineKindName(item.kind) << ' ' << item.label
                  << '\n';
    if (outline.cut)
        std::cerr << "vorrel: warning: " << input << ": the hierarchy expands to more than " << outline.items.size()
                  << " nodes (chunks share ids); the tree stops there\n";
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


// The cause of a failed conversion; a text error names its line after the input's name.
std::string describe(const JobResult& r) {
    return r.failure == ConversionFailure::BadText ? r.failureDetail : failureText(r.failure, r.failureDetail);
}

struct Task {
    std::string input;
    std::string output;
};

// The messages of one conversion: printed together, in input order, after a batch.
struct Messages {
    std::string errors;  // for standard error
    std::string summary; // the line for standard output in a batch
    bool ok = false;
};

// The format of one output: the one asked for, or the one its name ends in.
OutputFormat formatOf(const std::string& output, const Settings& settings) {
    if (settings.format == "x") return OutputFormat::X;
    if (settings.format == "gltf") return gltfFormatFor(output);
    std::string ext = output.size() >= 5 ? output.substr(output.size() - 5) : std::string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    if (ext == ".gltf") return OutputFormat::Gltf;
    if (ext.size() == 5 && ext.substr(1) == ".glb") return OutputFormat::Glb;
    return OutputFormat::X;
}

// The extension of outputs named after their input.
const char* outputExtension(const Settings& settings) { return settings.format == "gltf" ? ".glb" : ".x"; }

Messages convertOne(const Task& task, const Settings& settings, bool showProgress) {
    JobOptions options;
    options.mode = settings.noAnimation ? 1 : 0;
    options.format = formatOf(task.output, settings);
    options.fps = settings.fps;
    options.standardSeparators = settings.standardSeparators;
    options.templates = settings.templates;
    options.copyTextures = settings.copyTextures;
    options.force = settings.force;
    options.report = settings.report;
    options.reportPath = settings.reportPath;
    if (showProgress) options.progress = terminalProgress(task.input);
    Messages m;
    JobResult r;
    try {
        r = runConversion(task.input, task.output, options);
    } catch (const std::bad_alloc&) {
        m.errors = "vorrel: " + task.input + ": out of memory\n";
        m.summary = task.input + ": failed: out of memory";
        return m;
    }
    if (showProgress && !r.ok) std::fprintf(stderr, "\r\033[K");
    for (const std::string& w : r.warnings) m.errors += "vorrel: warning: " + w + "\n";
    if (settings.report && !r.reportWritten)
        m.errors += "vorrel: warning: the report " + r.reportPath + " could not be written: " + r.reportError + "\n";
    m.ok = r.ok;
    if (r.ok) {
        m.summary = task.input + " -> " + task.output;
        return m;
    }
    // A place in an ASCII text is named "FILE:LINE: expected ...", as compilers do.
    const std::string cause = r.failure == ConversionFailure::CannotCreate || r.failure == ConversionFailure::CannotWrite
                                  ? "cannot write the output " + task.output + ": " + r.failureDetail
                                  : describe(r);
    m.errors += r.failure == ConversionFailure::BadText ? "vorrel: " + task.input + ":" + cause + "\n"
                                                         : "vorrel: " + task.input + ": " + cause + "\n";
    m.summary = task.input + ": failed: " + cause;
    return m;
}

bool hasTrueSpaceExtension(const std::string& name) {
    if (name.size() < 4) return false;
    std::string ext = name.substr(name.size() - 4);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return ext == ".cob" || ext == ".scn";
}

// Every .cob and .scn below `folder` (letter case ignored), as paths relative to it, sorted.
void listFolder(const std::string& folder, const std::string& relative, std::vector<std::string>& out, int depth = 0) {
    if (depth > 64) return;
    DIR* dir = ::opendir((folder + (relative.empty() ? "" : "/" + relative)).c_str());
    if (!dir) return;
    std::vector<std::string> names;
    while (dirent* e = ::readdir(dir))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        const std::string rel = relative.empty() ? name : relative + "/" + name;
        struct stat st;
        if (::lstat((folder + "/" + rel).c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode))
            listFolder(folder, rel, out, depth + 1);  // links to folders are not followed: no loops
        else if (hasTrueSpaceExtension(name))
            out.push_back(rel);
    }
}

std::string outputFor(const std::string& input, const std::string& relative, const Settings& settings) {
    std::string base = settings.outputDir.empty() ? input : settings.outputDir + "/" + relative;
    return base.substr(0, base.size() - 4) + outputExtension(settings);
}

// Makes the folders of `path` below `root`.
bool makeFolders(const std::string& path) {
    for (std::size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1)) {
        const std::string folder = path.substr(0, at);
        if (::mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST) return false;
    }
    return true;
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
        bool valid;
        if (match->argument && match->argument[0] == '[') {
            valid = match->apply(settings, hasInlineValue ? value.c_str() : nullptr);
        } else if (match->argument) {
            if (!hasInlineValue) {
                if (i + 1 >= argc) return usage("option '" + arg + "' needs " + match->argument);
                value = argv[++i];
            }
            valid = match->apply(settings, value.c_str());
        } else {
            if (hasInlineValue) return usage("option '" + arg + "' takes no value");
            valid = match->apply(settings, nullptr);
        }
        if (!valid) return usage("option '" + arg + "' has an invalid value '" + value + "'");
    }
    if (settings.inputs.empty()) return usage("no input file");
    if (!settings.output.empty() && !settings.outputDir.empty()) return usage("-o and --output-dir exclude each other");

    std::mutex stderrLock;
    if (settings.verbose)
        set_diagnostic_sink([&stderrLock](const Diagnostic& d) {
            std::string message = d.message;
            while (!message.empty() && message.back() == '\n') message.pop_back();
            // Straight to standard error: the core's own text there is silenced while converting.
            std::lock_guard<std::mutex> lock(stderrLock);
            std::fprintf(stderr, "%s:%d: %s\n", d.module.c_str(), d.line, message.c_str());
        });

    bool allOk = true;
    if (settings.tree) {
        for (const std::string& input : settings.inputs) {
            CaligariFile file;
            if (!file.loadNames(input.c_str())) {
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
            printTree(input, file);
        }
        return finishStandardOutput() && allOk ? 0 : 1;
    }

    // The work: every input file, and every .cob and .scn below a folder given with -r.
    std::vector<Task> tasks;
    bool batch = settings.inputs.size() > 1;
    for (const std::string& input : settings.inputs) {
        struct stat st;
        if (input != "-" && ::stat(input.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            if (!settings.recursive) {
                std::cerr << "vorrel: " << input << ": cannot open: it is a folder (-r converts the files below it)\n";
                allOk = false;
                continue;
            }
            batch = true;
            std::vector<std::string> found;
            listFolder(input, "", found);
            for (const std::string& relative : found) {
                const std::string path = input + (input.back() == '/' ? "" : "/") + relative;
                tasks.push_back({path, outputFor(path, relative, settings)});
            }
            continue;
        }
        if (!settings.output.empty()) {
            tasks.push_back({input, settings.output});
            continue;
        }
        if (input.size() < 4) {
            std::cerr << "vorrel: " << input << ": extension not .cob, .COB, .scn or .SCN\n";
            allOk = false;
            continue;
        }
        std::string base = input;
        if (!settings.outputDir.empty()) {
            const std::size_t slash = input.find_last_of('/');
            base = settings.outputDir + "/" + (slash == std::string::npos ? input : input.substr(slash + 1));
        }
        tasks.push_back({input, base.substr(0, base.size() - 4) + outputExtension(settings)});
    }
    if (!settings.output.empty() && tasks.size() > 1) return usage("-o takes one input only");

    // Two inputs that would write the same output are refused before anything is written.
    std::map<std::string, std::string> byOutput;
    for (const Task& t : tasks) {
        auto [it, inserted] = byOutput.emplace(t.output, t.input);
        if (!inserted) {
            std::cerr << "vorrel: " << it->second << " and " << t.input << " would both write " << t.output
                      << "; nothing was converted\n";
            return 1;
        }
    }
    std::vector<bool> runnable(tasks.size(), true);
    for (std::size_t i = 0; i < tasks.size(); ++i) {
        if (tasks[i].output != "-" && sameFile(tasks[i].input, tasks[i].output)) {
            std::cerr << "vorrel: " << tasks[i].input << ": the output " << tasks[i].output << " would replace the input\n";
            runnable[i] = false;
            allOk = false;
        } else if (!settings.outputDir.empty() && !makeFolders(tasks[i].output)) {
            std::cerr << "vorrel: " << tasks[i].input << ": cannot make the folder of " << tasks[i].output << ": "
                      << std::strerror(errno) << '\n';
            runnable[i] = false;
            allOk = false;
        }
    }

    // Conversions run on N threads at once; each writes its own output, and the messages are
    // printed in input order, so the result does not depend on N.
    int jobs = settings.jobs ? settings.jobs : int(std::max(1u, std::thread::hardware_concurrency()));
    jobs = int(std::min<std::size_t>(std::size_t(jobs), std::max<std::size_t>(1, tasks.size())));
    const bool showProgress = settings.progress && jobs == 1 && ::isatty(2);
    std::vector<Messages> messages(tasks.size());
    std::atomic<std::size_t> next{0};
    auto worker = [&] {
        for (std::size_t i = next++; i < tasks.size(); i = next++)
            if (runnable[i]) messages[i] = convertOne(tasks[i], settings, showProgress);
    };
    {
        // The tool says each failure in one line of its own.
        QuietStandardError quiet;
        if (jobs <= 1) {
            worker();
        } else {
            std::vector<std::thread> threads;
            for (int t = 0; t < jobs; ++t) threads.emplace_back(worker);
            for (std::thread& t : threads) t.join();
        }
    }
    int converted = 0, failed = 0;
    for (std::size_t i = 0; i < tasks.size(); ++i) {
        if (!runnable[i]) {
            ++failed;
            continue;
        }
        std::cerr << messages[i].errors;
        if (batch && tasks[i].output != "-") std::cout << messages[i].summary << '\n';
        if (messages[i].ok)
            ++converted;
        else
            ++failed;
    }
    if (failed) allOk = false;
    if (batch) std::cout << converted << " converted, " << failed << " failed\n";
    return finishStandardOutput() && allOk ? 0 : 1;
}
