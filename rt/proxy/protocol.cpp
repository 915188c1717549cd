#include "rt/proxy/protocol.h"

#include "TK/lexer.h"
#include "TK/ouch.h"
#include "rt/proxy/fake_config.h"
#include "rt/proxy/interfaces.h"
#include "rt/proxy/report_sites.h"
#include "rt/proxy/rt_tick.h"
#include "rt/proxy/subscription.h"

#include <array>
#include <cstring>

const char up_line[] = "up\r\n";
const char down_line[] = "down\r\n";
const char invalid_init_message[] = "Invalid proxy init";

namespace {

constexpr const char* escape_of(char byte) {
    switch (byte) {
    case '\n':
        return "\\n";
    case '\r':
        return "\\r";
    case '\'':
        return "\\'";
    case '"':
        return "\\\"";
    case '\\':
        return "\\\\";
    default:
        return nullptr;
    }
}

const char* level_word(int level) {
    static const char* const words[] = {"none", "info", "warning", "error"};
    return words[level - 1];
}

using token = TK::lexer::token;

token next_of_kind(TK::lexer& lex, int kind) {
    token t = lex.next();
    if (t.kind != kind)
        throw TK::lexer::unexpected_token;
    return t;
}

CV::handle next_string(TK::lexer& lex) {
    return CV::make_string(next_of_kind(lex, TK::lexer::string).value.text);
}

} // namespace

void quote_into(TK::text_buffer& out, const char* value) {
    // For each byte, the one that follows the backslash of its escape; 0 for a byte that stands
    // as is, 1 for the terminating NUL.
    static constexpr auto escaped = [] {
        std::array<char, 256> table{};
        table[0] = 1;
        for (int c = 1; c < 256; ++c)
            if (const char* escape = escape_of(static_cast<char>(c))) {
                if (escape[0] != '\\' || escape[1] < 2 || escape[2] != '\0')
                    throw "an escape is a backslash and one byte";
                table[c] = escape[1];
            }
        return table;
    }();
    // Every escape is two bytes: a piece of n bytes needs room for at most 2n.
    constexpr int piece = 64;
    for (;;) {
        char* to = out.write_space(2 * piece);
        for (int n = 0; n < piece; ++n, ++value) {
            char second = escaped[static_cast<unsigned char>(*value)];
            if (second == 0) {
                *to++ = *value;
            } else if (second == 1) {
                out.commit(to);
                return;
            } else {
                to[0] = '\\';
                to[1] = second;
                to += 2;
            }
        }
        out.commit(to);
    }
}

void append_optional_text(TK::text_buffer& out, const char* text) {
    if (!text) {
        out.append("null");
        return;
    }
    out.append('\'');
    quote_into(out, text);
    out.append('\'');
}

void append_log_line(TK::text_buffer& out, const char* text) {
    out.append("log '");
    quote_into(out, text);
    out.append("'\r\n");
}

void append_state_msg_line(TK::text_buffer& out, const char* text) {
    out.append("state_msg ");
    append_optional_text(out, text);
    out.append("\r\n");
}

void append_feed_status_line(TK::text_buffer& out, const char* feed, int kind,
                             const char* message) {
    static const char* const openings[] = {"feed_removed '", "feed_down '", "feed_up '"};
    if (kind < CV::feed_removed || kind > CV::feed_up)
        TK::ouch(server_site::source, server_site::bad_feed_status);
    out.append(openings[kind]);
    quote_into(out, feed);
    out.append("' ");
    append_optional_text(out, message);
    out.append("\r\n");
}

void append_tick_line(TK::text_buffer& out, const rt_tick& tick, bool failed) {
    if (tick.kind != CV::image && tick.kind != CV::update)
        TK::ouch(server_site::source, server_site::bad_tick_kind);
    if (tick.level < CV::level_unset || tick.level > CV::level_error)
        TK::ouch(server_site::source, server_site::bad_tick_level);
    // Literal pieces are appended with their lengths, so that the copies are inlined.
    if (tick.kind == CV::image)
        out.append("image", 5);
    else
        out.append("update", 6);
    if (failed)
        out.append('-');
    out.append(" '", 2);
    if (tick.entry->source) {
        quote_into(out, CV::text_of(tick.entry->source));
        out.append("' '", 3);
    }
    quote_into(out, CV::text_of(tick.entry->item));
    out.append('\'');
    if (tick.level != CV::level_unset) {
        out.append(' ').append(level_word(tick.level)).append(' ');
        append_optional_text(out, tick.message ? CV::text_of(tick.message) : nullptr);
    }
    out.append(" {", 2);
    for (std::size_t i = 0; i < tick.names.size(); ++i) {
        out.append(" '", 2);
        quote_into(out, CV::text_of(tick.names[i]));
        out.append("'='", 3);
        quote_into(out, CV::text_of(tick.values[i]));
        out.append('\'');
    }
    out.append(" }\r\n", 4);
}

void parse_init_line(const char* line, fake_config& config) {
    TK::lexer lex(line);
    TK::expect_identifier(lex, "init");
    while (lex.peek().kind != TK::lexer::end) {
        // A token's text lasts only until the next token is scanned: copy it first.
        CV::handle name = CV::make_string(next_of_kind(lex, TK::lexer::identifier).value.text);
        next_of_kind(lex, '=');
        CV::handle value = next_string(lex);
        config.set(std::move(name), std::move(value));
    }
}

bool parse_request_line(const char* line, bool source_in_requests, request_line& request) {
    TK::lexer lex(line);
    const char* verb = next_of_kind(lex, TK::lexer::identifier).value.text;
    if (std::strcmp(verb, "open") == 0)
        request.open = true;
    else if (std::strcmp(verb, "close") == 0)
        request.open = false;
    else
        return false;
    if (source_in_requests)
        request.source = next_string(lex);
    request.item = next_string(lex);
    next_of_kind(lex, TK::lexer::end);
    return true;
}
