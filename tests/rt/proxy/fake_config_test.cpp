/*
 * Checks how the fake config keeps its pairs: a repeated name replaces the value but not the
 * stored name string, names match byte for byte, and reference counts show what is held and
 * released.
 */
#include "rt/proxy/fake_config.h"

#include <gtest/gtest.h>

namespace {

TEST(FakeConfig, LastValueWinsAndTheFirstNameStringStays) {
    CV::handle config_reference(new fake_config);
    auto& config = *config_reference.as<fake_config>();
    EXPECT_EQ(config.get("a"), nullptr);

    CV::handle first_name = CV::make_string("a");
    CV::handle first_value = CV::make_string("1");
    config.set(first_name, first_value);
    CV::handle second_name = CV::make_string("a");
    CV::handle second_value = CV::make_string("2");
    config.set(second_name, second_value);

    EXPECT_STREQ(config.get("a"), "2");
    EXPECT_EQ(config.size(), 1u);
    // A count of 2 is the local handle plus the config's own; 1 means the config holds nothing.
    EXPECT_EQ(first_name.get()->reference_count(), 2);  // kept
    EXPECT_EQ(second_name.get()->reference_count(), 1); // not stored
    EXPECT_EQ(first_value.get()->reference_count(), 1); // replaced and released
    EXPECT_EQ(second_value.get()->reference_count(), 2);

    // Drops the last reference, destroying the config, which must release both strings it kept.
    config_reference.reset();
    EXPECT_EQ(first_name.get()->reference_count(), 1);
    EXPECT_EQ(second_value.get()->reference_count(), 1);
}

TEST(FakeConfig, NamesAreExactBytes) {
    fake_config config;
    config.set("source", "S");
    config.set("Source", "other");
    config.set("\xc3\xa9", "e");
    EXPECT_STREQ(config.get("source"), "S");
    EXPECT_STREQ(config.get("Source"), "other");
    EXPECT_STREQ(config.get("\xc3\xa9"), "e");
    EXPECT_EQ(config.get("sourc"), nullptr);
    EXPECT_EQ(config.get("source "), nullptr);
}

} // namespace
