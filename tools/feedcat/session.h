#pragma once

#include "tools/feedcat/options.h"
#include "tools/feedhost/feedhost.h"

#include <cstdio>
#include <string>

namespace FH {

// One feedcat session over a started proxy (the init line already sent): opens, forwarding of
// typed requests, printing until the end condition, the orderly close, the summary and the proxy's
// exit code. Returns feedcat's exit code. `program` names the proxy in messages.
int run_session(feedhost_proxy* proxy, const options& o, const std::string& program, std::FILE* out,
                std::FILE* messages);

} // namespace FH
