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
        // The run-time library puts the default handler back before it calls the handler: the
        // second abort, on another thread while the first is reported, must not end the process
        // with exit code 3 and no report.
        {"abort_twice", "Abort\n\nStack trace:\n", unnamed_namespace + "victim_abort"},
        {"pure_virtual", "Pure virtual call\n\nStack trace:\n",
         unnamed_namespace + "victim_pure_virtual"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.fault);
        victim_run run = run_victim(r.fault);
        expect_report_with_trace(run, r.heading, r.failing_function);
        EXPECT_EQ(run.error_output.find(r.heading, 1), std::string::npos) << "one report";
    }
}

TEST(fatal_path, two_threads_failing_at_once_make_one_report) {
    victim_run run = run_victim("fatal_twice");
    EXPECT_EQ(run.exit_code, W::fatal_exit_code);
    EXPECT_TRUE(run.error_output == "odd thread" || run.error_output == "even thread")
        << run.error_output;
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
// desktop the box appears and its dismissal ends the process with 4711 (report_channels.sh).
TEST(fatal_path, whatever_standard_error_is_the_process_ends_and_a_reader_gets_the_report) {
    std::string large;
    for (int i = 0; i < 39999; ++i)
        large += static_cast<char>('a' + i % 26);
    const std::string crash = "Unhandled exception in " + std::string("crash victim main thread") +
                              ":\n\nAccess Violation writing address 0x";
    struct row {
        const char* fault;
        error_channel error;
        unsigned exit_code;
        std::string output; // what the reader gets in full, or the start of it (`whole` false)
        bool whole;
    } rows[] = {
        {"fatal_large", error_channel::read, W::fatal_exit_code, large, true},
        // A pipe that nobody reads: the write gives up and the process ends. (What a reader that
        // comes at last finds is up to the system: Wine drops a write that was left waiting.)
        {"fatal_large", error_channel::unread, W::fatal_exit_code, "", false},
        // A broken standard error is no standard error: the message box, which fails here.
        {"fatal", error_channel::closed, W::message_box_failed_exit_code, "", true},
        {"fatal", error_channel::none, W::message_box_failed_exit_code, "", true},
        // The loader lock held: no thread can start, neither the writer (this thread writes)
        // nor the message box (given up after a while).
        {"loader_lock", error_channel::read, W::fatal_exit_code, crash, false},
        {"loader_lock", error_channel::none, W::fatal_exit_code, "", true},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.fault) + " " + std::to_string(static_cast<int>(r.error)));
        victim_options options;
        options.error = r.error;
        victim_run run = run_victim(r.fault, options);
        EXPECT_TRUE(run.ended);
        EXPECT_EQ(run.exit_code, r.exit_code);
        if (r.whole)
            EXPECT_EQ(run.error_output, r.output);
        else
            EXPECT_EQ(run.error_output.substr(0, r.output.size()), r.output) << run.error_output;
    }
}

} // namespace
