// One conversion as the front ends run it: document, textures and report (module "job").
#include "vorrel/job.h"

#include <dirent.h>
#include <fcntl.h>
#include <iconv.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "vorrel/gltf.h"
#include "vorrel/xanim.h"
#include "vorrel/xfile3.h"

namespace vorrel {

namespace {

// Cuts at the last slash: "out/a.gltf" gives "out" and "/a.gltf" gives "/". A bare name gives ".",
// so a caller can append "/" and a file name in every case.
std::string folderOf(const std::string& path) {
    std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// Follows symbolic links, so a link to a regular file counts. A path that cannot be examined gives
// false, and `st` then holds nothing usable.
bool isRegularFile(const std::string& path, struct stat* st = nullptr) {
    struct stat local;
    struct stat& s = st ? *st : local;
    return ::stat(path.c_str(), &s) == 0 && S_ISREG(s.st_mode);
}

// An empty file is a success that leaves `bytes` empty; a file that cannot be opened gives false
// and leaves `bytes` as it was.
bool readWhole(const std::string& path, std::string& bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    bytes.assign(std::istreambuf_iterator<char>(in), {});
    return !in.bad();
}

// Writes `bytes` over `target` through a temporary file in the target's folder.
bool writeWhole(const std::string& bytes, const std::string& target, std::string& error) {
    // The temporary file sits in the target's own folder because rename cannot move a file across
    // file systems. mkstemp fills in the six X characters in place, so temp holds the real name
    // from then on.
    std::string temp = folderOf(target) + "/.vorrel-XXXXXX";
    int fd = ::mkstemp(temp.data());
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    // mkstemp gives access to the owner alone. umask tells the old mask only while setting a new
    // one, so the mask is put back at once. With mask 022 the file gets 0644, as an ordinary
    // create would give.
    mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    bool ok = true;
    // write may take fewer bytes than asked, so the loop advances by what was taken. An
    // interrupted call is repeated, and a zero return counts as EIO so that the loop cannot spin.
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error = std::strerror(n < 0 ? errno : EIO);
            ok = false;
            break;
        }
        p += n;
        left -= std::size_t(n);
    }
    // Some file systems report a write error only at close, so its result counts too. An earlier
    // error is kept, not overwritten.
    if (::close(fd) != 0 && ok) {
        error = std::strerror(errno);
        ok = false;
    }
    // The rename replaces the target in one step, so a reader finds the old file or the whole new
    // one. On any failure before it the target keeps its old bytes.
    if (ok && std::rename(temp.c_str(), target.c_str()) != 0) {
        error = std::strerror(errno);
        ok = false;
    }
    if (!ok) ::unlink(temp.c_str());
    return ok;
}

// The texture names the converted materials store, each once, in the order first met.
std::vector<std::string> textureNames(const XFileConverter& c) {
    std::vector<std::string> names;
    for (const auto& node : c.nodeRecords) {
        auto mesh = dynamic_cast<const XMesh*>(node.mesh);
        if (!mesh || !mesh->materialList) continue;
        for (const auto& material : mesh->materialList->materials) {
            if (!material->texture.filename) continue;
            const std::string& stored = *material->texture.filename;
            if (std::find(names.begin(), names.end(), stored) == names.end()) names.push_back(stored);
        }
    }
    return names;
}

// A name that can only place a file inside the output folder.
bool safeName(const std::string& name) {
    // "." and ".." hold no slash but name folders, so they need tests of their own. An empty name
    // would make the target the folder itself.
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

void placeTexture(TextureOutcome& t, const std::string* bytes, const JobOptions& options, JobResult& r);

// Adds one outcome to r.textures for each stored name even when nothing is to be copied, so the
// report can list them. Trouble with a texture ends as a state and a warning and does not fail the
// conversion.
void handleTextures(const XFileConverter& c, const std::string& input, const std::string& output,
                    const JobOptions& options, JobResult& r) {
    const std::string inputFolder = folderOf(input);
    const bool copy = options.copyTextures && output != "-";
    if (options.copyTextures && output == "-")
        r.warnings.push_back("textures are not copied when the document goes to standard output");
    const std::string outputFolder = folderOf(output);
    for (const std::string& stored : textureNames(c)) {
        TextureOutcome t;
        t.stored = stored;
        t.name = XTextureFilename::baseName(stored);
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

// Puts a texture at t.target: `bytes`, or the bytes of t.source when null. The same bytes
// already there are left alone; other bytes are kept unless replacing them is allowed.
void placeTexture(TextureOutcome& t, const std::string* bytes, const JobOptions& options, JobResult& r) {
    struct stat from, to;
    const bool exists = ::stat(t.target.c_str(), &to) == 0;
    // Device and inode together identify a file, so this catches a source and a target that are
    // one file, as when the output goes into the input's folder. Given `bytes` skip the test,
    // since they may differ from what t.source holds.
    if (!bytes && exists && ::stat(t.source.c_str(), &from) == 0 && from.st_dev == to.st_dev && from.st_ino == to.st_ino) {
        t.state = TextureOutcome::State::SameFile;
        return;
    }
    std::string content;
    if (!bytes) {
        if (!readWhole(t.source, content)) {
            // strerror(0) would read as success, so EIO stands in when the failure left errno at
            // zero.
            t.detail = std::strerror(errno ? errno : EIO);
            t.state = TextureOutcome::State::Failed;
            r.warnings.push_back("texture " + t.source + " could not be copied to " + t.target + ": " + t.detail);
            return;
        }
        bytes = &content;
    }
    // Equal bytes end as Same before force or the callback is looked at, so a repeated run asks
    // nothing and rewrites nothing. A target that cannot be read counts as different.
    if (exists) {
        std::string there;
        if (readWhole(t.target, there) && there == *bytes) {
            t.state = TextureOutcome::State::Same;
            return;
        }
        // force is tested first, so the callback is not asked when it is set. With neither force
        // nor a callback the answer is no.
        if (!options.force && !(options.replaceTexture && options.replaceTexture(t.target))) {
            t.state = TextureOutcome::State::Kept;
            r.warnings.push_back("texture " + t.target + " exists with other bytes and was not replaced (--force replaces it)");
            return;
        }
    }
    if (writeWhole(*bytes, t.target, t.detail)) {
        t.state = TextureOutcome::State::Copied;
    } else {
        t.state = TextureOutcome::State::Failed;
        r.warnings.push_back("texture " + t.source + " could not be copied to " + t.target + ": " + t.detail);
    }
}

// The glTF document of a conversion: one .glb; or a .gltf with its buffer and images beside
// it; or, on standard output, a .glb, or a .gltf holding everything as data URIs.
bool writeGltf(XFileConverter& c, const std::string& input, const std::string& output, const JobOptions& options,
               JobResult& r) {
    const bool json = options.format == OutputFormat::Gltf;
    GltfOptions g;
    g.fps = options.fps;
    g.generator = "Vorrel";
    const std::string inputFolder = folderOf(input);
    g.findTexture = [&inputFolder](const std::string& stored) { return findTexture(stored, inputFolder); };
    std::string stem = output;
    {
        const std::size_t slash = output.find_last_of('/');
        const std::size_t dot = output.find_last_of('.');
        // A dot starts an extension only after the last slash: "out/a.gltf" gives the buffer
        // "out/a.bin", while "out.d/a" keeps its whole name and gives "out.d/a.bin".
        if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) stem = output.substr(0, dot);
    }
    const std::string bufferPath = stem + ".bin";
    if (!json)
        g.images = GltfOptions::Images::Embedded;
    else if (output == "-")
        g.images = GltfOptions::Images::DataUri;
    else {
        g.images = GltfOptions::Images::Beside;
        // The document names the buffer by its bare file name, "a.bin" for "out/a.bin", because
        // glTF resolves a relative URI from the document's own place. The two files can then be
        // moved together.
        const std::size_t slash = bufferPath.find_last_of('/');
        g.bufferUri = slash == std::string::npos ? bufferPath : bufferPath.substr(slash + 1);
    }
    GltfDocument doc = buildGltf(c, g);
    // The last point to stop: past it the buffer, the images and the document are written
    // as one group, so a stop never leaves a part of them.
    if (options.cancelled && options.cancelled()) {
        c.failWith(ConversionFailure::Cancelled, "");
        return false;
    }
    for (const std::string& w : doc.warnings) r.warnings.push_back(w);
    // A .glb holds its textures; copying them beside it as well is asked for by the option.
    const bool copyAsWell = !json && options.copyTextures;
    // handleTextures fills r.textures by itself here, so the loop below has to add nothing, or the
    // textures would be listed twice.
    if (copyAsWell) handleTextures(c, input, output, options, r);
    for (const auto& [stored, source] : doc.textures) {
        if (copyAsWell) break;
        TextureOutcome t;
        t.stored = stored;
        t.name = XTextureFilename::baseName(stored);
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
        // Added to the two parts are the 12-byte file header, two 8-byte chunk headers and at most
        // 3 bytes that pad the JSON to a multiple of four. The container stores its lengths in 32
        // bits, so a larger total cannot be expressed.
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
        // The buffer goes out before the document that names it, so when this write fails no new
        // document is written. An empty buffer gets no file.
        if (json && !doc.buffer.empty()) {
            // The test goes by file identity and not by spelling, so a link that has the buffer's
            // name and leads to the input is caught.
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
            // Null makes placeTexture read the source, which also lets it notice that source and
            // target are one file. Converted bytes have to be handed over, since no file holds
            // them yet.
            const bool asIs = side.name == t->name;  // not converted: the source's own bytes
            placeTexture(*t, asIs ? nullptr : &side.bytes, options, r);
        }
        if (!c.writeBytes(output.c_str(), bytes)) return false;
    }
    // The size is that of the document alone; a buffer or images beside it are not added.
    r.outputSize = bytes.size();
    return true;
}

const char* kindName(ChunkKind kind) {
    switch (kind) {
    case ChunkKind::Group: return "group";
    case ChunkKind::Polyhedron: return "polyhedron";
    case ChunkKind::Camera: return "camera";
    case ChunkKind::Light: return "light";
    case ChunkKind::Scene: return "scene";
    default: return "chunk";
    }
}

const char* stateName(TextureOutcome::State s) {
    switch (s) {
    case TextureOutcome::State::Found: return "found";
    case TextureOutcome::State::Copied: return "copied";
    case TextureOutcome::State::Same: return "already there with the same bytes";
    case TextureOutcome::State::SameFile: return "found in the output folder itself";
    case TextureOutcome::State::Kept: return "not copied: another file of that name is there";
    case TextureOutcome::State::Missing: return "missing";
    case TextureOutcome::State::Refused: return "refused: its name would leave the output folder";
    case TextureOutcome::State::Failed: return "failed";
    }
    return "";
}

std::string failureCause(const XFileConverter& c) {
    switch (c.failure()) {
    case ConversionFailure::NoInput: return "no input path";
    case ConversionFailure::UnknownExtension: return "extension not .cob, .COB, .scn or .SCN";
    case ConversionFailure::CannotOpen: return "cannot open: " + c.failureDetail();
    case ConversionFailure::NotAFile: return "cannot open: not a regular file (a device or socket)";
    case ConversionFailure::NotTrueSpace: return "not a trueSpace file";
    case ConversionFailure::TooLarge: return "larger than 4096 MiB, the most that is read";
    case ConversionFailure::BadText: return "line " + c.failureDetail();
    case ConversionFailure::AsciiScene:
        return "scene files in ASCII form cannot be converted (save the scene in binary form)";
    case ConversionFailure::NoScene: return "no scene chunk in the scene file";
    case ConversionFailure::TooDeep: return "node hierarchy deeper than 1000 levels";
    case ConversionFailure::TooManyFrames: return c.failureDetail();
    case ConversionFailure::CannotCreate:
    case ConversionFailure::CannotWrite: return "cannot write the output: " + c.failureDetail();
    case ConversionFailure::Cancelled: return "cancelled";
    case ConversionFailure::None: break;
    }
    return "conversion failed";
}

// Reads the converter's records and r, so the outcome, diagnostics, textures and warnings in r
// must be final before the call. It serves failed conversions too: empty lists print "(none)", and
// the last line gives the cause in place of "ok".
std::string reportText(const XFileConverter& c, const std::string& input, const std::string& output,
                       const JobOptions& options, const JobResult& r, double seconds) {
    std::ostringstream out;
    out << "Vorrel conversion report\n";
    out << "input: " << input << "\n";
    out << "output: " << (output == "-" ? std::string("standard output") : output) << "\n";
    out << "mode: " << options.mode << (options.mode == 0 ? " (hierarchy and animation)" : " (hierarchy only)") << "\n";
    if (options.format == OutputFormat::X)
        out << "format: DirectX Text" << (options.templates ? " with template" : "")
            << (options.standardSeparators ? ", standard texture coordinate separators" : "") << "\n";
    else
        out << "format: glTF 2.0 " << (options.format == OutputFormat::Glb ? "binary (.glb)" : "(.gltf with .bin beside it)")
            << ", " << options.fps << " frames per second\n";

    out << "\nhierarchy:\n";
    if (c.nodeRecords.empty()) out << "  (none)\n";
    for (const auto& node : c.nodeRecords) {
        // Indentation shows the depth: a node at depth 0 gets 2 spaces and one at depth 3 gets 8.
        // The node's name is turned from code page 932 to UTF-8 so that it can be read in the
        // report.
        out << std::string(std::size_t(2 + 2 * node.depth), ' ') << kindName(node.kind) << " \""
            << fromCodePage932(node.name) << "\" -> " << (node.frameName.empty() ? "(unnamed frame)" : node.frameName);
        if (node.mesh) out << " with " << node.mesh->name;
        out << "\n";
    }

    out << "\nmeshes:\n";
    bool anyMesh = false;
    for (const auto& node : c.nodeRecords) {
        auto mesh = dynamic_cast<const XMesh*>(node.mesh);
        if (!mesh) continue;
        anyMesh = true;
        std::uint64_t corners = 0;
        corners = mesh->faceIndices.size();
        out << "  " << mesh->name << ": " << mesh->nVertices << " vertices, " << mesh->nFaces << " faces, " << corners
            << " corners, " << (mesh->materialList ? mesh->materialList->nMaterials : 0) << " materials\n";
    }
    if (!anyMesh) out << "  (none)\n";

    out << "\ntextures:\n";
    if (r.textures.empty()) out << "  (none)\n";
    for (const TextureOutcome& t : r.textures) {
        out << "  \"" << t.stored << "\": " << stateName(t.state);
        if (!t.source.empty()) out << " (" << t.source << ")";
        if (t.state == TextureOutcome::State::Copied) out << " to " << t.target;
        if (!t.detail.empty()) out << ": " << t.detail;
        out << "\n";
    }

    out << "\nanimation:\n";
    const XAnimationSet* set = nullptr;
    // The animation set is found by its type among the elements; with several of them the last
    // would count.
    for (const auto& e : c.elements)
        if (auto s = dynamic_cast<const XAnimationSet*>(e.get())) set = s;
    if (!set) {
        out << "  none" << (options.mode == 1 ? " (not asked for)" : "") << "\n";
    } else {
        std::uint64_t keys[3] = {0, 0, 0};
        for (const auto& a : set->animations) {
            if (a->rotationKey) keys[0] += std::uint64_t(a->rotationKey->nKeys);
            if (a->scaleKey) keys[1] += std::uint64_t(a->scaleKey->nKeys);
            if (a->positionKey) keys[2] += std::uint64_t(a->positionKey->nKeys);
        }
        out << "  frames animated: " << set->animations.size() << "\n";
        out << "  keys: " << keys[0] << " rotation, " << keys[1] << " scale, " << keys[2] << " position\n";
    }
    if (c.vertexChannelCount > 0 && options.format == OutputFormat::X)
        out << "  vertex channels left out (X cannot carry them): " << c.vertexChannelCount << "\n";
    if (c.vertexChannelCount > 0 && options.format != OutputFormat::X)
        out << "  vertex channels as morph targets: " << c.vertexChannelCount << "\n";

    out << "\ndiagnostics:\n";
    if (r.diagnostics.empty()) out << "  (none)\n";
    for (const Diagnostic& d : r.diagnostics) {
        // Trailing newlines go here as they do in englishDiagnostic, so a message without an entry
        // there compares equal and gets no second line in brackets.
        std::string text = d.message;
        while (!text.empty() && text.back() == '\n') text.pop_back();
        out << "  " << d.module << ":" << d.line << ": " << text << "\n";
        const std::string english = englishDiagnostic(d);
        if (english != text) out << "    (" << english << ")\n";
    }
    for (const std::string& w : r.warnings) out << "  warning: " << w << "\n";

    char time[64];
    std::snprintf(time, sizeof time, "%.3f", seconds);
    out << "\ntime: " << time << " s\n";
    out << (r.ok ? std::string("ok") : failureCause(c)) << "\n";
    return out.str();
}

}  // namespace

std::string fromCodePage932(const std::string& bytes) {
    iconv_t cd = iconv_open("UTF-8", "CP932");
    if (cd == iconv_t(-1)) return bytes;
    std::string out;
    char buffer[256];
    char* in = const_cast<char*>(bytes.data());
    std::size_t inLeft = bytes.size();
    // iconv moves `in` and inLeft past what it converted, so each pass goes on from there. When
    // the 256-byte buffer is full it fails with E2BIG, which neither branch below takes: the
    // output is already appended, and the next pass starts with an empty buffer.
    while (inLeft > 0) {
        char* o = buffer;
        std::size_t oLeft = sizeof buffer;
        std::size_t r = iconv(cd, &in, &inLeft, &o, &oLeft);
        out.append(buffer, std::size_t(o - buffer));
        // An invalid sequence costs one byte and leaves one replacement character; conversion goes
        // on with the byte after it.
        if (r == std::size_t(-1) && errno == EILSEQ) {
            out += "\xEF\xBF\xBD";  // replacement character
            ++in;
            --inLeft;
        } else if (r == std::size_t(-1) && errno == EINVAL) {
            // EINVAL means that the text ends inside a character, as after a lone lead byte, so
            // there is nothing more to convert.
            out += "\xEF\xBF\xBD";
            break;
        }
    }
    iconv_close(cd);
    return out;
}

// Tries the stored path as written, then with backslashes turned into slashes, then its base name
// inside inputFolder. The first two take a relative path from the working directory, not from
// inputFolder. An empty result means not found.
std::string findTexture(const std::string& stored, const std::string& inputFolder) {
    if (stored.empty()) return {};
    if (isRegularFile(stored)) return stored;
    std::string slashed = stored;
    std::replace(slashed.begin(), slashed.end(), '\\', '/');
    if (isRegularFile(slashed)) return slashed;
    const std::string base = XTextureFilename::baseName(stored);
    if (base.empty()) return {};
    std::string found;
    if (DIR* dir = ::opendir(inputFolder.c_str())) {
        while (dirent* e = ::readdir(dir)) {
            // For the base name "wood.bmp" a file "WOOD.BMP" is accepted at first but gives way if
            // "wood.bmp" turns up later, so the scan runs to the end. Among several inexact
            // matches the first one read stays.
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

// Links and different spellings of one path count as the same file. If either path does not exist
// the answer is false, as for an output that is still to be created.
bool sameFile(const std::string& a, const std::string& b) {
    struct stat sa, sb;
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// "A.GLTF" gives Gltf. Other endings give Glb, and so does a name shorter than five characters,
// such as "-".
OutputFormat gltfFormatFor(const std::string& output) {
    std::string ext = output.size() >= 5 ? output.substr(output.size() - 5) : std::string();
    // The parameter is unsigned char because std::tolower is undefined for negative values, which
    // a byte of a UTF-8 name can be in a plain char.
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char ch) { return char(std::tolower(ch)); });
    return ext == ".gltf" ? OutputFormat::Gltf : OutputFormat::Glb;
}

// "out/a.x" gives "out/a.log". A dot in a folder name is no extension, so "out.d/a" gives
// "out.d/a.log".
std::string defaultReportPath(const std::string& output) {
    const std::size_t slash = output.find_last_of('/');
    const std::size_t dot = output.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return output + ".log";
    return output.substr(0, dot) + ".log";
}

// Looks the message up by module and line together, so an entry works only while it has the line
// its diagnostic reports. A pair that is not in the table gives back its own message without
// trailing newlines.
std::string englishDiagnostic(const Diagnostic& d) {
    struct Known {
        const char* module;
        int line;
        const char* english;
    };
    static const Known known[] = {
        {"caligari", 20, "only polyhedra can have materials"},
        {"caligari", 34, "files in ASCII form are not supported"},
        {"xfile", 57, "unknown file format"},
        {"xfile", 68, "no input file"},
        {"xfile", 143, "the scene was not found"},
    };
    for (const Known& k : known)
        if (d.module == k.module && d.line == k.line) return k.english;
    std::string text = d.message;
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

// The order matters: the capture must exist before load reports anything, the converter must have
// its callbacks before load calls them, and the report comes last because it prints the final
// result. r.ok speaks of the document alone: a texture that cannot be placed gives a warning, and
// a report that cannot be written sets reportError, and neither changes it.
JobResult runConversion(const std::string& input, const std::string& output, const JobOptions& options) {
    const auto start = std::chrono::steady_clock::now();
    JobResult r;
    DiagnosticCapture capture;
    // Every conversion numbers its frames from zero.
    XFileConverter::resetCounters();
    XFileConverter c;
    c.standardSeparators = options.standardSeparators;
    c.writeTemplates = options.templates;
    c.progress = options.progress;
    c.cancelled = options.cancelled;
    c.keepSceneData = options.format != OutputFormat::X;
    bool written = false;
    if (c.load(input.c_str(), options.mode)) {
        r.truncation = c.truncation();
        // A truncated input is no failure in itself: the conversion goes on with what was loaded,
        // and the warning tells the caller.
        if (r.truncation.found) r.warnings.push_back(input + " is truncated: " + r.truncation.describe());
        if (options.format == OutputFormat::X) {
            written = output == "-" ? c.writeTo(1) : c.write(output.c_str());
            if (written) {
                r.outputSize = c.bytesWritten();
                // Textures are placed only after the X document is written, so a failed or
                // cancelled write leaves none behind.
                handleTextures(c, input, output, options, r);
            }
        } else {
            written = writeGltf(c, input, output, options, r);
        }
    }
    r.ok = written;
    r.failure = c.failure();
    r.failureDetail = c.failureDetail();
    r.diagnostics = capture.seen;
    if (options.report && r.failure != ConversionFailure::Cancelled) {
        // Standard output has no path to build on, so the name then comes from the input:
        // "in/a.cob" gives "in/a.log".
        r.reportPath = options.reportPath.empty() ? defaultReportPath(output == "-" ? input : output) : options.reportPath;
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const std::string text = reportText(c, input, output, options, r, seconds);
        std::ofstream file(r.reportPath, std::ios::binary | std::ios::trunc);
        file << text;
        // Closing pushes the buffered text out, so an error such as a full disk shows in the
        // stream state tested next.
        file.close();
        r.reportWritten = bool(file);
        if (!r.reportWritten) r.reportError = std::strerror(errno ? errno : EIO);
    }
    return r;
}

}  // namespace vorrel
