/*
 * Checks the container behind the session's subscriptions: the order of its keys, exact lookup,
 * and who owns what. insert() either creates an entry or returns the one already stored under the
 * same source and item, and callers keep the returned pointer until erase() or clear(). Reference
 * counts on the strings and attachments show when an entry takes hold of an object and when it
 * lets go.
 */
#include "rt/proxy/subscription.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using key = subscription_registry::key;

// The source decides first, so a null source with item "\xff" still sorts before an empty source.
// Null and "" are distinct in both parts. The step from "\x7f" to "\x80" needs bytes compared as
// unsigned; as signed values 0x80 would be -128 and sort first.
TEST(SubscriptionKey, NullFirstThenBytewiseBySourceThenItem) {
    // Each key sorts strictly before the next.
    const key ordered[] = {
        {nullptr, ""},  {nullptr, "A"},    {nullptr, "B"},    {nullptr, "a"},    {nullptr, "ab"},
        {nullptr, "b"}, {nullptr, "\x7f"}, {nullptr, "\x80"}, {nullptr, "\xff"}, {"", "A"},
        {"S", nullptr}, {"S", ""},         {"S", "A"},        {"S\x80", "A"},
    };
    subscription_registry::key_less less;
    for (std::size_t i = 0; i < std::size(ordered); ++i) {
        EXPECT_FALSE(less(ordered[i], ordered[i])) << i;
        // Compares all 91 pairs in both directions, not just neighbours, so a gap in transitivity
        // would show as well.
        for (std::size_t j = i + 1; j < std::size(ordered); ++j) {
            EXPECT_TRUE(less(ordered[i], ordered[j])) << i << " " << j;
            EXPECT_FALSE(less(ordered[j], ordered[i])) << i << " " << j;
        }
    }
}

TEST(SubscriptionRegistry, InsertFindsTheExistingEntryAndKeepsItsStrings) {
    subscription_registry registry;
    CV::handle first = CV::make_string("X");
    subscription* entry = registry.insert({}, first);
    CV::handle second = CV::make_string("X");
    // The key is compared by text, so a different string object finds the same entry.
    EXPECT_EQ(registry.insert({}, second), entry);
    EXPECT_EQ(registry.size(), 1u);
    EXPECT_EQ(entry->item.get(), first.get());
    EXPECT_EQ(first.get()->reference_count(), 2);
    // The duplicate was not kept: the entry still holds the first string, and only the test refers
    // to the second.
    EXPECT_EQ(second.get()->reference_count(), 1);

    // Case and source are part of the key.
    subscription* upper = registry.insert({}, CV::make_string("x"));
    subscription* sourced = registry.insert(CV::make_string("S"), CV::make_string("X"));
    EXPECT_NE(upper, entry);
    EXPECT_NE(sourced, entry);
    EXPECT_EQ(registry.size(), 3u);
    EXPECT_STREQ(CV::text_of(sourced->source), "S");
}

TEST(SubscriptionRegistry, FindIsExact) {
    subscription_registry registry;
    subscription* plain = registry.insert({}, CV::make_string("X"));
    subscription* sourced = registry.insert(CV::make_string("S"), CV::make_string("Y"));
    EXPECT_EQ(registry.find(nullptr, "X"), plain);
    EXPECT_EQ(registry.find("S", "Y"), sourced);
    EXPECT_EQ(registry.find(nullptr, "Y"), nullptr);
    EXPECT_EQ(registry.find("S", "X"), nullptr);
    EXPECT_EQ(registry.find(nullptr, "x"), nullptr);
    EXPECT_EQ(registry.find(nullptr, "X "), nullptr);
    // An empty source does not stand for a null one, nor does it match any source.
    EXPECT_EQ(registry.find("", "Y"), nullptr);
}

TEST(SubscriptionRegistry, EntriesStayPutAndEraseReleasesTheirObjects) {
    subscription_registry registry;
    std::vector<subscription*> entries;
    for (int i = 0; i < 200; ++i)
        entries.push_back(registry.insert({}, CV::make_string(std::to_string(i).c_str())));
    // Looked up after all 200 insertions, so an entry that had moved as the registry grew would no
    // longer match its saved pointer.
    for (int i = 0; i < 200; ++i)
        EXPECT_EQ(registry.find(nullptr, std::to_string(i).c_str()), entries[i]);

    CV::handle source = CV::make_string("S");
    CV::handle attachment = CV::make_string("attached");
    subscription* entry = registry.insert(source, CV::make_string("X"));
    entry->attachment = attachment;
    EXPECT_EQ(attachment.get()->reference_count(), 2);
    // Frees the entry, so the pointer must not be used afterwards. Its references on source and
    // attachment go with it, while entries such as "7" keep their address.
    registry.erase(entry);
    EXPECT_EQ(source.get()->reference_count(), 1);
    EXPECT_EQ(attachment.get()->reference_count(), 1);
    EXPECT_EQ(registry.find("S", "X"), nullptr);
    EXPECT_EQ(registry.find(nullptr, "7"), entries[7]);

    registry.clear();
    EXPECT_EQ(registry.size(), 0u);
}

// Inserted out of order on purpose. Bytewise, B (0x42) precedes a (0x61), b (0x62) and 0x80; the
// item with a source comes last even though its name is "A".
TEST(SubscriptionRegistry, ForEachVisitsInKeyOrder) {
    subscription_registry registry;
    for (const char* item : {"b", "B", "\x80", "a"})
        registry.insert({}, CV::make_string(item));
    registry.insert(CV::make_string("S"), CV::make_string("A"));
    std::vector<std::string> seen;
    registry.for_each([&](const subscription& s) {
        seen.push_back(std::string(s.source ? "S/" : "") + CV::text_of(s.item));
    });
    EXPECT_EQ(seen, (std::vector<std::string>{"B", "a", "b", "\x80", "S/A"}));
}

} // namespace
