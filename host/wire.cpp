/*
 * Builds the lines a host sends to the proxy and takes apart the lines that come back. Outgoing
 * text passes through append_quoted, whose escapes reader::quoted_tail undoes, so the two must
 * change together. Incoming bytes are cut into lines by line_cutter and, once the line end is
 * stripped, parsed by decode_line, which moves a reader along the line and must use it up. Other
 * functions turn typed input into requests, check names and word advice about one kind of failure.
 */
#include "host/wire.h"

namespace FH {

// Adds only the escaped content; the surrounding apostrophes are the caller's. CR and LF are
// escaped too, so a value cannot break its line in two. For example a'b becomes a\'b.
void append_quoted(std::string& out, std::string_view value) {
    for (char c : value) {
        switch (c) {
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\'':
            out += "\\'";
            break;
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        default:
            out += c;
        }
    }
}

std::string init_line(const std::vector<name_value>& pairs) {
    std::string line = "init";
    for (const auto& [name, value] : pairs) {
        line += ' ';
        line += name;
        line += "='";
        append_quoted(line, value);
        line += '\'';
    }
    line += "\r\n";
    return line;
}

std::string fids_value(std::string fields) {
    for (char& c : fields)
        if (c == ',')
            c = ';';
    return fields;
}

std::string request_line(std::string_view word, std::string_view item) {
    std::string line(word);
    line += " '";
    append_quoted(line, item);
    line += "'\r\n";
    return line;
}

// An empty result means that there is nothing to send: `note` stays empty for a blank line and
// holds the reason for a refused one. In raw mode a blank line is still sent, as a bare CR LF.
std::string typed_request(std::string_view typed, bool raw, std::string& note) {
    note.clear();
    typed = strip_line_end(typed);
    while (!typed.empty() && (typed.back() == ' ' || typed.back() == '\t'))
        typed.remove_suffix(1);
    if (raw)
        return std::string(typed) + "\r\n";
    std::size_t start = typed.find_first_not_of(" \t");
    if (start == std::string_view::npos)
        return std::string();
    typed.remove_prefix(start);
    std::size_t space = typed.find_first_of(" \t");
    std::string_view word = typed.substr(0, space);
    if (word != "open" && word != "close") {
        note = "only open and close lines are forwarded (--raw-input sends any line)";
        return std::string();
    }
    std::string_view item;
    // Trailing blanks were trimmed above, so another character is sure to follow the blank and the
    // inner search cannot return npos.
    if (space != std::string_view::npos)
        item = typed.substr(typed.find_first_not_of(" \t", space));
    if (item.empty()) {
        note = std::string(word) + " needs an instrument name";
        return std::string();
    }
    // Already quoted by the user, so it goes out as typed; quoting it again would make the quotes
    // part of the name. An unquoted open EUR= becomes open 'EUR='.
    if (item[0] == '\'' || item[0] == '"')
        return std::string(word) + " " + std::string(item) + "\r\n";
    return request_line(word, item);
}

static bool is_letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

bool is_identifier(std::string_view name) {
    if (name.empty() || !is_letter(name[0]))
        return false;
    for (char c : name)
        if (!is_letter(c) && !(c >= '0' && c <= '9'))
            return false;
    return true;
}

namespace {

// Reads the fixed shapes of outbound lines; every method fails without consuming on a mismatch.
class reader {
public:
    explicit reader(std::string_view line) : rest_(line) {}

    bool literal(std::string_view text) {
        if (rest_.substr(0, text.size()) != text)
            return false;
        rest_.remove_prefix(text.size());
        return true;
    }

    // The text after an opening apostrophe up to and including the closing one.
    bool quoted_tail(std::string& out) {
        out.clear();
        for (std::size_t i = 0; i < rest_.size(); ++i) {
            char c = rest_[i];
            if (c == '\'') {
                rest_.remove_prefix(i + 1);
                return true;
            }
            if (c != '\\') {
                out += c;
                continue;
            }
            // Steps onto the escaped character; a backslash at the very end has none, so the text
            // is incomplete.
            if (++i == rest_.size())
                return false;
            switch (rest_[i]) {
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case '\'':
                out += '\'';
                break;
            case '"':
                out += '"';
                break;
            case '\\':
                out += '\\';
                break;
            default:
                return false;
            }
        }
        return false;
    }

    // "null" or an apostrophe-quoted text.
    bool optional_text(bool& present, std::string& out) {
        // Keeps null apart from an empty quoted text: both leave `out` empty, but only the second
        // sets `present`.
        present = false;
        out.clear();
        if (literal("null"))
            return true;
        present = true;
        return literal("'") && quoted_tail(out);
    }

    bool done() const { return rest_.empty(); }

private:
    std::string_view rest_;
};

// Parses what follows the kind word. For example update 'S' 'EUR=' info 'x' { 'BID'='1.5' } gives
// source S, item EUR=, level info, text x and one field.
bool decode_tick(reader& in, wire_line& out) {
    out.failed = in.literal("-");
    std::string first;
    if (!in.literal(" '") || !in.quoted_tail(first))
        return false;
    // Only a second quoted text shows that the first was the source; without it the first is the
    // item.
    if (in.literal(" '")) {
        out.has_source = true;
        out.source = std::move(first);
        if (!in.quoted_tail(out.item))
            return false;
    } else {
        out.item = std::move(first);
    }
    for (const char* word : {"none", "info", "warning", "error"}) {
        if (in.literal(std::string(" ") + word + " ")) {
            out.level = word;
            if (!in.optional_text(out.has_text, out.text))
                return false;
            break;
        }
    }
    if (!in.literal(" {"))
        return false;
    while (in.literal(" '")) {
        name_value field;
        if (!in.quoted_tail(field.first) || !in.literal("='") || !in.quoted_tail(field.second))
            return false;
        out.fields.push_back(std::move(field));
    }
    return in.literal(" }");
}

} // namespace

const char* kind_word(wire_line::kind_t kind) {
    // Indexed by the enum value, so the order must follow kind_t, and a new kind needs its word at
    // the same position.
    static const char* const words[] = {"up",  "down",    "image",     "update",      "state_msg",
                                        "log", "feed_up", "feed_down", "feed_removed"};
    return words[kind];
}

bool decode_line(std::string_view line, wire_line& out) {
    // Cleared first, but possibly half filled after a failure, so it counts only when true is
    // returned. The line must come without its line end, since a leftover character fails done().
    out = wire_line();
    reader in(line);
    bool ok = false;
    // Tried before up, which matches the first two letters of update and would leave date unread.
    if (in.literal("update")) {
        out.kind = wire_line::update;
        ok = decode_tick(in, out);
    } else if (in.literal("image")) {
        out.kind = wire_line::image;
        ok = decode_tick(in, out);
    } else if (in.literal("state_msg ")) {
        out.kind = wire_line::state_msg;
        ok = in.optional_text(out.has_text, out.text);
    } else if (in.literal("log '")) {
        out.kind = wire_line::log;
        out.has_text = true;
        ok = in.quoted_tail(out.text);
    } else if (in.literal("feed_")) {
        if (in.literal("up '"))
            out.kind = wire_line::feed_up;
        else if (in.literal("down '"))
            out.kind = wire_line::feed_down;
        else if (in.literal("removed '"))
            out.kind = wire_line::feed_removed;
        else
            return false;
        ok =
            in.quoted_tail(out.item) && in.literal(" ") && in.optional_text(out.has_text, out.text);
    } else if (in.literal("up")) {
        out.kind = wire_line::up;
        ok = true;
    } else if (in.literal("down")) {
        out.kind = wire_line::down;
        ok = true;
    }
    return ok && in.done();
}

// start_ marks the first byte not yet handed out, and scanned_ how far a line feed was sought in
// vain, so a long partial line is not searched twice. With a, LF, b pending, the first call
// returns a and LF; the second drops those two bytes, keeps b and sets scanned_ to 1.
bool line_cutter::next(std::string& line) {
    std::size_t end = pending_.find('\n', scanned_ > start_ ? scanned_ : start_);
    if (end == std::string::npos) {
        // Drop what was handed out so that a long session does not keep every line.
        pending_.erase(0, start_);
        start_ = 0;
        scanned_ = pending_.size();
        return false;
    }
    line.assign(pending_, start_, end + 1 - start_);
    start_ = scanned_ = end + 1;
    return true;
}

// Returns text to append to the message, hence the leading semicolon, or an empty string for
// unrelated messages.
std::string advice_for(std::string_view message) {
    constexpr std::string_view create = "Failed to create IVireoDesktopDataAPI: ";
    if (message.find(create) == std::string_view::npos)
        return std::string();
    // REGDB_E_CLASSNOTREG; Wine has no text for it, Windows says "Class not registered".
    bool unregistered = message.find("0x80040154") != std::string_view::npos ||
                        message.find("Class not registered") != std::string_view::npos;
    return std::string(unregistered ? "; the Vireo Desktop Data API is not registered for the "
                                      "proxy's width"
                                    : "; the Vireo Desktop Data API could not be created") +
           ": run `cv_com_tool-64 status` (x64 proxy) or `cv_com_tool status` (x86 proxy) to see "
           "its registration and server";
}

// Removes at most one LF and then one CR, so a CR LF, a bare LF and a bare CR all go. The result
// points into the caller's bytes and is valid only as long as they are.
std::string_view strip_line_end(std::string_view line) {
    if (!line.empty() && line.back() == '\n')
        line.remove_suffix(1);
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    return line;
}

} // namespace FH
