/*
 * Reads a class's CLSID key, finds the file behind each server entry and judges whether this
 * process could use it. run_status reads the process's own registry view first, then the other
 * architecture's view if there is one. read_registration gathers the data through short-lived
 * reg_key objects, and write_entries prints it. The exit code rests on the own view alone; the
 * other view is there for information.
 */
#include "tools/cv_com/registration.h"

#include "tools/cv_com/cv_com.h"

namespace CVCOM {
namespace {

// The own view is named, not left to the default, so that each view is read the same way.
#ifdef _WIN64
constexpr WORD own_machine = IMAGE_FILE_MACHINE_AMD64;
constexpr const wchar_t* own_bits = L"64-bit";
constexpr REGSAM own_view = KEY_WOW64_64KEY;
#else
constexpr WORD own_machine = IMAGE_FILE_MACHINE_I386;
constexpr const wchar_t* own_bits = L"32-bit";
constexpr REGSAM own_view = KEY_WOW64_32KEY;
#endif

// Owns one key opened for reading. Any failure to open, whether the key is missing or access is
// denied, leaves it null, so test the object before calling text(). Copying is disabled because
// two owners would close the same handle twice.
class reg_key {
public:
    reg_key(HKEY parent, const std::wstring& path, REGSAM view) {
        if (RegOpenKeyExW(parent, path.c_str(), 0, KEY_READ | view, &key_) != ERROR_SUCCESS) {
            key_ = nullptr;
        }
    }
    ~reg_key() {
        if (key_) {
            RegCloseKey(key_);
        }
    }
    reg_key(const reg_key&) = delete;
    reg_key& operator=(const reg_key&) = delete;

    explicit operator bool() const { return key_ != nullptr; }
    HKEY get() const { return key_; }

    // A string value (nullptr: the default value), expanded when it holds environment variables.
    std::wstring text(const wchar_t* name) const {
        DWORD type = 0, size = 0;
        // Asks for type and size alone, so that a value that is not a string is turned away before
        // anything is allocated.
        if (RegQueryValueExW(key_, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS ||
            (type != REG_SZ && type != REG_EXPAND_SZ)) {
            return {};
        }
        // The size is in bytes and the stored text may lack a terminator, hence one character
        // more: 20 bytes give room for 11 characters.
        std::wstring value(size / sizeof(wchar_t) + 1, L'\0');
        size = static_cast<DWORD>(value.size() * sizeof(wchar_t));
        if (RegQueryValueExW(key_, name, nullptr, &type, reinterpret_cast<BYTE*>(value.data()),
                             &size) != ERROR_SUCCESS) {
            return {};
        }
        // Cuts at the first null, which removes both a stored terminator and the spare character.
        value.resize(wcsnlen(value.c_str(), value.size()));
        // The percent sign decides, not the value's type, so a REG_SZ holding one is expanded too.
        return value.find(L'%') == std::wstring::npos ? value : expand(value);
    }

private:
    static std::wstring expand(const std::wstring& value) {
        // The returned size includes the terminator, which the later resize removes. If either
        // call fails, the text is returned as it was.
        DWORD size = ExpandEnvironmentStringsW(value.c_str(), nullptr, 0);
        std::wstring expanded(size, L'\0');
        if (size == 0 || ExpandEnvironmentStringsW(value.c_str(), expanded.data(), size) == 0) {
            return value;
        }
        expanded.resize(wcsnlen(expanded.c_str(), expanded.size()));
        return expanded;
    }

    HKEY key_ = nullptr;
};

bool is_file(const std::wstring& path) {
    DWORD attributes = GetFileAttributesW(path.c_str());
    // Directories do not count, so a folder that matches a prefix of a command line is not taken
    // for the server.
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// An in-process server names a DLL; a bare name is looked up along the search path, roughly as
// the loader would.
std::wstring inproc_file(std::wstring value) {
    // The length check keeps a lone quote from being taken as both the opening and the closing
    // one.
    if (value.size() >= 2 && value.front() == L'"' && value.back() == L'"') {
        value = value.substr(1, value.size() - 2);
    }
    if (value.find_first_of(L"\\/") == std::wstring::npos) {
        wchar_t found[MAX_PATH];
        DWORD n = SearchPathW(nullptr, value.c_str(), L".dll", MAX_PATH, found, nullptr);
        // When the buffer is too small, SearchPathW returns the size it needs and found holds no
        // usable path, so such a result counts as not found.
        return n > 0 && n < MAX_PATH ? std::wstring(found) : std::wstring();
    }
    return is_file(value) ? value : std::wstring();
}

// A local server names a command line. An unquoted path with spaces is tried prefix by prefix,
// shortest first, as CreateProcess does.
std::wstring local_file(const std::wstring& command) {
    if (!command.empty() && command.front() == L'"') {
        size_t end = command.find(L'"', 1);
        // Without a closing quote the rest of the text is taken. In "C:\a.exe" /x the closing
        // quote is at index 9, so 8 characters are taken from index 1.
        std::wstring path = command.substr(1, end == std::wstring::npos ? end : end - 1);
        return is_file(path) ? path : is_file(path + L".exe") ? path + L".exe" : std::wstring();
    }
    // For C:\My App\srv.exe -x this tries C:\My, C:\My.exe and then C:\My App\srv.exe, where it
    // stops if that file exists.
    for (size_t end = command.find(L' ');; end = command.find(L' ', end + 1)) {
        std::wstring path = command.substr(0, end);
        if (is_file(path)) {
            return path;
        }
        if (is_file(path + L".exe")) {
            return path + L".exe";
        }
        // The whole command has been tried by now. The loop has to end here, as npos + 1 wraps to
        // 0 and would start the search over.
        if (end == std::wstring::npos) {
            return {};
        }
    }
}

const wchar_t* machine_name(WORD machine) {
    switch (machine) {
    case IMAGE_FILE_MACHINE_I386:
        return L"x86, 32-bit";
    case IMAGE_FILE_MACHINE_AMD64:
        return L"x64, 64-bit";
    case 0xAA64:
        return L"ARM64";
    default:
        return L"unknown architecture";
    }
}

// The parameter own_view hides the constant of the same name within this function.
void write_entries(const registration& reg, bool own_view, const writer& out) {
    if (!reg.name.empty()) {
        out(L"  name: " + reg.name + L"\n");
    }
    if (reg.servers.empty()) {
        out(L"  no InprocServer32 or LocalServer32 entry\n");
    }
    for (const auto& entry : reg.servers) {
        out(L"  " + entry.kind + L": " + entry.value + L"\n");
        if (entry.kind == L"InprocServer32") {
            out(L"    ThreadingModel: " +
                (entry.threading_model.empty() ? L"(none: single-threaded, main apartment only)"
                                               : entry.threading_model) +
                L"\n");
        }
        // File lines are left out for the other view, since usable_server judges by this process's
        // architecture.
        if (!own_view) {
            continue;
        }
        if (entry.file.empty()) {
            out(L"    file: NOT FOUND\n");
        } else {
            std::wstring line =
                L"    file: " + entry.file + L" (" + machine_name(entry.machine) + L")";
            // The file exists at this point, so this can be true just for an in-process DLL whose
            // known machine type differs from ours.
            if (!usable_server(entry)) {
                line += L" - cannot be loaded by a ";
                line += own_bits;
                line += L" process";
            }
            out(line + L"\n");
        }
    }
}

// The registry view of the other architecture, 0 when the system has only one.
REGSAM other_view() {
#ifdef _WIN64
    return KEY_WOW64_32KEY;
#else
    BOOL wow64 = FALSE;
    // A 32-bit process under WOW64 has a 64-bit view beside its own; on 32-bit Windows the test is
    // false and the result 0.
    return IsWow64Process(GetCurrentProcess(), &wow64) && wow64 ? KEY_WOW64_64KEY : 0;
#endif
}

} // namespace

WORD image_machine(const std::wstring& file) {
    HANDLE h = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        return 0;
    }
    // Stays 0 unless both headers are read in full and both signatures match. The DOS header's
    // e_lfanew gives the offset of the PE signature, which the file header with the machine type
    // follows directly.
    WORD machine = 0;
    IMAGE_DOS_HEADER dos{};
    DWORD got = 0;
    if (ReadFile(h, &dos, sizeof dos, &got, nullptr) && got == sizeof dos &&
        dos.e_magic == IMAGE_DOS_SIGNATURE &&
        SetFilePointer(h, dos.e_lfanew, nullptr, FILE_BEGIN) != INVALID_SET_FILE_POINTER) {
        struct {
            DWORD signature;
            IMAGE_FILE_HEADER header;
        } pe{};
        if (ReadFile(h, &pe, sizeof pe, &got, nullptr) && got == sizeof pe &&
            pe.signature == IMAGE_NT_SIGNATURE) {
            machine = pe.header.Machine;
        }
    }
    CloseHandle(h);
    return machine;
}

bool usable_server(const server_entry& entry) {
    if (entry.file.empty()) {
        return false;
    }
    // A local server runs in a process of its own, so its architecture does not matter. A DLL must
    // match ours, except that an unknown type (0) is let through: an x64 build refuses an x86 DLL
    // but accepts one it could not read.
    return entry.kind != L"InprocServer32" || entry.machine == 0 || entry.machine == own_machine;
}

registration read_registration(const GUID& clsid, REGSAM view) {
    registration reg;
    reg_key key(HKEY_CLASSES_ROOT, L"CLSID\\" + guid_text(clsid), view);
    if (!key) {
        return reg;
    }
    // The CLSID key alone is enough, so a class can be registered and still have an empty server
    // list.
    reg.registered = true;
    reg.name = key.text(nullptr);
    for (const wchar_t* kind : {L"InprocServer32", L"LocalServer32"}) {
        reg_key server(key.get(), kind, view);
        if (!server) {
            continue;
        }
        server_entry entry;
        entry.kind = kind;
        entry.value = server.text(nullptr);
        if (entry.kind == L"InprocServer32") {
            entry.threading_model = server.text(L"ThreadingModel");
            entry.file = inproc_file(entry.value);
        } else {
            entry.file = local_file(entry.value);
        }
        if (!entry.file.empty()) {
            entry.machine = image_machine(entry.file);
        }
        reg.servers.push_back(std::move(entry));
    }
    return reg;
}

int run_status(const options& opt, const writer& out) {
    out(L"class " + guid_text(opt.clsid) + L"\n");
    registration own = read_registration(opt.clsid, own_view);
    out(std::wstring(L"registered for ") + own_bits + L" processes: " +
        (own.registered ? L"yes" : L"NO") + L"\n");
    if (own.registered) {
        write_entries(own, true, out);
    }
    if (REGSAM other = other_view()) {
        const wchar_t* bits = other == KEY_WOW64_32KEY ? L"32-bit" : L"64-bit";
        registration reg = read_registration(opt.clsid, other);
        out(std::wstring(L"registered for ") + bits + L" processes: " +
            (reg.registered ? L"yes" : L"no") + L"\n");
        if (reg.registered) {
            write_entries(reg, false, out);
        }
    }
    int code = exit_not_registered;
    if (own.registered) {
        code = exit_server_unusable;
        for (const auto& entry : own.servers) {
            // One usable entry is enough: once code is exit_ok, a later unusable entry leaves it
            // so.
            code = usable_server(entry) ? exit_ok : code;
        }
    }
    out(verdict_line(L"status", code));
    return code;
}

} // namespace CVCOM
