// The API's events in feedsrv: updates decoded into update lines, the list's status log, events
// that are refused, a fault inside an event handler, and a host that goes away mid-stream.

#include "tests/rt/vireo/conversation.h"

#include <windows.h>

#include <olectl.h>

#include <algorithm>

namespace {

using namespace vireo_test;

// Scripts the simulated API to fire an event after a given call and compares what feedsrv then
// writes to the host. A script, the host's steps and the expected closing bytes make up a
// conversation; after_open builds the usual one and the tables vary its event. The last three
// tests drive a feedsrv_session by hand, because they also look at the call log, the exit code or
// the error output once the connection has ended. In all of them "up" has to arrive before an item
// is opened.
const std::string init = "init source='SRC' fids='BID'\r\n";

// Connects, opens X, and has the list answer the registration with `event`.
conversation after_open(const char* name, const std::string& event, const std::string& reply,
                        const std::string& tail = down) {
    // The event hangs on "list 11 #1", the first RegisterItems call. Image and reply are expected
    // as one run of bytes, so the image has to come first and nothing may stand between them.
    return {name,
            connects + "after list 11 #1: " + event,
            {send(init), expect(up), send("open 'X'\r\n"), expect(image_opening("X") + reply),
             host_closes},
            tail};
}

// The status number picks the dash after "update", the state word and the text. 1, 2 and 5 are
// errors and carry the dash; 0, 3 and 4 do not. The fields are published in all six cases, so an
// error status does not hold back values that decode.
TEST(vireo_events, update_status) {
    const std::string fields = " fields(BID 1.5, VENUE \"X\")";
    const std::string both = " { 'BID'='1.5' 'VENUE'='X' }\r\n";
    const conversation rows[] = {
        after_open("0", "update $item 0" + fields, "update 'X' none null" + both),
        after_open("1", "update $item 1" + fields, "update- 'X' error 'Invalid'" + both),
        after_open("2", "update $item 2" + fields, "update- 'X' error 'Unknown'" + both),
        after_open("3", "update $item 3" + fields, "update 'X' warning 'Stale'" + both),
        after_open("4", "update $item 4" + fields, "update 'X' info 'Delayed'" + both),
        after_open("5", "update $item 5" + fields, "update- 'X' error 'Not permissioned'" + both),
    };
    for (const conversation& c : rows)
        run(c);
}

TEST(vireo_events, invalid_status_publishes_no_fields_and_asks_for_none) {
    conversation c = after_open("7", "update $item 7 fields(BID 1.5)",
                                "update- 'X' error '<Invalid status>' { }\r\n");
    // Slot 25 is the UpdatedFields query. With the expected lines left empty, the call log may
    // hold none for it: the values are not even fetched.
    c.watch = "list 25";
    run(c);
}

// An unsupported value spoils its own field, but a name or text that cannot be decoded ends the
// decoding. In the row with the name 7, A and B are published and C, though good, is missing. The
// dash still follows the event's status: status 1 with bad UTF-16 gives "update-", status 0 with
// three columns gives "update", both with the failure's text in place of the status text.
TEST(vireo_events, field_values) {
    auto update = [](const std::string& rows) { return "update $item 0 fields(" + rows + ")"; };
    // The type numbers are VARIANT tags: 16389 is 16384 (VT_BYREF) + 5 (VT_R8), so a reference is
    // refused even where the plain type is accepted. Zero rows and no array at all both count as a
    // valid update without fields and keep the text of status 3.
    const conversation rows[] = {
        after_open("numbers", update("A 1.5, B r8:100, C 0.1, D 1e300, E r8:inf"),
                   "update 'X' none null { 'A'='1.5' 'B'='100' 'C'='0.1' "
                   "'D'='<number format error>' 'E'='<number format error>' }\r\n"),
        after_open("types by their tag", update("I 7, E empty, R ref:r8:1.5, S ref:\"s\""),
                   "update 'X' none null { 'I'='<unsupported data type 3>' "
                   "'E'='<unsupported data type 0>' 'R'='<unsupported data type 16389>' "
                   "'S'='<unsupported data type 16392>' }\r\n"),
        after_open("text as UTF-8, quoted", update("T \"caf\\u00E9 it's\""),
                   "update 'X' none null { 'T'='caf\xc3\xa9 it\\'s' }\r\n"),
        after_open("names seen before, in another order, and a new one",
                   update("A 1.5, B 2.5") + "; after list 11 #1: " + update("B 3.5, A 4.5, C 5.5"),
                   "update 'X' none null { 'A'='1.5' 'B'='2.5' }\r\n"
                   "update 'X' none null { 'B'='3.5' 'A'='4.5' 'C'='5.5' }\r\n"),
        after_open("0 rows", "update $item 3 fields()", "update 'X' warning 'Stale' { }\r\n"),
        after_open("no array", "update $item 3 fields empty", "update 'X' warning 'Stale' { }\r\n"),
        after_open("3 columns", update("A 1.5 2.5, B 1.5 2.5"),
                   "update 'X' error 'Wrong number of columns in updated fields' { }\r\n"),
        after_open("a name that is no string after two good fields",
                   update("A 1.5, B \"b\", 7 2.5, C 3.5"),
                   "update 'X' error 'Failed to decode updated fields' { 'A'='1.5' 'B'='b' }\r\n"),
        after_open("malformed UTF-16 in a value", "update $item 1 fields(A \"\\uD800\")",
                   "update- 'X' error 'Failed to decode updated fields' { }\r\n"),
        after_open("query fails", "update $item 1 fields fail E_FAIL",
                   "update- 'X' error 'Couldn\\'t get updated fields' { }\r\n"),
    };
    for (const conversation& c : rows)
        run(c);
}

TEST(vireo_events, updates_for_items_not_open_are_only_logged) {
    // In the first row the update for X comes after slot 12, UnregisterItems. Opening Y afterwards
    // and getting its image shows that the unknown item did not stop the provider.
    const conversation rows[] = {
        {"closed item: logged, and the provider goes on",
         connects + "after list 12: update \"X\" 0 fields(BID 1.5)",
         {send(init), expect(up), send("open 'X'\r\nclose 'X'\r\n"),
          expect(image_opening("X") + log_line("Update for unknown item X\\n")),
          send("open 'Y'\r\n"), expect(image_opening("Y")), host_closes},
         down},
        // Registered as U+FFFD, the name comes back as EF BF BD and matches nothing.
        {"malformed name",
         connects + "after list 11 #1: update $item 0 fields(BID 1.5)",
         {send(init), expect(up), send("open '\xffX'\r\n"),
          expect(image_opening("\xffX") + log_line("Update for unknown item \xef\xbf\xbdX\\n")),
          host_closes},
         down},
    };
    for (const conversation& c : rows)
        run(c);
}

TEST(vireo_events, list_status_and_ignored_events) {
    const std::string list_status = "vireo:\t\tOnStatusChange ";
    auto status = [&](const char* names) { return "log '" + list_status + names + "\\n'\r\n"; };
    // Each argument has its own range of names: "3 4 5" holds the last named value of each, and "4
    // 5 0" goes one past the first two, while run_mode has no name for 0. Unnamed numbers are
    // logged and do no harm.
    const conversation rows[] = {
        after_open("names", "liststatus 1 0 3",
                   status("list_status=running source_status=up run_mode=inupdate")),
        after_open("last named values", "liststatus 3 4 5",
                   status("list_status=links_closed source_status=not_set run_mode=not_set")),
        after_open("unnamed values", "liststatus 4 5 0",
                   status("list_status=<unknown> source_status=<unknown> run_mode=<unknown>")),
        after_open("out of range", "liststatus -1 6 6",
                   status("list_status=<unknown> source_status=<unknown> run_mode=<unknown>")),
        after_open("OnImage", "image 5", log_line("Ignoring OnImage\\n")),
        // Nothing at all for dispid 3; the OnImage behind it shows the provider went on.
        after_open("dispid 3", "event list 3 \"a\" 1; after list 11 #1: image 1",
                   log_line("Ignoring OnImage\\n")),
    };
    for (const conversation& c : rows)
        run(c);
}

// Arguments are checked for count and exact type, without conversion: a short (i2:0) is refused
// where a long is accepted, and so is a reference to a long. Each refusal sends its message and
// then the closing bytes, although the host has not closed.
TEST(vireo_events, refused_events_stop_the_provider) {
    struct row {
        const char* event;
        const char* message;
    };
    const row rows[] = {
        {"event api 2 1", "Unknown IVireoDesktopDataAPI event"},
        {"event api 1",
         "IVireoDesktopDataAPIEvents->OnStatusChanged with wrong number of arguments"},
        {"event api 1 1 1",
         "IVireoDesktopDataAPIEvents->OnStatusChanged with wrong number of arguments"},
        {"event api 1 \"1\"",
         "IVireoDesktopDataAPIEvents->OnStatusChanged with wrong type argument"},
        {"event api 1 ref:1",
         "IVireoDesktopDataAPIEvents->OnStatusChanged with wrong type argument"},
        {"event list 1 \"X\" 0", "IRtListEvents->OnUpdate with wrong number of arguments"},
        {"event list 1 7 1 0", "IRtListEvents->OnUpdate with wrong type arguments"},
        {"event list 1 \"X\" 1 i2:0", "IRtListEvents->OnUpdate with wrong type arguments"},
        {"event list 2", "IRtListEvents->OnImage with wrong number of arguments"},
        {"event list 2 \"1\"", "IRtListEvents->OnImage with wrong type argument"},
        {"event list 4 1 2", "IRtListEvents->OnStatusChange with wrong number of arguments"},
        {"event list 4 1 r8:2 3", "IRtListEvents->OnStatusChange with wrong type arguments"},
        {"event list 5", "Unknown IRtList event"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.event);
        feedsrv_session session(connects + "after list 11 #1: " + r.event);
        ASSERT_TRUE(session.ok());
        session.send(init);
        session.expect(up);
        session.send("open 'X'\r\n");
        session.expect(image_opening("X"));
        session.closes_with(state_msg(r.message) + down);
        // Stopped: the list was closed and released.
        EXPECT_EQ(session.calls("list 13"), std::vector<std::string>{"list 13"});
    }
}

TEST(vireo_events, fault_in_a_handler_is_reported_under_its_name) {
    // A lone surrogate in the item name cannot be converted: the handler's exception ends the
    // process with a report, not a failed Invoke.
    feedsrv_session session(connects + "after list 11 #1: update \"\\uD800\" 0");
    ASSERT_TRUE(session.ok());
    session.send(init);
    session.expect(up);
    session.send("open 'X'\r\n");
    session.expect(image_opening("X"));
    bool closed = false;
    FH::receive_until_closed(session.proxy().socket(), patience_ms, closed);
    // 4711 marks the end by an unhandled exception; a clean end gives 0, as in the next test.
    EXPECT_EQ(session.proxy().wait_exit(patience_ms), 4711);
    const std::string report = session.proxy().captured_errors();
    EXPECT_TRUE(report.starts_with("Unhandled exception in vireo::pipe::on_rt_list_event:\n\n"
                                   "C++ exception (W::com_error)\n\nStack trace:\n"))
        << report;
    // Reported where it was thrown, before the stack unwound: the handler's frames are there.
    for (const char* frame : {"!W::throw_com_error + ", "!vireo_provider::on_update + "})
        EXPECT_NE(report.find(frame), std::string::npos) << frame << '\n' << report;
}

TEST(vireo_events, host_closing_mid_stream_ends_cleanly) {
    feedsrv_session session("after api 7: status 1", "market");
    ASSERT_TRUE(session.ok());
    session.send(init);
    session.expect(up);
    session.send("open 'X'\r\nopen 'Y'\r\n");
    session.expect(image_opening("X") + image_opening("Y"));
    // Waits until updates for both items have come, so that the close below falls into a live
    // stream.
    session.skip_past("update 'X'");
    session.skip_past("update 'Y'");
    session.proxy().close_socket();
    EXPECT_EQ(session.proxy().wait_exit(patience_ms), 0);
    EXPECT_EQ(session.proxy().captured_errors(), "");
    // Comparing with a list of one line proves that the object was released and that this happened
    // just once. The same holds for the API object and slot 13 below.
    EXPECT_EQ(session.calls("list destroyed"), std::vector<std::string>{"list destroyed"});
    EXPECT_EQ(session.calls("api destroyed"), std::vector<std::string>{"api destroyed"});
    EXPECT_EQ(session.calls("list 13"), std::vector<std::string>{"list 13"});
}

} // namespace
