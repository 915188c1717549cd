/*
 * Builds a settings value from the CV_SIM_ environment variables, starting from the struct's
 * defaults so that an unset variable leaves its field as it was. Each variable is read as UTF-16
 * by read_variable; text kept in narrow strings becomes UTF-8, and file paths go through
 * windows_path. A bad value does not stop the reading: it leaves a message in error, where a later
 * message replaces an earlier one. The class check reads its variable afresh at each call and
 * shares no state with read_settings.
 */
#include "sim/settings.h"

#include <windows.h>
// WIN32_LEAN_AND_MEAN leaves COM out of windows.h.
#include <objbase.h>

#include <cwchar>

#include "W/handle.h"

namespace SIM {
namespace {

// False means unset; a variable set to nothing gives true with empty text, because the size asked
// for counts the terminator and is then 1.
bool read_variable(const wchar_t* name, std::wstring& out) {
    DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
    if (size == 0) {
        return false;
    }
    out.assign(size, L'\0');
    DWORD length = GetEnvironmentVariableW(name, out.data(), size);
    // On success the length leaves out the terminator: "abc" gives size 4, then length 3. A value
    // that grew between the two calls returns a length of at least size and is dropped as empty.
    out.resize(length < size ? length : 0);
    return true;
}

std::string utf8_of(const std::wstring& text) {
    if (text.empty()) {
        return {};
    }
    int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n,
                        nullptr, nullptr);
    return out;
}

// Unix paths, as shell scripts write them, name the same file through Wine's Z: drive.
std::wstring windows_path(std::wstring path) {
    if (!path.empty() && path[0] == L'/') {
        for (wchar_t& c : path) {
            c = c == L'/' ? L'\\' : c;
        }
        path = L"Z:" + path;
    }
    return path;
}

// False when the file cannot be opened, with out left untouched, so the caller can fall back to
// the text itself.
bool read_file(const std::wstring& path, std::string& out) {
    W::owned_handle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                     nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        return false;
    }
    char buffer[4096];
    DWORD got = 0;
    out.clear();
    while (ReadFile(file.get(), buffer, sizeof buffer, &got, nullptr) && got > 0) {
        out.append(buffer, got);
    }
    return true;
}

void read_number(const wchar_t* name, double& out, std::string& error) {
    std::wstring text;
    if (!read_variable(name, text)) {
        return;
    }
    wchar_t* end = nullptr;
    double v = std::wcstod(text.c_str(), &end);
    // The whole text must be a number: "2x" stops at the x. The negated comparison also rejects
    // NaN, which v < 0 would let through.
    if (text.empty() || *end != L'\0' || !(v >= 0)) {
        error = utf8_of(std::wstring(name) + L" is not a number >= 0: " + text);
        return;
    }
    out = v;
}

} // namespace

settings read_settings() {
    settings s;
    std::wstring text;
    if (read_variable(L"CV_SIM_MODE", text) && !text.empty()) {
        if (text == L"scripted") {
            s.run_mode = mode::scripted;
        } else if (text == L"market") {
            s.run_mode = mode::market;
        } else if (text == L"firehose") {
            s.run_mode = mode::firehose;
        } else {
            s.error = "CV_SIM_MODE is not scripted, market or firehose: " + utf8_of(text);
        }
    }
    s.script = default_script;
    if (read_variable(L"CV_SIM_SCRIPT", text)) {
        // A line break or semicolon marks scenario text, so no file is tried for it.
        bool one_line = text.find_first_of(L"\n;") == std::wstring::npos;
        if (!one_line || !read_file(windows_path(text), s.script)) {
            s.script = utf8_of(text);
        }
    }
    if (read_variable(L"CV_SIM_LOG", text)) {
        s.log_path = windows_path(text);
    }
    if (read_variable(L"CV_SIM_INSIDE", text)) {
        s.inside = utf8_of(text);
    }
    read_variable(L"CV_SIM_EXIT", text) ? void(s.exit_in = utf8_of(text)) : void();
    read_variable(L"CV_SIM_HANG", text) ? void(s.hang_in = utf8_of(text)) : void();
    read_variable(L"CV_SIM_REFUSE", text) ? void(s.refuse_after = utf8_of(text)) : void();
    double seed = static_cast<double>(GetTickCount()), stamp = 0, batch = s.batch, limit = 0;
    double burst = s.burst;
    read_number(L"CV_SIM_RATE", s.rate, s.error);
    read_number(L"CV_SIM_STALE", s.stale, s.error);
    read_number(L"CV_SIM_SEED", seed, s.error);
    read_number(L"CV_SIM_STAMP", stamp, s.error);
    read_number(L"CV_SIM_BATCH", batch, s.error);
    read_number(L"CV_SIM_LIMIT", limit, s.error);
    read_number(L"CV_SIM_GAP", s.gap, s.error);
    read_number(L"CV_SIM_PACE", s.pace, s.error);
    read_number(L"CV_SIM_BURST", burst, s.error);
    s.seed = static_cast<uint64_t>(seed);
    s.stamp = stamp != 0;
    // The range is checked before the cast, so the conversion stays within int: 0.5 becomes 1 and
    // 2e6 becomes 1000000.
    s.batch = batch < 1 ? 1 : batch > 1e6 ? 1000000 : static_cast<int>(batch);
    s.limit = static_cast<uint64_t>(limit);
    s.burst = burst < 1 ? 1 : burst > 1e6 ? 1000000 : static_cast<int>(burst);
    return s;
}

bool is_test_class(const GUID& clsid) {
    std::wstring text;
    CLSID named;
    return read_variable(L"CV_SIM_CLSID", text) && !text.empty() &&
           SUCCEEDED(CLSIDFromString(text.c_str(), &named)) && named == clsid;
}

} // namespace SIM
