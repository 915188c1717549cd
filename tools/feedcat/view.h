#pragma once

#include "host/wire.h"

#include <map>
#include <string>

namespace FH {

// The readable form of an image or update line: a headline, then one line per field, each
// ending with LF. Control bytes in names and values are shown as escapes so that every field
// stays on its line.
std::string decoded_view(const wire_line& line);

// Counts of what the proxy sent, per instrument for images and updates.
class feed_stats {
public:
    void count(const wire_line& line);
    void count_malformed() { ++malformed_; }
    long long updates() const { return updates_; }
    // Totals and per-instrument rates over `seconds`, lines ending with LF.
    std::string summary(double seconds) const;

private:
    struct per_item {
        long long images = 0;
        long long updates = 0;
    };
    std::map<std::string, per_item> items_;
    long long kinds_[9] = {};
    long long updates_ = 0;
    long long malformed_ = 0;
};

} // namespace FH
