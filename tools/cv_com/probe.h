// "probe": the proxy's start-up against the desktop data API, step by step, up to "Connected".
#pragma once
#include "tools/cv_com/options.h"
#include "tools/cv_com/output.h"

namespace CVCOM {

// Runs on the calling thread, which it makes a single-threaded apartment for the duration (as the
// proxy does), and returns one of the exit codes of cv_com.h.
int run_probe(const options& opt, const writer& out);

} // namespace CVCOM
