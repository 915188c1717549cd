// The data API as a server in a process of its own that dies, refuses calls or hangs: what the
// host sees. Only the local-server run of these tests has such a server (CV_SIM_FORM=local).

#include "tests/rt/vireo/conversation.h"

#include <windows.h>

#include <tlhelp32.h>

#include <chrono>

namespace {

using namespace vireo_test;

const std::string init = "init source='SRC' fids='BID'\r\n";
const std::string open_x = "open 'X'\r\n";

constexpr long call_failed_hr = static_cast<long>(0x800706BE); // the server died in the call
constexpr long unavailable_hr = static_cast<long>(0x800706BA); // the server is gone

// The simulator's server faults, set for one session (feedsrv and its server inherit them).
class server_fault {
public:
    server_fault(const wchar_t* name, const wchar_t* value) : name_(name) {
        SetEnvironmentVariableW(name, value);
    }
    ~server_fault() { SetEnvironmentVariableW(name_, nullptr); }
    server_fault(const server_fault&) = delete;
    server_fault& operator=(const server_fault&) = delete;

private:
    const wchar_t* name_;
};

// The simulator's server process that `client` started (under Wine COM starts a local server
// from the client's process); null when there is none.
HANDLE server_of(DWORD client) {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    HANDLE found = nullptr;
    for (BOOL more = Process32FirstW(snapshot, &entry); more && found == nullptr;
         more = Process32NextW(snapshot, &entry)) {
        if (entry.th32ParentProcessID == client && wcsncmp(entry.szExeFile, L"vireo_sim", 9) == 0)
            found = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, entry.th32ProcessID);
    }
    CloseHandle(snapshot);
    return found;
}

#define LOCAL_SERVER_ONLY()                                                                        \
    if (!local_server())                                                                           \
    GTEST_SKIP() << "the simulator runs inside feedsrv"

TEST(vireo_server, a_server_that_dies_inside_a_call_fails_that_call) {
    LOCAL_SERVER_ONLY();
    struct row {
        const wchar_t* exit_in;
        conversation c;
    };
    const std::string initializing = log_line("Creating IVireoDesktopDateAPI...\\n") +
                                     log_line("Calling OleRun...\\n") +
                                     log_line("Initializing IVireoDesktopDataAPI...\\n");
    const row rows[] = {
        {L"api 7",
         {"killed before Initialize returns",
          connects,
          {send(init)},
          initializing + call_failed("IVireoDesktopDataAPI->Initialize failed", call_failed_hr) +
              down}},
        {L"list 11",
         {"killed inside RegisterItems",
          connects,
          {send(init), expect(up), send(open_x)},
          call_failed("IRtList->RegisterItems failed", call_failed_hr) + down}},
        {L"list 25 #2",
         {"killed inside the second update's query: that update fails alone, the next check ends",
          connects + "after list 11: update $item 0 fields(BID 1.5)\n" +
              "after list 11: update $item 0 fields(BID 2.5)",
          {send(init), expect(up), send(open_x),
           expect(image_opening("X") + "update 'X' none null { 'BID'='1.5' }\r\n")},
          "update 'X' error 'Couldn\\'t get updated fields' { }\r\n" +
              call_failed("IVireoDesktopDataAPI->GetTypeInfoCount failed", unavailable_hr) + down}},
        {L"list 13",
         {"killed during stop: the stop ends promptly",
          connects,
          {send(init), expect(up), send(open_x), expect(image_opening("X")), host_closes},
          down}},
    };
    for (const row& r : rows) {
        server_fault fault(L"CV_SIM_EXIT", r.exit_in);
        run(r.c);
    }
}

TEST(vireo_server, a_server_killed_between_calls_is_noticed_within_seconds) {
    LOCAL_SERVER_ONLY();
    feedsrv_session session(connects + "after list 11: update $item 0 fields(BID 1.5)");
    ASSERT_TRUE(session.ok());
    session.send(init);
    session.expect(up);
    session.send(open_x);
    session.expect(image_opening("X") + "update 'X' none null { 'BID'='1.5' }\r\n");
    HANDLE server = server_of(session.proxy().pid());
    ASSERT_NE(server, nullptr);
    TerminateProcess(server, 9);
    WaitForSingleObject(server, INFINITE);
    CloseHandle(server);
    auto killed = std::chrono::steady_clock::now();
    session.expect(call_failed("IVireoDesktopDataAPI->GetTypeInfoCount failed", unavailable_hr));
    EXPECT_LT(std::chrono::steady_clock::now() - killed, std::chrono::seconds(3));
    session.closes_with(down);

    // The same prefix serves the next client at once: no stale registration is left behind.
    feedsrv_session next(connects);
    ASSERT_TRUE(next.ok());
    next.send(init);
    next.expect(up);
    next.half_close();
    next.closes_with(down);
}

TEST(vireo_server, a_server_ends_itself_when_its_client_is_gone) {
    LOCAL_SERVER_ONLY();
    const char* modes[] = {"scripted", "market"}; // no event to fail, then events failing
    for (const char* mode : modes) {
        SCOPED_TRACE(mode);
        feedsrv_session session(connects, mode);
        ASSERT_TRUE(session.ok());
        session.send(init);
        session.expect(up);
        session.send(open_x);
        session.expect(image_opening("X"));
        HANDLE server = server_of(session.proxy().pid());
        ASSERT_NE(server, nullptr);
        TerminateProcess(session.proxy().process(), 9);
        EXPECT_EQ(WaitForSingleObject(server, 5000), WAIT_OBJECT_0);
        CloseHandle(server);
        session.proxy().wait_exit(patience_ms);
    }
}

TEST(vireo_server, a_refusing_server_is_retried_for_a_while) {
    LOCAL_SERVER_ONLY();
    // A server that answers "retry later" for a second: the host sees nothing of it. Under Wine
    // (8.0) the refusal never reaches the proxy: the server's COM logs "retry call later not
    // implemented" (WINEDEBUG=fixme+ole) and carries the call out at once, so the proxy's filter
    // is never asked; even a refusal of 8 s has the list made within the same second.
    server_fault fault(L"CV_SIM_REFUSE", L"api 7 1000");
    run({"refused for a second after Initialize: the list is made once it answers",
         connects,
         {send(init), expect(up), host_closes},
         down,
         "api 14",
         {"api 14 CreateList"}});
}

TEST(vireo_server, a_refusal_past_the_retry_limit_fails_the_call) {
    // What the proxy meets on Windows when the refusal outlasts its filter's 5 s (the filter's
    // decision is tested in vireo_message_filter_test.cpp): COM ends the call with
    // RPC_E_CALL_REJECTED. Wine never delivers a refusal, so the call fails with that result
    // here, as it would after the retries.
    constexpr long rejected_hr = static_cast<long>(0x80010001);
    run({"the list's creation rejected after the retries: its state message, then down",
         connects + "fail api 14 0x80010001",
         {send(init)},
         started + log_line("IVireoDesktopDataAPIEvents->OnStatusChanged Connected\\n") +
             log_line("Creating IRtList...\\n") +
             call_failed("Failed to create IRtList", rejected_hr) + down});
}

TEST(vireo_server, a_hanging_call_holds_the_connection_until_it_returns) {
    LOCAL_SERVER_ONLY();
    // The proxy's only thread waits in the call: the host's next line is read after it.
    server_fault fault(L"CV_SIM_HANG", L"list 11 #1 1500");
    feedsrv_session session(connects);
    ASSERT_TRUE(session.ok());
    session.send(init);
    session.expect(up);
    auto sent = std::chrono::steady_clock::now();
    session.send(open_x + "open 'Y'\r\n");
    session.expect(image_opening("X") + image_opening("Y"));
    EXPECT_GE(std::chrono::steady_clock::now() - sent, std::chrono::milliseconds(1400));
    session.half_close();
    session.closes_with(down);
}

} // namespace
