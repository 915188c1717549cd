// The scenario language of the simulator's scripted mode (sim/README.md describes it for users).
// Parsing is portable; turning values into VARIANTs is sim/values.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace SIM {

enum class value_kind {
    empty,
    null,
    i2,
    i4,
    r4,
    r8,
    boolean,
    bstr,
    ref,      // the inner value held by reference
    vref,     // VT_VARIANT | VT_BYREF pointing to the inner value
    item,     // $item: the triggering call's item name
    field,    // $field
    source,   // $source
    sequence, // the update's running number, chosen when it fires
};

struct value {
    value_kind kind = value_kind::empty;
    double number = 0;
    std::u16string text;          // bstr
    std::shared_ptr<value> inner; // ref, vref
};

enum class object_kind { api, list };

// Calls that can fail or trigger events: a vtable slot (>= 0) or one of the named steps.
enum : int {
    call_create = -1,
    call_run = -2,
    call_qi = -3,
    call_find = -4,
    call_advise = -5,
    // The teardown: only inside rules name these.
    call_unadvise = -6,
    call_release = -7,   // the object's final Release
    call_unload = -8,    // "dll unload": the DLL's unload query (object api by convention)
    call_container = -9, // the query for IConnectionPointContainer
};

// Calls made while the client tears down, which only inside rules may name.
inline bool is_teardown(int call) {
    return call == call_unadvise || call == call_release || call == call_unload;
}

struct target {
    object_kind object = object_kind::api;
    int call = 0;
    bool operator==(const target&) const = default;
};

struct fields_answer {
    enum kind_t { empty, array, fail } kind = empty;
    int32_t hr = 0;
    std::vector<std::vector<value>> rows;
    int columns = 2;
};

struct event {
    object_kind object = object_kind::api;
    int32_t dispid = 0;
    std::vector<value> args; // first declared first
    bool has_fields = false;
    fields_answer fields;
};

struct fail_rule {
    target on;
    int nth = 0; // 0: every call
    int32_t hr = 0;
};

struct after_rule {
    target on;
    int nth = 0;
    event fire;
};

// An event fired into the sinks before the call returns, the way an out-of-process server's
// events reach a client that waits for its call.
using inside_rule = after_rule;

// Generated updates (market, firehose) fired inside a call (CV_SIM_INSIDE, CV_SIM_BURST).
struct generated_inside {
    bool active = false;
    target on;
    int nth = 0;
    int burst = 1;
};

// A fault of a server in its own process, at a call (CV_SIM_EXIT, CV_SIM_HANG, CV_SIM_REFUSE).
struct server_fault {
    bool active = false;
    target on;
    int nth = 0;
    uint32_t ms = 0;
};

struct scenario {
    bool write_initialize = true;
    int32_t initialize_result = 0;
    std::vector<fail_rule> fails;
    std::vector<after_rule> afters;
    std::vector<inside_rule> insides;
    generated_inside generated;
    server_fault exit_in;      // the process ends inside the call
    server_fault hang_in;      // the call returns ms late, its thread blocked
    server_fault refuse_after; // incoming calls are refused for ms after the call
};

struct scenario_error {
    int line;
    std::string message;
    std::string text() const { return "line " + std::to_string(line) + ": " + message; }
};

// Throws scenario_error.
scenario parse_scenario(std::string_view text);

// A target with its optional count, as rules write it ("list 25", "list 11 #2"); throws
// scenario_error (line 1).
void parse_call(std::string_view text, target& on, int& nth);

// Whether rule `nth` (0: every call) matches call number `n`.
inline bool matches(int nth, int n) {
    return nth == 0 || nth == n;
}

// The failure scripted for the nth call of a target, or 0.
int32_t scripted_failure(const scenario& s, target t, int nth);

// UTF-8 to UTF-16; malformed bytes become U+FFFD.
std::u16string utf16_of(std::string_view utf8);

} // namespace SIM
