// Files: the one writer through which every output file goes, and the path helpers the job
// and the front ends share.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vorrel {

struct OutputResult {
    enum class Failure {
        None,
        CannotCreate,  // the file (or its temporary) cannot be created: folder missing, no permission
        CannotWrite,   // writing, closing or renaming failed (detail: the system's cause)
        BodyFailed,    // the body returned -1: its caller knows why
    };
    Failure failure = Failure::None;
    std::string detail;  // the system's cause
    bool ok() const { return failure == Failure::None; }
};

// Writes a file at `path` with `body`, which writes the whole content into the descriptor it
// is given and returns 0, an errno value for a refused write, or -1 for a failure of its own.
//
// The content goes to an unnamed temporary file in the target's folder that gets a name and
// replaces the target only when complete, so an interrupted run leaves the old file and no
// temporary. Where the file system has no unnamed temporary files, a named ".vorrel-XXXXXX"
// is used and removed on SIGINT, SIGTERM and SIGHUP. A symbolic link is written through to
// the file it names (a dangling one creates it); a target that exists and is no regular file
// (a device, FIFO, terminal) is written straight into. `mode` (permission bits) is what the
// file gets; -1: a replaced file keeps its own and a new one gets those a new file would get.
OutputResult writeOutputFile(const std::string& path, const std::function<int(int fd)>& body, int mode = -1);
// The same with the bytes themselves.
OutputResult writeOutputFile(const std::string& path, std::string_view bytes, int mode = -1);

// Files replaced together: each is written (as writeOutputFile does) to a temporary beside
// its target when added; commit() names them all and then renames each over its target in
// the order they were added, so the last one added (a .gltf's JSON) replaces its old file
// last. A failed add or commit, or a set destroyed before commit(), removes every temporary
// and leaves the targets as they were. (Targets that are devices or FIFOs are written
// straight into when added.)
class OutputSet {
public:
    OutputSet();
    ~OutputSet();
    OutputSet(const OutputSet&) = delete;
    OutputSet& operator=(const OutputSet&) = delete;
    OutputResult add(const std::string& path, const std::function<int(int fd)>& body, int mode = -1);
    OutputResult add(const std::string& path, std::string_view bytes, int mode = -1);
    OutputResult commit();
    // Removes what was added and not committed.
    void discard();
    bool empty() const { return staged_.empty(); }

    struct Staged;

private:
    std::vector<std::unique_ptr<Staged>> staged_;
};

// Whether writeOutputFile uses an unnamed temporary file where the file system has them
// (tests turn it off to exercise the named temporary).
extern bool outputUnnamedTemporary;

// Writes every byte of `block` to `fd`; false with errno set when the system refuses.
bool writeAll(int fd, std::string_view block);
// Writes the pieces one after the other, gathered into as few writes as the system takes;
// false with errno set when it refuses.
bool writeAllGather(int fd, const std::vector<std::string_view>& pieces);
// Reads a whole file; false (errno set) when it cannot be read.
bool readWhole(const std::string& path, std::string& bytes);
// The folder part of a path: "." for a bare name, "/" for a file in the root.
std::string folderOf(const std::string& path);
bool isRegularFile(const std::string& path);
// Whether two paths name one file that exists.
bool sameFile(const std::string& a, const std::string& b);
// The one absolute spelling of a path that may not exist yet: the real path of its longest
// part that exists (links resolved), followed by the rest with "." and ".." taken out.
std::string canonicalPath(const std::string& path);
// Whether the file at `path` holds exactly `bytes`, or exactly what the file at `other` holds
// (both read in blocks, never whole).
bool fileHolds(const std::string& path, std::string_view bytes);
bool sameContent(const std::string& path, const std::string& other);
// Copies the file at `source` into `fd` in blocks: 0, or the errno value of the failure.
int copyFileInto(const std::string& source, int fd);
// The path with its extension (after the last '.' of the last component) replaced by `ext`
// (".log"), or `ext` appended where it has none.
std::string replaceExtension(const std::string& path, const std::string& ext);

}  // namespace vorrel
