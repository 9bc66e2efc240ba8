// The browser's entry point to the core: one call that converts a trueSpace file staged in the
// module's in-memory file system, with the extra files it names (textures) beside it, exactly
// as the command-line tool converts the same files on disk: the same job, the same bytes.
//
// The page's worker writes the input and its extra files into /job (JavaScript's FS API),
// calls convert(name, options, progress) and reads the outputs from /job/out, whose names the
// result lists. Nothing leaves the machine: there is no network code here or in the page.
#include <emscripten/bind.h>
#include <emscripten/val.h>

#include <new>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "vorrel/files.h"
#include "vorrel/job.h"
#include "vorrel/outline.h"
#include "vorrel/xwriter.h"

using emscripten::val;

namespace {

constexpr const char* kJobFolder = "/job";
constexpr const char* kOutputFolder = "out";  // under the job folder, where the outputs go

std::string stemOf(const std::string& name) {
    const std::size_t dot = name.find_last_of('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

// The node tree of a staged file (header-only read), as `vorrel --tree` prints it.
val outlineOf(const std::string& name) {
    val result = val::object();
    val items = val::array();
    vorrel::CaligariFile file;
    ::chdir(kJobFolder);
    if (file.loadNames(name.c_str())) {
        const vorrel::Outline outline = vorrel::buildOutline(file);
        for (const vorrel::OutlineItem& item : outline.items) {
            val v = val::object();
            v.set("depth", item.depth);
            v.set("kind", std::string(vorrel::outlineKindName(item.kind)));
            v.set("label", item.label);
            items.call<void>("push", v);
        }
        result.set("cut", outline.cut);
    }
    result.set("ok", file.error == vorrel::ReadError::None);
    result.set("notTrueSpace", file.error == vorrel::ReadError::NotTrueSpace);
    result.set("items", items);
    return result;
}

// Converts /job/NAME with the options {format: "x" | "x-templates" | "glb", animation,
// standardSeparators, copyTextures, report, fps}; `progress(stage, written, expected)` is
// called as the document is written (stage 0 reading, 1 building, 2 writing, 3 done).
val convert(const std::string& name, val options, val progress) {
    // The browser build has no threads: the long lists are formatted in order (same bytes).
    vorrel::XOut::parallelLists = false;
    // The in-memory file system has no unnamed temporary files, and its C library starts with
    // a umask of 0777, which would leave the outputs unreadable: the usual 022 instead.
    vorrel::outputUnnamedTemporary = false;
    ::umask(022);
    ::chdir(kJobFolder);

    const std::string format = options["format"].isString() ? options["format"].as<std::string>() : "x";
    vorrel::JobOptions o;
    o.format = format == "glb" ? vorrel::OutputFormat::Glb : vorrel::OutputFormat::X;
    o.templates = format == "x-templates";
    o.mode = options["animation"].isFalse() ? 1 : 0;
    o.standardSeparators = options["standardSeparators"].isTrue();
    o.copyTextures = options["copyTextures"].isTrue();
    o.force = true;  // the output folder is fresh for every call
    o.report = true;
    if (options["fps"].isNumber()) o.fps = options["fps"].as<double>();
    const std::string output = std::string(kOutputFolder) + "/" + stemOf(name) + (o.format == vorrel::OutputFormat::X ? ".x" : ".glb");
    o.reportPath = std::string(kOutputFolder) + "/" + stemOf(name) + ".log";
    if (!progress.isUndefined() && !progress.isNull())
        o.progress = [progress](vorrel::ConversionStage stage, std::uint64_t written, std::uint64_t expected) {
            progress(int(stage), double(written), double(expected));
        };

    vorrel::JobResult r;
    try {
        r = vorrel::runConversion(name, output, o);
    } catch (const std::bad_alloc&) {
        // The browser gave the module no more memory: the file is too large to convert here.
        val result = val::object();
        result.set("ok", false);
        result.set("outOfMemory", true);
        return result;
    }

    val result = val::object();
    result.set("ok", r.ok);
    result.set("output", output);
    result.set("outputSize", double(r.outputSize));
    result.set("failure", int(r.failure));
    result.set("failureText", r.ok ? std::string() : vorrel::failureText(r.failure, r.failureDetail));
    result.set("truncated", r.truncation.found);
    val warnings = val::array();
    for (const std::string& w : r.warnings) warnings.call<void>("push", w);
    result.set("warnings", warnings);
    val diagnostics = val::array();
    for (const vorrel::Diagnostic& d : r.diagnostics) {
        val v = val::object();
        v.set("module", d.module);
        v.set("line", d.line);
        v.set("message", d.message);
        v.set("english", vorrel::englishDiagnostic(d));
        diagnostics.call<void>("push", v);
    }
    result.set("diagnostics", diagnostics);
    val textures = val::array();
    for (const vorrel::TextureOutcome& t : r.textures) {
        val v = val::object();
        v.set("stored", t.stored);
        v.set("name", t.name);
        v.set("found", !t.source.empty());
        v.set("copied", t.state == vorrel::TextureOutcome::State::Copied);
        textures.call<void>("push", v);
    }
    result.set("textures", textures);
    result.set("report", o.reportPath);
    result.set("reportWritten", r.reportWritten);
    return result;
}

}  // namespace

EMSCRIPTEN_BINDINGS(vorrel) {
    emscripten::function("outline", &outlineOf);
    emscripten::function("convert", &convert);
}
