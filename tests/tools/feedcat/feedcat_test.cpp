// feedcat as its users run it: the program with a command line and standard input, against the
// test build of the proxy, checked by its output and exit code.

#include "W/start_process.h"
#include "host/start_proxy.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

namespace {

struct outcome {
    long exit_code = -1;
    std::string out, err;
};

std::string read_all(HANDLE pipe) {
    std::string text;
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got > 0)
        text.append(buffer, got);
    return text;
}

// Runs feedcat in the binary directory with `arguments`, `input` on its standard input.
outcome feedcat(const std::wstring& arguments, const std::string& input = "") {
    HANDLE in_read{}, in_write{}, out_read{}, out_write{}, err_read{}, err_write{};
    EXPECT_TRUE(CreatePipe(&in_read, &in_write, nullptr, 0) &&
                CreatePipe(&out_read, &out_write, nullptr, 0) &&
                CreatePipe(&err_read, &err_write, nullptr, 0));
    for (HANDLE h : {in_read, out_write, err_write})
        SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in_read;
    startup.hStdOutput = out_write;
    startup.hStdError = err_write;
    std::wstring program = FH::next_to_this_program(L"feedcat.exe");
    std::wstring command = L"\"" + program + L"\" " + arguments;
    std::wstring directory = FH::next_to_this_program(L"");
    PROCESS_INFORMATION info{};
    BOOL started = W::start_process(program.c_str(), command.data(), nullptr, nullptr, TRUE, 0,
                                    nullptr, directory.c_str(), &startup, &info);
    for (HANDLE h : {in_read, out_write, err_write})
        CloseHandle(h);
    outcome result;
    if (started) {
        DWORD written = 0;
        WriteFile(in_write, input.data(), static_cast<DWORD>(input.size()), &written, nullptr);
        CloseHandle(in_write);
        std::thread errors([&] { result.err = read_all(err_read); });
        result.out = read_all(out_read);
        errors.join();
        WaitForSingleObject(info.hProcess, INFINITE);
        DWORD code = 0;
        GetExitCodeProcess(info.hProcess, &code);
        result.exit_code = static_cast<long>(code);
        CloseHandle(info.hProcess);
        CloseHandle(info.hThread);
    } else {
        ADD_FAILURE() << "cannot start feedcat.exe";
        CloseHandle(in_write);
    }
    CloseHandle(out_read);
    CloseHandle(err_read);
    return result;
}

// The test build of the proxy of this build's width, and how feedcat names it when it ends.
const char* const test_proxy = sizeof(void*) == 8 ? "feedsrv-test-64.exe" : "feedsrv-test.exe";
const std::wstring proxy =
    L"--proxy " + std::wstring(test_proxy, test_proxy + std::strlen(test_proxy)) + L" ";
std::string exited(int code) {
    return std::string("feedcat: ") + test_proxy + " exited with code " + std::to_string(code) +
           "\n";
}

TEST(feedcat, shows_the_feed_decoded_and_stops_after_the_count) {
    // The updates come from pumps that only the open line sets going.
    outcome r = feedcat(proxy + L"--source S --fields BID,ASK --set on_start=hold "
                                L"--set \"on_open=image * :warning=Opening;wake\" "
                                L"--set \"pumps=update X BID=1.5 ASK=it%27s|update X BID=1.6\" "
                                L"--decode --count 2 --summary X");
    EXPECT_EQ(r.out, "up\n"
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
    EXPECT_EQ(r.err.rfind("1 instrument(s), 2 update(s) in ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find("\n  lines: up 1, down 1, image 1, update 2\n" + exited(0)),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.exit_code, 0);
}

TEST(feedcat, forwards_typed_requests_until_input_ends) {
    outcome r =
        feedcat(proxy + L"--set trace=1 --quit-on-eof", "open Y\nsubscribe Y\nclose 'Y'\nopen\n");
    EXPECT_EQ(r.out, "log 'trace: start'\nup\n"
                     "log 'trace: open Y'\nimage 'Y' warning 'Opening' { }\n"
                     "log 'trace: close Y'\nlog 'trace: stop'\ndown\n");
    EXPECT_EQ(r.err,
              "feedcat: only open and close lines are forwarded (--raw-input sends any line)\n"
              "feedcat: open needs an instrument name\n" +
                  exited(0));
    EXPECT_EQ(r.exit_code, 0);
}

TEST(feedcat, returns_the_proxys_exit_code_and_passes_on_its_report) {
    outcome fatal = feedcat(proxy + L"--set on_start=unsupported_1");
    EXPECT_EQ(fatal.exit_code, 4711);
    EXPECT_EQ(fatal.err.rfind("OUCH at rt/proxy/server:524\n", 0), 0u) << fatal.err;
    EXPECT_NE(fatal.err.find(exited(4711)), std::string::npos) << fatal.err;

    // A refusal: the reason, with what to run when the data API is not registered.
    outcome refused = feedcat(
        proxy + L"--set \"config_error=Failed to create IVireoDesktopDataAPI: 0x80040154\"");
    EXPECT_EQ(refused.err, "feedcat: the proxy ended the connection; its last state message: "
                           "Failed to create IVireoDesktopDataAPI: 0x80040154; the Vireo Desktop "
                           "Data API is not registered for the proxy's width: run `cv_com_tool-64 "
                           "status` (x64 proxy) or `cv_com_tool status` (x86 proxy) to see its "
                           "registration and server (the proxy ended with exit code 0)\n" +
                               exited(0));
    EXPECT_EQ(refused.exit_code, 0);

    outcome not_a_proxy = feedcat(L"--proxy fake_proxy.exe");
    EXPECT_EQ(not_a_proxy.err, "feedcat: the proxy closed its standard output without a greeting "
                               "(the proxy ended with exit code 2)\n");
    EXPECT_EQ(not_a_proxy.exit_code, 2);
}

TEST(feedcat, start_failures_usage_and_help) {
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
        outcome o = feedcat(r.arguments);
        EXPECT_EQ(o.exit_code, r.exit_code);
        EXPECT_EQ(o.err.rfind(r.err_start, 0), 0u) << o.err;
    }
    EXPECT_EQ(feedcat(L"--help").out.rfind("Usage: feedcat [options] [instrument...]\n", 0), 0u);
}

} // namespace
