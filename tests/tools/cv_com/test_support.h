// Test helpers: classes registered under HKEY_CLASSES_ROOT for the life of an object, the data
// API simulator under a class of the tests' own, and readable failure messages.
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

// Classes the tests register with other entries, and one that is never registered.
inline constexpr GUID scratch_clsid = {
    0xe17669ea, 0x5d9a, 0x4f2f, {0x8d, 0xd6, 0x73, 0xd1, 0x7a, 0x3b, 0x2a, 0x8b}};
inline constexpr GUID unregistered_clsid = {
    0x9419541d, 0xc79b, 0x4db9, {0x8f, 0xbe, 0xf4, 0x6b, 0xc4, 0x93, 0x9f, 0xf4}};

// The directory of the test program (where the build puts the tools too), ending in "\".
std::wstring bin_dir();

// The data API simulator of this build (vireo_sim.dll, beside the test program).
std::wstring simulator_dll();

// The class the simulator is registered under while a simulator_class lives.
inline constexpr GUID simulator_clsid = {
    0x7db1d1b8, 0x06d3, 0x4cfe, {0x94, 0x04, 0x10, 0xb2, 0xff, 0xba, 0xe7, 0x9b}};

// For its life: the simulator registered in-process under simulator_clsid, and CV_SIM_CLSID
// naming that class so that the DLL serves it (the data API class's own registration, global to
// the prefix, stays as it is). Child processes inherit the variable. What the simulator does is
// its scenario, CV_SIM_SCRIPT, read at each creation (see scoped_variable).
class simulator_class {
public:
    simulator_class();
    ~simulator_class();
    simulator_class(const simulator_class&) = delete;
    simulator_class& operator=(const simulator_class&) = delete;

private:
    class_registration registration_;
};

// An environment variable of this process set for the life of the object, unset afterwards.
class scoped_variable {
public:
    scoped_variable(const wchar_t* name, const std::wstring& value);
    ~scoped_variable();
    scoped_variable(const scoped_variable&) = delete;
    scoped_variable& operator=(const scoped_variable&) = delete;

private:
    const wchar_t* name_;
};

// For failure messages: the text as UTF-8.
std::string utf8(const std::wstring& text);

} // namespace CVCOM_TEST
