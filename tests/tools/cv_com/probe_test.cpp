/*
 * Runs the probe against a simulated API class and checks its exit code and the report it writes.
 * A script in the CV_SIM_SCRIPT environment variable decides how the simulator behaves, and the
 * fixture sets it for each run. Other tests use a class whose server file is missing, and the
 * class registered on the machine if there is one. Reports are compared by fragments, because they
 * contain times that differ from run to run.
 */
#include "tools/cv_com/probe.h"

#include <gtest/gtest.h>
#include <memory>
#include <vector>

#include "tests/tools/cv_com/test_support.h"
#include "tools/cv_com/cv_com.h"
#include "tools/cv_com/registration.h"

namespace CVCOM {
namespace {

using namespace CVCOM_TEST;

// The simulator's scenarios for each way the probe can end.
const wchar_t connects[] = L"after api 7: status 0; after api 7: status 1";
const wchar_t stays_offline[] = L"after api 7: status 4";
// The call succeeds but gives 5, so this must end in the same exit code as a call that fails.
const wchar_t initialize_result[] = L"initialize 5";
// E_ACCESSDENIED: a Win32 error, so the system has a text for it even under Wine.
constexpr HRESULT initialize_error = static_cast<HRESULT>(0x80070005);
// Has to name the same error as initialize_error, from which the expected report line is built.
const wchar_t initialize_fails[] = L"fail api 7 E_ACCESSDENIED";
const wchar_t no_events[] = L"fail api container E_NOINTERFACE";

// Shares one simulator_class among the tests of the suite, which differ in the script and class
// they probe.
class run_probe_test : public ::testing::Test {
protected:
    static void SetUpTestSuite() { simulator_ = std::make_unique<simulator_class>(); }
    // Destroyed here and not with the program's statics, so it is gone before later suites run.
    static void TearDownTestSuite() { simulator_.reset(); }

    // Returns the whole report and puts the exit code in `code`. The default script is the one
    // that connects.
    static std::wstring probe(const GUID& clsid, DWORD wait_ms, int& code,
                              const wchar_t* script = connects) {
        // Needs a name: an unnamed temporary would be destroyed at the end of this statement,
        // before run_probe starts.
        scoped_variable scenario(L"CV_SIM_SCRIPT", script);
        options opt;
        opt.cmd = command::probe;
        opt.clsid = clsid;
        opt.wait_ms = wait_ms;
        std::wstring report;
        code = run_probe(opt, [&](std::wstring_view text) { report += text; });
        return report;
    }

    static std::unique_ptr<simulator_class> simulator_;
};

std::unique_ptr<simulator_class> run_probe_test::simulator_;

// Each case stops the probe at a different step, and the exit code tells which: -1 for a class
// that is not registered, -5 for missing events, -6 for Initialize and -7 when no "Connected"
// arrives.
TEST_F(run_probe_test, reports_each_step_up_to_the_first_failure) {
    const struct {
        const char* name;
        GUID clsid;
        const wchar_t* script;
        int code;
        std::vector<std::wstring> shown;
    } cases[] = {
        {"connects",
         simulator_clsid,
         connects,
         exit_ok,
         {L"CoInitializeEx: ok\nCoCreateInstance: ok\nOleRun: ok\n"
          L"QueryInterface(IVireoDesktopDataAPI): ok\nAdvise(VireoDesktopDataAPIEvents): ok\n"
          L"Initialize: ok (result 0)\n",
          L"OnStatusChanged: Disconnected (0) after ", L"OnStatusChanged: Connected (1) after ",
          L"probe: ok (exit code 0)\n"}},
        {"stays offline",
         simulator_clsid,
         stays_offline,
         exit_not_connected,
         {L"OnStatusChanged: Offline (4) after ", L"no \"Connected\" within 200 ms\n",
          L"(exit code -7)\n"}},
        {"Initialize gives a result other than 0",
         simulator_clsid,
         initialize_result,
         exit_initialize_failed,
         {L"Initialize: FAILED, the call succeeded but its result is 5 ", L"(exit code -6)\n"}},
        {"Initialize fails",
         simulator_clsid,
         initialize_fails,
         exit_initialize_failed,
         {L"Initialize: FAILED " + hresult_text(initialize_error) + L"\n"}},
        {"no status events",
         simulator_clsid,
         no_events,
         exit_events_failed,
         {L"QueryInterface(IConnectionPointContainer): FAILED 0x80004002", L"(exit code -5)\n"}},
        {"not registered",
         unregistered_clsid,
         connects,
         exit_not_registered,
         {L"CoCreateInstance: FAILED 0x80040154", L"(exit code -1)\n"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int code = 0;
        // The "stays offline" case expects "within 200 ms" in the report, so this wait and that
        // text have to change together.
        std::wstring report = probe(c.clsid, 200, code, c.script);
        EXPECT_EQ(code, c.code);
        for (const auto& part : c.shown) {
            EXPECT_NE(report.find(part), std::wstring::npos) << utf8(part) << "\nin\n"
                                                             << utf8(report);
        }
    }
}

// The class is registered here, so the result must be exit_create_failed and not
// exit_not_registered. The HRESULT is left open; only its 0x prefix is checked.
TEST_F(run_probe_test, a_server_file_that_cannot_be_loaded_fails_creation) {
    class_registration reg(scratch_clsid);
    reg.add_server(L"InprocServer32", bin_dir() + L"missing_server.dll", L"Apartment");
    int code = 0;
    std::wstring report = probe(scratch_clsid, 0, code);
    EXPECT_EQ(code, exit_create_failed);
    EXPECT_NE(report.find(L"CoCreateInstance: FAILED 0x"), std::wstring::npos) << utf8(report);
}

// With a wait of 0 the probe must still handle the statuses that are already queued before it
// decides that it is not connected.
TEST_F(run_probe_test, events_already_queued_count_with_no_wait) {
    int code = 0;
    std::wstring report = probe(simulator_clsid, 0, code);
    EXPECT_EQ(code, exit_ok) << utf8(report);
}

// The real API class, or the simulator standing in for it, when the machine has one registered.
TEST(vireo_api, status_and_probe_succeed_when_the_class_is_registered) {
    // Without a registered class there is nothing to test, so the test is skipped and does not
    // fail.
    if (!read_registration(vireo::clsid_data_api, 0).registered) {
        GTEST_SKIP() << "the desktop data API class is not registered on this machine";
    }
    options opt;
    std::wstring report;
    auto out = [&](std::wstring_view text) { report += text; };
    EXPECT_EQ(run_status(opt, out), exit_ok) << utf8(report);
    // Far longer than the 200 ms of the scripted cases, as a real API may take a while to connect.
    opt.wait_ms = 30000;
    // The report still holds the output of run_status, so a failure here prints both.
    EXPECT_EQ(run_probe(opt, out), exit_ok) << utf8(report);
}

} // namespace
} // namespace CVCOM
