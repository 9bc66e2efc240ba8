#include "vorrel/diagnostic.h"

#include <utility>

namespace vorrel {

namespace {
DiagnosticSink& sink() {
    static DiagnosticSink s;
    return s;
}
}  // namespace

thread_local DiagnosticCapture* capture = nullptr;

void report_diagnostic(const char* message, const char* module, int line) {
    DiagnosticSink& s = sink();
    if (!s && !capture) return;
    Diagnostic d{message ? message : "", module ? module : "", line};
    if (capture) capture->seen.push_back(d);
    if (s) s(d);
}

DiagnosticCapture::DiagnosticCapture() : previous_(capture) { capture = this; }
DiagnosticCapture::~DiagnosticCapture() { capture = previous_; }

DiagnosticSink set_diagnostic_sink(DiagnosticSink next) {
    return std::exchange(sink(), std::move(next));
}

}  // namespace vorrel
