// feedcat as its users run it: the program with a command line and standard input, against the
// test build of the proxy, checked by its output and exit code.

#include "tests/support/child_process.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Runs feedcat in the binary directory with `arguments`, `input` on its standard input.
CHILD::run feedcat(const std::wstring& arguments, const std::string& input = "") {
    CHILD::options o;
    o.program = CHILD::beside_this_program(L"feedcat.exe");
    o.arguments = arguments;
    o.directory = CHILD::beside_this_program(L"");
    o.input = input;
    return CHILD::start_and_wait(o);
}

// The test build of the proxy of this build's width, and how feedcat names it when it ends.
const char* const test_proxy = sizeof(void*) == 8 ? "feedsrv-test-64.exe" : "feedsrv-test.exe";
// The pointer pair widens the name character by character, which is enough for ASCII. The trailing
// space lets further options be appended directly.
const std::wstring proxy =
    L"--proxy " + std::wstring(test_proxy, test_proxy + std::strlen(test_proxy)) + L" ";
// Built from test_proxy, so the expected line fits both the 32-bit and the 64-bit build.
std::string exited(int code) {
    return std::string("feedcat: ") + test_proxy + " exited with code " + std::to_string(code) +
           "\n";
}

TEST(feedcat, shows_the_feed_decoded_and_stops_after_the_count) {
    // The updates come from pumps that only the open line sets going.
    CHILD::run r = feedcat(proxy + L"--source S --fields BID,ASK --set on_start=hold "
                                   L"--set \"on_open=image * :warning=Opening;wake\" "
                                   L"--set \"pumps=update X BID=1.5 ASK=it%27s|update X BID=1.6\" "
                                   L"--decode --count 2 --summary X");
    // Raw lines and their decoded views alternate. The quote given as %27 is escaped on the raw
    // line (it\'s) and plain in the view (it's). The image does not use up --count 2: down follows
    // only after the second update, BID 1.6.
    EXPECT_EQ(r.output, "up\n"
                        "image 'X' warning 'Opening' { }\n"
                        "  = image X -- warning: Opening\n"
                        "update 'X' { 'BID'='1.5' 'ASK'='it\\'s' }\n"
                        "  = update X\n"
                        "      BID  1.5\n"
                        "      ASK  it's\n"
                        "update 'X' { 'BID'='1.6' }\n"
                        "  = update X\n"
                        "      BID  1.6\n"
                        "down\n");
    // The elapsed time differs from run to run, so only the text before it is compared; rfind with
    // position 0 matches solely at the start. The tally that follows has no times in it and can be
    // matched whole, together with the exit line.
    EXPECT_EQ(r.errors.rfind("1 instrument(s), 2 update(s) in ", 0), 0u) << r.errors;
    EXPECT_NE(r.errors.find("\n  lines: up 1, down 1, image 1, update 2\n" + exited(0)),
              std::string::npos)
        << r.errors;
    EXPECT_EQ(r.exit_code, 0);
}

TEST(feedcat, forwards_typed_requests_until_input_ends) {
    // Of the four input lines two reach the proxy, as the trace shows: "open Y" and "close 'Y'",
    // the name being accepted with or without quotes. The end of the input then stops the proxy,
    // hence the closing trace and down.
    CHILD::run r =
        feedcat(proxy + L"--set trace=1 --quit-on-eof", "open Y\nsubscribe Y\nclose 'Y'\nopen\n");
    EXPECT_EQ(r.output, "log 'trace: start'\nup\n"
                        "log 'trace: open Y'\nimage 'Y' warning 'Opening' { }\n"
                        "log 'trace: close Y'\nlog 'trace: stop'\ndown\n");
    // The whole text is compared, so the order counts: "subscribe Y" is turned down first, then
    // the "open" without a name, and the exit line comes last. Neither bad line ends the session
    // or changes the exit code.
    EXPECT_EQ(r.errors,
              "feedcat: only open and close lines are forwarded (--raw-input sends any line)\n"
              "feedcat: open needs an instrument name\n" +
                  exited(0));
    EXPECT_EQ(r.exit_code, 0);
}

TEST(feedcat, returns_the_proxys_exit_code_and_passes_on_its_report) {
    CHILD::run fatal = feedcat(proxy + L"--set on_start=unsupported_1");
    // feedcat hands on the proxy's own code instead of one of its own, so a script can tell a
    // fatal end by 4711.
    EXPECT_EQ(fatal.exit_code, 4711);
    EXPECT_EQ(fatal.errors.rfind("OUCH at rt/proxy/server:524\n", 0), 0u) << fatal.errors;
    EXPECT_NE(fatal.errors.find(exited(4711)), std::string::npos) << fatal.errors;

    // A refusal: the reason, with what to run when the data API is not registered.
    CHILD::run refused = feedcat(
        proxy + L"--set \"config_error=Failed to create IVireoDesktopDataAPI: 0x80040154\"");
    // The exit code appears twice, once inside the explanation and once in the closing line. A
    // refusal is still an orderly end with code 0, so only the text tells it from a normal run.
    EXPECT_EQ(refused.errors,
              "feedcat: the proxy ended the connection; its last state message: "
              "Failed to create IVireoDesktopDataAPI: 0x80040154; the Vireo Desktop "
              "Data API is not registered for the proxy's width: run `cv_com_tool-64 "
              "status` (x64 proxy) or `cv_com_tool status` (x86 proxy) to see its "
              "registration and server (the proxy ended with exit code 0)\n" +
                  exited(0));
    EXPECT_EQ(refused.exit_code, 0);

    CHILD::run not_a_proxy = feedcat(L"--proxy fake_proxy.exe");
    // This child ends before any greeting, and the comparison is exact: the explanation stands
    // alone, without the separate exit line that the sessions above end with. Its code, 2, is
    // passed on like the real proxy's.
    EXPECT_EQ(not_a_proxy.errors,
              "feedcat: the proxy closed its standard output without a greeting "
              "(the proxy ended with exit code 2)\n");
    EXPECT_EQ(not_a_proxy.exit_code, 2);
}

TEST(feedcat, start_failures_usage_and_help) {
    // A usage error gives 2 and a proxy that cannot be started gives 3. Only the start of the
    // message is compared, because what follows "cannot start no-such-proxy.exe: " is not fixed
    // here.
    struct row {
        std::wstring arguments;
        long exit_code;
        const char* err_start;
    } rows[] = {
        {L"--proxy no-such-proxy.exe", 3, "feedcat: cannot start no-such-proxy.exe: "},
        {L"--count", 2, "feedcat: --count needs a value\n"},
        {L"--help", 0, ""},
    };
    for (const row& r : rows) {
        CHILD::run o = feedcat(r.arguments);
        EXPECT_EQ(o.exit_code, r.exit_code);
        EXPECT_EQ(o.errors.rfind(r.err_start, 0), 0u) << o.errors;
    }
    // Help goes to standard output, so it is checked there and not in the loop, which looks at the
    // error text.
    EXPECT_EQ(feedcat(L"--help").output.rfind("Usage: feedcat [options] [instrument...]\n", 0), 0u);
}

} // namespace
