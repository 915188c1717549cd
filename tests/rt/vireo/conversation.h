#pragma once

// Table rows of whole feedsrv connections: what the host sends, the exact bytes that come back,
// and which calls the simulator received.

#include "tests/rt/vireo/feedsrv_session.h"

#include <algorithm>
#include <string>
#include <vector>

namespace vireo_test {

struct step {
    enum { send, expect, half_close } what;
    std::string bytes;
    std::string moving = {}; // lines of `bytes` that may come anywhere among the others
};

inline step send(std::string bytes) {
    return {step::send, std::move(bytes)};
}
inline step expect(std::string bytes) {
    return {step::expect, std::move(bytes)};
}
inline const step host_closes{step::half_close, ""};

struct conversation {
    conversation(const char* name, std::string script, std::vector<step> steps, std::string tail,
                 std::string watch = {}, std::vector<std::string> watched = {})
        : name(name), script(std::move(script)), steps(std::move(steps)), tail(std::move(tail)),
          watch(std::move(watch)), watched(std::move(watched)) {}

    const char* name;
    std::string script; // the simulator's scenario
    std::vector<step> steps;
    std::string tail;  // everything after the last expectation, up to feedsrv's close
    std::string watch; // when not empty: the call-log lines starting with it ...
    std::vector<std::string> watched; // ... are exactly these
    // When set: the call log from its first line that is `watch` up to its end, instead.
    bool watch_to_end = false;
};

// The call log a row expects, as the simulator in use writes it. As a local server in its own
// process (local_server()) it differs in two ways, and only these: COM's stub asks the object once
// more for each interface it marshals (each "api qi" and "list qi" line comes twice), and there is
// no DLL to unload: what followed "api destroyed" (the "dll unload" line and the events of
// "inside dll unload" rules) does not happen, the server's process ends instead.
inline std::vector<std::string> as_logged(std::vector<std::string> lines) {
    if (!local_server())
        return lines;
    std::vector<std::string> out;
    for (std::string& line : lines) {
        if (line.starts_with("api qi ") || line.starts_with("list qi "))
            out.push_back(line);
        bool last = line == "api destroyed";
        out.push_back(std::move(line));
        if (last)
            break;
    }
    return out;
}

inline void run(const conversation& c) {
    SCOPED_TRACE(c.name);
    feedsrv_session session(c.script);
    ASSERT_TRUE(session.ok());
    for (const step& s : c.steps) {
        if (s.what == step::send)
            session.send(s.bytes);
        else if (s.what == step::expect && !s.moving.empty())
            session.expect_moving(s.bytes, s.moving);
        else if (s.what == step::expect)
            session.expect(s.bytes);
        else
            session.half_close();
    }
    session.closes_with(c.tail);
    if (c.watch_to_end) {
        std::vector<std::string> calls = session.calls();
        auto from = std::find(calls.begin(), calls.end(), c.watch);
        EXPECT_EQ(std::vector<std::string>(from, calls.end()), as_logged(c.watched));
    } else if (!c.watch.empty()) {
        EXPECT_EQ(session.calls(c.watch), as_logged(c.watched));
    }
}

// The usual start: the API connects right after Initialize.
inline const std::string connects = "after api 7: status 1\n";
// Built from the functions, not from `started` and `connected`: inline variables of different
// headers have no dependable order of initialisation (clang's builds may make this one first).
inline const std::string up = started_lines() + connected_lines() + "up\r\n";
inline const std::string down = "down\r\n";

inline std::string image_opening(const std::string& item) {
    return "image '" + item + "' warning 'Opening' { }\r\n";
}

} // namespace vireo_test
