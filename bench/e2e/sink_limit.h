#pragma once

// The data-API limit: the simulator loaded into this process, its list's update events received
// by a sink that only fetches each update's fields and drops them. What remains is the API's own
// work (COM dispatch, the BSTRs and SAFEARRAY of every update), without the proxy.

#include "bench/e2e/meter.h"

#include <string>
#include <vector>

namespace FB {

struct sink_options {
    std::string source = "VIREO";
    std::vector<std::string> fields;
    int instruments = 1;
    std::string item_prefix = "I";
    double seconds = 5;
    bool fetch_fields = true; // call the updated-fields query for every update
};

struct sink_result {
    std::string error;
    std::int64_t updates = 0;
    double seconds = 0, updates_per_second = 0;
};

sink_result run_sink_limit(const sink_options& options);

} // namespace FB
