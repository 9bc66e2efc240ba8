// The diagnostics table and the sink.
#include "vorrel/diagnostic.h"

#include <iterator>
#include <utility>

namespace vorrel {

namespace {
using Id = DiagnosticId;
// In the order of DiagnosticId.
const DiagnosticInfo kTable[] = {
    {Id::HierarchyStart, "xfile", 102, "FRAME\n", nullptr},
    {Id::NoInput, "xfile", 68, "入力ファイルがありません。\n", "no input file"},
    {Id::UnknownExtension, "xfile", 57, "未知のファイル形式。\n", "unknown file format"},
    {Id::CannotOpen, "xfile", 70, "cannot open the input file\n", nullptr},
    {Id::NotFinite, "xfile", 60, "a value that is not a finite number was written as 0.000000\n", nullptr},
    {Id::TooDeep, "xfile", 110, "the node hierarchy is deeper than 1000 levels\n", nullptr},
    {Id::TooManyFrames, "xfile", 115, nullptr, nullptr},
    {Id::NoScene, "xfile", 143, "シーンが見つかりません。\n", "the scene was not found"},
    {Id::AsciiScene, "xfile", 236, "the scene chunk of a scene file in ASCII form cannot be read\n", nullptr},
    {Id::HoleFace, "xfile3", 338, "This is not FACE.\n", nullptr},
    {Id::FaceOutsideVertices, "xfile3", 350, "a face refers to a vertex outside the vertex list and was dropped\n",
     nullptr},
    {Id::SingularMatrix, "transmat", 42, "Matrix can't invers matrix.\n", nullptr},
    {Id::LaterChannels, "xanim", 48, "channels of a version after 0.12 are not converted\n", nullptr},
    {Id::VertexChannels, "xanim", 52, nullptr, nullptr},
    {Id::UnknownChannelType, "xanim", 54, nullptr, nullptr},
    {Id::MalformedChannels, "xanim", 56, nullptr, nullptr},
    {Id::MixedTimeBase, "xanim", 58,
     "only some keyed frames have a time-base channel: AnimTicksPerSecond is 300, and their keys "
     "(a hundred ticks a frame) play ten times slower\n",
     nullptr},
    {Id::NotTrueSpace, "caligari", 150, "not a trueSpace file (it does not begin with \"Caligari \")\n", nullptr},
    {Id::InputTooLarge, "caligari", 160, nullptr, nullptr},
    {Id::Truncated, "caligari", 170, nullptr, nullptr},
    {Id::AsciiSizeDisagrees, "caligari", 240, nullptr, nullptr},
    {Id::AsciiBadText, "caligari", 250, nullptr, nullptr},
    {Id::AsciiUnknownChunks, "caligari", 260, nullptr, nullptr},
    {Id::AsciiListEnded, "caligari", 270, nullptr, nullptr},
    {Id::AsciiTextEnded, "caligari", 271, nullptr, nullptr},
    {Id::AsciiNameCut, "caligari", 272, nullptr, nullptr},
    {Id::AsciiLinesLeft, "caligari", 273, nullptr, nullptr},
    {Id::AsciiTextureUnused, "caligari", 274, nullptr, nullptr},
    {Id::GltfShear, "gltf", 1, nullptr, nullptr},
    {Id::GltfTooManyTargets, "gltf", 2, nullptr, nullptr},
    {Id::GltfZeroArea, "gltf", 4, nullptr, nullptr},
    {Id::GltfNotFinite, "gltf", 3, nullptr, nullptr},
    {Id::OutputTooLarge, "xfile", 116, nullptr, nullptr},
};
// A row must stand at the position of its id's value, because diagnosticInfo indexes the table
// with the id. The assertion catches a missing or an extra row, but not two rows that changed
// places, and it counts on OutputTooLarge being the last id.
static_assert(std::size(kTable) == std::size_t(Id::OutputTooLarge) + 1, "one row per id");

// One sink for the whole process, built on the first call, so code that runs during static
// initialization can already use it. It has no lock: set it while no other thread is reporting.
DiagnosticSink& sink() {
    static DiagnosticSink s;
    return s;
}

// The innermost live capture of this thread, or null; outer ones are reached through each
// capture's previous_.
thread_local DiagnosticCapture* capture = nullptr;
}  // namespace

// Unchecked: the id must be one that has a row.
const DiagnosticInfo& diagnosticInfo(DiagnosticId id) { return kTable[std::size_t(id)]; }

// A capture does not silence the sink: with both present the capture records a copy first and then
// the sink is called. With neither, the message is dropped before the table is consulted.
void report_diagnostic(DiagnosticId id, const std::string& message) {
    DiagnosticSink& s = sink();
    if (!s && !capture) return;
    const DiagnosticInfo& info = diagnosticInfo(id);
    Diagnostic d{message, info.module, info.number, id};
    if (capture) capture->seen.push_back(d);
    if (s) s(d);
}

// For rows with a fixed text. A row whose text is null, such as TooManyFrames, would send an empty
// message here, so its wording has to come through the other overload.
void report_diagnostic(DiagnosticId id) {
    const char* text = diagnosticInfo(id).text;
    report_diagnostic(id, text ? text : "");
}

// The table's English stands in only while the message is exactly the row's text, so a message
// composed by the caller keeps its details. NoInput's fixed text gives "no input file"; CannotOpen
// has no separate English and gives its own text without the final newline.
std::string englishDiagnostic(const Diagnostic& d) {
    const DiagnosticInfo& info = diagnosticInfo(d.id);
    if (info.english && info.text && d.message == info.text) return info.english;
    std::string text = d.message;
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

// Captures nest like a stack: until this one ends, the one before it receives nothing. They must
// end in reverse order, on the thread that began them, or the restored pointer would name the
// wrong capture.
DiagnosticCapture::DiagnosticCapture() : previous_(capture) { capture = this; }
DiagnosticCapture::~DiagnosticCapture() { capture = previous_; }

// Hands back the sink it replaces, so a caller can restore it later; an empty one turns delivery
// off.
DiagnosticSink set_diagnostic_sink(DiagnosticSink next) { return std::exchange(sink(), std::move(next)); }

}  // namespace vorrel
