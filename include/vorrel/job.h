// One conversion as the front ends run it: the X document, the textures copied beside it and
// a report, with everything the user should be told.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "vorrel/codepage.h"
#include "vorrel/diagnostic.h"
#include "vorrel/files.h"
#include "vorrel/xfile.h"

namespace vorrel {

namespace job {
class TextureFinder;
}

// The folder listings that texture lookups read, kept for a whole run of conversions: each
// folder is listed once however many conversions look textures up in it, and what the run
// writes itself is added to the listings it has. Thread-safe: the conversions of a batch
// share one while they run at once.
class TextureFolders {
public:
    TextureFolders();
    ~TextureFolders();
    TextureFolders(const TextureFolders&) = delete;
    TextureFolders& operator=(const TextureFolders&) = delete;

    struct Impl;

private:
    friend class job::TextureFinder;
    std::unique_ptr<Impl> impl_;
};

enum class OutputFormat {
    X,     // DirectX X in text form
    Glb,   // glTF 2.0, binary: one .glb file with its buffer and images inside
    Gltf,  // glTF 2.0, JSON: a .gltf with its buffer (.bin) and images beside it
};

// The glTF form an output name asks for: .gltf (any letter case) the JSON form, else binary.
OutputFormat gltfFormatFor(const std::string& output);

struct JobOptions {
    int mode = 0;  // 0 hierarchy and animation, 1 hierarchy only
    OutputFormat format = OutputFormat::X;
    double fps = 30;  // glTF: frames per second of the key times
    bool standardSeparators = false;
    // X: texture coordinates with v written as 1 - v (for readers that count v from the
    // image's top; glTF always does).
    bool flipV = false;
    // glTF: the length one trueSpace unit becomes (the scene is scaled by it).
    double scale = 1;
    bool templates = false;
    bool copyTextures = false;
    // Whether a texture that exists in the output folder with other bytes is replaced: asked
    // for each one (the dialog's question); null keeps it unless `force`.
    bool force = false;
    std::function<bool(const std::string& target)> replaceTexture;
    bool report = false;
    std::string reportPath;  // empty: beside the output, its extension replaced by ".log"
    ProgressCallback progress;
    // Nodes left out with everything below them: names as `vorrel --tree` prints them, or
    // paths of such names from a top-level node joined by '/'.
    std::vector<std::string> exclude;
    // Asked at each progress step (from the converting thread); true stops the job with the
    // failure Cancelled: the old output stays, no side file or report is written.
    std::function<bool()> cancelled;
    // The files of a run of several conversions (its inputs, outputs and reports) by their
    // canonical paths (canonicalPath), each with the words that name it: no file this
    // conversion writes may replace one of them other than its own. Null: none.
    std::shared_ptr<const std::map<std::string, std::string>> runFiles;
    // The folder listings of the run's texture lookups, shared by its conversions. Null: the
    // conversion lists the folders it looks in itself.
    std::shared_ptr<TextureFolders> textureFolders;
};

// What became of one texture a converted material names.
struct TextureOutcome {
    enum class State {
        Found,     // found (copying was not asked for)
        Copied,    // copied into the output folder
        Same,      // a file of that name with the same bytes is already there
        SameFile,  // the output folder is the texture's own folder: nothing to copy
        Kept,      // a file of that name with other bytes is there and was not replaced
        Missing,   // not found by any rule
        Refused,   // its name would place a file outside the output folder
        Failed,    // found, but reading or writing it failed
    };
    std::string stored;  // the name the material stores
    std::string name;    // the name the X file writes
    std::string source;  // where it was found
    std::string target;  // where it is (or would be) beside the output
    std::string written; // glTF beside a .gltf: the name it has there (a converted image ends in .png)
    State state = State::Missing;
    std::string detail;  // the system's cause of a failure
};

struct JobResult {
    bool ok = false;
    ConversionFailure failure = ConversionFailure::None;
    std::string failureDetail;
    Truncation truncation;
    std::uint64_t outputSize = 0;
    std::vector<TextureOutcome> textures;
    std::vector<Diagnostic> diagnostics;
    std::vector<std::string> warnings;  // one line each, for the user: textures, truncation
    std::string reportPath;             // where the report went, if one was asked for
    bool reportWritten = false;
    std::string reportError;            // why the report could not be written
};

// Why a conversion failed, in English words (the report, the command-line tool).
std::string failureText(ConversionFailure failure, const std::string& detail);

// Converts `input` into `output` ("-": standard output) with the options, copies the
// textures and writes the report (also when the conversion fails).
JobResult runConversion(const std::string& input, const std::string& output, const JobOptions& options);

// Looks a stored texture name up: the stored path as it stands, then with '\' read as '/',
// then its base name in `inputFolder`, letter case ignored. Empty when not found.
std::string findTexture(const std::string& stored, const std::string& inputFolder);


// The report's path by default: the output with its extension replaced by ".log".
std::string defaultReportPath(const std::string& output);



}  // namespace vorrel
