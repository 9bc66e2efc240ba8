// Diagnostics of the conversion core.
//
// Every failure inside the core is returned as false (or null) and its cause goes to
// report_diagnostic with the id that identifies it. The library never prints: the sink does
// nothing unless a caller installs one (the command-line tool prints, tests record).
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace vorrel {

// Every diagnostic the core reports. Each has its module and number (what `vorrel -v`
// prints), and a text: the message itself, or where the message is composed at the place
// that reports it, what it is about. Japanese texts have an English line beside them.
enum class DiagnosticId {
    HierarchyStart,         // the build of the hierarchy begins
    NoInput,                // no input path
    UnknownExtension,       // not .cob or .scn
    CannotOpen,             // the input cannot be opened
    NotFinite,              // a value written as 0.000000
    TooDeep,                // a hierarchy deeper than 1000 levels
    TooManyFrames,          // shared ids expand the hierarchy past its bound
    NoScene,                // a scene file without a scene chunk
    AsciiScene,             // a scene file in ASCII form
    HoleFace,               // a hole record among the faces
    FaceOutsideVertices,    // a face that names a vertex outside the list
    SingularMatrix,         // a transform without inverse
    LaterChannels,          // channels of a version after 0.12
    VertexChannels,         // version 0.12 Vertex channels
    UnknownChannelType,     // version 0.12 channels of an unknown type
    MalformedChannels,      // malformed version 0.12 channels
    MixedTimeBase,          // only some keyed nodes have a time-base channel (one X tick rate)
    NotTrueSpace,           // the input does not begin with "Caligari "
    InputTooLarge,          // the input is past the size limit
    Truncated,              // the input ends inside a chunk
    AsciiSizeDisagrees,     // an ASCII chunk whose Size disagrees with its text
    AsciiBadText,           // ASCII text that does not follow the format
    AsciiUnknownChunks,     // ASCII chunks whose text form is not known
    AsciiListEnded,         // an ASCII list that ends before its count
    AsciiTextEnded,         // an ASCII chunk whose text ends before its data
    AsciiNameCut,           // an ASCII name longer than a name record holds
    AsciiLinesLeft,         // lines after an ASCII chunk's data
    AsciiTextureUnused,     // an ASCII shader box whose texture has no material
    GltfShear,              // an animated node whose transform has a shear
    GltfTooManyTargets,     // more morph targets than a mesh can take
    GltfZeroArea,           // triangles without area left out of the glTF
    GltfNotFinite,          // coordinates that are not finite numbers
    OutputTooLarge,         // shared ids repeat meshes past the bound on output bytes
};

struct DiagnosticInfo {
    DiagnosticId id;
    const char* module;   // "caligari", "xfile", "xfile3", "transmat", "xanim", "gltf"
    int number;
    const char* text;     // the message where it is fixed (with its "\n"), else null
    const char* english;  // for a Japanese text, its English; null where the text is English
};
const DiagnosticInfo& diagnosticInfo(DiagnosticId id);

struct Diagnostic {
    std::string message;  // UTF-8 text, usually ending in "\n"
    std::string module;   // the table's module
    int line = 0;         // the table's number
    DiagnosticId id = DiagnosticId::HierarchyStart;
};
using DiagnosticSink = std::function<void(const Diagnostic&)>;

// Reports the diagnostic with the table's text.
void report_diagnostic(DiagnosticId id);
// Reports the diagnostic with a message composed by the caller.
void report_diagnostic(DiagnosticId id, const std::string& message);
// Installs a sink and returns the previous one; an empty function restores the no-op.
DiagnosticSink set_diagnostic_sink(DiagnosticSink sink);
// The English line of a diagnostic: the table's English for a Japanese text, else the message
// without its line end.
std::string englishDiagnostic(const Diagnostic& d);

// Records, in order, every diagnostic reported on the constructing thread while it lives
// (besides passing it to the sink): one conversion's diagnostics, also when several
// conversions run on other threads at once.
class DiagnosticCapture {
public:
    DiagnosticCapture();
    ~DiagnosticCapture();
    DiagnosticCapture(const DiagnosticCapture&) = delete;
    DiagnosticCapture& operator=(const DiagnosticCapture&) = delete;
    std::vector<Diagnostic> seen;

private:
    DiagnosticCapture* previous_;
};

}  // namespace vorrel
