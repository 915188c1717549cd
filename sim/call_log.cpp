#include "sim/call_log.h"

#include <cstdio>

namespace SIM {
namespace {

// Written only on the apartment thread and in DllMain, which never overlap.
wchar_t last_path[MAX_PATH + 1];

HANDLE open_for_append(const wchar_t* path) {
    // Shared and appended, so that the test reading it and a second process do not get in the way.
    return CreateFileW(path, FILE_APPEND_DATA,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

void append(HANDLE file, const std::string& line) {
    std::string text = line + "\n";
    DWORD written = 0;
    WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

} // namespace

call_log::call_log(const std::wstring& path) {
    if (!path.empty()) {
        file_.reset(open_for_append(path.c_str()));
    }
}

void call_log::write(const std::string& line) {
    if (file_) {
        append(file_.get(), line);
    }
}

void call_log::write(const std::string& line, HRESULT hr) {
    write(hr == S_OK ? line : line + " -> " + hex_hresult(hr));
}

std::string hex_hresult(HRESULT hr) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "0x%08lX", static_cast<unsigned long>(hr));
    return buffer;
}

void remember_log_path(const std::wstring& path) {
    if (path.size() < MAX_PATH) {
        path.copy(last_path, path.size());
        last_path[path.size()] = L'\0';
    }
}

void write_to_last_log(const std::string& line) {
    if (last_path[0] == L'\0') {
        return;
    }
    W::owned_handle file(open_for_append(last_path));
    if (file) {
        append(file.get(), line);
    }
}

} // namespace SIM
