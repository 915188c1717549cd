/*
 * Keeps name and value strings in a map whose keys point into the text of the entry's own name
 * string.
 */
#include "rt/proxy/fake_config.h"

void fake_config::set(CV::handle name, CV::handle value) {
    auto [at, added] = entries_.try_emplace(CV::text_of(name));
    // Only a new entry takes the name: its key points into that string, which must live as long as
    // the entry.
    if (added)
        at->second.name = std::move(name);
    at->second.value = std::move(value);
}

const char* fake_config::get(const char* name) const {
    auto at = entries_.find(name);
    return at == entries_.end() ? nullptr : CV::text_of(at->second.value);
}
