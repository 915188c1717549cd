#pragma once

#include "tools/feedcat/feedhost.h"
#include "tools/feedcat/options.h"

#include <cstdio>

namespace FH {

// One feedcat session over a started proxy: init, opens, forwarding of typed requests, printing
// until the end condition, the orderly close, the summary and the proxy's exit code. Returns
// feedcat's exit code. `program` names the proxy in messages.
int run_session(proxy_process& proxy, const options& o, const std::string& program, std::FILE* out,
                std::FILE* messages);

} // namespace FH
