#pragma once

#include "object/block_cache.h"
#include "object/object.h"

#include <cstddef>
#include <vector>

struct subscription;

// One image or update for one subscription, built field by field by a provider and turned into
// one protocol line when published.
class rt_tick : public CV::object {
public:
    rt_tick(int kind, subscription* entry) : kind(kind), entry(entry) {}

    const int kind;            // CV::image or CV::update
    int level = 0;             // CV::tick_level
    subscription* const entry; // not owned; stays registered until the tick is published
    CV::handle message;        // string or empty

    using handles = std::vector<CV::handle, CV::block_allocator<CV::handle>>;
    handles names;  // field names in the order added
    handles values; // values[i] belongs to names[i]
    // Members are destroyed in reverse order: values, then names, then the message.

    // Ticks live from one event to its line: their blocks are reused, not handed to the heap.
    static void* operator new(std::size_t size) { return CV::take_block(size); }
    static void operator delete(void* block, std::size_t size) { CV::give_block(block, size); }
};
