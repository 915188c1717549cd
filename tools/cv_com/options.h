// The tool's command line.
#pragma once
#include <string>
#include <vector>
#include <windows.h>

#include "rt/vireo/vireo_api.h"

namespace CVCOM {

enum class command { help, status, probe };

// Long enough for a desktop API that has to reach its back end; bounded so scripts never hang.
inline constexpr DWORD default_wait_ms = 15000;
inline constexpr DWORD max_wait_ms = 600000;

struct options {
    command cmd = command::status;
    GUID clsid = vireo::clsid_data_api;
    DWORD wait_ms = default_wait_ms;
};

// The process's arguments after the program name, split as the C run-time library would.
std::vector<std::wstring> process_arguments();

// Fills out from args; on a usage error returns false with the reason in error.
// Any help flag wins over everything else, so "--help" always answers.
bool parse_options(const std::vector<std::wstring>& args, options& out, std::wstring& error);

const wchar_t* usage_text();

} // namespace CVCOM
