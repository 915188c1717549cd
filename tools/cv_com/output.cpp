/*
 * Turns report text, failure codes and identifiers into what the user reads. A writer looks its
 * standard handle up on each call, then passes UTF-16 straight to a console or converts to UTF-8
 * for a file or pipe. The text builders keep no state and write nothing themselves; callers pass
 * their result to a writer. Output is best effort: a failed write is not reported back.
 */
#include "tools/cv_com/output.h"

#include <cwchar>
#include <ole2.h>

#include "tools/cv_com/cv_com.h"

namespace CVCOM {
namespace {

// Each "\n" gains a CR here, so text must come in with bare "\n"; a CR LF passed in would leave as
// CR CR LF.
void write_utf8(HANDLE handle, std::wstring_view text) {
    std::wstring crlf;
    crlf.reserve(text.size() + 8);
    for (wchar_t c : text) {
        if (c == L'\n') {
            crlf += L'\r';
        }
        crlf += c;
    }
    // WideCharToMultiByte treats a length of zero as an error, so empty text stops here.
    if (crlf.empty()) {
        return;
    }
    // This call just measures. As the length is passed explicitly, no terminator is counted and
    // bytes gets exactly the size to write.
    int size = WideCharToMultiByte(CP_UTF8, 0, crlf.data(), static_cast<int>(crlf.size()), nullptr,
                                   0, nullptr, nullptr);
    if (size <= 0) {
        return;
    }
    std::string bytes(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, crlf.data(), static_cast<int>(crlf.size()), bytes.data(), size,
                        nullptr, nullptr);
    DWORD written = 0;
    WriteFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

// The system's message for code, without its trailing line end; empty when it has none.
std::wstring system_message(DWORD code) {
    wchar_t* buffer = nullptr;
    DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    // When no message is found, buffer stays null and length 0, which gives an empty text;
    // LocalFree accepts null.
    std::wstring text(buffer ? buffer : L"", length);
    LocalFree(buffer);
    while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ')) {
        text.pop_back();
    }
    return text;
}

} // namespace

writer std_handle_writer(DWORD which) {
    return [which](std::wstring_view text) {
        HANDLE handle = GetStdHandle(which);
        if (handle == nullptr || handle == INVALID_HANDLE_VALUE) {
            return;
        }
        DWORD mode = 0;
        // GetConsoleMode fails for files and pipes, which makes it the test for a real console.
        if (GetConsoleMode(handle, &mode)) {
            DWORD written = 0;
            WriteConsoleW(handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
        } else {
            write_utf8(handle, text);
        }
    };
}

std::wstring hresult_text(HRESULT hr) {
    wchar_t code[16];
    // "0x", eight digits and the terminator take 11 of the 16 characters.
    swprintf(code, 16, L"0x%08lX", static_cast<unsigned long>(hr));
    std::wstring text = system_message(static_cast<DWORD>(hr));
    // Some systems know a Win32 error only by its own number, not wrapped in an HRESULT.
    if (text.empty() && HRESULT_FACILITY(hr) == FACILITY_WIN32) {
        // For example, 0x80070005 carries facility 7 (Win32) and code 5, so the second lookup asks
        // for error 5.
        text = system_message(HRESULT_CODE(hr));
    }
    return text.empty() ? std::wstring(code) : std::wstring(code) + L" " + text;
}

std::wstring verdict_line(const wchar_t* command, int code) {
    const wchar_t* meaning = L"unexpected result";
    switch (code) {
    case exit_ok:
        meaning = L"ok";
        break;
    case exit_usage:
        meaning = L"usage error";
        break;
    case exit_not_registered:
        meaning = L"class not registered";
        break;
    case exit_server_unusable:
        meaning = L"registered, but no usable server";
        break;
    case exit_com_init_failed:
        meaning = L"COM could not be initialised";
        break;
    case exit_create_failed:
        meaning = L"the object could not be created";
        break;
    case exit_events_failed:
        meaning = L"the connection-status events could not be connected";
        break;
    case exit_initialize_failed:
        meaning = L"Initialize failed";
        break;
    case exit_not_connected:
        meaning = L"not connected within the wait time";
        break;
    case exit_internal_error:
        meaning = L"internal error";
        break;
    }
    return std::wstring(command) + L": " + meaning + L" (exit code " + std::to_wstring(code) +
           L")\n";
}

std::wstring guid_text(const GUID& guid) {
    wchar_t text[40];
    // The text is 38 characters long plus its terminator, so 40 are enough.
    StringFromGUID2(guid, text, 40);
    return text;
}

} // namespace CVCOM
