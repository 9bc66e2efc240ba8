// One conversion as the front ends run it: document, textures and report.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "vorrel/files.h"
#include "job_internal.h"

namespace vorrel {

OutputFormat gltfFormatFor(const std::string& output) {
    std::string ext = output.size() >= 5 ? output.substr(output.size() - 5) : std::string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char ch) { return char(std::tolower(ch)); });
    return ext == ".gltf" ? OutputFormat::Gltf : OutputFormat::Glb;
}

std::string defaultReportPath(const std::string& output) { return replaceExtension(output, ".log"); }

namespace job {

bool stageFile(XFileConverter& c, OutputSet& set, const std::string& path, const std::function<int(int fd)>& body) {
    const OutputResult result = set.add(path, body);
    switch (result.failure) {
    case OutputResult::Failure::None: return true;
    case OutputResult::Failure::BodyFailed: break;  // the body set the failure
    case OutputResult::Failure::CannotCreate: c.failWith(ConversionFailure::CannotCreate, result.detail); break;
    case OutputResult::Failure::CannotWrite: c.failWith(ConversionFailure::CannotWrite, result.detail); break;
    }
    return false;
}

bool claim(XFileConverter& c, Claims& claims, const std::string& path, const std::string& what) {
    const std::string canonical = canonicalPath(path);
    if (const std::string* other = claims.ofRun(canonical)) {
        c.failWith(ConversionFailure::CannotWrite, what + " would replace " + *other + "; nothing was written");
        return false;
    }
    auto [it, inserted] = claims.mine.emplace(canonical, Claim{false, {}, what});
    if (inserted) return true;
    c.failWith(ConversionFailure::CannotWrite, what + " would replace " + it->second.what + "; nothing was written");
    return false;
}

}  // namespace job

JobResult runConversion(const std::string& input, const std::string& output, const JobOptions& options) {
    const auto start = std::chrono::steady_clock::now();
    JobResult r;
    DiagnosticCapture capture;
    // Every conversion numbers its frames from zero (its converter has no counters of its own).
    XFileConverter c;
    c.standardSeparators = options.standardSeparators;
    c.flipV = options.flipV;
    c.writeTemplates = options.templates;
    c.progress = options.progress;
    c.cancelled = options.cancelled;
    c.exclude = options.exclude;
    if (options.report)
        r.reportPath = options.reportPath.empty() ? defaultReportPath(output == "-" ? input : output) : options.reportPath;

    // Every file of the conversion is written into one set, replaced together when all of it
    // was written (the document last), and none may replace the input or another of them.
    OutputSet set;
    job::Claims claims;
    if (options.runFiles) {
        claims.run = options.runFiles.get();
        claims.own = {canonicalPath(input), canonicalPath(output), canonicalPath(r.reportPath)};
    }
    job::TextureFinder finder(folderOf(input), options.textureFolders);
    // The output and the report may not replace the input or each other (checked before the
    // input is read, so that not even a report of a failure replaces the input).
    job::claim(c, claims, input, "the input " + input);
    bool ok = output == "-" || job::claim(c, claims, output, "the output " + output);
    const bool reportAllowed = ok && (!options.report || job::claim(c, claims, r.reportPath, "the report " + r.reportPath));
    ok = reportAllowed && c.load(input.c_str(), options.mode);
    // The report's counts of the meshes, taken before the glTF writing releases face lists.
    std::vector<job::MeshCounts> meshCounts;
    if (ok && options.report) meshCounts = job::meshCounts(c.scene());
    if (ok) {
        r.truncation = c.truncation();
        if (r.truncation.found) r.warnings.push_back(input + " is truncated: " + r.truncation.describe());
    }
    if (ok && options.format == OutputFormat::X) {
        job::lookUpTextures(c.scene(), input, output, finder, r);
        if (options.copyTextures) ok = job::placeTextures(input, output, options, r, set, claims, c, finder);
        if (ok) {
            ok = output == "-" ? c.writeTo(1)
                               : job::stageFile(c, set, output, [&c](int fd) { return c.writeTo(fd) ? 0 : -1; });
            if (ok) r.outputSize = c.bytesWritten();
        }
    } else if (ok) {
        ok = job::writeGltf(c, input, output, options, r, set, claims, finder);
    }
    if (!ok) set.discard();
    r.diagnostics = capture.seen;

    // The report of a conversion that succeeded is replaced with its files; that of one that
    // failed is written alone (where it replaces nothing of the conversion).
    r.ok = ok;
    // A stopped job writes no report either.
    if (options.report && reportAllowed && c.failure() != ConversionFailure::Cancelled) {
        auto text = [&] {
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            return job::reportText(c, input, output, options, r, meshCounts, seconds);
        };
        if (ok) {
            const OutputResult staged = set.add(r.reportPath, text());
            if (!staged.ok()) {
                set.discard();
                ok = r.ok = false;
                r.reportError = staged.detail;
                c.failWith(ConversionFailure::CannotWrite, "the report " + r.reportPath + ": " + staged.detail);
            } else {
                r.reportWritten = true;
            }
        }
        if (!ok) {
            const OutputResult written = writeOutputFile(r.reportPath, text());
            r.reportWritten = written.ok();
            if (!r.reportWritten && r.reportError.empty()) r.reportError = written.detail;
        }
    }
    if (ok) {
        const OutputResult committed = set.commit();
        if (!committed.ok()) {
            ok = false;
            r.reportWritten = false;
            c.failWith(ConversionFailure::CannotWrite, committed.detail);
        }
    }
    // Later conversions of the run find what this one wrote.
    if (options.textureFolders) job::noteWritten(finder, output, options, r);
    r.ok = ok;
    r.failure = c.failure();
    r.failureDetail = c.failureDetail();
    return r;
}

}  // namespace vorrel
