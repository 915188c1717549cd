#include "tools/cv_com/tool.h"

#include <exception>

#include "tools/cv_com/cv_com.h"
#include "tools/cv_com/options.h"
#include "tools/cv_com/probe.h"
#include "tools/cv_com/registration.h"

namespace CVCOM {

int run_tool(const std::vector<std::wstring>& args, const writer& out, const writer& err) {
    // Nothing may leave the library as an exception: the launcher has no handler, and unwinding
    // across the module boundary is not something to rely on.
    try {
        options opt;
        std::wstring error;
        if (!parse_options(args, opt, error)) {
            err(L"cv_com_tool: " + error + L"\n(cv_com_tool --help shows the usage)\n");
            return exit_usage;
        }
        switch (opt.cmd) {
        case command::help:
            out(usage_text());
            return exit_ok;
        case command::status:
            return run_status(opt, out);
        case command::probe:
            return run_probe(opt, out);
        }
    } catch (const std::exception& e) {
        try {
            std::string what = e.what();
            err(L"cv_com_tool: internal error: " + std::wstring(what.begin(), what.end()) + L"\n");
        } catch (...) {
        }
    } catch (...) {
    }
    return exit_internal_error;
}

} // namespace CVCOM
