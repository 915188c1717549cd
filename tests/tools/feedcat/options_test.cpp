/*
 * Checks how a feedcat command line becomes options and how those become the first line sent to
 * the proxy, without starting a process. Accepted command lines go through a helper that reports a
 * parse failure; rejected ones call the parser directly, since their message is the result under
 * test.
 */
#include "tools/feedcat/options.h"

#include <gtest/gtest.h>

namespace {

// For arguments that must be accepted. A failure is recorded but does not stop the test, so the
// caller then compares whatever was filled in. The arguments start after the program name.
FH::options parse(std::vector<std::string> args) {
    FH::options o;
    std::string error;
    EXPECT_TRUE(FH::parse_options(args, o, error)) << error;
    return o;
}

// Fields may be separated by commas or semicolons and come out with semicolons: BID,ASK;LAST
// becomes BID;ASK;LAST. A pair splits at its first equals sign, so x=a=b sets x to a=b. An
// --init-line replaces everything, --source included, and --conflate=4096 yields two settings.
TEST(options, init_line_from_source_fields_and_sets) {
    struct row {
        std::vector<std::string> args;
        const char* line;
    } rows[] = {
        {{}, "init\r\n"},
        {{"--source", "VIREO", "--fields", "BID,ASK;LAST"},
         "init source='VIREO' fids='BID;ASK;LAST'\r\n"},
        // --set pairs follow source and fids whatever the order on the command line.
        {{"--set", "start=3", "--fields=BID", "--source=it's", "--set", "x=a=b"},
         "init source='it\\'s' fids='BID' start='3' x='a=b'\r\n"},
        {{"--source", "S", "--init-line", "init bogus"}, "init bogus\r\n"},
        {{"--set", "x=1", "--conflate", "--source=S"}, "init source='S' conflate='on' x='1'\r\n"},
        {{"--conflate=4096"}, "init conflate='on' conflate_after='4096'\r\n"},
    };
    for (const row& r : rows)
        EXPECT_EQ(FH::first_line(parse(r.args)), r.line);
}

TEST(options, flags_limits_and_instruments) {
    // A value may follow its option as the next argument or after an equals sign. After "--"
    // nothing is an option any more, so "--odd" joins the instruments in the order given, behind
    // EUR/USD.
    FH::options o =
        parse({"EUR/USD", "--decode", "--no-raw", "--count", "10", "--seconds=2.5", "--summary",
               "--proxy", "C:\\x\\feedsrv-test-64.exe", "--", "--odd", "-"});
    EXPECT_TRUE(o.decode);
    EXPECT_FALSE(o.raw);
    EXPECT_TRUE(o.summary);
    EXPECT_FALSE(o.verbose);
    EXPECT_EQ(o.max_updates, 10);
    EXPECT_DOUBLE_EQ(o.seconds, 2.5);
    EXPECT_EQ(o.proxy, "C:\\x\\feedsrv-test-64.exe");
    EXPECT_EQ(o.instruments, (std::vector<std::string>{"EUR/USD", "--odd", "-"}));
    EXPECT_TRUE(parse({"-h"}).help);
}

// The whole value must be valid: 5x and 64k fail although they begin with digits. --no-raw is a
// fault only of the combination, as it is accepted together with --decode.
TEST(options, bad_command_lines_are_explained) {
    struct row {
        std::vector<std::string> args;
        const char* error;
    } rows[] = {
        {{"--count", "0"}, "--count needs a positive whole number, not \"0\""},
        {{"--count", "5x"}, "--count needs a positive whole number, not \"5x\""},
        {{"--seconds", "-1"}, "--seconds needs a positive number, not \"-1\""},
        {{"--source"}, "--source needs a value"},
        {{"--set", "1x=2"},
         "--set needs NAME=VALUE with a name of letters, digits and "
         "underscores, not \"1x=2\""},
        {{"--set", "novalue"},
         "--set needs NAME=VALUE with a name of letters, digits and "
         "underscores, not \"novalue\""},
        {{"--decode=yes"}, "--decode takes no value"},
        {{"--conflate=64k"}, "--conflate=BYTES needs a positive whole number, not \"64k\""},
        {{"--no-raw"}, "--no-raw needs --decode, or nothing would be printed"},
        {{"--frobnicate"}, "unknown option --frobnicate (see --help)"},
    };
    for (const row& r : rows) {
        // Fresh for each row, so nothing from an earlier failure carries over.
        FH::options o;
        std::string error;
        EXPECT_FALSE(FH::parse_options(r.args, o, error)) << r.error;
        EXPECT_EQ(error, r.error);
    }
}

} // namespace
