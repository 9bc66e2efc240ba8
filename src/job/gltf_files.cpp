// The glTF files of a conversion.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <set>
#include <string_view>
#include <vector>

#include "vorrel/files.h"
#include "vorrel/gltf.h"
#include "job_internal.h"

namespace vorrel::job {

namespace {

// Writes the pieces into `fd` one after the other, as XFileConverter::writeBytesTo writes one
// block: with progress asked for, in sixteen parts or so, each told.
bool writePieces(XFileConverter& c, int fd, const std::vector<std::string_view>& pieces, std::size_t total) {
    if (c.progress) c.progress(ConversionStage::Writing, 0, total);
    const std::size_t part = c.progress ? std::max<std::size_t>(1 << 16, total / 16) : SIZE_MAX;
    std::vector<std::string_view> batch;
    std::size_t inBatch = 0, written = 0;
    auto flush = [&] {
        if (!writeAllGather(fd, batch)) {
            c.failWith(ConversionFailure::CannotWrite, std::strerror(errno));
            return false;
        }
        written += inBatch;
        batch.clear();
        inBatch = 0;
        if (c.progress) c.progress(ConversionStage::Writing, written, total);
        return true;
    };
    for (std::string_view piece : pieces) {
        while (!piece.empty()) {
            const std::size_t take = std::min(piece.size(), part - inBatch);
            batch.push_back(piece.substr(0, take));
            inBatch += take;
            piece.remove_prefix(take);
            if (inBatch == part && !flush()) return false;
        }
    }
    if (!batch.empty() && !flush()) return false;
    if (c.progress) c.progress(ConversionStage::Done, total, total);
    return true;
}

}  // namespace

// One .glb; or a .gltf with its buffer and images beside it; or, on standard output, a .glb, or
// a .gltf holding everything as data URIs. Beside a .gltf, the buffer and the images are added
// to the set before the JSON, so the JSON replaces its old file last.
bool writeGltf(XFileConverter& c, const std::string& input, const std::string& output, const JobOptions& options,
               JobResult& r, OutputSet& set, Claims& claims, TextureFinder& finder) {
    const bool json = options.format == OutputFormat::Gltf;
    GltfOptions g;
    g.fps = options.fps;
    g.scale = options.scale;
    g.generator = "Vorrel";
    // The buffer is written from the pieces it was built from, never copied into one.
    g.bufferInPieces = true;
    // Each file is read once: a second name of the same file comes without its bytes (the
    // document uses the image it made of it).
    std::set<std::string> read;
    g.readTexture = [&](const std::string& stored) {
        GltfOptions::TextureFile file;
        const TextureFinder::Found found = finder.find(stored);
        file.source = found.path;
        if (!file.source.empty() && read.insert(file.source).second && !readWhole(file.source, file.bytes))
            file.error = errno ? errno : EIO;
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
    // Nothing reads the scene's face lists after this document: they are given up as it is built.
    GltfDocument doc = buildGltfReleasingFaces(c.scene(), g);
    // The last point to stop: past it the buffer, the images and the document are written
    // as one group, so a stop never leaves a part of them.
    if (options.cancelled && options.cancelled()) {
        c.failWith(ConversionFailure::Cancelled, "");
        return false;
    }
    for (const std::string& w : doc.warnings) r.warnings.push_back(w);
    const std::string outputFolder = folderOf(output);
    for (const auto& [stored, source] : doc.textures) {
        TextureOutcome t;
        t.stored = stored;
        t.name = textureBaseName(stored);
        t.source = source;
        t.state = source.empty() ? TextureOutcome::State::Missing : TextureOutcome::State::Found;
        if (safeName(t.name)) t.target = outputFolder + "/" + t.name;
        r.textures.push_back(t);
    }
    // A .glb holds its textures; copying them beside it as well is asked for by the option.
    if (!json && options.copyTextures) {
        if (!placeTextures(input, output, options, r, set, claims, c, finder)) return false;
    } else {
        for (const TextureOutcome& t : r.textures)
            if (t.source.empty())
                r.warnings.push_back(notFoundWarning(t.stored, input, finder.find(t.stored).refused) +
                                     ": its material keeps its colour");
    }

    // The document as pieces: the JSON, or the binary container's headers, JSON and buffer.
    std::string head;
    std::vector<std::string_view> pieces;
    if (json) {
        pieces.emplace_back(doc.json);
    } else {
        if (12 + 16 + doc.json.size() + 3 + doc.bufferSize() > UINT32_MAX) {
            c.failWith(ConversionFailure::CannotWrite, "the binary glTF would be larger than 4 GiB, the most it can hold");
            return false;
        }
        pieces = doc.glbPieces(head);
    }
    std::size_t size = 0;
    for (std::string_view piece : pieces) size += piece.size();
    if (output == "-") {
        if (!writePieces(c, 1, pieces, size)) return false;
        r.outputSize = size;
        return true;
    }
    if (json && doc.bufferSize() > 0) {
        if (!claim(c, claims, bufferPath, "its buffer " + bufferPath)) return false;
        if (!stageFile(c, set, bufferPath, [&doc](int fd) { return writeAllGather(fd, doc.bufferPieces()) ? 0 : errno; }))
            return false;
        std::vector<GltfDocument::Piece>().swap(doc.pieces);  // the .bin is written: its memory goes
    }
    for (GltfDocument::SideFile& side : doc.sideFiles) {
        // Every stored name of the side file's source has its name beside the document.
        TextureOutcome* first = nullptr;
        for (TextureOutcome& known : r.textures) {
            if (known.source != side.source) continue;
            known.written = side.name;
            if (!first) first = &known;
            else known.state = TextureOutcome::State::Same;
        }
        if (!first) continue;
        TextureOutcome& t = *first;
        if (!safeName(side.name)) {
            t.state = TextureOutcome::State::Refused;
            r.warnings.push_back("texture \"" + side.name + "\" is not written: its name would leave the output folder");
            continue;
        }
        t.target = outputFolder + "/" + side.name;
        const bool asIs = side.bytes.empty() || side.name == t.name;  // not converted: the source's own bytes
        if (!placeTexture(t, asIs ? nullptr : &side.bytes, options, r, set, claims, c)) return false;
        std::string().swap(side.bytes);
    }
    if (!stageFile(c, set, output, [&](int fd) { return writePieces(c, fd, pieces, size) ? 0 : -1; })) return false;
    r.outputSize = size;
    return true;
}

}  // namespace vorrel::job
