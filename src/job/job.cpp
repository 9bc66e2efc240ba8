// One conversion as the front ends run it: document, textures and report.
#include <chrono>

#include "vorrel/files.h"
#include "job_internal.h"

namespace vorrel {

OutputFormat gltfFormatFor(const std::string& output) {
    std::string ext = output.size() >= 5 ? output.substr(output.size() - 5) : std::string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char ch) { return char(std::tolower(ch)); });
    return ext == ".gltf" ? OutputFormat::Gltf : OutputFormat::Glb;
}

std::string defaultReportPath(const std::string& output) { return replaceExtension(output, ".log"); }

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
    bool written = false;
    if (c.load(input.c_str(), options.mode)) {
        r.truncation = c.truncation();
        if (r.truncation.found) r.warnings.push_back(input + " is truncated: " + r.truncation.describe());
        if (options.format == OutputFormat::X) {
            written = output == "-" ? c.writeTo(1) : c.write(output.c_str());
            if (written) {
                r.outputSize = c.bytesWritten();
                job::handleTextures(c, input, output, options, r);
            }
        } else {
            written = job::writeGltf(c, input, output, options, r);
        }
    }
    r.ok = written;
    r.failure = c.failure();
    r.failureDetail = c.failureDetail();
    r.diagnostics = capture.seen;
    if (options.report && r.failure != ConversionFailure::Cancelled) {
        r.reportPath = options.reportPath.empty() ? defaultReportPath(output == "-" ? input : output) : options.reportPath;
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const std::string text = job::reportText(c, input, output, options, r, seconds);
        const OutputResult written = writeOutputFile(r.reportPath, text);
        r.reportWritten = written.ok();
        if (!r.reportWritten) r.reportError = written.detail;
    }
    return r;
}

}  // namespace vorrel
