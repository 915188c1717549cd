// The commands behind cv_com_main, given their arguments and where to report.
#pragma once
#include <string>
#include <vector>

#include "tools/cv_com/output.h"

namespace CVCOM {

// Returns one of the exit codes of cv_com.h. Never throws.
int run_tool(const std::vector<std::wstring>& args, const writer& out, const writer& err);

} // namespace CVCOM
