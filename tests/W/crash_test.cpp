// Crash reports, observed from outside: crash_victim commits the fault (inside the guarded region
// victim_main_region unless the case says otherwise) and the test reads its report.
#include "W/crash.h"

#include "W/fatal.h"
#include "victim.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <string>
#include <vector>

namespace {

// The heading of a report from a region (its names are ASCII).
std::string heading_of(const wchar_t* region) {
    const std::wstring name(region);
    return "Unhandled exception in " + std::string(name.begin(), name.end()) + ":\n\n";
}

const std::string main_region = heading_of(victim_main_region);
const std::string event_region = heading_of(victim_event_region);
const std::string top_level = "Unhandled exception in <unhandled_exception_filter>:\n\n";
const std::string zeros(address_digits, '0');

TEST(crash_report, names_the_region_describes_the_exception_and_walks_the_faulting_stack) {
    struct row {
        const char* fault;
        std::string heading; // up to the blank line before "Stack trace:"
        std::string failing_function;
    } rows[] = {
        {"write", main_region + "Access Violation writing address 0x" + zeros,
         unnamed_namespace + "victim_write"},
        {"read", main_region + "Access Violation reading address 0x" + zeros.substr(2) + "10",
         unnamed_namespace + "victim_read"},
        {"divide", main_region + "0xc0000094", unnamed_namespace + "victim_divide"},
        {"throw", main_region + "C++ exception (CV::handle)", unnamed_namespace + "victim_throw"},
        {"throw_unguarded", top_level + "C++ exception (CV::handle)",
         unnamed_namespace + "victim_throw"},
        {"declined_by_inner_frame", main_region + "Access Violation writing address 0x" + zeros,
         unnamed_namespace + "victim_write"},
        // Reported where it leaves the region, before it unwinds to the catch beyond.
        {"throw_past_a_catch", event_region + "C++ exception (CV::handle)",
         unnamed_namespace + "victim_throw"},
        {"msvc_throw", main_region + "C++ exception (class CV::handle)",
         unnamed_namespace + "victim_msvc_throw"},
        {"msvc_throw_untyped", top_level + "C++ exception (no type info)", "main"},
        // Throw information that points at nothing: described without a type, not as a fault
        // of the report.
        {"msvc_throw_bad_type", main_region + "C++ exception (no type info)",
         unnamed_namespace + "victim_msvc_throw_bad_type"},
        {"thread_fault", top_level + "Access Violation writing address 0x" + zeros,
         unnamed_namespace + "faulting_thread"},
        // An event callback called by COM's stub (the source in a second apartment): the sink's
        // region covers the whole call, so the fault is reported where it happened and never
        // goes back to the source as an error.
        {"write_through_com_stub", event_region + "Access Violation writing address 0x" + zeros,
         unnamed_namespace + "victim_write"},
        {"throw_through_com_stub", event_region + "C++ exception (CV::handle)",
         unnamed_namespace + "victim_throw"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.fault);
        victim_run run = run_victim(r.fault);
        EXPECT_EQ(run.exit_code, W::fatal_exit_code);
        std::string heading = r.heading + "\n\nStack trace:\n";
        const std::string& report = run.error_output;
        ASSERT_EQ(report.substr(0, heading.size()), heading) << report;
        std::vector<std::string> frames = frame_lines(report.substr(heading.size()));
        EXPECT_GE(frames.size(), 2u);
        EXPECT_NE(report.find(std::string("crash_victim.exe!") + r.failing_function + " + "),
                  std::string::npos)
            << report;
    }
}

TEST(crash_report, an_execution_fault_is_accessing_the_address_of_the_code) {
    victim_run run = run_victim("execute");
    EXPECT_EQ(run.exit_code, W::fatal_exit_code);
    std::regex heading(main_region + "Access Violation accessing address 0x[0-9a-f]{" +
                       std::to_string(address_digits) + "}\n\nStack trace:\n[^]*");
    EXPECT_TRUE(std::regex_match(run.error_output, heading)) << run.error_output;
    EXPECT_EQ(run.error_output.find("0x" + zeros), std::string::npos) << "the page's own address";
}

TEST(crash_report, stack_overflow_in_a_region_is_reported_after_unwinding_without_a_trace) {
    victim_run run = run_victim("overflow");
    EXPECT_EQ(run.exit_code, W::fatal_exit_code);
    std::regex report(event_region + "Stack overflow at 0x[0-9a-f]{" +
                      std::to_string(address_digits) + "} crash_victim.exe!" + unnamed_namespace +
                      "overflow \\+ [0-9]+");
    EXPECT_TRUE(std::regex_match(run.error_output, report)) << run.error_output;

    run = run_victim("overflow_report_only"); // no address was saved
    EXPECT_EQ(run.error_output, event_region + "Stack overflow");
    EXPECT_EQ(run.exit_code, W::fatal_exit_code);
}

// A fault inside the report (here in the debug-help library, over a broken heap or a cut program
// database) ends the process with 4712 after what the report had: its fixed part comes first.
TEST(crash_report, a_fault_inside_the_report_ends_it_with_what_it_has) {
    wchar_t folder[MAX_PATH];
    ASSERT_NE(GetTempPathW(MAX_PATH, folder), 0u);
    const std::wstring copy = std::wstring(folder) + L"cut_pdb_victim";
    CreateDirectoryW(copy.c_str(), nullptr);
    const std::wstring program = copy + L"\\crash_victim.exe";
    ASSERT_TRUE(CopyFileW(victim_program().c_str(), program.c_str(), FALSE));
    // Only the clang-built programs have a program database; the x86 build carries DWARF inside.
    const std::wstring pdb = victim_program().substr(0, victim_program().size() - 3) + L"pdb";
    const bool has_pdb = GetFileAttributesW(pdb.c_str()) != INVALID_FILE_ATTRIBUTES;
    if (has_pdb) {
        std::ifstream whole(pdb.c_str(), std::ios::binary);
        std::vector<char> start(30 * 1024);
        ASSERT_TRUE(whole.read(start.data(), static_cast<std::streamsize>(start.size())));
        std::ofstream cut((copy + L"\\crash_victim.pdb").c_str(),
                          std::ios::binary | std::ios::trunc);
        cut.write(start.data(), static_cast<std::streamsize>(start.size()));
    }
    const std::string fixed_part =
        main_region + "Access Violation writing address 0x" + zeros + "\n\nStack trace:\n";
    struct row {
        const char* fault;
        std::wstring program;
    };
    std::vector<row> rows = {{"heap_overrun", L""}};
    if (has_pdb)
        rows.push_back({"write", program});
    for (const row& r : rows) {
        SCOPED_TRACE(r.fault);
        victim_options options;
        options.program = r.program;
        victim_run run = run_victim(r.fault, options);
        // Whether the broken heap makes the debug-help library fault depends on the heap's
        // layout; it does at x64. The 32-bit heap has not been seen here: there the report may
        // also finish, and then ends as every fatal report does.
        if (sizeof(void*) == 8 || run.exit_code != W::fatal_exit_code) {
            EXPECT_EQ(run.exit_code, W::message_box_failed_exit_code);
        }
        EXPECT_EQ(run.error_output.substr(0, fixed_part.size()), fixed_part) << run.error_output;
    }
    DeleteFileW(program.c_str());
    DeleteFileW((copy + L"\\crash_victim.pdb").c_str());
    RemoveDirectoryW(copy.c_str());
}

// Outside every region the filter only records the address and the system ends the process
// itself. (Windows gives the exception code as exit status; Wine ends it with 0.)
TEST(crash_report, stack_overflow_outside_every_region_ends_without_a_report) {
    victim_run run = run_victim("overflow_unguarded");
    EXPECT_EQ(run.error_output, "");
    EXPECT_NE(run.exit_code, 1u); // 1: the recursion came back, the case did not fault
    EXPECT_NE(run.exit_code, W::fatal_exit_code);
}

} // namespace
