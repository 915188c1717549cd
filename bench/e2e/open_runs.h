#pragma once

// Many opens at once: sent with the init line, before the data API has reported "Connected", and
// again after "up", each answered with its "Opening" image.

#include "bench/e2e/proxy_load.h"

#include <string>

namespace FB {

struct opens_result {
    std::string error; // empty when the run worked
    int instruments = 0;
    double seconds_to_up = -1;        // from sending the init line; -1: no "up" came
    double seconds_to_last_image = 0; // from sending the init line (first run) or the first open
};

// The init line and `options.instruments` open lines in one burst, read until every image has
// come (and "up" unless `connects` is false: the simulator then never reports "Connected", so
// that every open waits for the list).
opens_result run_opens_with_init(const load_options& options, bool connects);

// The same opens once "up" has come.
opens_result run_opens_after_up(const load_options& options);

} // namespace FB
