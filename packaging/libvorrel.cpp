// The shared library's own part: the version it was built as, so a program can compare the
// library it runs with against the header it was compiled with.
#include "vorrel/version.h"

namespace vorrel {

const char* libraryVersion() { return VORREL_VERSION; }

}  // namespace vorrel
