// Fuzz target (libFuzzer and AFL++): any bytes, converted once in the kind (object or scene
// file), mode and format (X or glTF) chosen by the last byte, must give a well-formed document
// or a clean failure.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "vorrel/gltf.h"
#include "vorrel/xfile.h"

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
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Hierarchies of shared ids fail alike after 256 frames: the fuzzer keeps its pace.
    vorrel::nodeLimitCap = 256;
    // Lists are written one by one, so that the check can stop a huge document early.
    vorrel::XOut::parallelLists = false;
    const std::uint8_t choice = size ? data[size - 1] : 0;
    const bool objectFile = (choice & 1) == 0;
    const int mode = (choice >> 1) & 1;
    vorrel::XFileConverter converter;
    const bool gltf = (choice & 8) != 0;
    if (!converter.loadBytes(data, size, objectFile, mode)) return 0;
    if (gltf)
        convertToGltfAndCheck(converter);
    else
        convertAndCheck(converter, (choice & 4) != 0);
    return 0;
}
