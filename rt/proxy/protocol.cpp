/*
 * Turns ticks, log texts and status reports into protocol lines, and the host's lines into
 * configuration pairs or requests. The append functions write through line_writer, which fills the
 * buffer's free space directly and makes the bytes part of the buffer when it commits them. Texts
 * between apostrophes pass through quote, which copies a word at a time and consults a table only
 * at bytes that may need an escape. The parsers pull tokens from a lexer and throw at the first
 * one of the wrong kind.
 */
#include "rt/proxy/protocol.h"

#include "TK/lexer.h"
#include "TK/ouch.h"
#include "TK/text_words.h"
#include "rt/proxy/fake_config.h"
#include "rt/proxy/interfaces.h"
#include "rt/proxy/report_sites.h"
#include "rt/proxy/rt_tick.h"
#include "rt/proxy/subscription.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>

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

// For each byte, the one that follows the backslash of its escape; 0 for a byte that stands as
// is, 1 for the terminating NUL.
constexpr auto escaped = [] {
    std::array<char, 256> table{};
    table[0] = 1;
    for (int c = 1; c < 256; ++c)
        if (const char* escape = escape_of(static_cast<char>(c))) {
            // The table is computed at compile time, where reaching this throw stops the build. It
            // guards the form quote relies on: a backslash and one byte, whose value cannot be
            // mistaken for the marks 0 and 1.
            if (escape[0] != '\\' || escape[1] < 2 || escape[2] != '\0')
                throw "an escape is a backslash and one byte";
            table[c] = escape[1];
        }
    return table;
}();

namespace words = TK::text_words;

// Marks the NUL and every byte that is escaped, among others (bytes below 0x28, the backslash).
constexpr words::word suspects(words::word w) {
    // 0x28 is one past the apostrophe, so the first test covers NUL, LF, CR and both quotes; the
    // backslash lies higher and needs its own. Harmless bytes such as the blank are marked too and
    // are sorted out by the table.
    return words::bytes_below(w, 0x28) | words::bytes_equal(w, '\\');
}
static_assert(suspects(words::ones * 'a') == 0 && suspects(words::ones * '~') == 0);
static_assert(suspects(words::ones * '0') == 0 && suspects(words::ones * '(') == 0);

// Writes one line straight into the buffer's free space: each piece checks the room left against
// a pointer, texts are quoted in the same pass that finds their end, and the line is ended (NUL)
// once, by finish().
class line_writer {
public:
    explicit line_writer(TK::text_buffer& out) : out_(out) { start(typical_line); }

    line_writer& put(char byte) {
        room(1);
        *at_++ = byte;
        return *this;
    }
    line_writer& put(const char* bytes, std::size_t count) {
        room(count);
        std::memcpy(at_, bytes, count);
        at_ += count;
        return *this;
    }
    template <std::size_t n>
    line_writer& put(const char (&literal)[n]) {
        // Leaves out the literal's terminating NUL.
        return put(literal, n - 1);
    }

    // The NUL-terminated value with LF, CR, both quotes and backslash escaped.
    line_writer& quote(const char* value) {
        for (;;) {
            // At most one byte less than a word stands before a marked byte, and an escape adds
            // two, so a single check covers the whole pass.
            room(2 * words::word_size); // a word, then one escape within it
            if (words::readable(value)) {
                const words::word w = words::load(value);
                // The whole word is stored before it is examined. Bytes from the first marked one
                // on are overwritten by what follows, or lie past the position that gets
                // committed.
                std::memcpy(at_, &w, sizeof w);
                const words::word marks = suspects(w);
                if (marks == 0) {
                    at_ += sizeof w;
                    value += sizeof w;
                    continue;
                }
                const int plain = words::first_marked(marks);
                at_ += plain;
                value += plain;
                // Most texts end in their first or second word, with no escape before the NUL.
                if ((marks & (~marks + 1) & words::zero_bytes(w)) != 0)
                    return *this;
            }
            // Reached at a marked byte, or where a whole word could not be read; then this one
            // byte is handled alone. For it's, two plain bytes are kept, \' is written and the
            // loop goes on at the s.
            const char second = escaped[static_cast<unsigned char>(*value)];
            if (second == 1)
                return *this;
            if (second == 0) {
                *at_++ = *value;
            } else {
                at_[0] = '\\';
                at_[1] = second;
                at_ += 2;
            }
            ++value;
        }
    }

    // 'text' quoted, or the bare word null.
    line_writer& optional_text(const char* text) {
        // A text that reads null still comes out in apostrophes, so the host can tell it from an
        // absent one.
        if (!text)
            return put("null");
        return put('\'').quote(text).put('\'');
    }

    void finish() { out_.commit(at_); }

private:
    static constexpr std::size_t typical_line = 256;

    void room(std::size_t count) {
        if (std::size_t(end_ - at_) < count)
            more(count);
    }
    [[gnu::noinline]] void more(std::size_t count) {
        // What has been written must be committed first: start takes new space behind the
        // committed length, and both pointers are renewed because the storage may have moved.
        out_.commit(at_);
        start(std::max(count, typical_line));
    }
    void start(std::size_t count) {
        // write_space takes an int, and a larger count would not survive the conversion.
        if (count > std::size_t(INT32_MAX))
            throw std::bad_alloc();
        at_ = out_.write_space(int(count));
        // Takes all the free capacity, not just the count asked for, so that later pieces seldom
        // need more.
        end_ = at_ + (out_.capacity() - out_.length());
    }

    TK::text_buffer& out_;
    char* at_;
    char* end_;
};

// A level as the line carries it, with the blanks around it.
struct level_piece {
    const char* text;
    std::size_t length;
};
const level_piece& level_words(int level) {
    static const level_piece pieces[] = {
        {" none ", 6}, {" info ", 6}, {" warning ", 9}, {" error ", 7}};
    // Valid for levels 1 to 4 only: 3 gives the third entry, the warning. level_unset has no
    // entry, so the caller must leave it out.
    return pieces[level - 1];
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
    line_writer(out).quote(value).finish();
}

void append_optional_text(TK::text_buffer& out, const char* text) {
    line_writer(out).optional_text(text).finish();
}

void append_log_line(TK::text_buffer& out, const char* text) {
    line_writer(out).put("log '").quote(text).put("'\r\n").finish();
}

void append_state_msg_line(TK::text_buffer& out, const char* text) {
    line_writer(out).put("state_msg ").optional_text(text).put("\r\n").finish();
}

void append_feed_status_line(TK::text_buffer& out, const char* feed, int kind,
                             const char* message) {
    // Indexed by kind, so the order must stay that of CV::feed_kind: 1 picks feed_down.
    static const char* const openings[] = {"feed_removed '", "feed_down '", "feed_up '"};
    if (kind < CV::feed_removed || kind > CV::feed_up)
        TK::ouch(server_site::source, server_site::bad_feed_status);
    line_writer line(out);
    line.put(openings[kind], std::strlen(openings[kind]));
    line.quote(feed).put("' ").optional_text(message).put("\r\n").finish();
}

void append_tick_line(TK::text_buffer& out, const rt_tick& tick, bool failed) {
    // Kind and level are checked before the writer starts; level_words indexes its table without a
    // check of its own.
    if (tick.kind != CV::image && tick.kind != CV::update)
        TK::ouch(server_site::source, server_site::bad_tick_kind);
    if (tick.level < CV::level_unset || tick.level > CV::level_error)
        TK::ouch(server_site::source, server_site::bad_tick_level);
    line_writer line(out);
    if (tick.kind == CV::image)
        line.put("image");
    else
        line.put("update");
    if (failed)
        line.put('-');
    // An update with source S, item I, a warning without a message and one field becomes update
    // 'S' 'I' warning null { 'bid'='1' } and, when failed, starts with update- instead.
    line.put(" '");
    if (tick.entry->source)
        line.quote(CV::text_of(tick.entry->source)).put("' '");
    line.quote(CV::text_of(tick.entry->item)).put('\'');
    if (tick.level != CV::level_unset) {
        const level_piece& level = level_words(tick.level);
        line.put(level.text, level.length);
        line.optional_text(tick.message ? CV::text_of(tick.message) : nullptr);
    }
    line.put(" {");
    // Names and values are read in step, so values must hold at least as many entries as names.
    for (std::size_t i = 0; i < tick.names.size(); ++i) {
        line.put(" '").quote(CV::text_of(tick.names[i])).put("'='");
        line.quote(CV::text_of(tick.values[i])).put('\'');
    }
    line.put(" }\r\n").finish();
}

// Pairs are set as they are read: when a later one is malformed and throws, the earlier ones stay
// in the configuration.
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
    // The verb points at the token's text, so it must be compared before the next token is
    // scanned.
    const char* verb = next_of_kind(lex, TK::lexer::identifier).value.text;
    if (std::strcmp(verb, "open") == 0)
        request.open = true;
    else if (std::strcmp(verb, "close") == 0)
        request.open = false;
    else
        return false;
    // The setting decides how many strings are expected: with it, open 'S' 'I' is a full request;
    // without it, 'S' is the item and 'I' fails the check for the end.
    if (source_in_requests)
        request.source = next_string(lex);
    request.item = next_string(lex);
    next_of_kind(lex, TK::lexer::end);
    return true;
}
