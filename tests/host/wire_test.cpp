/*
 * Pins down the line protocol between host and proxy byte by byte, in both directions. Outgoing
 * lines are built from fields or from what a user typed, with quoting and a CRLF end. Incoming
 * bytes pass through a cutter that yields whole lines with their ends still on; the decoder takes
 * a line without its end and fills a wire_line. Most tests are tables of input and exact result,
 * and render() flattens a decoded line to one string so that a row can compare everything at once.
 */
#include "host/wire.h"

#include <gtest/gtest.h>

namespace {

using FH::wire_line;

// The escaped bytes are LF, CR, both quote characters and the backslash. Tabs, control bytes and
// bytes above 0x7F pass through unchanged, so the quoted text need not be printable or valid
// UTF-8.
TEST(wire, quoting_escapes_exactly_the_five_bytes) {
    struct row {
        std::string value, quoted;
    } rows[] = {
        {"EUR/USD", "EUR/USD"},
        {"a\nb", "a\\nb"},
        {"a\rb", "a\\rb"},
        {"it's", "it\\'s"},
        {"say \"x\"", "say \\\"x\\\""},
        {"C:\\dir", "C:\\\\dir"},
        {"tab\there", "tab\there"},
        {"\x01\x7F\x80\xFF", "\x01\x7F\x80\xFF"},
        {"", ""},
    };
    for (const row& r : rows) {
        // The leading character shows that the quoted text is appended and what was already in the
        // string stays.
        std::string out = "<";
        FH::append_quoted(out, r.value);
        EXPECT_EQ(out, "<" + r.quoted) << r.value;
    }
}

TEST(wire, host_lines_are_built_byte_exact) {
    EXPECT_EQ(FH::init_line({}), "init\r\n");
    EXPECT_EQ(FH::init_line({{"source", "VIREO"}, {"fids", "BID;ASK"}, {"x", "it's"}}),
              "init source='VIREO' fids='BID;ASK' x='it\\'s'\r\n");
    EXPECT_EQ(FH::request_line("open", "EUR/USD"), "open 'EUR/USD'\r\n");
    EXPECT_EQ(FH::request_line("close", "a'b"), "close 'a\\'b'\r\n");
}

// Without raw, a typed line is trimmed and must be a lower-case open or close with an argument. An
// unquoted argument is quoted whole, inner spaces included, so `close   A B` becomes `close 'A
// B'`; one already in quotes is sent as typed. With raw, any word passes and only the trailing
// blanks and line end are replaced by CRLF, so even a bare newline is sent.
TEST(wire, typed_requests) {
    struct row {
        const char* typed;
        bool raw;
        const char* sent;
        bool noted;
    } rows[] = {
        {"open EUR/USD\r\n", false, "open 'EUR/USD'\r\n", false},
        {"  close   A B \n", false, "close 'A B'\r\n", false},
        {"open 'x y'\n", false, "open 'x y'\r\n", false},
        {"open \"x\"", false, "open \"x\"\r\n", false},
        {"open", false, "", true},
        {"open   \n", false, "", true},
        {"subscribe X\n", false, "", true},
        {"Open X\n", false, "", true},
        {"   \r\n", false, "", false},
        {"subscribe X  \r\n", true, "subscribe X\r\n", false},
        {"\n", true, "\r\n", false},
    };
    for (const row& r : rows) {
        std::string note;
        EXPECT_EQ(FH::typed_request(r.typed, r.raw, note), r.sent) << r.typed;
        // A refused line sends nothing and explains itself in the note; a blank line sends nothing
        // and stays silent.
        EXPECT_EQ(!note.empty(), r.noted) << r.typed;
    }
}

// The first character is an ASCII letter or underscore, and digits may follow only after it. The
// empty name is refused.
TEST(wire, identifiers) {
    for (const char* name : {"source", "_x", "fids2", "A_b_9"})
        EXPECT_TRUE(FH::is_identifier(name)) << name;
    for (const char* name : {"", "2x", "a-b", "a b", "é"})
        EXPECT_FALSE(FH::is_identifier(name)) << name;
}

// One decoded line written back in a fixed form, to compare whole results in a table.
std::string render(const wire_line& w) {
    bool tick = w.kind == wire_line::image || w.kind == wire_line::update;
    // Relies on the feed kinds standing last in the enumeration, from feed_up on. A kind of
    // another sort added behind them would be rendered with an item.
    bool feed = w.kind >= wire_line::feed_up;
    std::string out = FH::kind_word(w.kind);
    if (w.failed)
        out += "-";
    if (w.has_source)
        out += " [" + w.source + "]";
    if (tick || feed)
        out += " <" + w.item + ">";
    if (!w.level.empty())
        out += " " + w.level;
    // has_text tells a null message from an empty one: `state_msg ''` renders as "" and `state_msg
    // null` as null. A plain `image 'X' { }` has no level and no message, so neither is written.
    if (w.has_text)
        out += " \"" + w.text + "\"";
    else if (!w.level.empty() || w.kind == wire_line::state_msg || feed)
        out += " null";
    for (const auto& [name, value] : w.fields)
        out += " " + name + "=" + value;
    return out;
}

// One quoted name after image or update is the item; with two, the first is the source, as in
// `image- 'S' 'I'`. A minus directly after the word sets failed. Escapes are undone in names,
// messages and field values alike.
TEST(wire, decodes_every_line_the_proxy_sends) {
    struct row {
        const char* line;
        const char* decoded;
    } rows[] = {
        {"up", "up"},
        {"down", "down"},
        {"image 'X' { }", "image <X>"},
        {"image 'EUR/USD' warning 'Opening' { }", "image <EUR/USD> warning \"Opening\""},
        {"update 'X' { 'BID'='1.5' 'ASK'='' }", "update <X> BID=1.5 ASK="},
        {"update- 'X' error null { }", "update- <X> error null"},
        {"image- 'S' 'I' none 'a\\'b' { 'F'='x\\ny' }", "image- [S] <I> none \"a'b\" F=x\ny"},
        {"update '' info '' { }", "update <> info \"\""},
        {"update 'q\\\"\\\\\\r' { }", "update <q\"\\\r>"},
        {"update 'tab\there' { }", "update <tab\there>"},
        {"state_msg null", "state_msg null"},
        {"state_msg ''", "state_msg \"\""},
        {"state_msg 'Invalid proxy init'", "state_msg \"Invalid proxy init\""},
        {"log 'vireo:\t\tx'", "log \"vireo:\t\tx\""},
        {"feed_up 'F' null", "feed_up <F> null"},
        {"feed_down 'F' 'gone'", "feed_down <F> \"gone\""},
        {"feed_removed 'F' ''", "feed_removed <F> \"\""},
    };
    for (const row& r : rows) {
        // A fresh result for each row, so fields or text of an earlier line cannot make a later
        // one pass.
        wire_line w;
        ASSERT_TRUE(FH::decode_line(r.line, w)) << r.line;
        EXPECT_EQ(render(w), r.decoded) << r.line;
    }
}

// Decoding is strict: spacing must match exactly, levels must be known and nothing may follow the
// line. `'X\t'` with a backslash fails because that escape is not one of the five, and in `'X\'`
// the backslash takes the closing quote, leaving the text open. The last row shows that a line end
// must be stripped before decoding.
TEST(wire, rejects_what_the_proxy_never_sends) {
    for (const char* line : {
             "",
             "up ",
             "downx",
             "image 'X' {",
             "image 'X' { } ",
             "image 'X'{ }",
             "image 'X' { 'a'='b }",
             "image 'X' { 'a'= 'b' }",
             "image 'X' warning { }",
             "image 'X' fatal 'm' { }",
             "image 'X\\t' { }",
             "image 'X\\' { }",
             "update 'a' 'b' 'c' { }",
             "update+ 'X' { }",
             "state_msg",
             "state_msg nul",
             "state_msg 'a' ",
             "log 'x",
             "log x",
             "feed_up 'F'",
             "feed_sideways 'F' null",
             "image 'X' { }\r",
         }) {
        wire_line w;
        EXPECT_FALSE(FH::decode_line(line, w)) << line;
    }
}

TEST(wire, line_cutter_keeps_lines_whole_across_chunks) {
    FH::line_cutter cutter;
    std::string line;
    // 12 bytes: the 4 of the complete first line and 8 of the next, which must wait in rest()
    // until its end arrives.
    cutter.feed("up\r\nimage 'X", 12);
    ASSERT_TRUE(cutter.next(line));
    EXPECT_EQ(line, "up\r\n");
    EXPECT_FALSE(cutter.next(line));
    EXPECT_EQ(cutter.rest(), "image 'X");
    cutter.feed("' { }\r\ndown\r\n", 13);
    ASSERT_TRUE(cutter.next(line));
    EXPECT_EQ(line, "image 'X' { }\r\n");
    ASSERT_TRUE(cutter.next(line));
    EXPECT_EQ(line, "down\r\n");
    EXPECT_FALSE(cutter.next(line));
    EXPECT_EQ(cutter.rest(), "");
    EXPECT_EQ(FH::strip_line_end("a\r\n"), "a");
    EXPECT_EQ(FH::strip_line_end("a\n"), "a");
    EXPECT_EQ(FH::strip_line_end("a\r"), "a");
}

// A line that arrives in many reads, asked for after each one: the cutter resumes its search
// where the last one stopped, and a read that completes it may bring further lines.
TEST(wire, line_cutter_a_long_line_in_many_reads) {
    FH::line_cutter cutter;
    std::string line, piece(8192, 'x'), expected;
    // 64 pieces of 8192 bytes make 524288 bytes without a line end; none may be lost or handed out
    // early.
    for (int i = 0; i < 64; ++i) {
        cutter.feed(piece.data(), piece.size());
        expected += piece;
        ASSERT_FALSE(cutter.next(line));
        ASSERT_EQ(cutter.rest().size(), expected.size());
    }
    // These 9 bytes finish the long line, carry a whole second one and begin a third.
    cutter.feed("y\r\nup\r\ndo", 9);
    ASSERT_TRUE(cutter.next(line));
    EXPECT_EQ(line, expected + "y\r\n");
    ASSERT_TRUE(cutter.next(line));
    EXPECT_EQ(line, "up\r\n");
    EXPECT_FALSE(cutter.next(line));
    cutter.feed("wn\r\n", 4);
    ASSERT_TRUE(cutter.next(line));
    EXPECT_EQ(line, "down\r\n");
    EXPECT_EQ(cutter.rest(), "");
}

// Advice depends on which step failed as well as on the code. A failed creation gets the
// registration text for 0x80040154 or its wording, and a general text for other codes. The same
// 0x80040154 from Initialize gets no advice, so matching on the code alone would be wrong.
TEST(wire, advice_for_the_data_apis_failures) {
    const std::string tool = ": run `cv_com_tool-64 status` (x64 proxy) or `cv_com_tool status` "
                             "(x86 proxy) to see its registration and server";
    struct row {
        const char* message;
        std::string advice;
    } rows[] = {
        {"Failed to create IVireoDesktopDataAPI: 0x80040154",
         "; the Vireo Desktop Data API is not registered for the proxy's width" + tool},
        {"Failed to create IVireoDesktopDataAPI: Class not registered\r\n",
         "; the Vireo Desktop Data API is not registered for the proxy's width" + tool},
        {"Failed to create IVireoDesktopDataAPI: 0x8007007e",
         "; the Vireo Desktop Data API could not be created" + tool},
        {"No fids configured", ""},
        {"IVireoDesktopDataAPI->Initialize failed: 0x80040154", ""},
    };
    for (const row& r : rows)
        EXPECT_EQ(FH::advice_for(r.message), r.advice) << r.message;
}

} // namespace
