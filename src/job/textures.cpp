// Textures: found beside the input, and copied beside the output when asked.
#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "vorrel/files.h"
#include "job_internal.h"

namespace vorrel {
namespace job {

std::vector<std::string> textureNames(const Scene& scene) {
    std::vector<std::string> names;
    for (const SceneMesh& mesh : scene.meshes) {
        for (const SceneMaterial& material : mesh.materials) {
            if (!material.hasTexture) continue;
            if (std::find(names.begin(), names.end(), material.texture) == names.end())
                names.push_back(material.texture);
        }
    }
    return names;
}

bool safeName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}


void handleTextures(const XFileConverter& c, const std::string& input, const std::string& output,
                    const JobOptions& options, JobResult& r) {
    const std::string inputFolder = folderOf(input);
    const bool copy = options.copyTextures && output != "-";
    if (options.copyTextures && output == "-")
        r.warnings.push_back("textures are not copied when the document goes to standard output");
    const std::string outputFolder = folderOf(output);
    for (const std::string& stored : textureNames(c.scene())) {
        TextureOutcome t;
        t.stored = stored;
        t.name = textureBaseName(stored);
        t.source = findTexture(stored, inputFolder);
        if (!safeName(t.name)) {
            t.state = TextureOutcome::State::Refused;
            if (copy) r.warnings.push_back("texture \"" + t.name + "\" is not copied: its name would leave the output folder");
            r.textures.push_back(t);
            continue;
        }
        t.target = outputFolder + "/" + t.name;
        if (t.source.empty()) {
            t.state = TextureOutcome::State::Missing;
            if (copy) r.warnings.push_back("texture \"" + stored + "\" not found (looked beside " + input + ")");
            r.textures.push_back(t);
            continue;
        }
        if (!copy) {
            t.state = TextureOutcome::State::Found;
            r.textures.push_back(t);
            continue;
        }
        placeTexture(t, nullptr, options, r);
        r.textures.push_back(t);
    }
}

void placeTexture(TextureOutcome& t, const std::string* bytes, const JobOptions& options, JobResult& r) {
    struct stat from, to;
    const bool exists = ::stat(t.target.c_str(), &to) == 0;
    if (!bytes && exists && ::stat(t.source.c_str(), &from) == 0 && from.st_dev == to.st_dev && from.st_ino == to.st_ino) {
        t.state = TextureOutcome::State::SameFile;
        return;
    }
    std::string content;
    if (!bytes) {
        if (!readWhole(t.source, content)) {
            t.detail = std::strerror(errno ? errno : EIO);
            t.state = TextureOutcome::State::Failed;
            r.warnings.push_back("texture " + t.source + " could not be copied to " + t.target + ": " + t.detail);
            return;
        }
        bytes = &content;
    }
    if (exists) {
        std::string there;
        if (readWhole(t.target, there) && there == *bytes) {
            t.state = TextureOutcome::State::Same;
            return;
        }
        if (!options.force && !(options.replaceTexture && options.replaceTexture(t.target))) {
            t.state = TextureOutcome::State::Kept;
            r.warnings.push_back("texture " + t.target + " exists with other bytes and was not replaced (--force replaces it)");
            return;
        }
    }
    const OutputResult written = writeOutputFile(t.target, *bytes);
    t.detail = written.detail;
    if (written.ok()) {
        t.state = TextureOutcome::State::Copied;
    } else {
        t.state = TextureOutcome::State::Failed;
        r.warnings.push_back("texture " + t.source + " could not be copied to " + t.target + ": " + t.detail);
    }
}

}  // namespace job

std::string findTexture(const std::string& stored, const std::string& inputFolder) {
    if (stored.empty()) return {};
    if (isRegularFile(stored)) return stored;
    std::string slashed = stored;
    std::replace(slashed.begin(), slashed.end(), '\\', '/');
    if (isRegularFile(slashed)) return slashed;
    const std::string base = textureBaseName(stored);
    if (base.empty()) return {};
    std::string found;
    if (DIR* dir = ::opendir(inputFolder.c_str())) {
        while (dirent* e = ::readdir(dir)) {
            if (::strcasecmp(e->d_name, base.c_str()) != 0) continue;
            const std::string candidate = inputFolder + "/" + e->d_name;
            if (!isRegularFile(candidate)) continue;
            // An exact match wins over one that differs in letter case.
            if (found.empty() || base == e->d_name) found = candidate;
        }
        ::closedir(dir);
    }
    return found;
}

}  // namespace vorrel
