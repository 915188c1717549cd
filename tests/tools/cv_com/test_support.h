// Test helpers: classes registered under HKEY_CLASSES_ROOT for the life of an object, the files
// the tests register, and readable failure messages.
#pragma once
#include <string>
#include <windows.h>

namespace CVCOM_TEST {

class class_registration {
public:
    // view: 0 for the process's own registry view, or KEY_WOW64_32KEY / KEY_WOW64_64KEY.
    explicit class_registration(const GUID& clsid, REGSAM view = 0);
    ~class_registration();
    class_registration(const class_registration&) = delete;
    class_registration& operator=(const class_registration&) = delete;

    // A server subkey ("InprocServer32", "LocalServer32") with its default value and, when given,
    // a ThreadingModel.
    void add_server(const wchar_t* kind, const std::wstring& value,
                    const wchar_t* threading_model = nullptr, DWORD type = REG_SZ);

private:
    std::wstring path_;
    REGSAM view_;
};

// The directory of the test program (where the build puts the tools too), ending in "\".
std::wstring bin_dir();

// The stand-in API server of fake_api.h.
std::wstring fake_api_dll();

// For failure messages: the text as UTF-8.
std::string utf8(const std::wstring& text);

} // namespace CVCOM_TEST
