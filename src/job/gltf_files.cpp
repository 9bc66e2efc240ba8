// The glTF files of a conversion.
#include <cerrno>
#include <cstdint>

#include "vorrel/files.h"
#include "vorrel/gltf.h"
#include "job_internal.h"

namespace vorrel::job {

// One .glb; or a .gltf with its buffer and images beside it; or, on standard output, a .glb, or
// a .gltf holding everything as data URIs.
bool writeGltf(XFileConverter& c, const std::string& input, const std::string& output, const JobOptions& options,
               JobResult& r) {
    const bool json = options.format == OutputFormat::Gltf;
    GltfOptions g;
    g.fps = options.fps;
    g.scale = options.scale;
    g.generator = "Vorrel";
    const std::string inputFolder = folderOf(input);
    g.readTexture = [&inputFolder](const std::string& stored) {
        GltfOptions::TextureFile file;
        file.source = findTexture(stored, inputFolder);
        if (!file.source.empty() && !readWhole(file.source, file.bytes)) file.error = errno ? errno : EIO;
        return file;
    };
    std::string stem = output;
    {
        const std::size_t slash = output.find_last_of('/');
        const std::size_t dot = output.find_last_of('.');
        if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) stem = output.substr(0, dot);
    }
    const std::string bufferPath = stem + ".bin";
    if (!json)
        g.images = GltfOptions::Images::Embedded;
    else if (output == "-")
        g.images = GltfOptions::Images::DataUri;
    else {
        g.images = GltfOptions::Images::Beside;
        const std::size_t slash = bufferPath.find_last_of('/');
        g.bufferUri = slash == std::string::npos ? bufferPath : bufferPath.substr(slash + 1);
    }
    if (options.progress)
        g.progress = [&options](std::uint64_t done, std::uint64_t total) {
            options.progress(ConversionStage::Converting, done, total);
        };
    GltfDocument doc = buildGltf(c.scene(), g);
    // The last point to stop: past it the buffer, the images and the document are written
    // as one group, so a stop never leaves a part of them.
    if (options.cancelled && options.cancelled()) {
        c.failWith(ConversionFailure::Cancelled, "");
        return false;
    }
    for (const std::string& w : doc.warnings) r.warnings.push_back(w);
    // A .glb holds its textures; copying them beside it as well is asked for by the option.
    const bool copyAsWell = !json && options.copyTextures;
    if (copyAsWell) handleTextures(c, input, output, options, r);
    for (const auto& [stored, source] : doc.textures) {
        if (copyAsWell) break;
        TextureOutcome t;
        t.stored = stored;
        t.name = textureBaseName(stored);
        t.source = source;
        t.state = source.empty() ? TextureOutcome::State::Missing : TextureOutcome::State::Found;
        if (source.empty())
            r.warnings.push_back("texture \"" + stored + "\" not found (looked beside " + input +
                                 "): its material keeps its colour");
        r.textures.push_back(t);
    }

    std::string bytes;
    if (json) {
        bytes = std::move(doc.json);
    } else {
        if (12 + 16 + doc.json.size() + 3 + doc.buffer.size() > UINT32_MAX) {
            c.failWith(ConversionFailure::CannotWrite, "the binary glTF would be larger than 4 GiB, the most it can hold");
            return false;
        }
        bytes = doc.glb();
        doc.buffer = {};
    }
    if (output == "-") {
        if (!c.writeBytesTo(1, bytes)) return false;
    } else {
        if (json && !doc.buffer.empty()) {
            if (sameFile(input, bufferPath)) {
                c.failWith(ConversionFailure::CannotWrite, "its buffer " + bufferPath + " would replace the input");
                return false;
            }
            if (!c.writeBytes(bufferPath.c_str(), doc.buffer)) return false;
        }
        const std::string outputFolder = folderOf(output);
        for (GltfDocument::SideFile& side : doc.sideFiles) {
            TextureOutcome* t = nullptr;
            for (TextureOutcome& known : r.textures)
                if (known.stored == side.stored) t = &known;
            if (!t) continue;
            t->written = side.name;
            if (!safeName(side.name)) {
                t->state = TextureOutcome::State::Refused;
                r.warnings.push_back("texture \"" + side.name + "\" is not written: its name would leave the output folder");
                continue;
            }
            t->target = outputFolder + "/" + side.name;
            const bool asIs = side.name == t->name;  // not converted: the source's own bytes
            placeTexture(*t, asIs ? nullptr : &side.bytes, options, r);
        }
        if (!c.writeBytes(output.c_str(), bytes)) return false;
    }
    r.outputSize = bytes.size();
    return true;
}

}  // namespace vorrel::job
