// The fatal path, observed from outside: crash_victim commits the failure, the test reads what
// reached its standard error (or the event log through Wine's diagnostics) and its exit code.
#include "W/fatal.h"

#include "W/sync.h"
#include "ouch_catcher.h"
#include "victim.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The report up to and including "Stack trace:\n", and the frame lines after it.
void expect_report_with_trace(const victim_run& run, const std::string& heading,
                              const std::string& must_name) {
    EXPECT_EQ(run.exit_code, W::fatal_exit_code);
    const std::string& report = run.error_output;
    ASSERT_EQ(report.substr(0, heading.size()), heading) << report;
    std::vector<std::string> frames = frame_lines(report.substr(heading.size()));
    ASSERT_GE(frames.size(), 3u) << report;
    // The trace starts in the reporting code itself, then come the callers.
    EXPECT_NE(frames[0].find("crash_victim.exe!W::append_stack_trace + "), std::string::npos)
        << report;
    EXPECT_NE(report.find("crash_victim.exe!" + must_name + " + "), std::string::npos) << report;
}

TEST(fatal_path, assertion_report_names_file_and_line_then_the_stack_of_the_failing_code) {
    struct row {
        const char* fault;
        std::string heading;
        std::string failing_function;
    } rows[] = {
        {"ouch",
         "OUCH at " + site_bytes(W::sync_site::source, W::sync_site::close_failed) +
             "\n\nStack trace:\n",
         unnamed_namespace + "victim_ouch"},
        {"invalid_parameter",
         "OUCH at " + site_bytes(TK::ouch_site::source, TK::ouch_site::invalid_parameter) +
             "\n\nStack trace:\n",
         unnamed_namespace + "victim_invalid_parameter"},
        {"abort", "Abort\n\nStack trace:\n", unnamed_namespace + "victim_abort"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.fault);
        expect_report_with_trace(run_victim(r.fault), r.heading, r.failing_function);
    }
}

TEST(fatal_path, standard_error_gets_exactly_the_utf8_bytes_and_nothing_else) {
    victim_run run = run_victim("fatal");
    // U+00E9, U+20AC, U+1F600 as a surrogate pair; the lone surrogate becomes U+FFFD.
    EXPECT_EQ(run.error_output,
              "Fatal: caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 lone \xEF\xBF\xBD end");
    EXPECT_EQ(run.exit_code, W::fatal_exit_code);

    run = run_victim("fatal_empty");
    EXPECT_EQ(run.error_output, "");
    EXPECT_EQ(run.exit_code, W::fatal_exit_code);
}

// Without a desktop (as here) the box cannot be shown: the process still ends, with 4712. With a
// desktop the box appears and its dismissal ends the process with 4711 (message_box_check.sh).
TEST(fatal_path, without_standard_error_the_message_box_path_ends_the_process) {
    victim_options no_error_handle;
    no_error_handle.with_error_handle = false;
    victim_run run = run_victim("fatal", no_error_handle);
    EXPECT_EQ(run.exit_code, W::message_box_failed_exit_code);
    EXPECT_EQ(run.error_output, "");
}

} // namespace
