// The simulator's scenario parser on any bytes: it accepts or refuses with a scenario_error, never
// otherwise; what it accepts holds together; and a newline ends every statement, quote and
// comment, so the whole text parses as its lines one by one do, errors naming the same line.
#include "sim/scenario.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

// Aborts instead of throwing, so a broken invariant found inside a try block cannot be caught as a
// parse error.
void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "invariant broken: %s\n", what);
        std::abort();
    }
}

// Create, run and unload are settled by their object alone. Any other call is either negative,
// from call_release up to -1, or a number from 0 to 64; 65 is refused.
bool valid_target(const SIM::target& t) {
    if (t.call == SIM::call_create || t.call == SIM::call_run || t.call == SIM::call_unload)
        return t.object == SIM::object_kind::api;
    return (t.call >= SIM::call_release && t.call < 0) || (t.call >= 0 && t.call <= 64);
}

void check_value(const SIM::value& v) {
    bool reference = v.kind == SIM::value_kind::ref || v.kind == SIM::value_kind::vref;
    // Must come first: the lines below dereference inner for references.
    check(reference == (v.inner != nullptr), "an inner value exactly for references");
    if (reference) {
        // Limits nesting to one level, so the recursion below ends after a single step.
        check(v.inner->kind != SIM::value_kind::ref && v.inner->kind != SIM::value_kind::vref,
              "a reference holds no reference");
        check_value(*v.inner);
    }
    check(v.kind != SIM::value_kind::sequence, "the running number is the parser's, not written");
    check(v.kind == SIM::value_kind::bstr || v.text.empty(), "text only in strings");
}

// Shared by after and inside rules. Teardown calls are not tested here; the caller does that for
// after rules alone.
void check_rule(const SIM::after_rule& rule) {
    check(valid_target(rule.on), "a target the simulator has");
    check(rule.nth >= 0, "call counts are 0 (every call) or from 1");
    const SIM::event& e = rule.fire;
    for (std::size_t i = 0; i < e.args.size(); ++i) {
        // update's second argument is the running number, chosen when it fires.
        if (e.args[i].kind != SIM::value_kind::sequence)
            check_value(e.args[i]);
    }
    if (!e.has_fields)
        return;
    check(e.object == SIM::object_kind::list, "fields belong to list events");
    const SIM::fields_answer& f = e.fields;
    // Without rows there is no first row to compare with, and rows[0] below would read out of
    // range.
    if (f.kind != SIM::fields_answer::array || f.rows.empty())
        return;
    check(f.columns == static_cast<int>(f.rows[0].size()) && f.columns > 0, "columns of row 1");
    // Cells go through check_value without exception, so a running number is refused here although
    // it may stand as an event argument.
    for (const auto& row : f.rows) {
        check(row.size() == f.rows[0].size(), "rows of one length");
        for (const SIM::value& v : row)
            check_value(v);
    }
}

struct outcome {
    bool accepted = false;
    SIM::scenario parsed;
    SIM::scenario_error error{0, {}};
};

// Only scenario_error is caught; any other exception escapes and ends the run as a crash. accepted
// is set after the parser returns, so a throw leaves it false.
outcome parse(std::string_view text) {
    outcome out;
    try {
        out.parsed = SIM::parse_scenario(text);
        out.accepted = true;
    } catch (const SIM::scenario_error& e) {
        check(!e.message.empty(), "an error says what is wrong");
        out.error = e;
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    outcome whole = parse(input);
    if (whole.accepted) {
        const SIM::scenario& s = whole.parsed;
        for (const SIM::fail_rule& rule : s.fails) {
            check(valid_target(rule.on) && !SIM::is_teardown(rule.on.call), "a call that can fail");
            check(rule.nth >= 0, "call counts are 0 (every call) or from 1");
        }
        for (const SIM::after_rule& rule : s.afters) {
            check(!SIM::is_teardown(rule.on.call), "after rules never name the teardown");
            check_rule(rule);
        }
        for (const SIM::inside_rule& rule : s.insides)
            check_rule(rule);
    }

    // Line by line: the first line that fails alone is the one the whole text fails at.
    std::size_t fails = 0, afters = 0, insides = 0;
    int line = 1;
    // The test is <= so that the empty piece after a final newline, or an empty input, still
    // counts as a line: for a one-letter line and its newline, size is 2 and start takes the
    // values 0 and 2.
    for (std::size_t start = 0; start <= size; ++line) {
        std::size_t end = input.find('\n', start);
        if (end == std::string_view::npos)
            end = size;
        outcome alone = parse(input.substr(start, end - start));
        if (!alone.accepted) {
            // Comes before the checks on whole.error, which is filled in only if the whole text
            // was refused.
            check(!whole.accepted, "a line refused alone is refused in the whole text");
            check(alone.error.line == 1, "a line alone is line 1");
            check(whole.error.line == line, "the error names the line");
            check(whole.error.message == alone.error.message, "the same error");
            break;
        }
        fails += alone.parsed.fails.size();
        afters += alone.parsed.afters.size();
        insides += alone.parsed.insides.size();
        start = end + 1;
    }
    // If the whole text was accepted the loop never broke off, so the sums cover all its lines.
    if (whole.accepted) {
        check(fails == whole.parsed.fails.size() && afters == whole.parsed.afters.size() &&
                  insides == whole.parsed.insides.size(),
              "the lines' rules are the whole text's rules");
    }

    // A call as CV_SIM_INSIDE names it.
    SIM::target on;
    int nth = -1;
    try {
        SIM::parse_call(input, on, nth);
        check(valid_target(on) && nth >= 0, "a call the simulator has");
    } catch (const SIM::scenario_error& e) {
        check(e.line == 1 && !e.message.empty(), "a call is one line");
    }

    // Text becomes well-formed UTF-16, never longer than the bytes it came from.
    std::u16string wide = SIM::utf16_of(input);
    check(wide.size() <= size, "at most one unit per byte");
    for (std::size_t i = 0; i < wide.size(); ++i) {
        char16_t u = wide[i];
        if (u >= 0xD800 && u <= 0xDBFF) {
            check(i + 1 < wide.size() && wide[i + 1] >= 0xDC00 && wide[i + 1] <= 0xDFFF,
                  "a high surrogate is followed by a low one");
            // Steps over the low half, which the other branch would report as unpaired: D83D DE00
            // is taken as one pair.
            ++i;
        } else {
            check(u < 0xDC00 || u > 0xDFFF, "no lone low surrogate");
        }
    }
    return 0;
}
