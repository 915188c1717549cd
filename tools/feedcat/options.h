#pragma once

#include "host/wire.h"

#include <string>
#include <vector>

namespace FH {

// feedcat's command line, parsed.
struct options {
    std::string proxy;                  // empty: the proxy of feedcat's width next to it
    std::vector<name_value> init_pairs; // source, fids, then every --set, in order
    bool has_init_line = false;         // --init-line replaces the built line
    std::string init_line;              // without its line end
    std::vector<std::string> instruments;
    bool decode = false;
    bool raw = true;
    bool summary = false;
    bool verbose = false;
    bool raw_input = false;
    bool quit_on_eof = false;
    long long max_updates = 0; // 0: no limit
    double seconds = 0;        // 0: no limit
    bool help = false;
};

// Parses the arguments after the program name. False with `error` set for a bad command line.
bool parse_options(const std::vector<std::string>& args, options& out, std::string& error);

// The line sent first: the --init-line text or the one built from the pairs, with CR LF.
std::string first_line(const options& o);

const char* help_text();

} // namespace FH
