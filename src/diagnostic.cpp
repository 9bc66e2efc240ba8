#include "vorrel/diagnostic.h"

#include <utility>

namespace vorrel {

namespace {
DiagnosticSink& sink() {
    static DiagnosticSink s;
    return s;
}
}  // namespace

void report_diagnostic(const char* message, const char* module, int line) {
    DiagnosticSink& s = sink();
    if (!s) return;
    s(Diagnostic{message ? message : "", module ? module : "", line});
}

DiagnosticSink set_diagnostic_sink(DiagnosticSink next) {
    return std::exchange(sink(), std::move(next));
}

}  // namespace vorrel
