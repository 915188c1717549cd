#include "rt/proxy/subscription.h"

namespace {

// strcmp order, with null before every text and two nulls equal. Item names are short and
// mostly share their first bytes: compared in place, without a library call per tree level.
int compare_texts(const char* a, const char* b) {
    if (!a || !b)
        return (a != nullptr) - (b != nullptr);
    auto* x = reinterpret_cast<const unsigned char*>(a);
    auto* y = reinterpret_cast<const unsigned char*>(b);
    while (*x != 0 && *x == *y) {
        ++x;
        ++y;
    }
    return int(*x) - int(*y);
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
    if (added)
        at->second = subscription{source, item, {}};
    return &at->second;
}

subscription* subscription_registry::find(const char* source, const char* item) {
    auto at = entries_.find(key{source, item});
    return at == entries_.end() ? nullptr : &at->second;
}

void subscription_registry::erase(subscription* entry) {
    entries_.erase(key{text_or_null(entry->source), text_or_null(entry->item)});
}
