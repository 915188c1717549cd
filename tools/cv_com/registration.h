// "status": how a COM class is registered, read the way COM reads it (HKEY_CLASSES_ROOT).
#pragma once
#include <string>
#include <vector>
#include <windows.h>

#include "tools/cv_com/options.h"
#include "tools/cv_com/output.h"

namespace CVCOM {

struct server_entry {
    std::wstring kind;            // "InprocServer32" or "LocalServer32"
    std::wstring value;           // the registered text, environment variables expanded
    std::wstring threading_model; // InprocServer32 only; empty when not given
    std::wstring file;            // the file the value names, when it exists; else empty
    WORD machine = 0;             // that file's IMAGE_FILE_MACHINE_*, 0 when unknown
};

struct registration {
    bool registered = false;
    std::wstring name; // the class key's default value
    std::vector<server_entry> servers;
};

// view: 0 for this process's own view, or KEY_WOW64_32KEY / KEY_WOW64_64KEY.
registration read_registration(const GUID& clsid, REGSAM view);

// The machine type of an executable or DLL, 0 when the file is not a readable PE image.
WORD image_machine(const std::wstring& file);

// Whether this process can start the class through entry.
bool usable_server(const server_entry& entry);

int run_status(const options& opt, const writer& out);

} // namespace CVCOM
