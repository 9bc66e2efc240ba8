#include "batch.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "vorrel/job.h"

namespace vorrel::cli {
namespace {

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
        case ConversionStage::Converting:
            std::snprintf(line, sizeof line, "building glTF %3d%%",
                          expected ? int(std::min<std::uint64_t>(99, 100 * written / expected)) : 0);
            break;
        case ConversionStage::Writing:
            std::snprintf(line, sizeof line, "writing %3d%% (%.1f MB)",
                          expected ? int(std::min<std::uint64_t>(99, 100 * written / expected)) : 0, double(written) / 1e6);
            break;
        case ConversionStage::Done: std::snprintf(line, sizeof line, "done (%.1f MB)", double(written) / 1e6); break;
        }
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

// What the conversions of a run share: the run's files, and the folder listings of their
// texture lookups.
struct Shared {
    std::shared_ptr<const std::map<std::string, std::string>> runFiles;
    std::shared_ptr<TextureFolders> textureFolders;
};

Messages convertOne(const Task& task, const Settings& settings, bool showProgress, const Shared& shared) {
    JobOptions options;
    options.mode = settings.noAnimation ? 1 : 0;
    options.format = formatOf(task.output, settings);
    options.fps = settings.fps;
    options.standardSeparators = settings.standardSeparators;
    options.flipV = settings.flipV;
    options.scale = settings.scale;
    options.templates = settings.templates;
    options.copyTextures = settings.copyTextures;
    options.force = settings.force;
    options.report = settings.report;
    options.reportPath = settings.reportPath;
    options.exclude = settings.exclude;
    options.runFiles = shared.runFiles;
    options.textureFolders = shared.textureFolders;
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
// There is no depth limit (links to folders are not followed, so there are no loops); a
// folder that cannot be read is named on standard error and makes the run fail.
bool listFolder(const std::string& folder, const std::string& relative, std::vector<std::string>& out) {
    const std::string path = folder + (relative.empty() ? "" : "/" + relative);
    DIR* dir = ::opendir(path.c_str());
    if (!dir) {
        std::cerr << "vorrel: " << path << ": cannot open the folder: " << std::strerror(errno)
                  << "; the files below it are not converted\n";
        return false;
    }
    // Each name with its kind as the folder tells it (DT_UNKNOWN where the file system does not).
    std::vector<std::pair<std::string, unsigned char>> names;
    while (dirent* e = ::readdir(dir))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.emplace_back(e->d_name, e->d_type);
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    bool ok = true;
    for (const auto& [name, type] : names) {
        const std::string rel = relative.empty() ? name : relative + "/" + name;
        bool folderBelow = type == DT_DIR;
        if (type == DT_UNKNOWN) {
            struct stat st;
            if (::lstat((folder + "/" + rel).c_str(), &st) != 0) continue;
            folderBelow = S_ISDIR(st.st_mode);
        }
        if (folderBelow)
            ok = listFolder(folder, rel, out) && ok;  // links to folders are not followed: no loops
        else if (hasTrueSpaceExtension(name))
            out.push_back(rel);
    }
    return ok;
}

std::string outputFor(const std::string& input, const std::string& relative, const Settings& settings) {
    std::string base = settings.outputDir.empty() ? input : settings.outputDir + "/" + relative;
    return base.substr(0, base.size() - 4) + outputExtension(settings);
}

// Makes the folders of `path`; `there`: the folders made or found before, not tried again.
bool makeFolders(const std::string& path, std::set<std::string>& there) {
    for (std::size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1)) {
        std::string folder = path.substr(0, at);
        if (there.count(folder)) continue;
        if (::mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST) return false;
        there.insert(std::move(folder));
    }
    return true;
}

// canonicalPath of the many paths of a run, most of them in a few folders: each folder is
// resolved once, and a name in it costs one lstat. A name that is a symbolic link, "." or
// "..", or that cannot be looked at, is resolved in full, as is anything asked for again.
class CanonicalPaths {
public:
    const std::string& of(const std::string& path) {
        auto [known, fresh] = paths_.try_emplace(path);
        if (fresh) known->second = resolve(path);
        return known->second;
    }

private:
    std::string resolve(const std::string& path) {
        const std::size_t slash = path.find_last_of('/');
        const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
        if (name.empty() || name == "." || name == "..") return canonicalPath(path);
        struct stat st;
        if (::lstat(path.c_str(), &st) == 0 ? S_ISLNK(st.st_mode) : errno != ENOENT) return canonicalPath(path);
        // The name exists and is no link, or does not exist: the folder's real path and the name.
        const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
        auto [known, fresh] = folders_.try_emplace(folder);
        if (fresh) known->second = canonicalPath(folder);
        return known->second == "/" ? "/" + name : known->second + "/" + name;
    }

    std::unordered_map<std::string, std::string> paths_, folders_;
};

// The work of a run: one task per input file and per .cob and .scn below a folder given with
// -r, with the inputs that cannot be planned already said on standard error.
struct Plan {
    std::vector<Task> tasks;
    bool batch = false;  // more than one input, or a folder: a line per file and a total
    bool allOk = true;
};

Plan planTasks(const Settings& settings) {
    Plan plan;
    plan.batch = settings.inputs.size() > 1;
    for (const std::string& input : settings.inputs) {
        struct stat st;
        if (input != "-" && ::stat(input.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            if (!settings.recursive) {
                std::cerr << "vorrel: " << input << ": cannot open: it is a folder (-r converts the files below it)\n";
                plan.allOk = false;
                continue;
            }
            plan.batch = true;
            std::vector<std::string> found;
            if (!listFolder(input, "", found)) plan.allOk = false;
            for (const std::string& relative : found) {
                const std::string path = input + (input.back() == '/' ? "" : "/") + relative;
                plan.tasks.push_back({path, outputFor(path, relative, settings)});
            }
            continue;
        }
        if (!settings.output.empty()) {
            plan.tasks.push_back({input, settings.output});
            continue;
        }
        if (input.size() < 4) {
            std::cerr << "vorrel: " << input << ": extension not .cob, .COB, .scn or .SCN\n";
            plan.allOk = false;
            continue;
        }
        std::string base = input;
        if (!settings.outputDir.empty()) {
            const std::size_t slash = input.find_last_of('/');
            base = settings.outputDir + "/" + (slash == std::string::npos ? input : input.substr(slash + 1));
        }
        plan.tasks.push_back({input, base.substr(0, base.size() - 4) + outputExtension(settings)});
    }
    return plan;
}

// The report path of a task, when reports are asked for.
std::string reportOf(const Task& t, const Settings& settings) {
    if (!settings.report) return {};
    return settings.reportPath.empty() ? defaultReportPath(t.output == "-" ? t.input : t.output) : settings.reportPath;
}

// Two inputs that would write the same output (two spellings of one path are one path), or an
// output or report that would replace an input or another output of the run, are refused
// before anything is written.
bool outputsAreDistinct(const std::vector<Task>& tasks, const Settings& settings, CanonicalPaths& canonicalPaths,
                        std::map<std::string, std::string>& runFiles) {
    std::map<std::string, std::string> written;  // canonical path -> what writes it
    std::map<std::string, std::string> inputs;   // canonical path -> the input
    for (const Task& t : tasks) inputs.emplace(canonicalPaths.of(t.input), t.input);
    // (A file of a task that would replace its own input is refused by that task alone.)
    auto take = [&](const std::string& path, const std::string& what, const std::string& own) {
        if (path.empty() || path == "-") return true;
        const std::string& canonical = canonicalPaths.of(path);
        auto input = inputs.find(canonical);
        if (input != inputs.end() && canonical != canonicalPaths.of(own)) {
            std::cerr << "vorrel: " << what << " would replace the input " << input->second << "; nothing was converted\n";
            return false;
        }
        auto [it, inserted] = written.emplace(canonical, what);
        if (!inserted) {
            if (it->second.rfind(own + "'s ", 0) == 0 || what.find("'s output ") == std::string::npos ||
                it->second.find("'s output ") == std::string::npos)
                std::cerr << "vorrel: " << it->second << " and " << what << " are one file; nothing was converted\n";
            else
                std::cerr << "vorrel: " << it->second.substr(0, it->second.find("'s output ")) << " and " << own
                          << " would both write " << path << "; nothing was converted\n";
            return false;
        }
        return true;
    };
    for (const Task& t : tasks) {
        if (!take(t.output, t.input + "'s output " + t.output, t.input)) return false;
        const std::string report = reportOf(t, settings);
        if (!take(report, t.input + "'s report " + report, t.input)) return false;
        if (formatOf(t.output, settings) == OutputFormat::Gltf && t.output != "-") {
            const std::string buffer = replaceExtension(t.output, ".bin");
            if (!take(buffer, t.input + "'s buffer " + buffer, t.input)) return false;
        }
    }
    for (const auto& [path, input] : inputs) runFiles.emplace(path, "the input " + input);
    for (const auto& [path, what] : written) runFiles.emplace(path, what);
    return true;
}

// Whether each task may run: its output does not replace its input, and its folder could be
// made under --output-dir. A task that may not is said on standard error.
std::vector<bool> checkTasks(const std::vector<Task>& tasks, const Settings& settings, CanonicalPaths& canonicalPaths) {
    std::vector<bool> runnable(tasks.size(), true);
    std::set<std::string> folders;
    for (std::size_t i = 0; i < tasks.size(); ++i) {
        if (tasks[i].output != "-" && (sameFile(tasks[i].input, tasks[i].output) ||
                                       canonicalPaths.of(tasks[i].input) == canonicalPaths.of(tasks[i].output))) {
            std::cerr << "vorrel: " << tasks[i].input << ": the output " << tasks[i].output << " would replace the input\n";
            runnable[i] = false;
        } else if (!settings.outputDir.empty() && !makeFolders(tasks[i].output, folders)) {
            std::cerr << "vorrel: " << tasks[i].input << ": cannot make the folder of " << tasks[i].output << ": "
                      << std::strerror(errno) << '\n';
            runnable[i] = false;
        }
    }
    return runnable;
}

// Conversions run on N threads at once; each writes its own output, and the messages are
// kept per task, so what is printed does not depend on N.
std::vector<Messages> convertAll(const std::vector<Task>& tasks, const std::vector<bool>& runnable,
                                 const Settings& settings, const Shared& shared) {
    int jobs = settings.jobs ? settings.jobs : int(std::max(1u, std::thread::hardware_concurrency()));
    jobs = int(std::min<std::size_t>(std::size_t(jobs), std::max<std::size_t>(1, tasks.size())));
    const bool showProgress = settings.progress && jobs == 1 && ::isatty(2);
    std::vector<Messages> messages(tasks.size());
    std::atomic<std::size_t> next{0};
    auto worker = [&] {
        for (std::size_t i = next++; i < tasks.size(); i = next++)
            if (runnable[i]) messages[i] = convertOne(tasks[i], settings, showProgress, shared);
    };
    // Threads that cannot be made (too little memory or address space, a process limit) are
    // done without: the run goes on with those there are, or in this thread alone.
    std::vector<std::thread> threads;
    for (int t = 1; t < jobs; ++t) {
        try {
            threads.emplace_back(worker);
        } catch (const std::system_error&) {
            break;
        }
    }
    worker();
    for (std::thread& t : threads) t.join();
    return messages;
}

}  // namespace

int runBatch(const Settings& settings) {
    Plan plan = planTasks(settings);
    const std::vector<Task>& tasks = plan.tasks;
    if (!settings.output.empty() && tasks.size() > 1) return usage("-o takes one input only");
    if (!settings.reportPath.empty() && tasks.size() > 1) return usage("--report=PATH takes one input only");
    auto runFiles = std::make_shared<std::map<std::string, std::string>>();
    CanonicalPaths canonicalPaths;
    if (!outputsAreDistinct(tasks, settings, canonicalPaths, *runFiles)) return 1;
    const std::vector<bool> runnable = checkTasks(tasks, settings, canonicalPaths);
    // In a batch no file of one conversion (a texture) may replace a file of another; every
    // folder texture lookups read is listed once for the whole run.
    Shared shared;
    if (tasks.size() > 1) shared.runFiles = runFiles;
    shared.textureFolders = std::make_shared<TextureFolders>();
    const std::vector<Messages> messages = convertAll(tasks, runnable, settings, shared);

    // The messages in input order: warnings and causes on standard error, in a batch a line
    // per file and the total on standard output.
    int converted = 0, failed = 0;
    for (std::size_t i = 0; i < tasks.size(); ++i) {
        if (!runnable[i]) {
            ++failed;
            continue;
        }
        std::cerr << messages[i].errors;
        if (plan.batch && tasks[i].output != "-") std::cout << messages[i].summary << '\n';
        if (messages[i].ok)
            ++converted;
        else
            ++failed;
    }
    if (plan.batch) std::cout << converted << " converted, " << failed << " failed\n";
    return finishStandardOutput() && plan.allOk && failed == 0 ? 0 : 1;
}

bool finishStandardOutput() {
    errno = 0;
    std::cout.flush();
    const bool failed = !std::cout || std::fflush(stdout) != 0 || std::ferror(stdout);
    if (!failed) return true;
    const int error = errno ? errno : EIO;
    std::cerr << "vorrel: standard output: " << std::strerror(error) << '\n';
    return false;
}

}  // namespace vorrel::cli
