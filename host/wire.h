#pragma once

// The host's side of the proxy's line protocol: building the lines a host sends and decoding the
// lines it receives. Written independently of the server's own formatter and parser, so that the
// end-to-end tests compare the server against a second reading of the protocol.

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace FH {

using name_value = std::pair<std::string, std::string>;

// Appends `value` with the protocol's backslash escapes (LF, CR, both quotes, backslash); every
// other byte goes through unchanged. The caller writes the enclosing apostrophes.
void append_quoted(std::string& out, std::string_view value);

// "init name='value' ...\r\n" with the pairs in the given order.
std::string init_line(const std::vector<name_value>& pairs);

// The fids setting for a list of field names separated by commas: the same names, separated by ';'.
std::string fids_value(std::string fields);

// "<word> 'item'\r\n", e.g. request_line("open", "EUR/USD").
std::string request_line(std::string_view word, std::string_view item);

// The request line for a line typed by a user: "open NAME" and "close NAME" with NAME quoted
// unless it already starts with a quote; with `raw`, any line unchanged. Returns "" (and sets
// `note` unless the line was blank) when nothing is to be sent.
std::string typed_request(std::string_view typed, bool raw, std::string& note);

// True for a name the init grammar takes unquoted: a letter or underscore, then letters, digits
// and underscores.
bool is_identifier(std::string_view name);

// One line from the proxy, decoded.
struct wire_line {
    enum kind_t { up, down, image, update, state_msg, log, feed_up, feed_down, feed_removed };

    kind_t kind = up;
    bool failed = false;     // image-/update-: published as failed
    bool has_source = false; // image/update with a source before the item
    std::string source;
    std::string item;      // image/update: the instrument; feed lines: the feed name
    std::string level;     // image/update: "none", "info", "warning", "error"; empty for no state
    bool has_text = false; // the optional text is present (not the word null)
    std::string text;      // state, feed or tick message; log text
    std::vector<name_value> fields;
};

// Decodes one line without its CR LF. False when the line is not one the proxy sends.
bool decode_line(std::string_view line, wire_line& out);

const char* kind_word(wire_line::kind_t kind);

// Cuts a byte stream into lines at LF. Lines are handed out with their terminator, as received.
class line_cutter {
public:
    void feed(const char* bytes, std::size_t count) { pending_.append(bytes, count); }
    bool next(std::string& line);
    // Bytes received after the last complete line.
    std::string_view rest() const { return std::string_view(pending_).substr(start_); }

private:
    std::string pending_;
    std::size_t start_ = 0;   // the first byte not handed out
    std::size_t scanned_ = 0; // searched for LF up to here: a long line is scanned once
};

// What a host can do about a message of the proxy (a state message or a report): a sentence to
// append after it, starting with "; ", or "" when there is nothing to add.
std::string advice_for(std::string_view message);

// `line` without its trailing CR LF (or LF).
std::string_view strip_line_end(std::string_view line);

} // namespace FH
