#pragma once

#include "object/object.h"

#include <cstring>
#include <map>

// The name/value configuration built from the host's init line.
class fake_config : public CV::object {
public:
    // Takes both references. A name already present keeps its stored name string and gets the
    // new value (the last value wins).
    void set(CV::handle name, CV::handle value);
    void set(const char* name, const char* value) {
        set(CV::make_string(name), CV::make_string(value));
    }

    // The value's text, or null when the name is absent.
    const char* get(const char* name) const;

    std::size_t size() const { return entries_.size(); }

private:
    struct entry {
        CV::handle name;
        CV::handle value;
    };
    struct name_less {
        bool operator()(const char* a, const char* b) const { return std::strcmp(a, b) < 0; }
    };
    // Keyed by the text of the entry's own name string.
    std::map<const char*, entry, name_less> entries_;
};
