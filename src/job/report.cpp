// The conversion report: a plain UTF-8 account of what a conversion read, wrote and said.
#include <cstdio>
#include <sstream>

#include "vorrel/codepage.h"
#include "vorrel/outline.h"
#include "job_internal.h"

namespace vorrel {
namespace job {

namespace {
// The wording follows the stored name in a texture's line. Same also covers a second stored name
// that leads to a source already claimed for the same target, which placeTexture places only once.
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
    // Reached only by a value outside the enumerators; the switch has no default.
    return "";
}

}  // namespace

// Entry m belongs to scene.meshes[m]. runConversion takes these counts right after a successful
// load, because the glTF writing later releases face lists and the scene could no longer supply
// them.
std::vector<MeshCounts> meshCounts(const Scene& scene) {
    std::vector<MeshCounts> out;
    out.reserve(scene.meshes.size());
    for (const SceneMesh& mesh : scene.meshes)
        out.push_back({mesh.vertices.size(), mesh.faceIndices.size(), mesh.materials.size(), mesh.totalFaces()});
    return out;
}

// Reads the converter and `r` as they stand, so the caller sets r.ok and any failure first. When
// the report cannot be staged, runConversion marks the job failed and builds the text a second
// time, so that it tells of that failure.
std::string reportText(const XFileConverter& c, const std::string& input, const std::string& output,
                       const JobOptions& options, const JobResult& r, const std::vector<MeshCounts>& meshes,
                       double seconds) {
    std::ostringstream out;
    out << "Vorrel conversion report\n";
    out << "input: " << input << "\n";
    out << "output: " << (output == "-" ? std::string("standard output") : output) << "\n";
    out << "mode: " << options.mode << (options.mode == 0 ? " (hierarchy and animation)" : " (hierarchy only)") << "\n";
    if (options.format == OutputFormat::X)
        out << "format: DirectX Text" << (options.templates ? " with template" : "")
            << (options.standardSeparators ? ", standard texture coordinate separators and AnimTicksPerSecond" : "")
            << (options.flipV ? ", v written as 1 - v" : "") << "\n";
    else
        out << "format: glTF 2.0 " << (options.format == OutputFormat::Glb ? "binary (.glb)" : "(.gltf with .bin beside it)")
            << ", " << options.fps << " frames per second, one trueSpace unit = " << options.scale << " m\n";

    const Scene& scene = c.scene();
    out << "\nhierarchy:\n";
    if (scene.nodes.empty()) out << "  (none)\n";
    // The indent is two spaces plus two for each level: depth 0 gives 2, depth 3 gives 8. Labels
    // are stored in code page 932 and are converted because the report is UTF-8.
    for (const SceneNode& node : scene.nodes) {
        out << std::string(std::size_t(2 + 2 * node.depth), ' ') << outlineKindName(node.kind) << " \""
            << fromCodePage932(node.storedLabel()) << "\" -> " << (node.frameName.empty() ? "(unnamed frame)" : node.frameName);
        // A negative index means the node has no mesh; any other is used unchecked and must lie
        // within scene.meshes.
        if (node.mesh >= 0) out << " with " << scene.meshes[std::size_t(node.mesh)].name;
        out << "\n";
    }

    // Unlike the other sections, this one is dropped altogether when empty.
    if (!scene.excluded.empty()) {
        out << "\nleft out on request:\n";
        for (const std::string& path : scene.excluded) out << "  \"" << path << "\"\n";
    }

    out << "\nmeshes:\n";
    if (scene.meshes.empty()) out << "  (none)\n";
    // Bounded by both lists: after a failed load `meshes` is empty, whatever the scene already
    // holds, and no row is written.
    for (std::size_t m = 0; m < scene.meshes.size() && m < meshes.size(); ++m)
        out << "  " << scene.meshes[m].name << ": " << meshes[m].vertices << " vertices, " << meshes[m].faces << " faces, "
            << meshes[m].corners << " corners, " << meshes[m].materials << " materials\n";

    out << "\ntextures:\n";
    if (r.textures.empty()) out << "  (none)\n";
    for (const TextureOutcome& t : r.textures) {
        out << "  \"" << fromCodePage932(t.stored) << "\": " << stateName(t.state);
        if (!t.source.empty()) out << " (" << t.source << ")";
        // Only a copy names its target; for the other states the source and the detail tell
        // enough.
        if (t.state == TextureOutcome::State::Copied) out << " to " << t.target;
        if (!t.detail.empty()) out << ": " << t.detail;
        out << "\n";
    }

    out << "\nanimation:\n";
    if (!scene.animated) {
        out << "  none" << (options.mode == 1 ? " (not asked for)" : "") << "\n";
    } else {
        // Keys as the X document counts them: a channel the node lacks is one key at rest.
        std::uint64_t keys[3] = {0, 0, 0};
        // An absent channel adds 1, a present but unreadable one 0, a readable one its count.
        // Three nodes with no rotation track, an unreadable one and one of 12 keys give 1 + 0 + 12
        // = 13 rotation keys.
        for (const SceneNode& node : scene.nodes) {
            // The order here fixes what keys[0], keys[1] and keys[2] mean in the line written
            // below.
            const AnimationTrack* tracks[3] = {&node.animation.rotation, &node.animation.scale, &node.animation.position};
            for (int k = 0; k < 3; ++k)
                keys[k] += !tracks[k]->present ? 1 : tracks[k]->readable ? std::uint64_t(tracks[k]->count()) : 0;
        }
        // Every node counts, even one without tracks, since it still has its keys at rest.
        out << "  frames animated: " << scene.nodes.size() << "\n";
        out << "  keys: " << keys[0] << " rotation, " << keys[1] << " scale, " << keys[2] << " position\n";
    }
    // This line and its glTF counterpart exclude each other, and either may follow "none" above,
    // as they do not depend on scene.animated.
    if (scene.vertexChannelCount > 0 && options.format == OutputFormat::X)
        out << "  vertex channels left out (X cannot carry them): " << scene.vertexChannelCount << "\n";
    if (scene.vertexChannelCount > 0 && options.format != OutputFormat::X)
        out << "  vertex channels as morph targets: " << scene.vertexChannelCount << "\n";

    out << "\ndiagnostics:\n";
    if (r.diagnostics.empty()) out << "  (none)\n";
    for (const Diagnostic& d : r.diagnostics) {
        std::string text = d.message;
        while (!text.empty() && text.back() == '\n') text.pop_back();
        out << "  " << d.module << ":" << d.line << ": " << text << "\n";
        // Compared with the message after its trailing newlines are gone, so a difference in those
        // alone is not taken for a translation.
        const std::string english = englishDiagnostic(d);
        if (english != text) out << "    (" << english << ")\n";
    }
    // Warnings share the diagnostics heading, so they can follow a "(none)" that speaks of the
    // diagnostics only.
    for (const std::string& w : r.warnings) out << "  warning: " << w << "\n";

    char time[64];
    // Fixed to three decimals: 0.0000123 gives 0.000, where the stream's default format would give
    // 1.23e-05.
    std::snprintf(time, sizeof time, "%.3f", seconds);
    out << "\ntime: " << time << " s\n";
    out << (r.ok ? std::string("ok") : failureText(c.failure(), c.failureDetail())) << "\n";
    return out.str();
}

}  // namespace job

// Some texts stand alone and ignore `detail`; others are completed by it, as in "cannot write the
// output: the output m.cob would replace the input m.cob; nothing was written".
std::string failureText(ConversionFailure failure, const std::string& detail) {
    switch (failure) {
    case ConversionFailure::NoInput: return "no input path";
    case ConversionFailure::UnknownExtension: return "extension not .cob, .COB, .scn or .SCN";
    case ConversionFailure::CannotOpen: return "cannot open: " + detail;
    case ConversionFailure::NotAFile: return "cannot open: not a regular file (a device or socket)";
    case ConversionFailure::NotTrueSpace: return "not a trueSpace file";
    case ConversionFailure::TooLarge: return "larger than 4096 MiB, the most that is read";
    // The detail has to begin with the line number for this to read properly.
    case ConversionFailure::BadText: return "line " + detail;
    case ConversionFailure::AsciiScene:
        return "scene files in ASCII form cannot be converted (save the scene in binary form)";
    case ConversionFailure::NoScene: return "no scene chunk in the scene file";
    case ConversionFailure::TooDeep: return "node hierarchy deeper than 1000 levels";
    // Passed through bare, so whoever sets this failure supplies the whole message.
    case ConversionFailure::TooManyFrames: return detail;
    case ConversionFailure::CannotCreate:
    case ConversionFailure::CannotWrite: return "cannot write the output: " + detail;
    case ConversionFailure::Cancelled: return "cancelled";
    // None has no text of its own and gets the general one below, so callers check for success
    // first, as reportText does with r.ok.
    case ConversionFailure::None: break;
    }
    return "conversion failed";
}

}  // namespace vorrel
