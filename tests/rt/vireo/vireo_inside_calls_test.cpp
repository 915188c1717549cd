// The API as another program: its events reach the provider inside the provider's own calls to
// it. Whole connections, byte for byte, with the simulator firing inside each call.

#include "tests/rt/vireo/conversation.h"

#include <iterator>

namespace {

using namespace vireo_test;

const std::string init = "init source='SRC' fids='BID'\r\n";
const std::string open_x = "open 'X'\r\n";
const std::string registered_x = "list 11 RegisterItems \"X\" \"BID\"";
// The stop's calls to the API, as the call log shows them.
const char* const stop_calls[] = {"list unadvise 1", "list 13",       "list destroyed",
                                  "api unadvise 1",  "api destroyed", "dll unload"};
const std::string connected_again =
    log_line("IVireoDesktopDataAPIEvents->OnStatusChanged Connected\\n") +
    log_line("Ignoring OnStatusChanged[Connected]: already connected\\n");

// The call log from `first` to its end is `lines`.
conversation log_to_end(conversation c, std::string first, std::vector<std::string> lines) {
    c.watch = std::move(first);
    c.watched = std::move(lines);
    c.watch_to_end = true;
    return c;
}

// A step of the stop that has the API's "Connected" and an update for X inside it: the call log
// has the two events right after the line `after` of the stop's calls, the update logged as
// `update`. Nothing of them reaches the host.
struct stop_step {
    const char* name;
    const char* step;
    const char* after;
    const char* update;
};

// Connects, opens X and closes from the host's side; the stop that follows has `s` inside it.
conversation inside_stop(const stop_step& s) {
    std::vector<std::string> log;
    for (const char* call : stop_calls) {
        log.push_back(call);
        if (call == std::string(s.after)) {
            log.push_back("event api 1 1");
            log.push_back(s.update);
        }
    }
    const std::string inside = std::string("inside ") + s.step;
    return log_to_end(
        {s.name,
         connects + inside + ": status 1\n" + inside + ": update \"X\" 0 fields(BID 9)",
         {send(init), expect(up), send(open_x), expect(image_opening("X")), host_closes},
         down},
        "list unadvise 1", std::move(log));
}

TEST(vireo_inside_calls, events_inside_calls_are_handled_once_the_call_is_over) {
    // `first` up to the list's Unadvise, then the rest of the stop.
    auto stopped_after = [&](std::vector<std::string> first) {
        first.insert(first.end(), std::next(std::begin(stop_calls)), std::end(stop_calls));
        return first;
    };
    const conversation rows[] = {
        // "up" comes as soon as the provider is running, before the events after the first
        // "Connected" (they used to come first).
        log_to_end({"Connected twice inside Initialize: one list, up, then the second",
                    "inside api 7: status 1\ninside api 7: status 1",
                    {send(init), expect(started + connected + "up\r\n" + connected_again),
                     send(open_x), expect(image_opening("X")), host_closes},
                    down},
                   "api 7 Initialize",
                   {"api 7 Initialize", "event api 1 1", "event api 1 1", "api 14 CreateList",
                    "list qi IRtList", "list find IRtListEvents", "list advise 1",
                    "list 8 put_Source \"SRC\"", "list 17 StartUpdates 3", registered_x,
                    "list unadvise 1", "list 13", "list destroyed", "api unadvise 1",
                    "api destroyed", "dll unload"}),
        // Its events are not attached yet: the event reaches nobody and the provider waits.
        {"Connected inside OleRun",
         "inside api run: status 1",
         {send(init), expect(started), host_closes},
         down,
         "event",
         {"event api 1 1 (no sink)"}},
        log_to_end({"a rejection inside Initialize ends the start",
                    "inside api 7: event api 1 \"1\"",
                    {send(init)},
                    started +
                        state_msg("IVireoDesktopDataAPIEvents->OnStatusChanged with wrong type "
                                  "argument") +
                        down},
                   "api 7 Initialize",
                   {"api 7 Initialize", "event api 1 \"1\"", "api unadvise 1", "api destroyed",
                    "dll unload"}),
        // The list is set up and the provider running: "up" first, then the rejection.
        log_to_end({"a rejection inside the list's set-up: up, the message, down",
                    connects + "inside list 8: event list 1 \"X\" 0",
                    {send(init)},
                    started + connected + "up\r\n" +
                        state_msg("IRtListEvents->OnUpdate with wrong number of arguments") + down},
                   "list 8 put_Source \"SRC\"",
                   stopped_after({"list 8 put_Source \"SRC\"", "event list 1 \"X\" 0",
                                  "list 17 StartUpdates 3", "list unadvise 1"})),
        log_to_end({"a rejection inside RegisterItems: the image, its message, down",
                    connects + "inside list 11 #1: event list 5",
                    {send(init), expect(up), send(open_x)},
                    image_opening("X") + state_msg("Unknown IRtList event") + down},
                   registered_x, stopped_after({registered_x, "event list 5", "list unadvise 1"})),
        {"a rejection inside UnregisterItems",
         connects + "inside list 12: event api 2 1",
         {send(init), expect(up), send(open_x), expect(image_opening("X")), send("close 'X'\r\n")},
         state_msg("Unknown IVireoDesktopDataAPI event") + down},
        // The host has closed X: its update goes nowhere, Y's still goes out.
        {"an update inside UnregisterItems: nothing of the closed item after its close",
         connects + "inside list 12: update \"X\" 0 fields(BID 9)\n"
                    "inside list 12: update \"Y\" 0 fields(BID 8.5)",
         {send(init), expect(up), send("open 'X'\r\nopen 'Y'\r\nclose 'X'\r\n"),
          expect(image_opening("X") + image_opening("Y") +
                 log_line("Update for unknown item X\\n") +
                 "update 'Y' none null { 'BID'='8.5' }\r\n"),
          host_closes},
         down},
        log_to_end(
            {"an update inside RegisterItems follows the image",
             connects + "inside list 11 #1: update $item 0 fields(BID 1.5)",
             {send(init), expect(up), send(open_x),
              expect(image_opening("X") + "update 'X' none null { 'BID'='1.5' }\r\n"), host_closes},
             down},
            registered_x,
            stopped_after({registered_x, "event list 1 \"X\" 1 0",
                           "list 25 UpdatedFields \"X\" 2 32", "list unadvise 1"})),
        // The burst comes inside the query of X's first update, which is published first.
        {"a burst inside the updated-fields query, published in the order it came",
         connects + "after list 11 #2: update \"X\" 0 fields(BID 1.5)\n"
                    "inside list 25 #1: update \"Y\" 0 fields(BID 2.5)\n"
                    "inside list 25 #1: update \"X\" 3 fields(BID 3.5)\n"
                    "inside list 25 #1: liststatus 1 0 3",
         {send(init), expect(up), send("open 'X'\r\nopen 'Y'\r\n"),
          expect(image_opening("X") + image_opening("Y") +
                 "update 'X' none null { 'BID'='1.5' }\r\n"
                 "update 'Y' none null { 'BID'='2.5' }\r\n"
                 "update 'X' warning 'Stale' { 'BID'='3.5' }\r\n" +
                 log_line("OnStatusChange list_status=running source_status=up "
                          "run_mode=inupdate\\n")),
          host_closes},
         down,
         "list 25",
         {"list 25 UpdatedFields \"X\" 2 32", "list 25 UpdatedFields \"Y\" 2 32",
          "list 25 UpdatedFields \"X\" 2 32"}},
        {"a rejection inside the updated-fields query: the update, then its message",
         connects + "after list 11 #1: update $item 0 fields(BID 1.5)\n"
                    "inside list 25 #1: event list 2",
         {send(init), expect(up), send(open_x), expect(image_opening("X"))},
         "update 'X' none null { 'BID'='1.5' }\r\n" +
             state_msg("IRtListEvents->OnImage with wrong number of arguments") + down},
    };
    for (const conversation& c : rows)
        run(c);
    const stop_step stop_steps[] = {
        {"inside the list's Unadvise", "list unadvise", "list unadvise 1",
         "event list 1 \"X\" 1 0"},
        {"inside slot 13", "list 13", "list 13", "event list 1 \"X\" 1 0"},
        {"inside the list's last Release", "list release", "list 13", "event list 1 \"X\" 1 0"},
        {"inside the API's Unadvise", "api unadvise", "api unadvise 1", "event list 1 \"X\" 0 0"},
        {"inside the API's last Release", "api release", "api unadvise 1",
         "event list 1 \"X\" 0 0"},
        {"inside CoUninitialize (the DLL's unload query)", "dll unload", "api destroyed",
         "event list 1 \"X\" 0 0"},
    };
    for (const stop_step& s : stop_steps)
        run(inside_stop(s));
}

} // namespace
