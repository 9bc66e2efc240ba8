// Textures: found inside the input's folder tree, and copied beside the output when asked.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <utility>

#include "vorrel/files.h"
#include "job_internal.h"

namespace vorrel {
namespace job {

namespace {

// Code page 932 lead bytes: the byte after one is its trail byte, never a separator, even
// where it is 0x5C ('\') as in 表 (0x95 0x5C).
bool leadByte(unsigned char c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }

// The name with its single-byte ASCII letters in lower case (trail bytes are left alone).
std::string folded(const std::string& name) {
    std::string out = name;
    for (std::size_t i = 0; i < out.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(out[i]);
        if (leadByte(c)) {
            ++i;
            continue;
        }
        if (c >= 'A' && c <= 'Z') out[i] = char(c - 'A' + 'a');
    }
    return out;
}

// Whether `path` lies inside the folder `root` (both real paths).
bool inside(const std::string& path, const std::string& root) {
    if (root == "/") return !path.empty() && path[0] == '/';
    return path.size() > root.size() && path.compare(0, root.size(), root) == 0 && path[root.size()] == '/';
}

}  // namespace

std::vector<std::string> storedParts(const std::string& stored, bool& absolute) {
    absolute = false;
    std::vector<std::string> parts;
    std::string part;
    const std::size_t n = stored.size();
    if (n >= 2 && std::isalpha(static_cast<unsigned char>(stored[0])) && stored[1] == ':') absolute = true;  // C:...
    if (n >= 1 && (stored[0] == '\\' || stored[0] == '/')) absolute = true;                               // \x, //server
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned char c = static_cast<unsigned char>(stored[i]);
        if (leadByte(c) && i + 1 < n) {
            part += stored[i];
            part += stored[++i];
            continue;
        }
        if (c == '\\' || c == '/') {
            parts.push_back(part);
            part.clear();
            continue;
        }
        part += char(c);
    }
    parts.push_back(part);
    return parts;
}

// One folder's names, each with its folded form, ordered by (folded, name): the first of the
// names that fold alike is the smallest in byte order. Listed once; later only the files the
// run writes itself are added, under the lock, while other conversions read it.
struct FolderListing {
    std::once_flag listed;
    mutable std::shared_mutex mutex;
    std::set<std::pair<std::string, std::string>> names;

    void list(const std::string& folder) {
        if (DIR* dir = ::opendir(folder.c_str())) {
            while (dirent* e = ::readdir(dir))
                if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                    names.emplace(folded(e->d_name), e->d_name);
            ::closedir(dir);
        }
    }

    // The name that matches `name` without letter case: `name` itself where the folder has
    // it, else the first in byte order; empty when none does.
    std::string entry(const std::string& name) const {
        const std::string key = folded(name);
        std::shared_lock lock(mutex);
        std::string found;
        for (auto it = names.lower_bound({key, std::string()}); it != names.end() && it->first == key; ++it) {
            if (it->second == name) return it->second;
            if (found.empty()) found = it->second;
        }
        return found;
    }

    void add(const std::string& name) {
        std::pair<std::string, std::string> item(folded(name), name);
        std::unique_lock lock(mutex);
        names.insert(std::move(item));
    }
};

}  // namespace job

// The listings of the run, by the device and inode of their folder (two spellings of one
// folder share one listing). The lock guards the map only: a listing is made and read
// outside it.
struct TextureFolders::Impl {
    std::mutex mutex;
    std::unordered_map<std::string, std::unique_ptr<job::FolderListing>> folders;

    job::FolderListing& of(const std::string& key) {
        std::lock_guard lock(mutex);
        std::unique_ptr<job::FolderListing>& listing = folders[key];
        if (!listing) listing = std::make_unique<job::FolderListing>();
        return *listing;
    }
    job::FolderListing* known(const std::string& key) {
        std::lock_guard lock(mutex);
        auto it = folders.find(key);
        return it == folders.end() ? nullptr : it->second.get();
    }
};

TextureFolders::TextureFolders() : impl_(std::make_unique<Impl>()) {}
TextureFolders::~TextureFolders() = default;

namespace job {

namespace {

// The key of a folder's listing: its device and inode, or the path as it stands where it
// cannot be looked at (a listing of it is empty).
std::string listingKey(const std::string& folder) {
    struct stat st;
    if (::stat(folder.c_str(), &st) != 0) return "?" + folder;
    return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
}

}  // namespace

TextureFinder::TextureFinder(std::string inputFolder, std::shared_ptr<TextureFolders> folders)
    : root_(std::move(inputFolder)), folders_(folders ? std::move(folders) : std::make_shared<TextureFolders>()) {
    if (char* resolved = ::realpath(root_.c_str(), nullptr)) {
        realRoot_ = resolved;
        std::free(resolved);
    }
}

FolderListing& TextureFinder::listing(const std::string& folder) {
    auto known = listings_.find(folder);
    if (known != listings_.end()) return *known->second;
    FolderListing& listing = folders_->impl_->of(listingKey(folder));
    std::call_once(listing.listed, [&] { listing.list(folder); });
    listings_.emplace(folder, &listing);
    return listing;
}

std::string TextureFinder::entry(const std::string& folder, const std::string& name) {
    // Where the folder has the name with the spelling stored, that name wins: one lstat, and
    // no listing is read. (A name with '/' inside, where a code page 932 lead byte took it,
    // is in no listing: it is not looked up as a path.)
    struct stat st;
    if (name.find_first_of(std::string("/\0", 2)) == std::string::npos &&
        ::lstat((folder + "/" + name).c_str(), &st) == 0)
        return name;
    return listing(folder).entry(name);
}

void TextureFinder::written(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    struct stat st;
    if (!safeName(name) || ::lstat(path.c_str(), &st) != 0) return;
    const std::string folder = folderOf(path);
    FolderListing* listing = folders_->impl_->known(listingKey(folder));
    if (!listing) return;  // no conversion of the run has looked there: a listing made later has it
    std::call_once(listing->listed, [&] { listing->list(folder); });
    listing->add(name);
}

std::string TextureFinder::confined(const std::string& path) {
    if (realRoot_.empty() || !isRegularFile(path)) return {};
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved) return {};
    const std::string real = resolved;
    std::free(resolved);
    // A link whose target lies outside the input's folder tree is not followed.
    return inside(real, realRoot_) ? path : std::string();
}

TextureFinder::Found TextureFinder::find(const std::string& stored) {
    auto known = found_.find(stored);
    if (known != found_.end()) return known->second;
    Found result;
    bool absolute = false;
    const std::vector<std::string> parts = storedParts(stored, absolute);
    // The stored path relative to the input's folder, where it stays inside it.
    std::vector<std::string> kept;
    bool leaves = absolute;
    for (std::size_t i = 0; i < parts.size() && !leaves; ++i) {
        const std::string& p = parts[i];
        if (p.empty() || p == ".") continue;
        if (p == "..") {
            if (kept.empty()) leaves = true;
            else kept.pop_back();
            continue;
        }
        if (p.find(':') != std::string::npos) leaves = true;  // a drive or stream name inside
        kept.push_back(p);
    }
    if (leaves) result.refused = true;
    if (!leaves && kept.size() > 1) {
        std::string folder = root_;
        bool all = true;
        for (std::size_t i = 0; i < kept.size() && all; ++i) {
            const std::string name = entry(folder, kept[i]);
            if (name.empty()) all = false;
            else folder += "/" + name;
        }
        if (all) result.path = confined(folder);
    }
    // Then its base name in the input's folder.
    if (result.path.empty()) {
        const std::string base = textureBaseName(stored);
        if (!base.empty() && base != "." && base != "..") {
            const std::string name = entry(root_, base);
            if (!name.empty()) result.path = confined(root_ + "/" + name);
        }
    }
    found_[stored] = result;
    return result;
}

std::vector<std::string> textureNames(const Scene& scene) {
    std::vector<std::string> names;
    std::set<std::string> seen;
    for (const SceneMesh& mesh : scene.meshes) {
        for (const SceneMaterial& material : mesh.materials) {
            if (!material.hasTexture) continue;
            if (seen.insert(material.texture).second) names.push_back(material.texture);
        }
    }
    return names;
}

bool safeName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

std::string notFoundWarning(const std::string& stored, const std::string& input, bool refused) {
    return "texture \"" + stored + "\" not found (looked beside " + input +
           (refused ? "; its own folder lies outside that folder and is not searched)" : ")");
}

void noteWritten(TextureFinder& finder, const std::string& output, const JobOptions& options, const JobResult& r) {
    if (output != "-") {
        finder.written(output);
        if (options.format == OutputFormat::Gltf) finder.written(replaceExtension(output, ".bin"));
    }
    if (r.reportWritten) finder.written(r.reportPath);
    for (const TextureOutcome& t : r.textures)
        if (t.state == TextureOutcome::State::Copied) finder.written(t.target);
}

void lookUpTextures(const Scene& scene, const std::string& /*input*/, const std::string& output, TextureFinder& finder,
                    JobResult& r) {
    const std::string outputFolder = folderOf(output);
    for (const std::string& stored : textureNames(scene)) {
        TextureOutcome t;
        t.stored = stored;
        t.name = textureBaseName(stored);
        const TextureFinder::Found found = finder.find(stored);
        t.source = found.path;
        t.state = t.source.empty() ? TextureOutcome::State::Missing : TextureOutcome::State::Found;
        if (safeName(t.name)) t.target = outputFolder + "/" + t.name;
        r.textures.push_back(t);
    }
}

bool placeTextures(const std::string& input, const std::string& output, const JobOptions& options, JobResult& r,
                   OutputSet& set, Claims& claims, XFileConverter& c, TextureFinder& finder) {
    if (output == "-") {
        r.warnings.push_back("textures are not copied when the document goes to standard output");
        return true;
    }
    for (TextureOutcome& t : r.textures) {
        if (t.target.empty()) {
            t.state = TextureOutcome::State::Refused;
            r.warnings.push_back("texture \"" + t.name + "\" is not copied: its name would leave the output folder");
            continue;
        }
        if (t.source.empty()) {
            r.warnings.push_back(notFoundWarning(t.stored, input, finder.find(t.stored).refused));
            continue;
        }
        if (!placeTexture(t, nullptr, options, r, set, claims, c)) return false;
    }
    return true;
}

bool placeTexture(TextureOutcome& t, const std::string* bytes, const JobOptions& options, JobResult& r, OutputSet& set,
                  Claims& claims, XFileConverter& c) {
    struct stat from, to;
    const bool exists = ::stat(t.target.c_str(), &to) == 0;
    const bool haveSource = ::stat(t.source.c_str(), &from) == 0;
    if (!bytes && exists && haveSource && from.st_dev == to.st_dev && from.st_ino == to.st_ino) {
        t.state = TextureOutcome::State::SameFile;
        return true;
    }
    const std::string canonical = canonicalPath(t.target);
    if (const std::string* other = claims.ofRun(canonical)) {
        c.failWith(ConversionFailure::CannotWrite, "the texture " + t.target + " would replace " + *other + "; nothing was written");
        return false;
    }
    auto claimed = claims.mine.find(canonical);
    if (claimed != claims.mine.end()) {
        if (claimed->second.texture && claimed->second.source == t.source) {
            // Another stored name of the same file: it is placed once.
            t.state = TextureOutcome::State::Same;
            return true;
        }
        if (claimed->second.texture) {
            t.state = TextureOutcome::State::Kept;
            t.detail = "it is the copy of " + claimed->second.source;
            r.warnings.push_back("texture " + t.source + " is not copied: " + t.target + " is already the copy of " +
                                 claimed->second.source);
            return true;
        }
        c.failWith(ConversionFailure::CannotWrite,
                   "the texture " + t.target + " would replace " + claimed->second.what + "; nothing was written");
        return false;
    }
    claims.mine[canonical] = {true, t.source, "the texture " + t.target};
    if (exists) {
        const bool same = bytes ? fileHolds(t.target, *bytes) : sameContent(t.target, t.source);
        if (same) {
            t.state = TextureOutcome::State::Same;
            return true;
        }
        if (!options.force && !(options.replaceTexture && options.replaceTexture(t.target))) {
            t.state = TextureOutcome::State::Kept;
            r.warnings.push_back("texture " + t.target + " exists with other bytes and was not replaced (--force replaces it)");
            return true;
        }
    }
    // The copy keeps the source's permission bits (a file only its owner may read stays so).
    const int mode = haveSource ? int(from.st_mode & 0777) : -1;
    const std::string source = t.source;
    const OutputResult written =
        bytes ? set.add(t.target, *bytes, mode) : set.add(t.target, [&source](int fd) { return copyFileInto(source, fd); }, mode);
    t.detail = written.detail;
    if (written.ok()) {
        t.state = TextureOutcome::State::Copied;
        return true;
    }
    t.state = TextureOutcome::State::Failed;
    c.failWith(ConversionFailure::CannotWrite, "the texture " + t.target + " could not be written: " + t.detail);
    return false;
}

}  // namespace job

std::string findTexture(const std::string& stored, const std::string& inputFolder) {
    return job::TextureFinder(inputFolder).find(stored).path;
}

}  // namespace vorrel
