#include "tools/cv_com/probe.h"

#include <gtest/gtest.h>
#include <memory>
#include <vector>

#include "tests/tools/cv_com/fake_api.h"
#include "tests/tools/cv_com/test_support.h"
#include "tools/cv_com/cv_com.h"
#include "tools/cv_com/registration.h"

namespace CVCOM {
namespace {

using namespace CVCOM_TEST;

class run_probe_test : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        for (const GUID& clsid : fake_api_clsids) {
            fakes_.push_back(std::make_unique<class_registration>(clsid));
            fakes_.back()->add_server(L"InprocServer32", fake_api_dll(), L"Apartment");
        }
    }
    static void TearDownTestSuite() { fakes_.clear(); }

    static std::wstring probe(const GUID& clsid, DWORD wait_ms, int& code) {
        options opt;
        opt.cmd = command::probe;
        opt.clsid = clsid;
        opt.wait_ms = wait_ms;
        std::wstring report;
        code = run_probe(opt, [&](std::wstring_view text) { report += text; });
        return report;
    }

    static std::vector<std::unique_ptr<class_registration>> fakes_;
};

std::vector<std::unique_ptr<class_registration>> run_probe_test::fakes_;

TEST_F(run_probe_test, reports_each_step_up_to_the_first_failure) {
    const struct {
        const char* name;
        GUID clsid;
        int code;
        std::vector<std::wstring> shown;
    } cases[] = {
        {"connects",
         fake_api_clsids[fake_connects],
         exit_ok,
         {L"CoInitializeEx: ok\nCoCreateInstance: ok\nOleRun: ok\n"
          L"QueryInterface(IVireoDesktopDataAPI): ok\nAdvise(VireoDesktopDataAPIEvents): ok\n"
          L"Initialize: ok (result 0)\n",
          L"OnStatusChanged: Disconnected (0) after ", L"OnStatusChanged: Connected (1) after ",
          L"probe: ok (exit code 0)\n"}},
        {"stays offline",
         fake_api_clsids[fake_stays_offline],
         exit_not_connected,
         {L"OnStatusChanged: Offline (4) after ", L"no \"Connected\" within 200 ms\n",
          L"(exit code -7)\n"}},
        {"Initialize gives a result other than 0",
         fake_api_clsids[fake_initialize_result],
         exit_initialize_failed,
         {L"Initialize: FAILED, the call succeeded but its result is 5 ", L"(exit code -6)\n"}},
        {"Initialize fails",
         fake_api_clsids[fake_initialize_fails],
         exit_initialize_failed,
         {L"Initialize: FAILED " + hresult_text(fake_error) + L"\n"}},
        {"no status events",
         fake_api_clsids[fake_no_events],
         exit_events_failed,
         {L"QueryInterface(IConnectionPointContainer): FAILED 0x80004002", L"(exit code -5)\n"}},
        {"not registered",
         unregistered_clsid,
         exit_not_registered,
         {L"CoCreateInstance: FAILED 0x80040154", L"(exit code -1)\n"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int code = 0;
        std::wstring report = probe(c.clsid, 200, code);
        EXPECT_EQ(code, c.code);
        for (const auto& part : c.shown) {
            EXPECT_NE(report.find(part), std::wstring::npos) << utf8(part) << "\nin\n"
                                                             << utf8(report);
        }
    }
}

TEST_F(run_probe_test, a_server_file_that_cannot_be_loaded_fails_creation) {
    class_registration reg(scratch_clsid);
    reg.add_server(L"InprocServer32", bin_dir() + L"missing_server.dll", L"Apartment");
    int code = 0;
    std::wstring report = probe(scratch_clsid, 0, code);
    EXPECT_EQ(code, exit_create_failed);
    EXPECT_NE(report.find(L"CoCreateInstance: FAILED 0x"), std::wstring::npos) << utf8(report);
}

TEST_F(run_probe_test, events_already_queued_count_with_no_wait) {
    int code = 0;
    std::wstring report = probe(fake_api_clsids[fake_connects], 0, code);
    EXPECT_EQ(code, exit_ok) << utf8(report);
}

// The real API class, or the simulator standing in for it, when the machine has one registered.
TEST(vireo_api, status_and_probe_succeed_when_the_class_is_registered) {
    if (!read_registration(vireo::clsid_data_api, 0).registered) {
        GTEST_SKIP() << "the desktop data API class is not registered on this machine";
    }
    options opt;
    std::wstring report;
    auto out = [&](std::wstring_view text) { report += text; };
    EXPECT_EQ(run_status(opt, out), exit_ok) << utf8(report);
    opt.wait_ms = 30000;
    EXPECT_EQ(run_probe(opt, out), exit_ok) << utf8(report);
}

} // namespace
} // namespace CVCOM
