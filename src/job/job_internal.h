// The job's own declarations: the steps of one conversion after the document is built.
#pragma once

#include <string>
#include <vector>

#include "vorrel/job.h"
#include "vorrel/scene.h"

namespace vorrel::job {

// The texture names the scene's materials store, each once, in the order first met.
std::vector<std::string> textureNames(const Scene& scene);
// Whether a name can only place a file inside the output folder.
bool safeName(const std::string& name);
// Looks up every texture the materials name and, when asked, copies each beside the output.
void handleTextures(const XFileConverter& c, const std::string& input, const std::string& output,
                    const JobOptions& options, JobResult& r);
// Puts a texture at t.target: `bytes`, or the bytes of t.source when null. The same bytes
// already there are left alone; other bytes are kept unless replacing them is allowed.
void placeTexture(TextureOutcome& t, const std::string* bytes, const JobOptions& options, JobResult& r);
// Writes the glTF document of the conversion (and its side files) to `output`.
bool writeGltf(XFileConverter& c, const std::string& input, const std::string& output, const JobOptions& options,
               JobResult& r);
// The text of the conversion report.
std::string reportText(const XFileConverter& c, const std::string& input, const std::string& output,
                       const JobOptions& options, const JobResult& r, double seconds);

}  // namespace vorrel::job
