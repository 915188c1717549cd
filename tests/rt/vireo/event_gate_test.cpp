// The provider's event gate: interleavings of its calls to the API, the API's events, its start,
// its announcement by the server and its stop, with the order in which the events are handled.

#include "rt/vireo/event_gate.h"

#include "rt/proxy/interfaces.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

// A run of one script; events and results write what they do to `log`.
struct run {
    event_gate gate;
    std::string log;
    std::vector<std::unique_ptr<event_gate::call>> calls;

    void note(const std::string& word) { log += (log.empty() ? "" : " ") + word; }
};

// An event, written `A` (handled), `A:stop` (its handling stops the provider) or `A>B` (its
// handling calls the API, inside which the event B comes; B written the same way).
class test_event final : public event_gate::event {
public:
    test_event(run& r, std::string spec) : r_(r), spec_(std::move(spec)) {}

    void handle() override {
        std::size_t end = spec_.find_first_of(":>");
        r_.note(spec_.substr(0, end));
        if (end == std::string::npos)
            return;
        if (spec_.compare(end, std::string::npos, ":stop") == 0) {
            r_.gate.stop_by_itself();
            return;
        }
        event_gate::call inside(r_.gate);
        test_event inner(r_, spec_.substr(end + 1));
        r_.gate.arrive(inner);
    }

    std::unique_ptr<event> keep() override {
        auto kept = std::make_unique<test_event>(r_, spec_);
        spec_ = "(arguments gone)"; // what the caller's arguments are after the arrival
        return kept;
    }

private:
    run& r_;
    std::string spec_;
};

// Runs `script`, words separated by spaces:
//   [          a call to the API begins (start, open, close, the liveness check)
//   ]          the innermost call ends as a request: its result ok or failed is noted
//   ]failed    the same, the request itself having failed
//   drain      the gate lets go what it may (after start and the liveness check)
//   running    the provider has become running
//   announced  the server has seen the state
//   stop       the provider stops
//   anything else: an event that comes (see test_event)
// What it returns: the events handled and the requests' results in order, "(more)" where a pass
// left events that may go (the provider posts itself a message for another pass), then "(held)"
// when events are still held.
std::string play(const std::string& script) {
    run r;
    r.gate.wake_with([&r] { r.note("(more)"); });
    std::istringstream words(script);
    std::string word;
    while (words >> word) {
        if (word == "[") {
            r.calls.push_back(std::make_unique<event_gate::call>(r.gate));
        } else if (word == "]" || word == "]failed") {
            r.calls.pop_back();
            int result = r.gate.after_request(word == "]" ? CV::ok : CV::failed);
            r.note(result == CV::ok ? "=ok" : "=failed");
        } else if (word == "drain") {
            r.gate.drain();
        } else if (word == "running") {
            r.gate.wait_for_announcement();
        } else if (word == "announced") {
            r.gate.announced();
        } else if (word == "stop") {
            r.gate.stop();
        } else {
            test_event e(r, word);
            r.gate.arrive(e);
        }
    }
    if (r.gate.holds_events())
        r.note("(held)");
    return r.log;
}

TEST(event_gate, interleavings_of_calls_and_events) {
    struct row {
        const char* name;
        const char* script;
        const char* handled;
    };
    const row rows[] = {
        {"outside every call: handled at once", "A B", "A B"},
        {"inside a call: held, then handled in order when it ends", "[ A B ] C", "A B =ok C"},
        {"nested calls: held until the outermost ends", "[ A [ B ] C ]", "=ok A B C =ok"},
        {"a call inside a handling: its event follows the handling", "A>B C", "A B C"},
        {"an event of a handling held behind those held before it", "[ A>B C ]",
         "A C (more) =ok (held)"},
        {"a pass takes only what was held when it began", "[ A>B C ] drain", "A C (more) =ok B"},
        {"two levels deep: the event of the second level waits for a pass, and D behind it",
         "A>B>C D", "A B (more) (held)"},
        {"two levels deep, then a pass", "A>B>C D drain", "A B (more) C D"},
        {"a failed request lets nothing go", "[ A ]failed", "=failed (held)"},
        {"held past a failed request until the next drain", "[ A ]failed drain", "=failed A"},
        {"a stop by itself fails the request; nothing after it is handled", "[ A:stop B ]",
         "A =failed (held)"},
        {"a stop by itself in an event held during a handling", "A>B:stop C", "A B"},
        {"the same behind an event held before it, at the next pass", "[ A>B:stop C ] drain D",
         "A C (more) =ok B"},
        {"events after a stop by itself are dropped", "A:stop B [ C ]", "A =failed"},
        {"events after stop are dropped", "stop A [ B ] drain", "=ok"},
        {"stop drops what is held", "[ A stop ] drain", "=ok"},
        {"running: events wait for the announcement", "running A B", "(held)"},
        {"running: the announcement lets them go", "running A B announced C", "A B C"},
        {"running with events held: a pass is asked for, which the announcement lets go",
         "[ A running ] announced", "(more) =ok A"},
        {"running inside a call: the request's end lets nothing go", "[ running A ] B announced",
         "=ok A B"},
        {"an announcement not waited for changes nothing", "[ A announced ]", "A =ok"},
        {"a stop by itself among events waiting for the announcement",
         "running A:stop B announced C", "A (held)"},
    };
    for (const row& r : rows)
        EXPECT_EQ(play(r.script), r.handled) << r.name;
}

// What the provider reads of it: a call's result and extent (the liveness check makes none inside
// another), and the announcement waited for (its pump takes no message meanwhile).
TEST(event_gate, calls_and_the_announcement_as_the_provider_reads_them) {
    event_gate gate;
    EXPECT_FALSE(gate.inside_call());
    int result = gate.calling([&] {
        EXPECT_TRUE(gate.inside_call());
        return 7;
    });
    EXPECT_EQ(result, 7);
    EXPECT_FALSE(gate.inside_call());
    EXPECT_FALSE(gate.waits_for_announcement());
    gate.wait_for_announcement();
    EXPECT_TRUE(gate.waits_for_announcement());
    gate.announced();
    EXPECT_FALSE(gate.waits_for_announcement());
}

} // namespace
