/*
 * Feeds scenario text to the parser and compares what comes out with expected strings. Parsed
 * events and values are turned back into a compact notation by the text_of functions, so a whole
 * rule can be checked as one table row. Rejected text goes through error_of, which yields the
 * message of the exception. Other tests ask scripted_failure which calls fail, look at how rules
 * are sorted into lists with their targets and counts, and check the conversion from UTF-8 to
 * UTF-16.
 */
#include "sim/scenario.h"

#include <gtest/gtest.h>

namespace SIM {
namespace {

// A value as the tests write it down: kind letter and content.
std::string text_of(const value& v) {
    switch (v.kind) {
    case value_kind::empty:
        return "empty";
    case value_kind::null:
        return "null";
    case value_kind::i2:
        return "i2:" + std::to_string(static_cast<int>(v.number));
    case value_kind::i4:
        return "i4:" + std::to_string(static_cast<long long>(v.number));
    case value_kind::r4:
        // std::to_string prints six decimals, so 0.5 appears as r4:0.500000 in the expected
        // strings, while the %g used for r8 gives r8:0.5.
        return "r4:" + std::to_string(v.number);
    case value_kind::r8: {
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, "r8:%g", v.number);
        return buffer;
    }
    case value_kind::boolean:
        return v.number != 0 ? "bool:1" : "bool:0";
    case value_kind::bstr: {
        std::string out = "'";
        for (char16_t c : v.text) {
            char unit[8];
            std::snprintf(unit, sizeof unit, "<%04X>", static_cast<unsigned>(c));
            // Printable ASCII stands for itself and any other unit becomes four hexadecimal digits
            // in angle brackets, so a lone surrogate shows as <D800>. The longest form has six
            // characters and a terminator, which fits the buffer.
            out += c >= 0x20 && c < 0x7F ? std::string(1, static_cast<char>(c)) : unit;
        }
        return out + "'";
    }
    case value_kind::ref:
        // The recursion goes one level deep for parsed text, since the parser refuses a reference
        // to a reference.
        return "ref:" + text_of(*v.inner);
    case value_kind::vref:
        return "vref:" + text_of(*v.inner);
    case value_kind::item:
        return "$item";
    case value_kind::field:
        return "$field";
    case value_kind::source:
        return "$source";
    case value_kind::sequence:
        return "seq";
    }
    // Reached for a kind that the switch does not list; no expected string contains it, so such a
    // value fails the comparison.
    return "?";
}

std::string text_of(const event& e) {
    std::string out = (e.object == object_kind::api ? "api " : "list ") + std::to_string(e.dispid);
    for (const value& v : e.args) {
        out += " " + text_of(v);
    }
    // An event without a fields clause prints nothing here, whereas an empty one, fields(), prints
    // fields/2(). That keeps the two cases distinct in the tables.
    if (e.has_fields) {
        // A failure code is printed as unsigned decimal: E_FAIL, 0x80004005, becomes 2147500037.
        out += e.fields.kind == fields_answer::empty ? " fields empty"
               : e.fields.kind == fields_answer::fail
                   ? " fields fail " + std::to_string(static_cast<uint32_t>(e.fields.hr))
                   : " fields/" + std::to_string(e.fields.columns) + "(";
        if (e.fields.kind == fields_answer::array) {
            // Each value is followed by a space and each row by a comma, also the last ones. One
            // row with BID and 1.5 therefore gives fields/2('BID' r8:1.5 ,).
            for (const auto& row : e.fields.rows) {
                for (const value& v : row) {
                    out += text_of(v) + " ";
                }
                out += ",";
            }
            out += ")";
        }
    }
    return out;
}

TEST(scenario, events_and_their_values) {
    // Each row pairs an event with its expected notation. The short forms status, update, image
    // and liststatus choose object and dispatch id themselves, and update adds the sequence
    // argument; the event form takes object, id and arguments as written. Unprefixed numbers
    // become i4 or, with a fraction or exponent, r8.
    const struct {
        const char* event;
        const char* parsed;
    } rows[] = {
        {"status 3", "api 1 i4:3"},
        {"status \"1\"", "api 1 '1'"},
        {"update X 0", "list 1 'X' seq i4:0"},
        {"update $item -7 fields()", "list 1 $item seq i4:-7 fields/2()"},
        {"update \"A B\" 3 fields(BID 1.5, VENUE \"X\")",
         "list 1 'A B' seq i4:3 fields/2('BID' r8:1.5 ,'VENUE' 'X' ,)"},
        {"update X 0 fields empty", "list 1 'X' seq i4:0 fields empty"},
        {"update X 0 fields fail E_FAIL", "list 1 'X' seq i4:0 fields fail 2147500037"},
        {"update X 0 fields(a 1 2)", "list 1 'X' seq i4:0 fields/3('a' i4:1 i4:2 ,)"},
        {"image 1", "list 2 i4:1"},
        {"liststatus 1 0 3", "list 4 i4:1 i4:0 i4:3"},
        {"event list 3", "list 3"},
        {"event api 9 1 x", "api 9 i4:1 'x'"},
        {"event list 1 \"X\" 0 fields(A 1)", "list 1 'X' i4:0 fields/2('A' i4:1 ,)"},
        {"event list 1 i2:-2 r4:0.5 r8:100 bool:1 bstr:12 empty null",
         "list 1 i2:-2 r4:0.500000 r8:100 bool:1 '12' empty null"},
        {"event list 1 1e300 .5 -0.1 r8:inf 0x10", "list 1 r8:1e+300 r8:0.5 r8:-0.1 r8:inf i4:16"},
        {"event list 1 ref:r8:1.5 vref:\"v\" ref:$item", "list 1 ref:r8:1.5 vref:'v' ref:$item"},
        {"event list 1 $field $source", "list 1 $field $source"},
        {"event list 1 \"\\u00e9\\uD800\\\"\\\\\\n\\t\" \"é\"",
         "list 1 '<00E9><D800>\"\\<000A><0009>' '<00E9>'"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.event);
        // An event is parsed only as part of a rule, so each one is put behind the same target.
        // The target does not decide the event's object: status still belongs to the api.
        scenario s = parse_scenario(std::string("after list 11: ") + row.event);
        ASSERT_EQ(s.afters.size(), 1u);
        EXPECT_EQ(text_of(s.afters[0].fire), row.parsed);
    }
}

// What parsing `text` says is wrong with it.
std::string error_of(const char* text) {
    try {
        parse_scenario(text);
        // Text that is accepted by mistake gives this word, which matches no expected message, so
        // the row fails instead of passing silently.
        return "parsed";
    } catch (const scenario_error& e) {
        return e.text();
    }
}

TEST(scenario, statements_targets_counts_comments_and_separators) {
    // Statements end at a newline or a semicolon. The sign # starts a comment in some places,
    // gives a call count in #2, and is plain text inside quotes.
    scenario s = parse_scenario("# start-up\n"
                                "initialize 5 ; fail api 7 #2 0x80004005\n"
                                "fail list 11 * E_INVALIDARG # every registration\n"
                                "after api create: status 1;after list qi #1: image 2\n"
                                "\n"
                                "after list 25: event list 1 \"a;b#c\"\n"
                                "fail api advise -2147467259; fail list find E_FAIL\n"
                                "fail list container #2 E_NOINTERFACE");
    EXPECT_TRUE(s.write_initialize);
    EXPECT_EQ(s.initialize_result, 5);
    ASSERT_EQ(s.fails.size(), 5u);
    // Zero means that no failure is scripted: the rule names the second call of slot 7, so the
    // first one goes through.
    EXPECT_EQ(scripted_failure(s, {object_kind::api, 7}, 1), 0);
    // The cast turns the unsigned constant into the negative HRESULT -2147467259, the same number
    // that the advise rule spells in decimal.
    EXPECT_EQ(scripted_failure(s, {object_kind::api, 7}, 2), static_cast<int32_t>(0x80004005));
    // The star makes the rule hold for any call, here the ninth. A rule without a count does the
    // same, as the third find shows below.
    EXPECT_EQ(scripted_failure(s, {object_kind::list, 11}, 9), static_cast<int32_t>(0x80070057));
    EXPECT_EQ(scripted_failure(s, {object_kind::api, call_advise}, 1),
              static_cast<int32_t>(0x80004005));
    EXPECT_EQ(scripted_failure(s, {object_kind::list, call_find}, 3),
              static_cast<int32_t>(0x80004005));
    // A rule is bound to its object: find fails for the list, not for the api.
    EXPECT_EQ(scripted_failure(s, {object_kind::api, call_find}, 1), 0);
    EXPECT_EQ(scripted_failure(s, {object_kind::list, call_container}, 1), 0);
    EXPECT_EQ(scripted_failure(s, {object_kind::list, call_container}, 2),
              static_cast<int32_t>(0x80004002));
    ASSERT_EQ(s.afters.size(), 3u);
    EXPECT_EQ(s.afters[0].on, (target{object_kind::api, call_create}));
    EXPECT_EQ(s.afters[1].on, (target{object_kind::list, call_qi}));
    EXPECT_EQ(s.afters[1].nth, 1);
    EXPECT_EQ(text_of(s.afters[2].fire), "list 1 'a;b#c'");
    EXPECT_FALSE(parse_scenario("initialize keep").write_initialize);
    // Blank lines, comments and bare semicolons are empty statements and produce no rule.
    EXPECT_TRUE(parse_scenario("  # nothing but a comment\n\n;;").afters.empty());
}

TEST(scenario, errors_name_the_line_and_the_problem) {
    const struct {
        const char* text;
        const char* error;
    } rows[] = {
        {"hello", "line 1: unknown statement 'hello'"},
        {"\n\ninitialize x", "line 3: 'x' is not a 32-bit integer"},
        {"fail api 7", "line 1: unexpected end of statement"},
        {"fail gui 7 E_FAIL", "line 1: 'api' or 'list' expected, not 'gui'"},
        {"fail list run E_FAIL", "line 1: 'run' is a step of the data API object only"},
        {"fail api 99 E_FAIL", "line 1: slot 99 out of range"},
        {"fail api 7 #0 E_FAIL", "line 1: call counts start at 1"},
        {"after api 7 status 1", "line 1: ':' expected"},
        {"after api 7: shout 1", "line 1: unknown event 'shout'"},
        {"after api 7: status 1 2", "line 1: unexpected '2'"},
        {"after api 7: status \"abc", "line 1: unterminated string"},
        {"after api 7: status \"\\q\"", "line 1: unknown escape \\q"},
        {"after api 7: status \"\\u12\"", "line 1: \\u needs four hexadecimal digits"},
        {"after api 7: status 99999999999", "line 1: '99999999999' does not fit VT_I4"},
        {"after api 7: status 1x", "line 1: '1x' is not a number"},
        {"after api 7: status 3000000000", "line 1: '3000000000' does not fit VT_I4"},
        {"after api 7: status i2:40000", "line 1: '40000' out of range for i2"},
        {"after api 7: status r8:x", "line 1: 'x' is not a number"},
        {"after api 7: status ref:ref:1", "line 1: a reference cannot hold another reference"},
        {"after api 7: status $other", "line 1: unknown argument '$other'"},
        {"after api 7: status 1 fields()", "line 1: fields belong to list events"},
        {"after api 7: update X 0 fields[]",
         "line 1: '(', 'empty' or 'fail' expected after 'fields'"},
        {"after api 7: update X 0 fields(A 1, B)", "line 1: rows of different lengths"},
        {"after api 7: update X 0 fields(A 1,)", "line 1: empty row"},
        {"after api 7: update X 0 fields(A 1", "line 1: ')' expected"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(error_of(row.text), row.error) << row.text;
    }
}

TEST(scenario, inside_rules_reach_every_call_and_the_teardown) {
    scenario s = parse_scenario("inside api 7: status 1; inside api 7 #2: status 0\n"
                                "inside list 25 *: update \"Y\" 0 fields(BID 2.5)\n"
                                "inside list unadvise: status 1; inside api release #1: image 1\n"
                                "inside dll unload: update \"X\" 0");
    // Inside rules are kept in a list of their own, apart from the after rules, but in the order
    // written.
    EXPECT_TRUE(s.afters.empty());
    ASSERT_EQ(s.insides.size(), 6u);
    // Same order as the statements above. The unloading of the DLL has no object of its own and is
    // filed under the api.
    const target expected[] = {{object_kind::api, 7},
                               {object_kind::api, 7},
                               {object_kind::list, 25},
                               {object_kind::list, call_unadvise},
                               {object_kind::api, call_release},
                               {object_kind::api, call_unload}};
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(s.insides[i].on, expected[i]) << i;
    }
    EXPECT_EQ(s.insides[1].nth, 2);
    EXPECT_EQ(text_of(s.insides[2].fire), "list 1 'Y' seq i4:0 fields/2('BID' r8:2.5 ,)");
    EXPECT_EQ(text_of(s.insides[5].fire), "list 1 'X' seq i4:0");

    // CV_SIM_INSIDE names a call the way rules do.
    target on;
    int nth = 0;
    parse_call("list 11 #2", on, nth);
    EXPECT_EQ(on, (target{object_kind::list, 11}));
    EXPECT_EQ(nth, 2);
    // Here nth still holds 2 from the previous call. A call without a count must set it back to 0,
    // and the blanks around the text must not matter.
    parse_call(" list 25 ", on, nth);
    EXPECT_EQ(on, (target{object_kind::list, 25}));
    EXPECT_EQ(nth, 0);

    // Release, unadvise and unload accept inside rules alone; after and fail rules for them are
    // errors, not ignored.
    const struct {
        const char* text;
        const char* error;
    } refused[] = {
        {"after list unadvise: status 1", "line 1: the teardown is reached by inside rules only"},
        {"after dll unload: status 1", "line 1: the teardown is reached by inside rules only"},
        {"fail api release E_FAIL", "line 1: the teardown cannot fail"},
        {"inside dll load: status 1", "line 1: 'dll unload' expected"},
        {"inside api 7 status 1", "line 1: ':' expected"},
    };
    for (const auto& row : refused) {
        EXPECT_EQ(error_of(row.text), row.error) << row.text;
    }
    // Anything left over after the call is refused, so a mistyped setting is not half accepted.
    EXPECT_THROW(parse_call("list 25 extra", on, nth), scenario_error);
}

TEST(scenario, utf8_becomes_utf16_with_replacement_of_malformed_bytes) {
    // Two bytes become one unit: C3 A9 gives 3 * 64 + 0x29 = 0xE9. The four-byte character needs a
    // surrogate pair, which the u literal on the right also contains.
    EXPECT_EQ(utf16_of("A\xC3\xA9\xF0\x9F\x98\x80"), u"A\u00E9\U0001F600");
    // The literal is split because a hexadecimal escape takes every hex digit that follows;
    // written in one piece, the B would become part of it.
    EXPECT_EQ(utf16_of("A\xFF"
                       "B"),
              u"A\uFFFD"
              "B");
    // In this case and the next two, each malformed byte gives one replacement character, so the
    // count on the right equals the number of bytes on the left.
    EXPECT_EQ(utf16_of("\xC0\xAF"), u"\uFFFD\uFFFD");           // overlong
    EXPECT_EQ(utf16_of("\xED\xA0\x80"), u"\uFFFD\uFFFD\uFFFD"); // encoded surrogate
    EXPECT_EQ(utf16_of("\xE2\x82"), u"\uFFFD\uFFFD");           // cut short
}

} // namespace
} // namespace SIM
