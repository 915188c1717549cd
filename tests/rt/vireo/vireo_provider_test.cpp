// The provider's configuration, start, connection status, list set-up, item registration and
// stop: the real feedsrv against the scripted simulator, byte for byte on the wire.

#include "rt/vireo/vireo_provider.h"

#include "TK/ouch.h"
#include "rt/proxy/fake_config.h"
#include "rt/proxy/session.h"
#include "tests/rt/vireo/conversation.h"

#include <windows.h>

#include <olectl.h>

#include <algorithm>

namespace {

using namespace vireo_test;

// Takes the provider from its init line to its stop and makes each step fail in turn. Most tests
// are tables of conversations: a simulator script, the host's steps, the expected closing bytes
// and, where the wire cannot show enough, the call log lines that start with a given prefix. The
// order start, "Connected", list set-up, "up", registrations runs through all of them, and a
// failure has to undo just what was made before it. The last test leaves the wire and calls the
// provider directly, with a hook that turns a broken invariant into an exception.
const std::string init = "init source='SRC' fids='BID'\r\n";

// The source is checked before the fids, so with both missing the message is about the source. A
// fids value of ";" splits into empty pieces, which are dropped, and so counts as none. The
// expected bytes hold no "Creating" line, as a bad configuration ends the start before the API is
// touched; the first row also checks this in the call log.
TEST(vireo_provider, configuration) {
    const conversation rows[] = {
        {"no keys: the source is asked for first",
         "",
         {send("init\r\n")},
         state_msg("No source configured") + down,
         "api",
         {}},
        {"fids without source",
         "",
         {send("init fids='BID'\r\n")},
         state_msg("No source configured") + down},
        {"source without fids",
         "",
         {send("init source='S'\r\n")},
         state_msg("No fids configured") + down},
        {"fids a single semicolon",
         "",
         {send("init source='S' fids=';'\r\n")},
         state_msg("No fids configured") + down},
        {"source not UTF-8",
         "",
         {send("init source='\xff' fids='BID'\r\n")},
         state_msg("Invalid source configured") + down},
        {"a fid not UTF-8",
         "",
         {send("init source='S' fids='BID;A\xc3'\r\n")},
         state_msg("Invalid fids configured") + down},
    };
    for (const conversation& c : rows)
        run(c);
}

TEST(vireo_provider, start_failures_release_what_was_made) {
    // After a failed start the provider holds nothing: the API object is gone, its sink detached.
    const std::string creating = log_line("Creating IVireoDesktopDateAPI...\\n");
    // Each prefix contains the one before it, so a failure at a later step expects a longer log.
    // The interface query and the event connection write no line of their own, which is why their
    // rows still use this one.
    const std::string running = creating + log_line("Calling OleRun...\\n");
    const std::string initializing = running + log_line("Initializing IVireoDesktopDataAPI...\\n");
    // The expected "api destroyed" lines tell how far the start got: none when creation itself
    // fails, one from OleRun on. The row where Initialize fails lists all the API's calls, to show
    // that the sink is detached before the last release. Initialize can also fail without a
    // failing HRESULT: the call succeeds but answers 1, and the message then carries no error
    // code.
    const conversation rows[] = {
        {"class not registered",
         "fail api create REGDB_E_CLASSNOTREG",
         {send(init)},
         creating + call_failed("Failed to create IVireoDesktopDataAPI", REGDB_E_CLASSNOTREG) +
             down,
         "api destroyed",
         {}},
        {"OleRun",
         "fail api run E_FAIL",
         {send(init)},
         running + call_failed("OleRun failed", E_FAIL) + down,
         "api destroyed",
         {"api destroyed"}},
        {"query for the API",
         "fail api qi E_NOINTERFACE",
         {send(init)},
         running + call_failed("IVireoDesktopDataAPI->QueryInterface failed", E_NOINTERFACE) + down,
         "api destroyed",
         {"api destroyed"}},
        {"event connection",
         "fail api advise CONNECT_E_CANNOTCONNECT",
         {send(init)},
         running +
             call_failed("Failed to connect VireoDesktopDataAPIEvents", CONNECT_E_CANNOTCONNECT) +
             down,
         "api destroyed",
         {"api destroyed"}},
        {"Initialize fails",
         "fail api 7 E_UNEXPECTED",
         {send(init)},
         initializing + call_failed("IVireoDesktopDataAPI->Initialize failed", E_UNEXPECTED) + down,
         "api ",
         {"api create", "api run", "api qi IVireoDesktopDataAPI",
          "api find VireoDesktopDataAPIEvents", "api advise 1", "api 7 Initialize -> 0x8000FFFF",
          "api unadvise 1", "api destroyed"}},
        {"Initialize answers non-zero",
         "initialize 1",
         {send(init)},
         initializing + state_msg("Failed to initialize IVireoDesktopDataAPI") + down,
         "api destroyed",
         {"api destroyed"}},
    };
    for (const conversation& c : rows)
        run(c);
}

TEST(vireo_provider, connection_status) {
    const std::string status_line = "vireo:\t\tIVireoDesktopDataAPIEvents->OnStatusChanged ";
    auto status = [&](const char* name) { return "log '" + status_line + name + "\\n'\r\n"; };
    // In the first row the numbers 0, 2, 3, 4, -1 come out as Disconnected, LocalMode, <unknown>,
    // Offline, <unknown>, and none of them brings "up". The first 1 then sets up the list and
    // sends "up"; the second 1 is logged and ignored, so the log shows a single CreateList. In the
    // last row Y is still opened after the disconnection, without a second "up".
    const conversation rows[] = {
        // "up" goes out at the first "Connected", before the status changes after it.
        {"named, and up only after Connected; a second Connected is ignored",
         "after api 7: status 0; after api 7: status 2; after api 7: status 3\n"
         "after api 7: status 4; after api 7: status -1\n"
         "after api 7: status 1; after api 7: status 1",
         {send(init),
          expect(started + status("Disconnected") + status("LocalMode") + status("<unknown>") +
                 status("Offline") + status("<unknown>") + connected + "up\r\n" +
                 status("Connected") +
                 log_line("Ignoring OnStatusChanged[Connected]: already connected\\n")),
          host_closes},
         down,
         "api 14",
         {"api 14 CreateList"}},
        {"never connected: no up, the connection stays",
         "after api 7: status 0",
         {send(init), expect(started + status("Disconnected")), host_closes},
         down},
        {"a disconnection after up changes nothing",
         connects + "after list 11 #1: status 0",
         {send(init), expect(up), send("open 'X'\r\n"),
          expect(image_opening("X") + status("Disconnected")), send("open 'Y'\r\n"),
          expect(image_opening("Y")), host_closes},
         down},
    };
    for (const conversation& c : rows)
        run(c);
}

// Opens before "up" wait for the list; what the list then brings comes after "up", whether it
// comes inside the set-up or as the next window input of the same pump. In-process the opens are
// read before "Connected" comes; a local server's "Connected" may come first, the opens are then
// read after "up" (their images move; what the list brings still follows "up").
TEST(vireo_provider, up_comes_before_anything_that_follows_the_connection) {
    const std::string images = image_opening("X") + image_opening("Y");
    const std::string updates =
        "update 'X' none null { 'BID'='1.5' }\r\nupdate 'Y' none null { 'BID'='1.5' }\r\n";
    // Builds the step that expects `bytes`. For a local server it also names the images as the
    // part whose place may differ; in-process the bytes have to match in exactly this order.
    auto opened = [](std::string bytes, std::string images) {
        step s = expect(std::move(bytes));
        if (local_server())
            s.moving = std::move(images);
        return s;
    };
    // "after list 11" without a "#1" fires at each registration, and $item stands for the item
    // just registered, so X and Y get one update each. The first two rows differ in whether the
    // update comes after the call or inside it, and the host must see the same bytes for both.
    const conversation rows[] = {
        {"updates posted by the registrations",
         connects + "after list 11: update $item 0 fields(BID 1.5)",
         {send(init + "open 'X'\r\nopen 'Y'\r\n"),
          opened(started + images + connected + "up\r\n", images), expect(updates), host_closes},
         down},
        {"updates inside the registrations",
         connects + "inside list 11: update $item 0 fields(BID 1.5)",
         {send(init + "open 'X'\r\nopen 'Y'\r\n"),
          opened(started + images + connected + "up\r\n", images), expect(updates), host_closes},
         down},
        {"a disconnection right after the list's start",
         connects + "after list 17: status 0",
         {send(init + "open 'X'\r\n"),
          opened(started + image_opening("X") + connected + "up\r\n" +
                     log_line("IVireoDesktopDataAPIEvents->OnStatusChanged Disconnected\\n"),
                 image_opening("X")),
          host_closes},
         down},
    };
    for (const conversation& c : rows)
        run(c);
}

// None of these rows expects "up": it is held back until the whole set-up has succeeded. A failed
// creation or interface query leaves no list to stop, so slot 13 is not called. From the event
// connection on the list is there, and slot 13 is called even though its events were never
// attached or its updates never started.
TEST(vireo_provider, list_setup_failures_stop_the_provider) {
    const std::string creating =
        started + log_line("IVireoDesktopDataAPIEvents->OnStatusChanged Connected\\n") +
        log_line("Creating IRtList...\\n");
    // Built up step by step, as each stage logs its line before it makes its call: a failing
    // put_Source has already logged "Setting", but not "Starting".
    const std::string setting = creating + log_line("Setting IRtList source...\\n");
    const std::string starting = setting + log_line("Starting updates...\\n");
    // Slot 13 is called on stop exactly when the list exists.
    const conversation rows[] = {
        {"list creation",
         connects + "fail api 14 E_FAIL",
         {send(init)},
         creating + call_failed("Failed to create IRtList", E_FAIL) + down,
         "list 13",
         {}},
        {"query for the list",
         connects + "fail list qi E_NOINTERFACE",
         {send(init)},
         creating + call_failed("IRtList->QueryInterface failed", E_NOINTERFACE) + down,
         "list 13",
         {}},
        {"list events",
         connects + "fail list advise CONNECT_E_CANNOTCONNECT",
         {send(init)},
         creating + call_failed("Failed to connect to IRtList", CONNECT_E_CANNOTCONNECT) + down,
         "list 13",
         {"list 13"}},
        {"source",
         connects + "fail list 8 E_FAIL",
         {send(init)},
         setting + call_failed("IRtList->put_Source failed", E_FAIL) + down,
         "list 13",
         {"list 13"}},
        {"updates",
         connects + "fail list 17 E_FAIL",
         {send(init)},
         starting + call_failed("IRtList->StartUpdates failed", E_FAIL) + down,
         "list 13",
         {"list 13"}},
    };
    for (const conversation& c : rows)
        run(c);
}

TEST(vireo_provider, registration) {
    auto registered = [](const char* item, const char* fid) {
        return std::string("list 11 RegisterItems \"") + item + "\" \"" + fid + "\"";
    };
    // Splits into "", BID, "", ASK, "", of which two fids remain.
    const std::string two_fids = "init source='SRC' fids=';BID;;ASK;'\r\n";
    // The image is sent after all of an item's registrations have succeeded: when ASK fails, BID
    // is already registered but the host gets no image. Registering goes by item and fid,
    // unregistering by item alone, so closing X with two fids makes one call. For the malformed
    // byte the two sides differ: the API gets U+FFFD, while the image repeats the host's own
    // bytes.
    const conversation rows[] = {
        {"once per fid, in order; empty pieces skipped",
         connects,
         {send(two_fids), expect(up), send("open 'X'\r\n"), expect(image_opening("X")),
          host_closes},
         down,
         "list 11",
         {registered("X", "BID"), registered("X", "ASK")}},
        {"a fid keeps its leading space; an empty source is a source",
         connects,
         {send("init source='' fids=' BID'\r\n"), expect(up), send("open 'X'\r\n"),
          expect(image_opening("X")), host_closes},
         down,
         "list ",
         {"list qi IRtList", "list find IRtListEvents", "list advise 1", "list 8 put_Source \"\"",
          "list 17 StartUpdates 3", registered("X", " BID"), "list unadvise 1", "list 13",
          "list destroyed"}},
        {"the second registration fails: no image, the connection ends",
         connects + "fail list 11 #2 E_FAIL",
         {send(two_fids), expect(up), send("open 'X'\r\n")},
         call_failed("IRtList->RegisterItems failed", E_FAIL) + down,
         "list 11",
         {registered("X", "BID"), registered("X", "ASK") + " -> 0x80004005"}},
        {"opened twice: registered twice, two images",
         connects,
         {send(init), expect(up), send("open 'X'\r\nopen 'X'\r\n"),
          expect(image_opening("X") + image_opening("X")), host_closes},
         down,
         "list 11",
         {registered("X", "BID"), registered("X", "BID")}},
        {"a malformed byte is registered as U+FFFD",
         connects,
         {send(init), expect(up), send("open '\xffX'\r\n"), expect(image_opening("\xffX")),
          host_closes},
         down,
         "list 11",
         {registered("\\uFFFDX", "BID")}},
        {"close: one UnregisterItems, nothing published",
         connects,
         {send(two_fids), expect(up), send("open 'X'\r\nclose 'X'\r\n"), expect(image_opening("X")),
          host_closes},
         down,
         "list 12",
         {"list 12 UnregisterItems \"X\""}},
        {"UnregisterItems fails: the connection ends",
         connects + "fail list 12 E_FAIL",
         {send(init), expect(up), send("open 'X'\r\n"), expect(image_opening("X")),
          send("close 'X'\r\n")},
         call_failed("IRtList->UnregisterItems failed", E_FAIL) + down},
    };
    for (const conversation& c : rows)
        run(c);
}

TEST(vireo_provider, items_opened_before_the_list_exists) {
    // Sent with the init line, the opens are handled before the "Connected" that start left
    // queued: each is answered at once and registered when the list is made (a repeat once, a
    // closed one never).
    const std::string opens = init + "open 'X'\r\nopen 'Z'\r\nclose 'Z'\r\nopen 'X'\r\n";
    // X appears twice because each open is answered, even though the repeat is registered once
    // later on. Z gets its image too, since its close is read after its open.
    const std::string images = image_opening("X") + image_opening("Z") + image_opening("X");
    // The prefix "list 1" catches slots 11, 12, 13 and 17 together. The three lines therefore show
    // the order, that Z was never registered, and that closing it made no UnregisterItems call. In
    // the second row the images are already out when the registration fails, but "up" is not.
    const conversation rows[] = {
        {"registered after the list's set-up",
         connects,
         {send(opens), expect(started + images + connected + "up\r\n"), host_closes},
         down,
         "list 1",
         {"list 17 StartUpdates 3", "list 11 RegisterItems \"X\" \"BID\"", "list 13"}},
        {"a failing registration then ends the connection",
         connects + "fail list 11 E_FAIL",
         {send(opens)},
         started + images + connected + call_failed("IRtList->RegisterItems failed", E_FAIL) +
             down},
    };
    for (const conversation& c : rows)
        run(c);
}

TEST(vireo_provider, stop_calls_slot_13_and_releases_everything) {
    feedsrv_session session(connects);
    ASSERT_TRUE(session.ok());
    session.send(init);
    session.expect(up);
    session.send("open 'X'\r\n");
    session.expect(image_opening("X"));
    // Ends the host's sending side alone, so that the closing bytes can still be read.
    session.half_close();
    session.closes_with(down);
    std::vector<std::string> calls = session.calls();
    auto stop = std::find(calls.begin(), calls.end(), "list unadvise 1");
    ASSERT_NE(stop, calls.end());
    // The list goes before the API object that created it, and each is detached from its events
    // before its release. The comparison runs to the end of the log, so a call after the unload
    // would fail it as well.
    const std::vector<std::string> expected = {"list unadvise 1", "list 13",       "list destroyed",
                                               "api unadvise 1",  "api destroyed", "dll unload"};
    EXPECT_EQ(std::vector<std::string>(stop, calls.end()), as_logged(expected));
}

// The provider in this process, with the session core as its consumer and the simulator loaded
// here: the pump's rules and the broken invariants that end the process in feedsrv.
struct ouch_raised {
    const wchar_t* file;
    int line;
};

// Leaves by an exception, so the code behind the broken invariant does not run on.
void raise_ouch(const wchar_t* file, int line) {
    throw ouch_raised{file, line};
}

// Runs `body` with the throwing hook in place and returns the line the hook was given, or 0 if
// none was raised. `body` is a plain function pointer, so the lambdas passed here cannot capture
// and get the provider as their argument.
int ouch_line_of(void (*body)(vireo_provider&), vireo_provider& provider) {
    TK::ouch_hook previous = TK::set_ouch_hook(raise_ouch);
    int line = 0;
    try {
        body(provider);
    } catch (ouch_raised raised) {
        EXPECT_STREQ(raised.file, L"rt/vireo/vireo");
        line = raised.line;
    }
    TK::set_ouch_hook(previous);
    return line;
}

TEST(vireo_provider, in_process_pump_and_stop) {
    if (local_server())
        GTEST_SKIP() << "waits for the DLL's event in this process's own queue";
    // The simulator is loaded into this process and so sees this process's environment; the
    // variables have to be set before start loads it. A null value removes the log variable.
    SetEnvironmentVariableW(L"CV_SIM_MODE", L"scripted");
    SetEnvironmentVariableW(L"CV_SIM_SCRIPT", L"after api 7: status 1");
    SetEnvironmentVariableW(L"CV_SIM_LOG", nullptr);
    proxy_session consumer;
    CV::handle config(new fake_config);
    config.as<fake_config>()->set("source", "SRC");
    config.as<fake_config>()->set("fids", "BID");
    provider_options options;
    options.source_in_requests = true;
    // Declared after the consumer, the configuration and the options it gets pointers to, so it is
    // destroyed before them. The constructor also writes to the options: the flag set above has to
    // be false afterwards.
    vireo_provider provider(&consumer, config.as<fake_config>(), &options);
    EXPECT_FALSE(options.source_in_requests);
    EXPECT_EQ(provider.type_code(), 21);
    EXPECT_EQ(ouch_line_of([](vireo_provider& p) { p.unsupported_3(); }, provider), 267);

    int state = 0, wait = -1;
    ASSERT_EQ(provider.start(state, wait), CV::starting);
    // Stopped: the queued "Connected" stays where it is.
    state = CV::stopped;
    // A pump in the stopped state must take nothing from the queue.
    provider.pump(state, wait);
    EXPECT_EQ(state, CV::stopped);
    MSG message;
    // PM_NOREMOVE looks without taking, so the message is still there for the next pump.
    EXPECT_TRUE(PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE));
    // The state belongs to the caller and stop() has not been called, so setting it back is enough
    // to go on. This pump handles the queued "Connected" and changes the state to running.
    state = CV::starting;
    provider.pump(state, wait);
    EXPECT_EQ(state, CV::running);
    provider.pump(state, wait); // empty queue: back at once
    EXPECT_EQ(state, CV::running);

    // Puts a WM_QUIT in this thread's queue. The pump treats it as a broken invariant, not as a
    // request to stop.
    PostQuitMessage(0);
    EXPECT_EQ(ouch_line_of(
                  [](vireo_provider& p) {
                      int running = CV::running, scratch = -1;
                      p.pump(running, scratch);
                  },
                  provider),
              279);
    provider.stop();
    provider.stop(); // holds nothing any more: nothing to do, and the destructor is content
}

} // namespace
