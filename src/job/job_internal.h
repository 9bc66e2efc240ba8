// The job's own declarations: the steps of one conversion after the document is built.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "vorrel/files.h"
#include "vorrel/job.h"
#include "vorrel/scene.h"

namespace vorrel::job {

// The parts of a stored texture path, split at '\' and '/' (a code page 932 trail byte 0x5C
// is part of its character); `absolute` when it begins with a separator or a drive letter.
std::vector<std::string> storedParts(const std::string& stored, bool& absolute);

// The names of one folder, listed once (defined with the lookup).
struct FolderListing;

// Looks textures up inside the input's folder tree only: the stored path relative to the
// input's folder where it stays inside it, then the base name in that folder, each part
// matched without letter case (a name the folder has with the very spelling stored wins); a
// symbolic link is followed only where its target lies inside the tree. A part is first
// looked for under its own spelling; only where the folder has no such name is the folder's
// listing read, which the run's TextureFolders keep for every conversion of the run.
class TextureFinder {
public:
    // `folders`: the run's listings; null: the finder keeps listings of its own.
    explicit TextureFinder(std::string inputFolder, std::shared_ptr<TextureFolders> folders = nullptr);
    struct Found {
        std::string path;      // empty: not found
        bool refused = false;  // the stored path is absolute or leaves the tree: not followed
    };
    Found find(const std::string& stored);
    // A file the conversion wrote at `path`: added to the listing of its folder, where the
    // run has one, so that later conversions of the run find it as a fresh listing would.
    void written(const std::string& path);

private:
    FolderListing& listing(const std::string& folder);
    std::string entry(const std::string& folder, const std::string& name);
    std::string confined(const std::string& path);

    std::string root_, realRoot_;
    std::shared_ptr<TextureFolders> folders_;
    std::map<std::string, FolderListing*> listings_;  // folder as spelt here -> its listing
    std::map<std::string, Found> found_;
};

// The files one conversion writes, by their canonical paths: the input, the document, the
// buffer, the report and the textures, so that none replaces another.
struct Claim {
    bool texture = false;
    std::string source;  // a texture's source
    std::string what;    // "the input m.cob"
};
struct Claims {
    std::map<std::string, Claim> mine;
    // The files of the other conversions of the same run (JobOptions::runFiles), and the
    // canonical paths of this conversion's own input, output and report among them.
    const std::map<std::string, std::string>* run = nullptr;
    std::set<std::string> own;
    // What of the run's other files `canonical` is, or null.
    const std::string* ofRun(const std::string& canonical) const {
        if (!run || own.count(canonical)) return nullptr;
        auto it = run->find(canonical);
        return it == run->end() ? nullptr : &it->second;
    }
};

// The texture names the scene's materials store, each once, in the order first met.
std::vector<std::string> textureNames(const Scene& scene);
// Whether a name can only place a file inside the output folder.
bool safeName(const std::string& name);
// The warning for a texture not found; `refused`: its stored path was not followed.
std::string notFoundWarning(const std::string& stored, const std::string& input, bool refused);
// Looks up every texture the materials name (r.textures: found or missing, the target beside
// the output where the name is safe).
void lookUpTextures(const Scene& scene, const std::string& input, const std::string& output, TextureFinder& finder,
                    JobResult& r);
// Adds the files a conversion wrote (its output, buffer, report and copied textures) to the
// run's folder listings.
void noteWritten(TextureFinder& finder, const std::string& output, const JobOptions& options, const JobResult& r);
// Adds the textures of r.textures to `set`, each beside the output. False (the converter's
// failure set) when one cannot be written or would replace another file of the conversion.
bool placeTextures(const std::string& input, const std::string& output, const JobOptions& options, JobResult& r,
                   OutputSet& set, Claims& claims, XFileConverter& c, TextureFinder& finder);
// Puts a texture at t.target: `bytes`, or the bytes of t.source (copied in blocks) when null.
// The same bytes already there are left alone; other bytes are kept unless replacing them is
// allowed; a copy keeps the source's permission bits.
bool placeTexture(TextureOutcome& t, const std::string* bytes, const JobOptions& options, JobResult& r, OutputSet& set,
                  Claims& claims, XFileConverter& c);
// Adds a file of the conversion to `set`, the converter's failure set when it cannot.
bool stageFile(XFileConverter& c, OutputSet& set, const std::string& path, const std::function<int(int fd)>& body);
// Claims `path` for `what`; false (the converter's failure set) when another file of the
// conversion has it.
bool claim(XFileConverter& c, Claims& claims, const std::string& path, const std::string& what);
// Writes the glTF document of the conversion (and its side files) into `set`.
bool writeGltf(XFileConverter& c, const std::string& input, const std::string& output, const JobOptions& options,
               JobResult& r, OutputSet& set, Claims& claims, TextureFinder& finder);
// What the report tells of a mesh, counted before the glTF writing thins the scene out.
struct MeshCounts {
    std::size_t vertices = 0, corners = 0, materials = 0;
    std::int32_t faces = 0;
};
std::vector<MeshCounts> meshCounts(const Scene& scene);
// The text of the conversion report; `meshes`: the counts of the scene's meshes.
std::string reportText(const XFileConverter& c, const std::string& input, const std::string& output,
                       const JobOptions& options, const JobResult& r, const std::vector<MeshCounts>& meshes,
                       double seconds);

}  // namespace vorrel::job
