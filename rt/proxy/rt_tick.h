#pragma once

#include "object/object.h"

#include <vector>

struct subscription;

// One image or update for one subscription, built field by field by a provider and turned into
// one protocol line when published.
class rt_tick : public CV::object {
public:
    rt_tick(int kind, subscription* entry) : kind(kind), entry(entry) {}

    const int kind;                 // CV::image or CV::update
    int level = 0;                  // CV::tick_level
    subscription* const entry;      // not owned; stays registered until the tick is published
    CV::handle message;             // string or empty
    std::vector<CV::handle> names;  // field names in the order added
    std::vector<CV::handle> values; // values[i] belongs to names[i]
    // Members are destroyed in reverse order: values, then names, then the message.
};
