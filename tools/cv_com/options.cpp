/*
 * Reads the tool's command line into an options value and holds the help text. process_arguments
 * fetches the arguments from Windows, and parse_options goes through them twice: once for a help
 * flag, then from left to right for the command and the options. Values are checked by parse_guid
 * and parse_wait, and the first error stops the parse with a message for the user.
 */
#include "tools/cv_com/options.h"

#include <ole2.h>
#include <shellapi.h>

namespace CVCOM {
namespace {

bool is_help(const std::wstring& arg) {
    return arg == L"help" || arg == L"--help" || arg == L"-h" || arg == L"/?";
}

bool parse_guid(const std::wstring& text, GUID& guid) {
    // Adds braces only when the text doesn't start with one, since IIDFromString needs the braced
    // form: 36 characters plus two braces make the 38 checked below.
    std::wstring braced = !text.empty() && text.front() == L'{' ? text : L"{" + text + L"}";
    return braced.size() == 38 && SUCCEEDED(IIDFromString(braced.c_str(), &guid));
}

bool parse_wait(const std::wstring& text, DWORD& ms) {
    // Six digits give at most 999999, so the sum below cannot overflow a DWORD. Leading zeros
    // count too: "0015000" is refused for its length.
    if (text.empty() || text.size() > 6) {
        return false;
    }
    DWORD value = 0;
    for (wchar_t c : text) {
        if (c < L'0' || c > L'9') {
            return false;
        }
        value = value * 10 + static_cast<DWORD>(c - L'0');
    }
    if (value > max_wait_ms) {
        return false;
    }
    ms = value;
    return true;
}

} // namespace

// If Windows cannot split the command line, the list is empty, which parse_options accepts as the
// default command.
std::vector<std::wstring> process_arguments() {
    std::vector<std::wstring> args;
    int count = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &count);
    if (argv == nullptr) {
        return args;
    }
    for (int i = 1; i < count; ++i) {
        args.emplace_back(argv[i]);
    }
    // The array and its strings are one block, so one call frees both; the arguments were copied
    // out before.
    LocalFree(argv);
    return args;
}

bool parse_options(const std::vector<std::wstring>& args, options& out, std::wstring& error) {
    out = options{};
    // This pass comes before any check, so "--clsid --help" shows help instead of taking "--help"
    // as a bad identifier.
    for (const auto& arg : args) {
        if (is_help(arg)) {
            out.cmd = command::help;
            return true;
        }
    }
    bool have_command = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::wstring& arg = args[i];
        if (arg.starts_with(L"-")) {
            // "--name value" and "--name=value" both work.
            size_t eq = arg.find(L'=');
            // Without an equals sign eq is npos, and substr then gives the whole argument.
            std::wstring name = arg.substr(0, eq);
            std::wstring value;
            if (eq != std::wstring::npos) {
                value = arg.substr(eq + 1);
            } else if (name == L"--clsid" || name == L"--wait") {
                // Only the options that take a value look at the next argument, so an unknown
                // option in last place is reported as unknown, not as lacking a value.
                if (i + 1 == args.size()) {
                    error = name + L" needs a value";
                    return false;
                }
                // Moves i past the value, or the loop would go on to read it as a command.
                value = args[++i];
            }
            if (name == L"--clsid") {
                if (!parse_guid(value, out.clsid)) {
                    error = L"--clsid: not a class identifier: " + value;
                    return false;
                }
            } else if (name == L"--wait") {
                if (!parse_wait(value, out.wait_ms)) {
                    error = L"--wait: not a number of milliseconds from 0 to 600000: " + value;
                    return false;
                }
            } else {
                error = L"unknown option: " + arg;
                return false;
            }
        } else if (have_command) {
            error = L"more than one command: " + arg;
            return false;
        } else if (arg == L"status" || arg == L"probe") {
            out.cmd = arg == L"status" ? command::status : command::probe;
            have_command = true;
        } else {
            error = L"unknown command: " + arg;
            return false;
        }
    }
    return true;
}

// The default wait, its limit and the exit codes are repeated here as plain text, so a change to
// default_wait_ms, max_wait_ms or exit_code must be made here as well.
const wchar_t* usage_text() {
    return LR"(cv_com_tool - diagnostics for the Vireo Desktop Data API

usage: cv_com_tool [status | probe | help] [--clsid {GUID}] [--wait MS]

  status   Is the API class registered, by which server, with which threading model?
           Shows this process's registry view and the other one (32-/64-bit).
  probe    Create the API object, initialise it and wait for it to report "Connected",
           reporting each step with the system's text for any failure.
  help     This text (also --help, -h, /?).
  With no command, status runs.

  --clsid {GUID}  Check another class instead of {70B3E69B-E207-412E-8A27-E94A01F96728}.
  --wait MS       How long probe waits for "Connected" (default 15000, at most 600000).

exit codes:
   0  help shown; status: registered with a usable server; probe: connected
   1  usage error
  -1  class not registered (in this process's registry view)
  -2  registered, but no server entry names a file this process can use
      (missing file, or an in-process server built for the other architecture)
  -3  COM could not be initialised
  -4  the object could not be created or run, or does not offer IVireoDesktopDataAPI
  -5  the connection-status events could not be connected
  -6  Initialize failed or reported that it did not initialise
  -7  no "Connected" within the wait time
  -8  internal error of the tool
)";
}

} // namespace CVCOM
