/*
 * Checks the text side of the proxy protocol without a connection: quoting and formatting outbound
 * lines, and parsing init and request lines. quote_into writes the inside of a quoted text and
 * leaves the surrounding marks to its caller, so its tests compare bare contents, then add the
 * marks and read the text back through the lexer. The line tests are tables of input and exact
 * result. Values outside the known ranges must end the process with a numbered site.
 */
#include "rt/proxy/protocol.h"

#include "TK/lexer.h"
#include "host/wire.h"
#include "rt/proxy/fake_config.h"
#include "rt/proxy/interfaces.h"
#include "rt/proxy/report_sites.h"
#include "rt/proxy/rt_tick.h"
#include "rt/proxy/subscription.h"
#include "tests/TK/guarded_page.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The report a broken invariant of the server ends with, as hosts read it.
std::string ouch_at(int site) {
    return "OUCH at rt/proxy/server:" + std::to_string(site);
}

// Takes the length from the buffer rather than from a NUL, so a stray NUL written into a line
// would show up in the comparison.
std::string text(TK::text_buffer& out) {
    return std::string(out.c_str(), out.length());
}

TEST(QuoteInto, EscapesExactlyNewlinesQuotesAndBackslash) {
    struct row {
        const char* value;
        const char* quoted;
    } rows[] = {
        {"", ""},
        {"plain", "plain"},
        {"a\nb", "a\\nb"},
        {"\r\n", "\\r\\n"},
        {"it's", "it\\'s"},
        {"say \"hi\"", "say \\\"hi\\\""},
        {"back\\slash", "back\\\\slash"},
        {"tab\there", "tab\there"},
        {"\x01\x0b\x7f\x80\xff", "\x01\x0b\x7f\x80\xff"},
    };
    for (const row& r : rows) {
        TK::text_buffer out;
        quote_into(out, r.value);
        EXPECT_EQ(text(out), r.quoted) << r.value;
    }
}

TEST(QuoteInto, LongTextsEscapeAcrossEveryPieceEnd) {
    // Long texts outgrow the room a line starts with many times over; texts end just before, at
    // and after the ends of words and of that room, and escapes fall on every place around them.
    std::string value;
    // The cycle of 10 bytes, with escapes at offsets 2, 3 and 4, moves by 2 against 8-byte words,
    // so within four cycles an escape has stood at each place of a word. The text ends at 2621440
    // bytes, 262144 whole cycles.
    for (std::size_t i = 0; value.size() < (std::size_t(5) << 19); ++i)
        value += i % 3 == 0 ? "ab'" : i % 3 == 1 ? "\\\n" : "cdefg";
    for (std::size_t cut : {std::size_t(63), std::size_t(64), std::size_t(65), std::size_t(128),
                            std::size_t(129), value.size()}) {
        std::string head = value.substr(0, cut), expected = "x";
        for (char c : head) {
            if (c == '\'' || c == '\\' || c == '\n')
                expected += '\\';
            expected += c == '\n' ? 'n' : c;
        }
        TK::text_buffer out;
        // quote_into must append behind what is already there, not overwrite it.
        out.append("x");
        quote_into(out, head.c_str());
        // Sizes first, and the contents through EXPECT_TRUE, so a mismatch does not print
        // megabytes of text.
        ASSERT_EQ(text(out).size(), expected.size()) << cut;
        EXPECT_TRUE(text(out) == expected) << cut;
    }
}

TEST(QuoteInto, SpecialBytesAtEveryPlaceOfAWordAndAtAPageEnd) {
    // Texts are read a word at a time: a byte to escape, a blank or a high byte stands at every
    // place of the first three words, and the NUL at every place too, also when it is the last
    // byte before a page that cannot be read. One buffer takes all, growing as it goes.
    guarded_page page;
    ASSERT_TRUE(page.ready());
    TK::text_buffer out;
    std::string expected;
    // Lengths 1 to 24 give 300 pairs of length and place; with ten special bytes that is 3000
    // texts, each quoted once from ordinary memory and once from the page end.
    for (std::size_t n = 1; n <= 24; ++n)
        for (std::size_t at = 0; at < n; ++at)
            for (char special : {'\n', '\r', '\'', '"', '\\', ' ', '\t', '\x80', '(', '['}) {
                std::string value(n, 'q');
                // Differing digits instead of one repeated byte make a swapped or misplaced byte
                // visible.
                for (std::size_t i = 0; i < n; ++i)
                    value[i] = char('0' + i % 10);
                value[at] = special;
                quote_into(out, value.c_str());
                // The NUL is the last readable byte here, so a read that runs past it into the
                // next page faults.
                quote_into(out, page.at_end(value.c_str()));
                // The host's reading of the escapes, a byte at a time.
                FH::append_quoted(expected, value);
                FH::append_quoted(expected, value);
            }
    ASSERT_EQ(text(out).size(), expected.size());
    EXPECT_TRUE(text(out) == expected);
    // Nothing to escape: the empty text and lengths just under, at and over one word must stop
    // exactly at the NUL.
    for (const char* value : {"", "x", "1234567", "12345678", "123456789"}) {
        TK::text_buffer line;
        quote_into(line, page.at_end(value));
        EXPECT_EQ(text(line), value);
    }
}

TEST(QuoteInto, LexerReadsEveryByteBack) {
    std::string all;
    // Starts at 1 because a zero byte would end the text that quote_into reads.
    for (int byte = 1; byte < 256; ++byte)
        all += char(byte);
    // Both marks are tried because both are escaped, whichever one surrounds the text. The final
    // end token shows that no quote inside closed it early.
    for (const char quote : {'\'', '"'}) {
        TK::text_buffer line;
        line.append(quote);
        quote_into(line, all.c_str());
        line.append(quote);
        TK::lexer lex(line.c_str());
        TK::lexer::token token = lex.next();
        ASSERT_EQ(token.kind, TK::lexer::string);
        EXPECT_EQ(std::string(token.value.text), all);
        EXPECT_EQ(lex.next().kind, TK::lexer::end);
    }
}

TEST(OutboundLines, StateLogAndFeedLines) {
    // Null and empty differ on the wire: a null message is the bare word null, an empty one is a
    // pair of quotes.
    struct row {
        void (*format)(TK::text_buffer&);
        const char* line;
    } rows[] = {
        {[](TK::text_buffer& o) { append_state_msg_line(o, nullptr); }, "state_msg null\r\n"},
        {[](TK::text_buffer& o) { append_state_msg_line(o, ""); }, "state_msg ''\r\n"},
        {[](TK::text_buffer& o) { append_state_msg_line(o, invalid_init_message); },
         "state_msg 'Invalid proxy init'\r\n"},
        {[](TK::text_buffer& o) { append_log_line(o, "vireo:\t\tx\n"); },
         "log 'vireo:\t\tx\\n'\r\n"},
        {[](TK::text_buffer& o) { append_feed_status_line(o, "F'1", CV::feed_up, nullptr); },
         "feed_up 'F\\'1' null\r\n"},
        {[](TK::text_buffer& o) { append_feed_status_line(o, "F", CV::feed_down, "gone"); },
         "feed_down 'F' 'gone'\r\n"},
        {[](TK::text_buffer& o) { append_feed_status_line(o, "F", CV::feed_removed, ""); },
         "feed_removed 'F' ''\r\n"},
    };
    for (const row& r : rows) {
        TK::text_buffer out;
        r.format(out);
        EXPECT_EQ(text(out), r.line);
    }
}

struct tick_row {
    const char* source; // null: no source
    const char* item;
    int kind;
    bool failed;
    int level;
    const char* message; // null: no message
    std::vector<std::pair<const char*, const char*>> fields;
    const char* line;
};

// Builds the tick by hand and formats it. entry is declared before tick, so it is destroyed after
// it and the pointer given to the tick stays valid throughout.
std::string tick_line(const tick_row& r) {
    subscription entry{CV::make_string(r.source), CV::make_string(r.item), {}};
    CV::handle tick(new rt_tick(r.kind, &entry));
    auto* t = tick.as<rt_tick>();
    t->level = r.level;
    t->message = CV::make_string(r.message);
    for (const auto& [name, value] : r.fields) {
        // names and values are parallel: element i of one belongs to element i of the other, so
        // they must grow together.
        t->names.push_back(CV::make_string(name));
        t->values.push_back(CV::make_string(value));
    }
    TK::text_buffer out;
    append_tick_line(out, *t, r.failed);
    return text(out);
}

TEST(OutboundLines, ImageAndUpdateLines) {
    // Level 0 means no state, and a message set with it is dropped. Levels 1 to 4 print none,
    // info, warning and error, followed by the message or null. failed adds the hyphen to the
    // first word.
    const tick_row rows[] = {
        {nullptr, "X", CV::image, false, 3, "Opening", {}, "image 'X' warning 'Opening' { }\r\n"},
        {nullptr, "X", CV::update, false, 0, "ignored", {}, "update 'X' { }\r\n"},
        {nullptr,
         "X",
         CV::update,
         true,
         0,
         nullptr,
         {{"BID", "1.5"}, {"ASK", "2"}},
         "update- 'X' { 'BID'='1.5' 'ASK'='2' }\r\n"},
        {nullptr, "X", CV::image, true, 1, nullptr, {}, "image- 'X' none null { }\r\n"},
        {nullptr, "X", CV::update, false, 2, "", {}, "update 'X' info '' { }\r\n"},
        {nullptr,
         "X",
         CV::image,
         false,
         4,
         "bad",
         {{"F", ""}},
         "image 'X' error 'bad' { 'F'='' }\r\n"},
        {"SRC", "X", CV::image, false, 0, nullptr, {}, "image 'SRC' 'X' { }\r\n"},
        {"S'",
         "a\"b",
         CV::update,
         false,
         3,
         "l1\nl2",
         {{"N\\", "v\r\t"}},
         "update 'S\\'' 'a\\\"b' warning 'l1\\nl2' { 'N\\\\'='v\\r\t' }\r\n"},
    };
    for (const tick_row& r : rows)
        EXPECT_EQ(tick_line(r), r.line);
}

TEST(OutboundLinesDeathTest, KindLevelAndFeedKindOutOfRange) {
    // Kind 4 comes with a valid level, but kind 1 comes with the bad level 9: the kind is still
    // the one reported, so it must be checked first. The levels 5 and -1 below lie just outside
    // the range 0 to 4.
    EXPECT_DEATH(tick_line({nullptr, "X", 4, false, 0, nullptr, {}, ""}),
                 ouch_at(server_site::bad_tick_kind));
    EXPECT_DEATH(tick_line({nullptr, "X", 1, false, 9, nullptr, {}, ""}),
                 ouch_at(server_site::bad_tick_kind));
    EXPECT_DEATH(tick_line({nullptr, "X", CV::image, false, 5, nullptr, {}, ""}),
                 ouch_at(server_site::bad_tick_level));
    EXPECT_DEATH(tick_line({nullptr, "X", CV::update, false, -1, nullptr, {}, ""}),
                 ouch_at(server_site::bad_tick_level));
    TK::text_buffer out;
    EXPECT_DEATH(append_feed_status_line(out, "F", 3, nullptr),
                 ouch_at(server_site::bad_feed_status));
}

TEST(InitLine, AcceptedLinesSetEveryPair) {
    // Blanks may surround the equals sign and may be missing between pairs. A repeated name keeps
    // its last value and counts once, so that row expects a size of 1.
    struct row {
        const char* line;
        std::vector<std::pair<const char*, const char*>> expected;
    } rows[] = {
        {"init", {}},
        {"init source='S' fids=\"BID;ASK\"", {{"source", "S"}, {"fids", "BID;ASK"}}},
        {"  init   a = 'x'b='y'", {{"a", "x"}, {"b", "y"}}},
        {"init a='1' a='2'", {{"a", "2"}}},
        {"init a=\"it's\" b='x\\'y' c='\\x41\\n'", {{"a", "it's"}, {"b", "x'y"}, {"c", "A\n"}}},
        {"init _k9='' A='case'", {{"_k9", ""}, {"A", "case"}}},
    };
    for (const row& r : rows) {
        fake_config config;
        ASSERT_NO_THROW(parse_init_line(r.line, config)) << r.line;
        // With each expected pair looked up below, an equal size rules out extra ones.
        EXPECT_EQ(config.size(), r.expected.size()) << r.line;
        for (const auto& [name, value] : r.expected) {
            ASSERT_NE(config.get(name), nullptr) << r.line << " " << name;
            EXPECT_STREQ(config.get(name), value) << r.line;
        }
    }
}

TEST(InitLine, MalformedLinesThrowLexerErrors) {
    // The first word must be exactly init, each name needs a quoted value, and anything left over,
    // even a comma between pairs, is an error.
    const char* rows[] = {
        "",          "open 'X'",       "Init a='x'",       "initial",      "'init'",
        "init a=x",  "init a",         "init a=",          "init ='x'",    "init a=='x'",
        "init a='x", "init a='x' 'y'", "init a='x',b='y'", "init a='\\q'", "init a='x' \x80",
        "init a=1",  "init a='x' =",
    };
    for (const char* line : rows) {
        fake_config config;
        EXPECT_THROW(parse_init_line(line, config), TK::lexer::error_t) << line;
    }
}

TEST(RequestLine, OpenAndCloseGrammar) {
    // Folds the parser's three ways to answer into one value: true, false for a different first
    // word, and an exception for bad syntax. An unknown word gives false even with more text
    // behind it, as in init a='x'.
    enum outcome { accepted, other_word, malformed };
    struct row {
        const char* line;
        bool with_source;
        outcome expected;
        bool open;
        const char* source;
        const char* item;
    } rows[] = {
        {"open 'X'", false, accepted, true, nullptr, "X"},
        {"  close\t\"X Y\"", false, accepted, false, nullptr, "X Y"},
        {"open'\\'q\\''", false, accepted, true, nullptr, "'q'"},
        {"open 'S' 'X'", true, accepted, true, "S", "X"},
        {"close 'S' \"\"", true, accepted, false, "S", ""},
        {"subscribe 'X'", false, other_word, false, nullptr, nullptr},
        {"OPEN 'X'", false, other_word, false, nullptr, nullptr},
        {"init a='x'", false, other_word, false, nullptr, nullptr},
        {"open 'S' 'X'", false, malformed, false, nullptr, nullptr},
        {"open 'X'", true, malformed, false, nullptr, nullptr},
        {"open", false, malformed, false, nullptr, nullptr},
        {"open X", false, malformed, false, nullptr, nullptr},
        {"open 'X' =", false, malformed, false, nullptr, nullptr},
        {"open 'X", false, malformed, false, nullptr, nullptr},
        {"'X'", false, malformed, false, nullptr, nullptr},
        {"", false, malformed, false, nullptr, nullptr},
        {"close 1", false, malformed, false, nullptr, nullptr},
    };
    for (const row& r : rows) {
        request_line request;
        outcome got;
        try {
            got = parse_request_line(r.line, r.with_source, request) ? accepted : other_word;
        } catch (TK::lexer::error_t) {
            got = malformed;
        }
        ASSERT_EQ(got, r.expected) << r.line;
        // The request is compared only after success; for the other rows its contents are not
        // checked.
        if (got != accepted)
            continue;
        EXPECT_EQ(request.open, r.open) << r.line;
        EXPECT_STREQ(CV::text_of(request.item), r.item) << r.line;
        if (r.source)
            EXPECT_STREQ(CV::text_of(request.source), r.source) << r.line;
        else
            EXPECT_FALSE(request.source) << r.line;
    }
}

} // namespace
