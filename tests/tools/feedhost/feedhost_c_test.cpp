// The C host library through its header: start failures against a stand-in child, hand-overs the
// test build of the proxy refuses, sessions, wrong arguments, a slow reader and a proxy that ends
// the connection first.

#include "feedhost.h"
#include "tests/tools/feedhost/transcript.h"

#include "W/error_text.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Generous: the first process of a cold Wine prefix takes seconds to start.
constexpr unsigned patience_ms = 30000;

std::string utf8(const std::wstring& text) {
    int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string out(n > 0 ? n - 1 : 0, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, out.data(), n, nullptr, nullptr);
    return out;
}

std::string system_text(DWORD code) {
    return utf8(W::system_error_text(code).c_str());
}

std::string next_to_test(const char* file) {
    wchar_t path[MAX_PATH];
    std::wstring own(path, GetModuleFileNameW(nullptr, path, MAX_PATH));
    return utf8(own.substr(0, own.find_last_of(L"\\/") + 1)) + file;
}

const std::string test_proxy =
    next_to_test(sizeof(void*) == 8 ? "feedsrv-test-64.exe" : "feedsrv-test.exe");

std::string error_of(feedhost_proxy* proxy) {
    std::string text(feedhost_error(proxy, nullptr, 0), '\0');
    feedhost_error(proxy, text.data(), text.size() + 1);
    return text;
}

// One proxy, freed at the end of the test.
class proxy_handle {
public:
    proxy_handle() = default;
    proxy_handle(const proxy_handle&) = delete;
    proxy_handle& operator=(const proxy_handle&) = delete;
    ~proxy_handle() { feedhost_free(proxy_); }

    // Starts with `options` (the test proxy when no program is named); the result of the start.
    int start(feedhost_options options) {
        if (options.program == nullptr)
            options.program = test_proxy.c_str();
        if (options.greeting_timeout_ms == 0)
            options.greeting_timeout_ms = patience_ms;
        return feedhost_start(&options, &proxy_);
    }
    // Starts the test proxy with these init values.
    int start(std::vector<feedhost_setting> settings) {
        feedhost_options options{};
        options.settings = settings.data();
        options.setting_count = settings.size();
        return start(options);
    }

    feedhost_proxy* get() const { return proxy_; }
    std::string error() const { return error_of(proxy_); }

    // Every event until the end, then how it ended.
    std::string rest() {
        std::vector<char> text(1 << 20, '\0');
        transcript(proxy_, patience_ms, text.data(), text.size());
        return text.data();
    }
    // The next event's line, or how the connection ended.
    std::string next() {
        const feedhost_event* event = nullptr;
        int result = feedhost_next(proxy_, patience_ms, &event);
        if (result != FEEDHOST_OK)
            return "result " + std::to_string(result) + ": " + error();
        char line[4096];
        describe_event(event, line, sizeof line);
        return line;
    }
    long exit_code() {
        unsigned code = 0;
        return feedhost_wait_exit(proxy_, patience_ms, &code) == FEEDHOST_OK ? long(code) : -1;
    }

private:
    feedhost_proxy* proxy_ = nullptr;
};

TEST(feedhost_c, start_failures_are_one_clear_error) {
    const std::string fake = next_to_test("fake_proxy.exe");
    struct row {
        const char* behaviour; // of the stand-in child
        unsigned timeout_ms;
        std::string error;
        long exit_code;
    } rows[] = {
        {"exit 5 oops", 0,
         "the proxy closed its standard output without a greeting (the proxy ended with exit "
         "code 5); the proxy's report: oops",
         5},
        {"garbage", 0,
         "unexpected greeting from the proxy: \"hello world\" (the proxy ended with exit code 7)",
         7},
        {"hang", 300,
         "no greeting from the proxy within 300 ms (the proxy did not end; terminated)", -1},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.behaviour);
        SetEnvironmentVariableA("CV_FAKE_PROXY", r.behaviour);
        feedhost_options options{};
        options.program = fake.c_str();
        options.greeting_timeout_ms = r.timeout_ms;
        proxy_handle proxy;
        EXPECT_EQ(proxy.start(options), FEEDHOST_E_START);
        EXPECT_EQ(proxy.error(), r.error);
        EXPECT_EQ(proxy.exit_code(), r.exit_code);
        EXPECT_EQ(feedhost_open(proxy.get(), "X"), FEEDHOST_E_START);
        EXPECT_EQ(proxy.error(), "the proxy was not started");
    }
    SetEnvironmentVariableA("CV_FAKE_PROXY", nullptr);

    const std::string missing = next_to_test("no-such-proxy.exe");
    feedhost_options options{};
    options.program = missing.c_str();
    proxy_handle proxy;
    EXPECT_EQ(proxy.start(options), FEEDHOST_E_START);
    EXPECT_EQ(proxy.error(), "cannot start " + missing + ": " + system_text(ERROR_FILE_NOT_FOUND));
    unsigned code = 0;
    EXPECT_EQ(feedhost_wait_exit(proxy.get(), 0, &code), FEEDHOST_E_START);
}

// A proxy that is handed over badly ends with 4711 and says why; the host gets that as the
// connection's end, with the proxy's report.
TEST(feedhost_c, a_refused_hand_over_ends_with_the_proxys_report) {
    const std::string broken_pipe = system_text(ERROR_BROKEN_PIPE);
    struct row {
        int fault;
        std::string report;
    } rows[] = {
        {FEEDHOST_FAULT_BAD_ECHO, "Handshake failed: <mismatch>"},
        {FEEDHOST_FAULT_SHORT_ECHO, "Handshake failed [read]: <short read>"},
        {FEEDHOST_FAULT_CLOSE_WITHOUT_ECHO, "Handshake failed [read]: " + broken_pipe},
        {FEEDHOST_FAULT_NO_DESCRIPTION, "Handshake failed [sock_info read]: " + broken_pipe},
        {FEEDHOST_FAULT_SHORT_DESCRIPTION, "Handshake failed [sock_info read]: <short read>"},
        {FEEDHOST_FAULT_EXTRA_BYTE, "Handshake failed: <unexpected data>"},
    };
    const std::string ended = " (the proxy ended with exit code 4711); the proxy's report: ";
    for (const row& r : rows) {
        SCOPED_TRACE(r.report);
        feedhost_options options{};
        options.hand_over_fault = r.fault;
        proxy_handle proxy;
        int started = proxy.start(options);
        // The init line may or may not still go out before the proxy has ended.
        std::string error = started == FEEDHOST_OK ? proxy.rest() : proxy.error();
        if (started == FEEDHOST_OK)
            EXPECT_EQ(error, "= error -3: the proxy closed the connection without down" + ended +
                                 r.report + "\n");
        else
            EXPECT_EQ(error.substr(error.size() - ended.size() - r.report.size()), ended + r.report)
                << error;
        EXPECT_EQ(proxy.exit_code(), 4711);
    }

    feedhost_options options{};
    options.hand_over_fault = FEEDHOST_FAULT_NO_STDOUT;
    proxy_handle proxy;
    EXPECT_EQ(proxy.start(options), FEEDHOST_E_START);
    EXPECT_EQ(proxy.error(), "the proxy made no hand-over" + ended +
                                 "Handshake failed [write]: " + system_text(ERROR_INVALID_HANDLE));
}

TEST(feedhost_c, a_session_decodes_every_kind_of_line) {
    // Each open wakes the provider once; the pumps then run in order.
    proxy_handle proxy;
    ASSERT_EQ(proxy.start({
                  {"on_start", "hold"},
                  {"on_open", "image * :warning=Opening;wake"},
                  {"pumps", "update EUR/USD BID=1.0842 ASK=1%2C0843 NOTE=it%27s%5C%0A\xE2\x82\xAC|"
                            "update- EUR/USD :error=Stale%20quote;"
                            "update [VIREO]EUR/USD :info;"
                            "feed down VIREO lost;feed up VIREO;log done;msg_null"},
              }),
              FEEDHOST_OK)
        << proxy.error();
    EXPECT_EQ(proxy.next(), "up");
    ASSERT_EQ(feedhost_open(proxy.get(), "EUR/USD"), FEEDHOST_OK);
    EXPECT_EQ(proxy.next(), "image EUR/USD warning 'Opening' { }");
    EXPECT_EQ(proxy.next(), "update EUR/USD { BID=1.0842 ASK=1,0843 NOTE=it's\\\n\xE2\x82\xAC }");
    EXPECT_EQ(proxy.next(), "update- EUR/USD error 'Stale quote' { }");
    // No subscription has a source, so the provider says so instead of publishing.
    EXPECT_EQ(proxy.next(), "log 'no subscription for [VIREO]EUR/USD'");
    EXPECT_EQ(proxy.next(), "feed_down VIREO 'lost'");
    EXPECT_EQ(proxy.next(), "feed_up VIREO null");
    EXPECT_EQ(proxy.next(), "log 'done'");
    EXPECT_EQ(proxy.next(), "state_msg null");
    EXPECT_EQ(feedhost_close(proxy.get(), "EUR/USD"), FEEDHOST_OK);
    ASSERT_EQ(feedhost_stop(proxy.get()), FEEDHOST_OK);
    EXPECT_EQ(feedhost_open(proxy.get(), "GBP/USD"), FEEDHOST_E_STOPPED);
    EXPECT_EQ(proxy.rest(), "down\n= end\n");
    EXPECT_EQ(proxy.error(), "the host stopped the connection (the proxy ended with exit code 0)");
    EXPECT_EQ(proxy.exit_code(), 0);
    // The end stays the answer.
    const feedhost_event* event = nullptr;
    EXPECT_EQ(feedhost_next(proxy.get(), 0, &event), FEEDHOST_END);
}

TEST(feedhost_c, event_fields_in_detail) {
    proxy_handle proxy;
    ASSERT_EQ(proxy.start({{"on_open", "image- * :none A= B=x"}, {"source_in_requests", "1"}}),
              FEEDHOST_OK);
    ASSERT_EQ(feedhost_send_line(proxy.get(), "open 'SRC' 'I'"), FEEDHOST_OK);
    const feedhost_event* e = nullptr;
    ASSERT_EQ(feedhost_next(proxy.get(), patience_ms, &e), FEEDHOST_OK);
    EXPECT_EQ(e->kind, FEEDHOST_UP);
    EXPECT_EQ(e->item, nullptr);
    ASSERT_EQ(feedhost_next(proxy.get(), patience_ms, &e), FEEDHOST_OK);
    EXPECT_STREQ(e->line, "image- 'SRC' 'I' none null { 'A'='' 'B'='x' }");
    EXPECT_EQ(e->kind, FEEDHOST_IMAGE);
    EXPECT_EQ(e->failed, 1);
    EXPECT_STREQ(e->source, "SRC");
    EXPECT_STREQ(e->item, "I");
    EXPECT_EQ(e->level, FEEDHOST_LEVEL_NONE);
    EXPECT_EQ(e->message, nullptr);
    ASSERT_EQ(e->field_count, 2u);
    EXPECT_STREQ(e->fields[0].name, "A");
    EXPECT_STREQ(e->fields[0].value, "");
    EXPECT_STREQ(e->fields[1].value, "x");
    // Nothing more is under way: a poll returns at once.
    EXPECT_EQ(feedhost_next(proxy.get(), 0, &e), FEEDHOST_TIMEOUT);
    EXPECT_EQ(e, nullptr);
}

TEST(feedhost_c, wrong_arguments_send_nothing) {
    proxy_handle proxy;
    ASSERT_EQ(proxy.start({{"on_open", "image *"}}), FEEDHOST_OK);
    const std::string long_item(64 * 1024, 'x');
    // Each call runs before its own error is read.
    auto check = [&](int result, const std::string& error) {
        EXPECT_EQ(result, FEEDHOST_E_ARGUMENT);
        EXPECT_EQ(proxy.error(), error);
    };
    check(feedhost_open(proxy.get(), nullptr), "open: the item is NULL");
    check(feedhost_close(proxy.get(), long_item.c_str()),
          "close: the line would be 65545 bytes before its LF; the proxy takes at most 65536");
    check(feedhost_send_line(proxy.get(), "open 'a'\nopen 'b'"), "the line contains a line end");
    check(feedhost_send_line(proxy.get(), nullptr), "the line is NULL");
    check(feedhost_next(proxy.get(), 0, nullptr), "event is NULL");
    check(feedhost_wait_exit(proxy.get(), 0, nullptr), "exit_code is NULL");

    // A buffer too small for the text gets its start.
    char small[6];
    EXPECT_EQ(feedhost_error(proxy.get(), small, sizeof small), 17u);
    EXPECT_STREQ(small, "exit_");

    // The connection still serves: an item just within the limit is opened.
    const std::string longest(64 * 1024 - 8, 'y');
    ASSERT_EQ(feedhost_open(proxy.get(), longest.c_str()), FEEDHOST_OK);
    EXPECT_EQ(proxy.next(), "up");
    const feedhost_event* image = nullptr;
    ASSERT_EQ(feedhost_next(proxy.get(), patience_ms, &image), FEEDHOST_OK) << proxy.error();
    EXPECT_EQ(image->kind, FEEDHOST_IMAGE);
    EXPECT_TRUE(image->item == longest);

    EXPECT_EQ(feedhost_start(nullptr, nullptr), FEEDHOST_E_ARGUMENT);
    feedhost_proxy* none = reinterpret_cast<feedhost_proxy*>(1);
    EXPECT_EQ(feedhost_start(nullptr, &none), FEEDHOST_E_ARGUMENT);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(feedhost_open(nullptr, "X"), FEEDHOST_E_ARGUMENT);
    EXPECT_EQ(feedhost_error(nullptr, nullptr, 0), 0u);
    feedhost_free(nullptr);

    feedhost_setting bad[] = {{"not a name", "1"}};
    feedhost_options options{};
    options.settings = bad;
    options.setting_count = 1;
    proxy_handle refused;
    EXPECT_EQ(refused.start(options), FEEDHOST_E_ARGUMENT);
    // Unusable options leave a handle that says what is wrong, as the header promises.
    ASSERT_NE(refused.get(), nullptr);
    EXPECT_EQ(refused.error(),
              "setting 0 needs a name of letters, digits and underscores and a value");
}

// The error names why the connection ended, orderly or not: the last state message (with what
// to do about it, where the library knows), the proxy's report, its exit code.
TEST(feedhost_c, the_proxy_ends_the_connection_first) {
    const std::string fatal = "the proxy closed the connection without down (the proxy ended with "
                              "exit code 4711); the proxy's report: OUCH at rt/proxy/server:524";
    const std::string ended = "the proxy ended the connection; its last state message: ";
    const std::string code_0 = " (the proxy ended with exit code 0)";
    struct row {
        const char* name;
        feedhost_options options;
        std::vector<feedhost_setting> settings;
        std::string transcript;
        std::string reason;
        long exit_code;
    } rows[] = {
        {"the provider stops",
         {},
         {{"pumps", "msg gone;state 5"}},
         "up\nstate_msg 'gone'\ndown\n= end\n",
         ended + "gone" + code_0,
         0},
        {"the provider refuses the configuration",
         {},
         {{"config_error", "No fids configured"}},
         "state_msg 'No fids configured'\ndown\n= end\n",
         ended + "No fids configured" + code_0,
         0},
        {"the data API is not registered",
         {},
         {{"config_error", "Failed to create IVireoDesktopDataAPI: 0x80040154"}},
         "state_msg 'Failed to create IVireoDesktopDataAPI: 0x80040154'\ndown\n= end\n",
         ended +
             "Failed to create IVireoDesktopDataAPI: 0x80040154; the Vireo Desktop Data API is "
             "not registered for the proxy's width: run `cv_com_tool-64 status` (x64 proxy) or "
             "`cv_com_tool status` (x86 proxy) to see its registration and server" +
             code_0,
         0},
        {"a malformed init line",
         {},
         {},
         "state_msg 'Invalid proxy init'\ndown\n= end\n",
         ended + "Invalid proxy init" + code_0,
         0},
        {"conflation past the output limit",
         {},
         {},
         "state_msg 'Invalid conflate option'\ndown\n= end\n",
         ended + "Invalid conflate option" + code_0,
         0},
        {"a fatal end after up",
         {},
         {{"pumps", "unsupported_1"}},
         "up\n= error -3: " + fatal + "\n",
         fatal,
         4711},
    };
    rows[3].options.init_line = "init x";
    rows[4].options.conflate = 1;
    rows[4].options.conflate_after = 64 * 1024 * 1024 + 1;
    for (row& r : rows) {
        SCOPED_TRACE(r.name);
        r.options.settings = r.settings.data();
        r.options.setting_count = r.settings.size();
        proxy_handle proxy;
        ASSERT_EQ(proxy.start(r.options), FEEDHOST_OK) << proxy.error();
        EXPECT_EQ(proxy.rest(), r.transcript);
        EXPECT_EQ(proxy.error(), r.reason);
        EXPECT_EQ(proxy.exit_code(), r.exit_code);
        EXPECT_EQ(feedhost_open(proxy.get(), "X"), FEEDHOST_E_CONNECTION);
        EXPECT_EQ(proxy.error(), "the connection to the proxy has ended: " + r.reason);
        EXPECT_EQ(feedhost_stop(proxy.get()), FEEDHOST_OK);
    }
}

// Counts the updates of item X until the connection ends; every one must carry F of `size` bytes.
int count_updates(proxy_handle& proxy, std::size_t size, int& result) {
    int updates = 0;
    const feedhost_event* e = nullptr;
    while ((result = feedhost_next(proxy.get(), patience_ms, &e)) == FEEDHOST_OK) {
        if (e->kind != FEEDHOST_UPDATE)
            continue;
        EXPECT_STREQ(e->item, "X");
        EXPECT_EQ(e->field_count == 1 ? std::string(e->fields[0].value).size() : 0u, size);
        ++updates;
    }
    return updates;
}

TEST(feedhost_c, a_slow_reader_gets_everything_within_the_limit) {
    // 20 MB at once: far more than the system holds between the two; the proxy keeps the rest.
    proxy_handle proxy;
    ASSERT_EQ(proxy.start({{"on_open", "flood 20000 * 1000;image *"}}), FEEDHOST_OK);
    ASSERT_EQ(feedhost_open(proxy.get(), "X"), FEEDHOST_OK);
    unsigned code = 0;
    EXPECT_EQ(feedhost_wait_exit(proxy.get(), 1000, &code), FEEDHOST_TIMEOUT);
    // An image ends the flood; a host that stopped earlier would lose what still waits.
    int updates = 0;
    const feedhost_event* e = nullptr;
    while (feedhost_next(proxy.get(), patience_ms, &e) == FEEDHOST_OK && e->kind != FEEDHOST_IMAGE)
        if (e->kind == FEEDHOST_UPDATE && e->field_count == 1 &&
            std::string(e->fields[0].value).size() == 1000)
            ++updates;
    EXPECT_EQ(updates, 20000);
    ASSERT_EQ(feedhost_stop(proxy.get()), FEEDHOST_OK);
    EXPECT_EQ(proxy.rest(), "down\n= end\n");
    EXPECT_EQ(proxy.exit_code(), 0);
}

TEST(feedhost_c, a_reader_past_the_limit_loses_the_connection) {
    // 70000 updates of 1 KiB pass the 64 MiB the proxy keeps for a host that does not read: it
    // ends the connection, sends what the system takes and exits without waiting for the host.
    proxy_handle proxy;
    ASSERT_EQ(proxy.start({{"on_open", "flood 70000 * 1024"}}), FEEDHOST_OK);
    ASSERT_EQ(feedhost_open(proxy.get(), "X"), FEEDHOST_OK);
    EXPECT_EQ(proxy.exit_code(), 0);
    int result = 0;
    EXPECT_LT(count_updates(proxy, 1024, result), 70000);
    EXPECT_EQ(result, FEEDHOST_E_CONNECTION);
    // The proxy says why on its standard error, which the library reads.
    const std::string error = proxy.error(),
                      report = "(the proxy ended with exit code 0); the proxy's report: Output "
                               "limit: more than 64 MiB of output waited for the host; the "
                               "connection ends";
    EXPECT_EQ(error.rfind("the proxy closed the connection without down", 0), 0u) << error;
    ASSERT_GE(error.size(), report.size());
    EXPECT_EQ(error.substr(error.size() - report.size()), report);
}

TEST(feedhost_c, names_of_kinds_and_levels) {
    EXPECT_STREQ(feedhost_kind_name(FEEDHOST_UP), "up");
    EXPECT_STREQ(feedhost_kind_name(FEEDHOST_FEED_REMOVED), "feed_removed");
    EXPECT_STREQ(feedhost_kind_name(FEEDHOST_UNKNOWN), "unknown");
    EXPECT_STREQ(feedhost_kind_name(0), "?");
    EXPECT_STREQ(feedhost_level_name(FEEDHOST_LEVEL_NO_STATE), "");
    EXPECT_STREQ(feedhost_level_name(FEEDHOST_LEVEL_WARNING), "warning");
    EXPECT_STREQ(feedhost_level_name(5), "?");
}

} // namespace
