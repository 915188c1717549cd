/*
 * Keeps the registry's map ordered and searchable by texts that belong to the entries' own
 * strings.
 */
#include "rt/proxy/subscription.h"

#include "TK/text_words.h"

namespace {

// strcmp order, with null before every text and two nulls equal.
int compare_texts(const char* a, const char* b) {
    // Null against "a" gives 0 - 1 = -1, two nulls give 0.
    if (!a || !b)
        return (a != nullptr) - (b != nullptr);
    return TK::text_words::compare(a, b);
}

const char* text_or_null(const CV::handle& s) {
    return s ? static_cast<const CV::string*>(s.get())->text() : nullptr;
}

} // namespace

bool subscription_registry::key_less::operator()(const key& a, const key& b) const {
    int by_source = compare_texts(a.source, b.source);
    if (by_source != 0)
        return by_source < 0;
    return compare_texts(a.item, b.item) < 0;
}

subscription* subscription_registry::insert(const CV::handle& source, const CV::handle& item) {
    key k{text_or_null(source), text_or_null(item)};
    auto [at, added] = entries_.try_emplace(k);
    // The new key already points into these strings; storing the handles keeps its texts alive.
    // For an existing entry, k is simply discarded.
    if (added)
        at->second = subscription{source, item, {}};
    return &at->second;
}

subscription* subscription_registry::find(const char* source, const char* item) {
    auto at = entries_.find(key{source, item});
    return at == entries_.end() ? nullptr : &at->second;
}

void subscription_registry::erase(subscription* entry) {
    // The key borrows the entry's texts for the lookup; afterwards the pointer passed in is
    // dangling.
    entries_.erase(key{text_or_null(entry->source), text_or_null(entry->item)});
}
