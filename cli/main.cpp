// vorrel: converts trueSpace .cob and .scn files to DirectX X files in text form, or to glTF 2.0.
#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>
#include <vector>

#include "batch.h"
#include "options.h"
#include "vorrel/caligari.h"
#include "vorrel/diagnostic.h"
#include "vorrel/job.h"
#include "vorrel/outline.h"
#include "vorrel/version.h"
#include "vorrel/xfile.h"

namespace {

using namespace vorrel;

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

// --tree: prints each input's hierarchy and converts nothing. Returns the exit status.
int printTrees(const cli::Settings& settings) {
    bool allOk = true;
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
    return cli::finishStandardOutput() && allOk ? 0 : 1;
}

// -v: every diagnostic of the core as module:number: message on standard error.
void printDiagnostics() {
    static std::mutex stderrLock;
    set_diagnostic_sink([](const Diagnostic& d) {
        std::string message = d.message;
        while (!message.empty() && message.back() == '\n') message.pop_back();
        std::lock_guard<std::mutex> lock(stderrLock);
        std::fprintf(stderr, "%s:%d: %s\n", d.module.c_str(), d.line, message.c_str());
    });
}

}  // namespace

int main(int argc, char** argv) {
    cli::Settings settings;
    const cli::CommandLine commandLine = cli::parseCommandLine(argc, argv, settings);
#if defined(M_MMAP_THRESHOLD) && defined(M_TOP_PAD)
    if (settings.inputs.size() == 1 && !settings.recursive) {
        // One file: its large buffers (a mesh's lists, the glTF's arrays) are mapped and go
        // back to the system as soon as they are freed; glibc would otherwise raise this bound
        // after the first such free and keep later ones in the heap, where the memory stays
        // with the process. Not for a batch: there each unmapping and trimming makes every core
        // flush its view of the address space, which the many conversions at once would pay
        // over and over.
        mallopt(M_MMAP_THRESHOLD, 1 << 20);
    } else {
        // A batch: each thread's heap grows 16 MiB at a time rather than in small steps.
        // Growing it changes the process's address space, which holds up every other thread's
        // page faults meanwhile: conversions side by side growing theirs all the time kept
        // half the cores waiting. (One file keeps the default, which holds less memory.)
        mallopt(M_TOP_PAD, 16 << 20);
    }
#endif
    switch (commandLine.action) {
    case cli::Action::Usage: return cli::usage(commandLine.message);
    case cli::Action::Help:
        cli::printHelp(std::cout);
        return cli::finishStandardOutput() ? 0 : 1;
    case cli::Action::Version:
        std::cout << "vorrel " << VORREL_VERSION << '\n';
        return cli::finishStandardOutput() ? 0 : 1;
    case cli::Action::Convert: break;
    }
    if (settings.verbose) printDiagnostics();
    if (settings.tree) return printTrees(settings);
    return cli::runBatch(settings);
}
