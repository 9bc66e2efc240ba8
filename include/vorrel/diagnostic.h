// Diagnostics of the conversion core.
//
// Every failure inside the core is returned as false (or null) and its cause goes to
// report_diagnostic with the module and line that identify it. The sink does nothing
// unless a caller installs one (the command-line tool prints, tests record).
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace vorrel {

struct Diagnostic {
    std::string message;  // UTF-8 text, usually ending in "\n"
    std::string module;   // "caligari", "xfile", "xfile3", "transmat", "xanim"
    int line = 0;
};

using DiagnosticSink = std::function<void(const Diagnostic&)>;

// Forwards to the installed sink; a no-op while none is installed.
void report_diagnostic(const char* message, const char* module, int line);
inline void report_diagnostic(const std::string& message, const char* module, int line) {
    report_diagnostic(message.c_str(), module, line);
}

// Installs a sink and returns the previous one; an empty function restores the no-op.
DiagnosticSink set_diagnostic_sink(DiagnosticSink sink);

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
