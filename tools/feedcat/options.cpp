/*
 * Turns the command line into an options value and yields the init line to send to the proxy.
 * parse_options goes through the arguments once, storing plain settings directly and holding init
 * values in locals. After the loop it checks that the options fit together and adds the init pairs
 * in a fixed order. first_line then uses either those pairs or the text given with --init-line.
 */
#include "tools/feedcat/options.h"

#include <cstdlib>

namespace FH {

// Nothing ties this text to parse_options, so a new or changed option has to be edited in both
// places. The text begins right after the opening parenthesis, which avoids a blank first line.
const char* help_text() {
    return R"(Usage: feedcat [options] [instrument...]

Starts a feedsrv proxy, hands it a socket, sends an init line, opens the instruments and prints
every line the proxy sends (without its CR LF) as it arrives. Lines typed on standard input are
forwarded: "open NAME" and "close NAME" (NAME is quoted for you unless it already is quoted).

Proxy and configuration:
  --proxy PATH        proxy executable (default: feedsrv-64.exe next to an x64 feedcat,
                      feedsrv.exe next to an x86 one)
  --source NAME       init value source=NAME
  --fields LIST       init value fids: field names separated by commas or semicolons
  --set NAME=VALUE    one more init value (repeatable); values are quoted for you
  --conflate[=BYTES]  ask the proxy to merge waiting updates of an instrument once BYTES of
                      output wait (init values conflate='on', conflate_after; default 65536)
  --init-line TEXT    send TEXT as the init line instead of the built one

Output and end of the session:
  --decode            after each image and update line, a readable view of it
  --no-raw            with --decode: print only the readable view of image and update lines
  --count N           end the session after N update lines
  --seconds S         end the session after S seconds (fractions allowed)
  --summary           print counts and update rates per instrument at the end
  --verbose           report the start-up, the greeting and the end on standard error
  --raw-input         forward standard input lines unchanged, whatever they are
  --quit-on-eof       end the session when standard input ends
  -h, --help          this text

The session ends when the proxy closes the connection, at --count or --seconds, on Ctrl+C, or
with --quit-on-eof at the end of standard input; feedcat then closes its end, prints the lines
still arriving (the proxy's "down" among them) and waits for the proxy to exit.
Messages of feedcat itself, the summary and the proxy's own fatal reports go to standard error.

Exit code: the proxy's exit code once it was started (0 for a normal end, 4711 for a fatal one,
for example a failed handshake); 2 for a bad command line; 3 when the proxy could not be started
or the hand-over failed before the proxy ended; 1 when the connection failed.

Example:
  feedcat --source VIREO --fields BID,ASK,LAST --decode --seconds 5 EUR/USD GBP/USD
)";
}

namespace {

// The whole text must be used up: "12x" stops at the x and fails, as do "", "0" and "-3". Leading
// blanks are accepted, and a number too large for long long becomes the largest one. out is
// written even when the result is false.
bool parse_count(const std::string& text, long long& out) {
    char* end = nullptr;
    out = std::strtoll(text.c_str(), &end, 10);
    return !text.empty() && *end == '\0' && out > 0;
}

// Same rules as parse_count, but for fractions and exponents: "0.5" and "1e2" (100 seconds) pass,
// "5s" does not.
bool parse_seconds(const std::string& text, double& out) {
    char* end = nullptr;
    out = std::strtod(text.c_str(), &end);
    return !text.empty() && *end == '\0' && out > 0;
}

} // namespace

// error must be empty on entry, since the checks below take a text in it as a message already set.
// After a false return, out may be partly filled and should not be used.
bool parse_options(const std::vector<std::string>& args, options& out, std::string& error) {
    out = options();
    // Kept apart so that the --set pairs follow the built ones, wherever they stood on the command
    // line.
    std::vector<name_value> sets;
    bool has_source = false, has_fields = false, conflate = false;
    std::string source, fields, conflate_after;
    bool only_instruments = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string arg = args[i];
        // An empty argument and a lone "-" count as instruments, like everything after "--".
        if (only_instruments || arg.size() < 2 || arg[0] != '-') {
            out.instruments.push_back(arg);
            continue;
        }
        if (arg == "--") {
            only_instruments = true;
            continue;
        }
        std::string value;
        bool inline_value = false;
        std::size_t equals = arg.find('=');
        // Splits at the first equals sign and for long options only: --set=A=B=C gives the option
        // --set and the value A=B=C. After this, arg is the bare name that the comparisons and
        // messages use.
        if (arg.compare(0, 2, "--") == 0 && equals != std::string::npos) {
            value = arg.substr(equals + 1);
            arg.erase(equals);
            inline_value = true;
        }
        // Moves i on when the value is a separate argument, so the loop does not see it again.
        // That argument is taken whatever it looks like: in "--source --decode" the source is
        // "--decode".
        auto take_value = [&]() {
            if (inline_value)
                return true;
            if (i + 1 >= args.size()) {
                error = arg + " needs a value";
                return false;
            }
            value = args[++i];
            return true;
        };
        // Refuses an inline value, so --decode=no is an error and does not turn decoding on.
        auto flag = [&](bool& target) {
            if (inline_value) {
                error = arg + " takes no value";
                return false;
            }
            target = true;
            return true;
        };
        bool no_raw = false;
        bool ok;
        // Options with a value store it once take_value has succeeded. A string assignment has no
        // truth value, which is why some of these expressions end in a separate true.
        if (arg == "-h" || arg == "--help")
            ok = flag(out.help);
        else if (arg == "--decode")
            ok = flag(out.decode);
        else if (arg == "--no-raw") {
            // flag can set a bool to true but not to false, so the inverted setting goes through a
            // local.
            ok = flag(no_raw);
            out.raw = !no_raw;
        } else if (arg == "--summary")
            ok = flag(out.summary);
        else if (arg == "--verbose")
            ok = flag(out.verbose);
        else if (arg == "--raw-input")
            ok = flag(out.raw_input);
        else if (arg == "--quit-on-eof")
            ok = flag(out.quit_on_eof);
        else if (arg == "--proxy")
            ok = take_value() && (out.proxy = value, true);
        else if (arg == "--source")
            ok = take_value() && (source = value, has_source = true);
        else if (arg == "--fields")
            ok = take_value() && (fields = fids_value(value), has_fields = true);
        else if (arg == "--conflate") {
            // The size is accepted in inline form alone: in "--conflate 100" the 100 becomes an
            // instrument. bytes serves just to check the number; the text itself is passed on. If
            // the option is repeated, the last one decides, and a bare --conflate drops an earlier
            // size.
            long long bytes = 0;
            conflate = true;
            conflate_after = value;
            ok = !inline_value || parse_count(value, bytes);
            if (!ok)
                error = "--conflate=BYTES needs a positive whole number, not \"" + value + "\"";
        } else if (arg == "--init-line")
            ok = take_value() && (out.init_line = value, out.has_init_line = true);
        else if (arg == "--count") {
            ok = take_value() && parse_count(value, out.max_updates);
            // An error already set means the value was absent, and take_value's message is kept.
            if (!ok && error.empty())
                error = "--count needs a positive whole number, not \"" + value + "\"";
        } else if (arg == "--seconds") {
            ok = take_value() && parse_seconds(value, out.seconds);
            if (!ok && error.empty())
                error = "--seconds needs a positive number, not \"" + value + "\"";
        } else if (arg == "--set") {
            ok = take_value();
            // Splits at the first equals sign, so A=B=C sets A to "B=C", and "A=" sets it to an
            // empty value.
            std::size_t split = value.find('=');
            if (ok && (split == std::string::npos || !is_identifier(value.substr(0, split)))) {
                error = "--set needs NAME=VALUE with a name of letters, digits and underscores, "
                        "not \"" +
                        value + "\"";
                ok = false;
            }
            if (ok)
                sets.emplace_back(value.substr(0, split), value.substr(split + 1));
        } else {
            error = "unknown option " + arg + " (see --help)";
            ok = false;
        }
        if (!ok)
            return false;
    }
    // Checked after the loop, so --no-raw and --decode may come in either order.
    if (!out.raw && !out.decode)
        return error = "--no-raw needs --decode, or nothing would be printed", false;
    // The order is source, fids, conflate, conflate_after, then the --set pairs as given. Nothing
    // is merged: --source X together with --set source=Y puts both pairs in the list.
    if (has_source)
        out.init_pairs.emplace_back("source", source);
    if (has_fields)
        out.init_pairs.emplace_back("fids", fields);
    if (conflate)
        out.init_pairs.emplace_back("conflate", "on");
    if (!conflate_after.empty())
        out.init_pairs.emplace_back("conflate_after", conflate_after);
    out.init_pairs.insert(out.init_pairs.end(), sets.begin(), sets.end());
    return true;
}

std::string first_line(const options& o) {
    // Text from --init-line replaces the built line entirely, and the collected pairs go unused.
    // It is sent as typed, with just the line end added.
    return o.has_init_line ? o.init_line + "\r\n" : init_line(o.init_pairs);
}

} // namespace FH
