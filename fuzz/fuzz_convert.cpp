// Fuzz target (libFuzzer and AFL++): any bytes, converted once in the kind (object or scene
// file), mode and format (X or glTF) chosen by the last byte, must give a well-formed document
// or a clean failure. With both bits 4 and 5 of the last byte set, the whole job runs instead:
// the input and its textures (the input's last bytes, stored under every name the materials
// give, so stb's decoders read them) in a folder in memory (/dev/shm), the report, copied
// textures and a .gltf with its side files or a .glb; it must succeed or fail cleanly and
// leave no temporary file.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "vorrel/build.h"
#include "vorrel/gltf.h"
#include "vorrel/job.h"
#include "vorrel/xfile.h"
#include "../src/build/parallel.h"

namespace {
// Small blocks keep the check of a huge document cheap: past 64 KiB it stops.
constexpr std::size_t kBlock = 4096;
constexpr std::size_t kChecked = 64 * 1024;

// Streams the document through a checker: braces outside quoted strings (texture names may
// hold any brace) balance and the trailer closes it.
void convertAndCheck(const vorrel::XFileConverter& converter, bool standardSeparators) {
    long depth = 0;
    bool quoted = false;
    std::size_t total = 0;
    std::string tail;
    vorrel::XOut out(
        [&](std::string_view block) {
            for (char c : block) {
                if (c == '"') quoted = !quoted;
                if (quoted) continue;
                depth += c == '{';
                depth -= c == '}';
                if (depth < 0) std::abort();
            }
            total += block.size();
            tail.append(block.substr(block.size() > 64 ? block.size() - 64 : 0));
            if (tail.size() > 64) tail.erase(0, tail.size() - 64);
            return total < kChecked;
        },
        kBlock);
    out.standardSeparators = standardSeparators;
    converter.writeText(out);
    if (!out.finish()) return;
    static const std::string trailer = "#\n#end of file.\n#\n";
    if (depth != 0 || quoted || tail.size() < trailer.size() ||
        tail.compare(tail.size() - trailer.size(), trailer.size(), trailer))
        std::abort();
}
bool holdsNull(const nlohmann::json& j) {
    if (j.is_null()) return true;
    if (j.is_structured())
        for (const auto& item : j)
            if (holdsNull(item)) return true;
    return false;
}

// The glTF of the conversion: JSON that parses and holds no null (a number that was not
// finite), buffer views inside the buffer, accessors inside their views, and indices below
// the vertex count of their primitive.
void convertToGltfAndCheck(const vorrel::XFileConverter& converter) {
    const vorrel::GltfDocument doc = vorrel::buildGltf(converter.scene(), {});
    const nlohmann::json j = nlohmann::json::parse(doc.json, nullptr, false);
    if (j.is_discarded() || holdsNull(j)) std::abort();
    const std::size_t buffer = doc.buffer.size();
    if (buffer % 4 || (buffer && j["buffers"][0]["byteLength"].get<std::size_t>() != buffer)) std::abort();
    const nlohmann::json& views = j.contains("bufferViews") ? j["bufferViews"] : nlohmann::json::array();
    for (const auto& v : views)
        if (v["byteOffset"].get<std::size_t>() + v["byteLength"].get<std::size_t>() > buffer) std::abort();
    auto elementSize = [](const nlohmann::json& a) {
        const std::string type = a["type"];
        const std::size_t width = type == "SCALAR" ? 1 : type == "VEC2" ? 2 : type == "VEC3" ? 3 : 4;
        return width * (a["componentType"] == 5123 ? 2 : 4);
    };
    const nlohmann::json& accessors = j.contains("accessors") ? j["accessors"] : nlohmann::json::array();
    auto viewLength = [&](const nlohmann::json& view) { return views[view.get<std::size_t>()]["byteLength"].get<std::size_t>(); };
    for (const auto& a : accessors) {
        // A sparse accessor may have no view of its own (zeros with its elements put in).
        if (a.contains("bufferView") && a["count"].get<std::size_t>() * elementSize(a) > viewLength(a["bufferView"]))
            std::abort();
        if (!a.contains("sparse")) continue;
        const nlohmann::json& s = a["sparse"];
        const std::size_t n = s["count"];
        if (n > a["count"].get<std::size_t>() ||
            n * (s["indices"]["componentType"] == 5123 ? 2 : 4) > viewLength(s["indices"]["bufferView"]) ||
            n * elementSize(a) > viewLength(s["values"]["bufferView"]))
            std::abort();
    }
    if (!j.contains("meshes")) return;
    for (const auto& mesh : j["meshes"])
        for (const auto& p : mesh["primitives"]) {
            const std::size_t vertices = accessors[p["attributes"]["POSITION"].get<std::size_t>()]["count"];
            const nlohmann::json& a = accessors[p["indices"].get<std::size_t>()];
            const std::size_t at = views[a["bufferView"].get<std::size_t>()]["byteOffset"];
            const bool narrow = a["componentType"] == 5123;
            for (std::size_t i = 0; i < a["count"].get<std::size_t>(); ++i) {
                std::uint32_t index = 0;
                std::memcpy(&index, doc.buffer.data() + at + i * (narrow ? 2 : 4), narrow ? 2 : 4);
                if (index >= vertices) std::abort();
            }
        }
}
// Whether two scenes hold the same meshes, list for list.
bool sameMeshes(const vorrel::Scene& a, const vorrel::Scene& b) {
    if (a.meshes.size() != b.meshes.size()) return false;
    for (std::size_t m = 0; m < a.meshes.size(); ++m) {
        const vorrel::SceneMesh &x = a.meshes[m], &y = b.meshes[m];
        // Bit for bit: the positions may be NaN.
        auto same = [](const auto& p, const auto& q) {
            return p.size() == q.size() && (p.empty() || std::memcmp(p.data(), q.data(), p.size() * sizeof p[0]) == 0);
        };
        if (!same(x.vertices, y.vertices) || !same(x.uvs, y.uvs) || x.faceIndices != y.faceIndices ||
            x.faceStart != y.faceStart || x.faceMaterials != y.faceMaterials || x.emptyFaceTail != y.emptyFaceTail)
            return false;
    }
    return true;
}

// Removes every file in `folder`; false when one of them is a writer's temporary.
bool emptyFolder(const std::string& folder) {
    bool clean = true;
    if (DIR* d = ::opendir(folder.c_str())) {
        while (dirent* e = ::readdir(d)) {
            if (e->d_name[0] == '.' && (!e->d_name[1] || (e->d_name[1] == '.' && !e->d_name[2]))) continue;
            if (std::strncmp(e->d_name, ".vorrel-", 8) == 0) clean = false;
            ::unlink((folder + "/" + e->d_name).c_str());
        }
        ::closedir(d);
    }
    return clean;
}

void runWholeJob(const std::uint8_t* data, std::size_t size, std::uint8_t choice) {
    static const std::string root = "/dev/shm/vorrel-fuzz-" + std::to_string(::getpid());
    static const bool made = (::mkdir(root.c_str(), 0700), ::mkdir((root + "/in").c_str(), 0700),
                              ::mkdir((root + "/out").c_str(), 0700), std::atexit([] {
                                  emptyFolder(root + "/in");
                                  emptyFolder(root + "/out");
                                  ::rmdir((root + "/in").c_str());
                                  ::rmdir((root + "/out").c_str());
                                  ::rmdir(root.c_str());
                              }),
                              true);
    (void)made;
    const std::string in = root + "/in", out = root + "/out";
    emptyFolder(in);
    // The image: the input's last bytes (as many as the byte before the last says, times 16).
    const std::size_t imageSize = size >= 2 ? std::min<std::size_t>(size - 1, std::size_t(data[size - 2]) * 16) : 0;
    const std::string image(reinterpret_cast<const char*>(data) + (size - 1 - imageSize), imageSize);
    const bool objectFile = (choice & 1) == 0;
    const std::string input = in + (objectFile ? "/m.cob" : "/m.scn");
    { std::ofstream(input, std::ios::binary).write(reinterpret_cast<const char*>(data), std::streamsize(size)); }
    {
        vorrel::XFileConverter probe;
        if (probe.loadBytes(data, size, objectFile, 1)) {
            int names = 0;
            for (const vorrel::SceneMesh& mesh : probe.scene().meshes)
                for (const vorrel::SceneMaterial& m : mesh.materials) {
                    const std::string base = vorrel::textureBaseName(m.texture);
                    // (A texture named like a writer's temporary would pass for one left behind.)
                    if (!m.hasTexture || base.empty() || base == "." || base == ".." || base.find('/') != std::string::npos ||
                        base.compare(0, 8, ".vorrel-") == 0 || names >= 4)
                        continue;
                    std::ofstream(in + "/" + base, std::ios::binary) << image;
                    ++names;
                }
        }
    }
    vorrel::JobOptions options;
    options.mode = (choice >> 1) & 1;
    options.format = (choice & 8) ? vorrel::OutputFormat::Gltf : (choice & 4) ? vorrel::OutputFormat::Glb : vorrel::OutputFormat::X;
    options.copyTextures = (choice & 64) != 0;
    options.force = (choice & 128) != 0;
    options.report = true;
    const std::string output = out + (options.format == vorrel::OutputFormat::Gltf ? "/m.gltf"
                                      : options.format == vorrel::OutputFormat::Glb ? "/m.glb" : "/m.x");
    const vorrel::JobResult r = vorrel::runConversion(input, output, options);
    if (r.ok && ::access(output.c_str(), F_OK) != 0) std::abort();
    if (r.ok && options.format == vorrel::OutputFormat::Gltf) {
        std::ifstream file(output, std::ios::binary);
        const nlohmann::json j = nlohmann::json::parse(file, nullptr, false);
        if (j.is_discarded()) std::abort();
    }
    if (!emptyFolder(out)) std::abort();  // a temporary was left behind
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Hierarchies of shared ids fail alike after 256 frames: the fuzzer keeps its pace.
    vorrel::nodeLimitCap = 256;
    vorrel::outputLimitCap = 16 << 20;
    // Lists are written one by one, so that the check can stop a huge document early.
    vorrel::XOut::parallelLists = false;
    const std::uint8_t choice = size ? data[size - 1] : 0;
    const bool objectFile = (choice & 1) == 0;
    const int mode = (choice >> 1) & 1;
    if ((choice & 0x30) == 0x30) {
        runWholeJob(data, size, choice);
        return 0;
    }
    vorrel::XFileConverter converter;
    const bool gltf = (choice & 8) != 0;
    if (!converter.loadBytes(data, size, objectFile, mode)) return 0;
    if (gltf)
        convertToGltfAndCheck(converter);
    else
        convertAndCheck(converter, (choice & 4) != 0);
    // The face records walked in segments of 64 bytes give the scene of the walk in one piece.
    if ((choice & 4) == 0 && size >= 256) {
        const std::uint64_t whole = vorrel::build::segmentBytes;
        vorrel::build::segmentBytes = 64;
        vorrel::XFileConverter segmented;
        const bool loaded = segmented.loadBytes(data, size, objectFile, mode);
        vorrel::build::segmentBytes = whole;
        if (!loaded || !sameMeshes(segmented.scene(), converter.scene())) std::abort();
    }
    return 0;
}
