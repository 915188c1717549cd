// The provider's settings as check_config sees them: which of its complaints comes first, and the
// texts the list is set up with. End-to-end rows (vireo_provider_test) show the complaints on the
// wire.
#include "rt/vireo/vireo_config.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using texts = std::vector<std::string>;

TEST(vireo_config, complaints_in_the_order_check_config_makes_them) {
    const struct {
        const char* source; // null: not configured
        const char* fids;
        const char* problem; // null: none
    } rows[] = {
        {nullptr, nullptr, "No source configured"},
        {nullptr, "BID", "No source configured"},
        {"\xff", "BID", "Invalid source configured"},
        {"\xff", "\xff", "Invalid source configured"}, // the source first
        {"S", nullptr, "No fids configured"},
        {"S", "", "No fids configured"},
        {"S", ";;", "No fids configured"},
        {"S", "BID;A\xc3", "Invalid fids configured"},        // cut short
        {"S", "\xed\xa0\x80", "Invalid fids configured"},     // an encoded surrogate
        {"S", "\xf4\x90\x80\x80", "Invalid fids configured"}, // above U+10FFFF
        {"S", ";\xff;", "Invalid fids configured"},           // even with no other piece
        {"", "BID", nullptr},                                 // an empty source is a source
        {"S", "BID", nullptr},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.source ? row.source : "(none)") + " / " +
                     (row.fids ? row.fids : "(none)"));
        const char* problem = read_vireo_config(row.source, row.fids).problem();
        EXPECT_EQ(std::string(problem ? problem : "(none)"), row.problem ? row.problem : "(none)");
    }
}

TEST(vireo_config, texts_pass_unchanged_and_fids_split_at_every_semicolon) {
    const struct {
        const char* source;
        const char* fids;
        texts expected_fids;
    } rows[] = {
        {"SRC", "BID", {"BID"}},
        {"caf\xc3\xa9 \xf0\x9f\x98\x80", ";BID;;ASK;", {"BID", "ASK"}},
        {"S", " BID ; ASK", {" BID ", " ASK"}}, // spaces belong to the names
        {"S", "BID;BID", {"BID", "BID"}},       // each registered as written
        {"S", "A\xc3;B;\xff", {"B"}},           // what is well-formed is kept beside the complaint
        // The UTF-8 test is make_bstr's: overlong forms pass as the values they decode to.
        {"\xc1\x81", "\xe0\x81\x81", {"\xe0\x81\x81"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.fids);
        vireo_config config = read_vireo_config(row.source, row.fids);
        EXPECT_TRUE(config.has_source);
        EXPECT_EQ(config.source, row.source);
        EXPECT_EQ(config.fids, row.expected_fids);
    }
}

} // namespace
