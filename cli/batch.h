// The conversions of one run of vorrel: the plan of inputs and outputs, the checks made before
// anything is written, the threads that convert and the messages in input order.
#pragma once

#include "options.h"

namespace vorrel::cli {

// Converts every input of `settings` (the files below a folder with -r) and prints one line
// per file and a total in a batch. Returns the exit status: 0, 1 when any failed, 2 for a
// usage error found only now (-o with more than one file).
int runBatch(const Settings& settings);

// Flushes standard output; false, after a line on standard error with the cause, when it
// could not be written (a full disk or a closed output must not pass for success).
bool finishStandardOutput();

}  // namespace vorrel::cli
