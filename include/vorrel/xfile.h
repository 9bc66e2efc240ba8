// The conversion of one trueSpace file as the front ends and tests drive it: read the file,
// build its scene, write the X document (or hand the scene to another writer).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "vorrel/build.h"
#include "vorrel/caligari.h"
#include "vorrel/scene.h"
#include "vorrel/xwriter.h"

namespace vorrel {

// Why a conversion failed, for callers that explain it to a person.
enum class ConversionFailure {
    None,
    NoInput,           // empty path
    UnknownExtension,  // not .cob, .COB, .scn or .SCN
    CannotOpen,        // the input cannot be opened (failureDetail: the system's cause)
    NotAFile,          // the input is a device or socket, not a regular file or FIFO
    NotTrueSpace,      // the input does not begin with "Caligari "
    TooLarge,          // the input is larger than CaligariFile::kInputLimit
    BadText,           // an ASCII file whose text does not follow the format (failureDetail says where)
    AsciiScene,        // a scene file in ASCII form: its scene chunk cannot be read
    NoScene,           // a scene file without a scene chunk
    TooDeep,           // a hierarchy deeper than kMaxDepth levels
    TooManyFrames,     // chunks that share ids expand the hierarchy past the frame limit
    CannotCreate,      // the output file cannot be created (its folder is missing, say)
    CannotWrite,       // writing, closing or renaming the output failed
    Cancelled,         // the caller asked to stop (XFileConverter::cancelled); nothing was replaced
};

// The stages a conversion reports to its progress callback.
// Reading: the input is read. Building: the scene is built (done and total count the bytes of
// the polyhedra). Converting: a glTF document is built from the scene (done and total count
// its steps). Writing: the document is written (done: its bytes so far, total: an estimate of
// its size, at least the bytes written). Done: everything is written.
enum class ConversionStage { Reading, Building, Converting, Writing, Done };
// Called with the stage and how far it is (see ConversionStage); on the converting thread.
using ProgressCallback = std::function<void(ConversionStage, std::uint64_t written, std::uint64_t expected)>;

class XFileConverter {
public:
    static constexpr int kMaxDepth = kMaxNodeDepth;

    XFileConverter() = default;
    XFileConverter(const XFileConverter&) = delete;
    XFileConverter& operator=(const XFileConverter&) = delete;

    // Reads the trueSpace file at `path` and builds its scene. Mode 0 builds the hierarchy and
    // the animation, mode 1 the hierarchy only.
    bool load(const char* path, int mode);
    // The same over a file's bytes in memory; `objectFile` stands for the extension test.
    bool loadBytes(const void* data, std::size_t size, bool objectFile, int mode);
    // Writes the document to `path` through a temporary file in the same folder, renamed
    // over the target only when everything was written (see writeOutputFile).
    bool write(const char* path);
    // Writes `bytes` to `path` the same way (another document of this conversion: glTF).
    bool writeBytes(const char* path, std::string_view bytes);
    // Writes the whole document into an open file descriptor; false (with the system's cause
    // in failureDetail) when the system refuses a write.
    bool writeTo(int fd);
    // Writes `bytes` into an open file descriptor (another document of this conversion).
    bool writeBytesTo(int fd, std::string_view bytes);
    // Marks the conversion failed (for the steps after it that can still fail: glTF output).
    void failWith(ConversionFailure failure, std::string detail) {
        failure_ = failure;
        failureDetail_ = std::move(detail);
    }
    // The bytes of the document the last write delivered.
    std::uint64_t bytesWritten() const { return bytesWritten_; }
    // Writes the whole document to `out`.
    void writeText(XOut& out) const;
    // The document as text (tests, tools).
    std::string text(bool standardSeparators = false) const;

    // The scene the last load built.
    const Scene& scene() const { return scene_; }
    // The same, to change in place (the glTF writing of a job releases face lists from it).
    Scene& scene() { return scene_; }

    ConversionFailure failure() const { return failure_; }
    // For BadText: "LINE: expected ..." (the line of the file and what was expected there);
    // for CannotOpen, CannotCreate and CannotWrite the system's cause; for TooManyFrames
    // the whole message.
    const std::string& failureDetail() const { return failureDetail_; }
    // The chunk that the end of the input cut short, if any (the conversion still succeeds).
    const Truncation& truncation() const { return scene_.truncation; }
    // The most node frames a conversion of `chunkCount` chunks builds.
    static std::uint64_t frameLimit(std::size_t chunkCount) { return nodeLimit(chunkCount); }

    // An estimate of the document's size in bytes, from the counts of its lists.
    std::uint64_t estimatedSize() const;

    ProgressCallback progress;  // empty: nothing is reported
    // Asked where progress is reported; true stops the conversion with the failure
    // Cancelled (a write under way is dropped, the old output stays). Empty: never stops.
    std::function<bool()> cancelled;
    // Write the declarations of the standard templates the document uses after its Header
    // object ("DirectX Text with template").
    bool writeTemplates = false;
    bool standardSeparators = false;  // used by write
    // Nodes left out with everything below them (see BuildOptions::exclude).
    std::vector<std::string> exclude;
    // Texture coordinates with v written as 1 - v (XWriteOptions::flipV).
    bool flipV = false;
    // The naming counters the build continues (scene files number on from them); null: each
    // load starts from zero.
    NamingCounters* counters = nullptr;
    int mode = 0;
    bool isObjectFile = false;

private:
    // `changed`: set when the build found the file changed since it was read (see InputSource).
    bool convertFile(CaligariFile& file, bool* changed = nullptr);
    bool readFailed(const CaligariFile& file);
    bool writeFile(const char* path, const std::function<int(int fd)>& body);
    XWriteOptions writeOptions() const { return {writeTemplates, mode == 0, flipV}; }

    Scene scene_;
    ConversionFailure failure_ = ConversionFailure::None;
    std::string failureDetail_;
    std::uint64_t bytesWritten_ = 0;
};

// Whether `path` ends in one of the extensions the converter accepts (exact case).
bool acceptedExtension(std::string_view path, bool* objectFile);

}  // namespace vorrel
