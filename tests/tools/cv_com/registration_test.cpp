/*
 * Checks what the status command reports about a class registration, and the helper that reads an
 * image file's machine type. Each status case writes its entries for a scratch class, runs the
 * command and compares the exit code and fragments of the report. Files for the other architecture
 * are made on the spot as bare headers in the temporary directory, so no second build is needed.
 * The expected texts depend on whether the tests are built as 32-bit or 64-bit.
 */
#include "tools/cv_com/registration.h"

#include <functional>
#include <gtest/gtest.h>
#include <memory>

#include "tests/tools/cv_com/test_support.h"
#include "tools/cv_com/cv_com.h"

namespace CVCOM {
namespace {

using CVCOM_TEST::bin_dir;
using CVCOM_TEST::class_registration;
using CVCOM_TEST::scratch_clsid;
using CVCOM_TEST::simulator_dll;
using CVCOM_TEST::utf8;

// This build's architecture and the other one, as the report names them.
#ifdef _WIN64
constexpr WORD own_machine = IMAGE_FILE_MACHINE_AMD64, other_machine = IMAGE_FILE_MACHINE_I386;
// These strings are compared with the report letter for letter, so they follow its wording.
const std::wstring own_arch = L"(x64, 64-bit)", other_arch = L"(x86, 32-bit)";
const std::wstring own_bits = L"64-bit", other_bits = L"32-bit";
// Selects the registry view of the other architecture, where a class is hidden from processes of
// this one.
constexpr REGSAM other_view = KEY_WOW64_32KEY;
#else
constexpr WORD own_machine = IMAGE_FILE_MACHINE_I386, other_machine = IMAGE_FILE_MACHINE_AMD64;
const std::wstring own_arch = L"(x86, 32-bit)", other_arch = L"(x64, 64-bit)";
const std::wstring own_bits = L"32-bit", other_bits = L"64-bit";
constexpr REGSAM other_view = KEY_WOW64_64KEY;
#endif

// A file that starts like an image for the given machine, and is nothing more.
std::wstring write_image_header(const wchar_t* name, WORD machine) {
    wchar_t dir[MAX_PATH];
    GetTempPathW(MAX_PATH, dir);
    std::wstring path = std::wstring(dir) + name;
    // The remaining bytes are zero, which also supplies the two zero bytes that complete the "PE"
    // signature.
    unsigned char bytes[128] = {'M', 'Z'};
    // Offset 0x3C of the DOS header holds the position of the PE signature, here 64, which leaves
    // room for the 64-byte DOS header.
    bytes[0x3C] = 64;
    bytes[64] = 'P';
    bytes[65] = 'E';
    // The machine field follows the four signature bytes and is stored low byte first: 0x8664 for
    // x64 becomes 0x64 at 68 and 0x86 at 69.
    bytes[68] = static_cast<unsigned char>(machine & 0xFF);
    bytes[69] = static_cast<unsigned char>(machine >> 8);
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD written = 0;
    WriteFile(h, bytes, sizeof bytes, &written, nullptr);
    // The file was opened without sharing, so it has to be closed before anything else can read
    // it.
    CloseHandle(h);
    return path;
}

std::wstring test_exe() {
    wchar_t path[MAX_PATH];
    // Both arguments are evaluated before the string is constructed, so the buffer is already
    // filled when it is copied. The returned length sets how much is taken.
    return std::wstring(path, GetModuleFileNameW(nullptr, path, MAX_PATH));
}

// Zero stands both for a file that is missing and for one that is no image, so callers cannot tell
// the two apart by the result.
TEST(image_machine, reads_the_machine_of_an_image_and_zero_otherwise) {
    EXPECT_EQ(image_machine(simulator_dll()), own_machine);
    std::wstring other = write_image_header(L"cv_com_other.dll", other_machine);
    EXPECT_EQ(image_machine(other), other_machine);
    EXPECT_EQ(image_machine(bin_dir() + L"no such file.dll"), 0);
    // "MZ" but no "PE" signature where the header points.
    std::wstring not_pe = write_image_header(L"cv_com_not_pe.dll", 0);
    // OPEN_EXISTING keeps the contents, so only the two bytes written below change and the DOS
    // header still points at offset 64.
    HANDLE h = CreateFileW(not_pe.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    SetFilePointer(h, 64, nullptr, FILE_BEGIN);
    DWORD written = 0;
    WriteFile(h, "NE", 2, &written, nullptr);
    CloseHandle(h);
    EXPECT_EQ(image_machine(not_pe), 0);
    DeleteFileW(other.c_str());
    DeleteFileW(not_pe.c_str());
}

// One row of the table for run_status. The fragments in `shown` may appear anywhere in the report
// and in any order.
struct status_case {
    const char* name;
    // 0 is this process's own view.
    REGSAM view;                                    // where setup registers
    std::function<void(class_registration&)> setup; // empty: not registered at all
    int code;
    std::vector<std::wstring> shown;
};

// A class counts as usable if at least one of its servers is. The rows cover how the server file
// is found: by full path, by a bare name, from an expandable value, and from a command line with
// or without quotes.
TEST(run_status, reports_registration_server_and_threading_model) {
    const std::wstring dll = simulator_dll();
    const std::wstring missing = bin_dir() + L"missing_server.dll";
    const std::wstring other = write_image_header(L"cv_com_other.dll", other_machine);
    const std::wstring exe = test_exe();
    // Drops the four characters of ".exe", so that the status command has to supply the extension
    // itself.
    const std::wstring exe_stem = exe.substr(0, exe.size() - 4);
    wchar_t root[MAX_PATH];
    GetEnvironmentVariableW(L"SystemRoot", root, MAX_PATH);
    // The value as it must appear in the report, after %SystemRoot% has been replaced.
    const std::wstring expanded = std::wstring(root) + L"\\system32\\oleaut32.dll";

    const status_case cases[] = {
        {"not registered",
         0,
         {},
         exit_not_registered,
         {L"registered for " + own_bits + L" processes: NO\n",
          L"status: class not registered (exit code -1)\n"}},
        {"in-process server",
         0,
         [&](class_registration& r) { r.add_server(L"InprocServer32", dll, L"Apartment"); },
         exit_ok,
         {L"registered for " + own_bits + L" processes: yes\n", L"  InprocServer32: " + dll + L"\n",
          L"    ThreadingModel: Apartment\n", L"    file: " + dll + L" " + own_arch + L"\n",
          L"status: ok (exit code 0)\n"}},
        {"no threading model",
         0,
         [&](class_registration& r) { r.add_server(L"InprocServer32", dll); },
         exit_ok,
         {L"ThreadingModel: (none"}},
        {"server file missing",
         0,
         [&](class_registration& r) { r.add_server(L"InprocServer32", missing, L"Both"); },
         exit_server_unusable,
         {L"    file: NOT FOUND\n", L"(exit code -2)\n"}},
        {"in-process server of the other architecture",
         0,
         [&](class_registration& r) { r.add_server(L"InprocServer32", other, L"Apartment"); },
         exit_server_unusable,
         {other_arch + L" - cannot be loaded by a " + own_bits + L" process\n"}},
        {"bare name found along the search path",
         0,
         [&](class_registration& r) { r.add_server(L"InprocServer32", L"oleaut32.dll", L"Both"); },
         exit_ok,
         {L"oleaut32.dll " + own_arch + L"\n"}},
        {"expandable value",
         0,
         [&](class_registration& r) {
             // Stored as REG_EXPAND_SZ with the variable still in it; the report must show the
             // expanded path.
             r.add_server(L"InprocServer32", L"%SystemRoot%\\system32\\oleaut32.dll", L"Both",
                          REG_EXPAND_SZ);
         },
         exit_ok,
         {L"  InprocServer32: " + expanded + L"\n"}},
        {"quoted local server with arguments",
         0,
         [&](class_registration& r) {
             // The quotes end the path, so "/automation" must appear in the entry's line but not
             // in the file's.
             r.add_server(L"LocalServer32", L"\"" + exe + L"\" /automation");
         },
         exit_ok,
         {L"  LocalServer32: \"" + exe + L"\" /automation\n", L"    file: " + exe + L" ("}},
        {"unquoted local server without extension",
         0,
         [&](class_registration& r) { r.add_server(L"LocalServer32", exe_stem + L" -Embedding"); },
         exit_ok,
         {L"    file: " + exe + L" ("}},
        {"one usable server is enough",
         0,
         [&](class_registration& r) {
             // The missing file must still be reported, yet the local server makes the result
             // exit_ok.
             r.add_server(L"InprocServer32", missing, L"Apartment");
             r.add_server(L"LocalServer32", exe);
         },
         exit_ok,
         {L"    file: NOT FOUND\n", L"status: ok (exit code 0)\n"}},
        {"registered without a server",
         0,
         [](class_registration&) {},
         exit_server_unusable,
         {L"  no InprocServer32 or LocalServer32 entry\n"}},
        {"registered for the other architecture only",
         other_view,
         [&](class_registration& r) { r.add_server(L"InprocServer32", other, L"Apartment"); },
         exit_not_registered,
         {L"registered for " + own_bits + L" processes: NO\n",
          L"registered for " + other_bits + L" processes: yes\n",
          L"  InprocServer32: " + other + L"\n"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared outside the `if` so that the registration lives until the report has been
        // checked.
        std::unique_ptr<class_registration> reg;
        // An empty function means no registration at all. The "registered without a server" row
        // passes a lambda that does nothing, which still counts as a setup, so its class is
        // registered with no entries.
        if (c.setup) {
            reg = std::make_unique<class_registration>(scratch_clsid, c.view);
            c.setup(*reg);
        }
        std::wstring report;
        options opt;
        // Without this the status would be that of the default class, whatever the machine has
        // registered for it.
        opt.clsid = scratch_clsid;
        EXPECT_EQ(run_status(opt, [&](std::wstring_view text) { report += text; }), c.code);
        for (const auto& part : c.shown) {
            EXPECT_NE(report.find(part), std::wstring::npos) << utf8(part) << "\nin\n"
                                                             << utf8(report);
        }
    }
    // Removed only after the loop, since two of the rows register this file as their server.
    DeleteFileW(other.c_str());
}

} // namespace
} // namespace CVCOM
