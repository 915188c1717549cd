// The C host library with the real proxy of this build's width, found by default next to the
// library, and the data API simulator playing a market.

#include "feedhost.h"
#include "tests/tools/feedhost/transcript.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

// Upper bound for each single wait, not for the whole test; every feedhost_next call gets it
// afresh.
constexpr unsigned patience_ms = 30000;

TEST(feedhost_sim, streams_quotes_from_the_real_proxy) {
    // Set before feedhost_start because a child process receives its environment when it is
    // created.
    SetEnvironmentVariableW(L"CV_SIM_MODE", L"market");
    SetEnvironmentVariableW(L"CV_SIM_RATE", L"20");
    SetEnvironmentVariableW(L"CV_SIM_SEED", L"16");
    feedhost_options options{};
    options.source = "VIREO";
    options.fields = "BID,ASK,LAST";
    feedhost_proxy* proxy = nullptr;
    ASSERT_EQ(feedhost_start(&options, &proxy), FEEDHOST_OK);
    ASSERT_EQ(feedhost_open(proxy, "EUR/USD"), FEEDHOST_OK);

    const feedhost_event* e = nullptr;
    int logs = 0, ups = 0, images = 0, updates = 0, downs = 0, result;
    // The count is tested first, so the third update ends the loop without another wait that could
    // last 30 seconds. A timeout or an early end also leaves the loop, and the check on updates
    // below then fails.
    while (updates < 3 && (result = feedhost_next(proxy, patience_ms, &e)) == FEEDHOST_OK) {
        if (e->kind == FEEDHOST_LOG) {
            // With start position 0, rfind can match only at the beginning, so this is a prefix
            // test.
            EXPECT_EQ(std::string(e->message).rfind("vireo:\t\t", 0), 0u) << e->line;
            ++logs;
        } else if (e->kind == FEEDHOST_UP) {
            ++ups;
        } else if (e->kind == FEEDHOST_IMAGE) {
            EXPECT_STREQ(e->item, "EUR/USD");
            EXPECT_EQ(e->level, FEEDHOST_LEVEL_WARNING);
            EXPECT_STREQ(e->message, "Opening");
            ++images;
        } else {
            // Any other kind, including an early FEEDHOST_DOWN, ends the test here.
            ASSERT_EQ(e->kind, FEEDHOST_UPDATE) << e->line;
            EXPECT_STREQ(e->item, "EUR/USD");
            // Checked at each update, these two counts also prove the order: one up and one image
            // must precede the first update, and neither may repeat between updates.
            EXPECT_EQ(ups, 1);
            EXPECT_EQ(images, 1);
            // The fields that changed, each one configured and a decimal number.
            ASSERT_GE(e->field_count, 1u) << e->line;
            for (std::size_t i = 0; i < e->field_count; ++i) {
                std::string name = e->fields[i].name;
                EXPECT_TRUE(name == "BID" || name == "ASK" || name == "LAST") << e->line;
                char* end = nullptr;
                // The whole value was read only if end reaches the terminator: "1.5x" stops at the
                // x. An empty string would pass that test, hence the separate check for it.
                std::strtod(e->fields[i].value, &end);
                EXPECT_TRUE(*e->fields[i].value != '\0' && *end == '\0') << e->line;
            }
            ++updates;
        }
    }
    EXPECT_EQ(updates, 3);
    EXPECT_GT(logs, 0);
    ASSERT_EQ(feedhost_close(proxy, "EUR/USD"), FEEDHOST_OK);
    ASSERT_EQ(feedhost_stop(proxy), FEEDHOST_OK);
    // Updates under way may still come; the end is orderly.
    while ((result = feedhost_next(proxy, patience_ms, &e)) == FEEDHOST_OK)
        downs += e->kind == FEEDHOST_DOWN;
    EXPECT_EQ(result, FEEDHOST_END);
    EXPECT_EQ(downs, 1);
    // Starts at a value other than 0, so the check below passes only if the call stored the code.
    unsigned code = 99;
    EXPECT_EQ(feedhost_wait_exit(proxy, patience_ms, &code), FEEDHOST_OK);
    EXPECT_EQ(code, 0u);
    feedhost_free(proxy);
}

} // namespace
