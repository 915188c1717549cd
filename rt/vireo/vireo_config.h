#pragma once

#include <string>
#include <vector>

// The provider's settings "source" and "fids" as the data API will take them. Each text becomes a
// BSTR, and text that is not UTF-8 cannot, so it is refused rather than repaired. No system call
// here: the provider makes the BSTRs from what this keeps.
struct vireo_config {
    bool has_source = false; // configured and UTF-8; the empty text counts
    std::string source;
    bool source_malformed = false;
    std::vector<std::string> fids; // the UTF-8 pieces between ';', in order; empty ones skipped
    bool fids_malformed = false;   // some piece was not UTF-8

    // What check_config refuses the settings for, or null when a list can be set up with them.
    const char* problem() const;
};

// The settings from the host's values, null where the host gave none.
vireo_config read_vireo_config(const char* source, const char* fids);
