/*
 * Sets up registry entries and environment variables for a test when an object is constructed and
 * removes them when it is destroyed. The simulator's object builds on a class registration: it
 * adds an in-process server entry under the class key, then publishes the class id through
 * CV_SIM_CLSID. A key that cannot be created throws, while a failed removal is passed over in
 * silence.
 */
#include "tests/tools/cv_com/test_support.h"

#include <ole2.h>
#include <stdexcept>

namespace CVCOM_TEST {

class_registration::class_registration(const GUID& clsid, REGSAM view) : view_(view) {
    wchar_t text[40];
    StringFromGUID2(clsid, text, 40);
    path_ = std::wstring(L"CLSID\\") + text;
    HKEY key = nullptr;
    // An existing key is opened rather than refused, and the destructor deletes it all the same,
    // so the class id must be one that belongs to the tests.
    if (RegCreateKeyExW(HKEY_CLASSES_ROOT, path_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS | view_,
                        nullptr, &key, nullptr) != ERROR_SUCCESS) {
        throw std::runtime_error("cannot register a test class");
    }
    RegCloseKey(key);
}

class_registration::~class_registration() {
    HKEY classes = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, L"CLSID", 0, KEY_ALL_ACCESS | view_, &classes) ==
        ERROR_SUCCESS) {
        // The 6 skips "CLSID\" in path_, leaving the braced id relative to the opened key.
        // Deleting the tree takes the server subkeys with it.
        RegDeleteTreeW(classes, path_.c_str() + 6);
        RegCloseKey(classes);
    }
}

void class_registration::add_server(const wchar_t* kind, const std::wstring& value,
                                    const wchar_t* threading_model, DWORD type) {
    HKEY key = nullptr;
    std::wstring path = path_ + L"\\" + kind;
    if (RegCreateKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS | view_,
                        nullptr, &key, nullptr) != ERROR_SUCCESS) {
        throw std::runtime_error("cannot register a test server");
    }
    // The registry wants the size in bytes with the terminator: "Apartment" is 9 characters, so 20
    // bytes.
    RegSetValueExW(key, nullptr, 0, type, reinterpret_cast<const BYTE*>(value.c_str()),
                   static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    if (threading_model != nullptr) {
        RegSetValueExW(key, L"ThreadingModel", 0, REG_SZ,
                       reinterpret_cast<const BYTE*>(threading_model),
                       static_cast<DWORD>((wcslen(threading_model) + 1) * sizeof(wchar_t)));
    }
    RegCloseKey(key);
}

std::wstring bin_dir() {
    wchar_t path[MAX_PATH];
    DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring dir(path, n);
    // Without a separator find_last_of gives npos, and npos + 1 is 0, so the result is empty.
    return dir.substr(0, dir.find_last_of(L"\\/") + 1);
}

std::wstring simulator_dll() {
    return bin_dir() + L"vireo_sim.dll";
}

simulator_class::simulator_class() : registration_(simulator_clsid) {
    // If this throws, registration_ is already complete and its destructor still removes the key;
    // the variable has not been set yet.
    registration_.add_server(L"InprocServer32", simulator_dll(), L"Apartment");
    wchar_t text[40];
    StringFromGUID2(simulator_clsid, text, 40);
    SetEnvironmentVariableW(L"CV_SIM_CLSID", text);
}

simulator_class::~simulator_class() {
    SetEnvironmentVariableW(L"CV_SIM_CLSID", nullptr);
}

// Only the pointer is kept, so the name must outlive the object; a string literal does.
scoped_variable::scoped_variable(const wchar_t* name, const std::wstring& value) : name_(name) {
    SetEnvironmentVariableW(name, value.c_str());
}

scoped_variable::~scoped_variable() {
    SetEnvironmentVariableW(name_, nullptr);
}

} // namespace CVCOM_TEST

namespace CVCOM_TEST {

std::string utf8(const std::wstring& text) {
    // The explicit length leaves the terminator out of the count. Empty text makes the call return
    // 0, which gives an empty string.
    int size = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr,
                                   0, nullptr, nullptr);
    std::string bytes(static_cast<size_t>(size > 0 ? size : 0), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), bytes.data(), size,
                        nullptr, nullptr);
    return bytes;
}

} // namespace CVCOM_TEST
