// Conflation in feedsrv: the simulator's firehose against a host that stops reading until the
// firehose has run out, then catches up. Without conflation the output waiting for that host
// passes the output limit and the connection ends; with it the connection lasts, the proxy's
// memory stays bounded, and the host ends with the simulator's last value of every field.

#include "tests/rt/vireo/feedsrv_session.h"

#include "host/wire.h"

#include <windows.h>

#include <psapi.h>

#include <algorithm>
#include <cstdlib>
#include <map>

namespace {

using namespace vireo_test;

constexpr int instruments = 20;
// Far more than the output limit if every line waited: each update line is about 110 bytes.
constexpr int updates = 800000;

std::int64_t commit_charge(HANDLE process) {
    PROCESS_MEMORY_COUNTERS_EX counters{};
    counters.cb = sizeof counters;
    if (!GetProcessMemoryInfo(process, reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters),
                              sizeof counters))
        return 0;
    // Wine leaves PrivateUsage at 0 for other processes; its PagefileUsage is the commit charge.
    return std::int64_t(counters.PrivateUsage ? counters.PrivateUsage : counters.PagefileUsage);
}

std::string item(int n) {
    char name[16];
    std::snprintf(name, sizeof name, "C%06d", n);
    return name;
}

using field_values = std::map<std::string, std::map<std::string, double>>; // item, field

// The values in the simulator's "firehose last ITEM NAME=VALUE ..." log lines.
field_values simulator_last(const std::vector<std::string>& lines) {
    field_values out;
    for (const std::string& line : lines) {
        std::size_t at = line.find(' ', 14);
        std::string name = line.substr(14, at - 14);
        while (at != std::string::npos) {
            std::size_t equals = line.find('=', at);
            std::size_t next = line.find(' ', equals);
            out[name][line.substr(at + 1, equals - at - 1)] =
                std::strtod(line.c_str() + equals + 1, nullptr);
            at = next;
        }
    }
    return out;
}

TEST(feedsrv_conflation, a_host_that_stops_reading_keeps_its_connection_and_ends_current) {
    if (local_server())
        GTEST_SKIP() << "across processes the firehose gives about 700 updates/s: the run would "
                        "take twenty minutes (the merge rules do not depend on the form)";
    SetEnvironmentVariableW(L"CV_SIM_LIMIT", std::to_wstring(updates).c_str());
    feedsrv_session session("after api 7: status 1", "firehose");
    SetEnvironmentVariableW(L"CV_SIM_LIMIT", nullptr);
    ASSERT_TRUE(session.ok());
    std::string requests =
        "init source='VIREO' fids='BID;ASK;LAST' conflate='on' conflate_after='16384'\r\n";
    for (int n = 0; n < instruments; ++n)
        requests += "open '" + item(n) + "'\r\n";
    session.send(requests);
    session.skip_past("up\r\n");
    session.skip_past("update '");
    HANDLE process = session.proxy().process();
    const std::int64_t before = commit_charge(process);

    // The host stops reading until the firehose has fired its last update.
    std::int64_t peak = before;
    const ULONGLONG give_up = GetTickCount64() + 180000;
    while (session.calls("firehose last").size() < std::size_t(instruments)) {
        ASSERT_LT(GetTickCount64(), give_up) << "the firehose did not run out";
        ASSERT_EQ(WaitForSingleObject(process, 100), WAIT_TIMEOUT) << "the proxy ended";
        peak = std::max(peak, commit_charge(process));
    }
    // The proxy holds at most the threshold and one update per instrument, beside what the
    // socket holds; every line waiting would be more than the output limit.
    EXPECT_LT(peak - before, 16 << 20) << "commit charge " << before << " -> " << peak;

    // Catching up: everything the proxy still has comes, and the connection stays.
    std::string stream;
    for (;;) {
        int got = FH::receive_some(session.proxy().socket(), stream, 2000);
        if (got == FH::receive_timed_out)
            break;
        ASSERT_GT(got, 0) << "the connection ended";
    }
    EXPECT_EQ(WaitForSingleObject(process, 0), WAIT_TIMEOUT);

    field_values host;
    FH::line_cutter lines;
    lines.feed(session.received().data(), session.received().size());
    lines.feed(stream.data(), stream.size());
    std::int64_t update_lines = 0;
    for (std::string line; lines.next(line);) {
        FH::wire_line decoded;
        ASSERT_TRUE(FH::decode_line(FH::strip_line_end(line), decoded)) << line;
        ASSERT_NE(decoded.kind, FH::wire_line::down);
        if (decoded.kind != FH::wire_line::update)
            continue;
        ++update_lines;
        for (const auto& [name, value] : decoded.fields)
            host[decoded.item][name] = std::strtod(value.c_str(), nullptr);
    }
    // Only the lines from the first update on were read above; merging must have happened.
    EXPECT_LT(update_lines, updates / 2);

    session.half_close();
    EXPECT_EQ(session.receive_to_end(), FH::receive_closed);
    EXPECT_TRUE(session.received().ends_with("down\r\n"));
    EXPECT_EQ(session.proxy().wait_exit(patience_ms), 0);
    field_values simulator = simulator_last(session.calls("firehose last"));
    ASSERT_EQ(simulator.size(), std::size_t(instruments));
    for (const auto& [name, fields] : simulator) {
        ASSERT_EQ(fields.size(), 4u) << name;
        for (const auto& [field, value] : fields)
            EXPECT_EQ(host[name][field], value) << name << " " << field;
    }
}

} // namespace
