/*
 * Checks how a command line becomes an options value, with two tables of argument lists. The first
 * table gives lists that must parse, with the command, class and wait each must yield; the second
 * gives lists that must be refused, with a piece of text the error must contain. Arguments start
 * after the program name, and each case parses into a fresh options object, so what a list leaves
 * out shows the default.
 */
#include "tools/cv_com/options.h"

#include <gtest/gtest.h>

#include "tests/tools/cv_com/test_support.h"
#include "tools/cv_com/output.h"

namespace CVCOM {
namespace {

using CVCOM_TEST::scratch_clsid;
using CVCOM_TEST::utf8;

// Covers both spellings of an option value, the next argument and the part after `=`, and both
// ends of the wait range: 0 is accepted and 600000 equals max_wait_ms.
TEST(parse_options, accepts_commands_and_options_in_any_order) {
    const struct {
        const char* name;
        std::vector<std::wstring> args;
        command cmd;
        GUID clsid;
        DWORD wait_ms;
    } cases[] = {
        {"nothing runs status", {}, command::status, vireo::clsid_data_api, default_wait_ms},
        {"probe", {L"probe"}, command::probe, vireo::clsid_data_api, default_wait_ms},
        {"clsid as next argument",
         {L"status", L"--clsid", L"{E17669EA-5D9A-4F2F-8DD6-73D17A3B2A8B}"},
         command::status,
         scratch_clsid,
         default_wait_ms},
        {"clsid after =, no braces, lower case",
         {L"probe", L"--clsid=e17669ea-5d9a-4f2f-8dd6-73d17a3b2a8b"},
         command::probe,
         scratch_clsid,
         default_wait_ms},
        {"option before command",
         {L"--wait", L"250", L"probe"},
         command::probe,
         vireo::clsid_data_api,
         250},
        {"no wait at all", {L"probe", L"--wait=0"}, command::probe, vireo::clsid_data_api, 0},
        {"longest wait",
         {L"probe", L"--wait=600000"},
         command::probe,
         vireo::clsid_data_api,
         max_wait_ms},
        {"help wins over a usage error",
         {L"frobnicate", L"--help"},
         command::help,
         vireo::clsid_data_api,
         default_wait_ms},
        {"/?", {L"/?"}, command::help, vireo::clsid_data_api, default_wait_ms},
        {"help command", {L"help"}, command::help, vireo::clsid_data_api, default_wait_ms},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        options opt;
        std::wstring error;
        // Stops at the first list that is refused, since the fields would mean nothing then.
        ASSERT_TRUE(parse_options(c.args, opt, error)) << utf8(error);
        EXPECT_EQ(opt.cmd, c.cmd);
        // Compared as text so that a mismatch prints readable identifiers.
        EXPECT_EQ(guid_text(opt.clsid), guid_text(c.clsid));
        EXPECT_EQ(opt.wait_ms, c.wait_ms);
    }
}

// Several cases sit just past a limit: 600001 is one above the longest wait, one identifier lacks
// its closing brace, and another ends in G, which is no hexadecimal digit.
TEST(parse_options, rejects_usage_errors_naming_the_fault) {
    const struct {
        std::vector<std::wstring> args;
        std::wstring named;
    } cases[] = {
        {{L"frobnicate"}, L"frobnicate"},
        {{L"status", L"probe"}, L"more than one command"},
        {{L"--verbose"}, L"--verbose"},
        {{L"status", L"--clsid"}, L"needs a value"},
        {{L"--clsid", L"70B3E69B"}, L"70B3E69B"},
        {{L"--clsid", L"{70B3E69B-E207-412E-8A27-E94A01F96728"}, L"not a class identifier"},
        {{L"--clsid", L"{70B3E69B-E207-412E-8A27-E94A01F9672G}"}, L"not a class identifier"},
        {{L"--wait", L"600001"}, L"600001"},
        {{L"--wait", L"-5"}, L"-5"},
        {{L"--wait="}, L"--wait"},
        {{L"--wait", L"1s"}, L"1s"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(utf8(c.named));
        options opt;
        std::wstring error;
        EXPECT_FALSE(parse_options(c.args, opt, error));
        // Looks for a part of the message only, so its wording can change as long as it still
        // names the fault.
        EXPECT_NE(error.find(c.named), std::wstring::npos) << utf8(error);
    }
}

} // namespace
} // namespace CVCOM
