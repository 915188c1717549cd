// Where the tool's reports go, and how it names failures and identifiers in them.
#pragma once
#include <functional>
#include <string>
#include <string_view>
#include <windows.h>

namespace CVCOM {

// Receives report text; "\n" ends a line. Tests collect it, the tool writes it to a standard
// handle.
using writer = std::function<void(std::wstring_view)>;

// A writer for STD_OUTPUT_HANDLE or STD_ERROR_HANDLE: UTF-16 to a console, UTF-8 with CR LF line
// ends to a file or pipe. Output is dropped when the process has no such handle.
writer std_handle_writer(DWORD which);

// "0x" and eight hexadecimal digits, then the system's text for hr when it has one.
std::wstring hresult_text(HRESULT hr);

// The last line of a command's report: "<command>: <what the code means> (exit code <code>)\n".
std::wstring verdict_line(const wchar_t* command, int code);

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}"
std::wstring guid_text(const GUID& guid);

} // namespace CVCOM
