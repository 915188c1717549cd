#pragma once

#include "TK/no_copy.h"
#include "object/object.h"

#include <cstddef>
#include <map>

// One registry entry: an item the host opened and has not closed.
struct subscription {
    CV::handle source;     // string, empty when open lines carry no source
    CV::handle item;       // string
    CV::handle attachment; // whatever the provider stores through item_data; empty at first
};

// The server's subscriptions, keyed by (source or null, item). Entries never move, so a pointer
// to one stays valid until it is erased or the registry is cleared.
class subscription_registry : TK::no_copy {
public:
    // The key's texts are those of the entry's own strings, so it lives exactly as long as the
    // entry. Order: source, then item; null before any text, texts bytewise (strcmp).
    struct key {
        const char* source;
        const char* item;
    };
    struct key_less {
        bool operator()(const key& a, const key& b) const;
    };

    // The entry for the strings' texts; a new one holds references to `source` (may be empty)
    // and `item`, an existing one keeps its own strings.
    subscription* insert(const CV::handle& source, const CV::handle& item);
    subscription* find(const char* source, const char* item);
    // Releases the entry's source, item and attachment.
    void erase(subscription* entry);
    void clear() { entries_.clear(); }
    std::size_t size() const { return entries_.size(); }

    // Entries in key order (for inspection).
    template <class F>
    void for_each(F f) const {
        for (const auto& [k, entry] : entries_)
            f(entry);
    }

private:
    std::map<key, subscription, key_less> entries_;
};
