// vorrel: converts trueSpace .cob and .scn files to DirectX X files in text form, or to glTF 2.0.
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
#include "vorrel/version.h"
#include "vorrel/xfile.h"

namespace {

using namespace vorrel;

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
        std::vector<const CaligariChunk*> path;
        printTree(indexChildren(file), 0, 0, path);
    }
    return cli::finishStandardOutput() && allOk ? 0 : 1;
}

// -v: every diagnostic of the core as module:line: message, straight to standard error (the
// core's own text there is silenced while converting).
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
