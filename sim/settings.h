// What the simulator is told by the environment of the process that loads it (feedsrv inherits
// its host's environment; sim/README.md has the scenario language and the call-log lines):
//   CV_SIM_MODE    scripted (default) | market | firehose
//   CV_SIM_SCRIPT  path of a scenario file, or (when no such file exists) the scenario text itself;
//                  unset: "after api 7: status 1"
//   CV_SIM_LOG     path of the call log (appended, one line per call / event / destruction)
//   CV_SIM_RATE    market: updates per second per instrument (default 2)
//   CV_SIM_STALE   market: probability of a stale (3) or delayed (4) status (default 0.02)
//   CV_SIM_SEED    market: random seed (default: time based)
//   CV_SIM_STAMP   market: 1 adds the SIMTS field (QueryPerformanceCounter ticks as VT_R8)
//   CV_SIM_BATCH   firehose: updates per posted batch (default 100)
//   CV_SIM_GAP     firehose: microseconds between a batch's end and posting the next (default 50)
//   CV_SIM_PACE    firehose: updates per second to hold at most (default 0: what the client takes)
//   CV_SIM_LIMIT   market, firehose: stop after this many updates (default 0: never)
//   CV_SIM_INSIDE  market, firehose: a call ("list 25", "list 11 #2") inside which generated
//                  updates are fired before it returns, at most one burst per tick or batch
//   CV_SIM_BURST   market, firehose: updates per such burst (default 1)
//   CV_SIM_EXIT    local server: a call ("list 11 #1") inside which the server's process ends
//   CV_SIM_HANG    local server: a call and milliseconds ("list 11 #1 3000") it blocks before
//                  returning, its thread dispatching nothing
//   CV_SIM_REFUSE  local server: a call and milliseconds ("api 7 800") during which, after the
//                  call, the server's message filter answers every incoming call "retry later"
//   CV_SIM_CLSID   DLL: a class ("{...}") it serves besides the data API class (read at each
//                  DllGetClassObject)
// Unix paths (/tmp/x) are taken as Z:\tmp\x. Read once per data API object, at its creation.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

namespace SIM {

enum class mode { scripted, market, firehose };

struct settings {
    mode run_mode = mode::scripted;
    std::string script; // scenario text (UTF-8)
    std::wstring log_path;
    double rate = 2;
    double stale = 0.02;
    uint64_t seed = 0;
    bool stamp = false;
    int batch = 100;
    double gap = 50;
    double pace = 0;
    uint64_t limit = 0;
    std::string inside; // a target as rules write it; empty: none
    int burst = 1;
    std::string exit_in, hang_in, refuse_after; // as written; empty: none
    std::string error; // why the environment could not be used; empty when it could
};

// The default scenario: connect as soon as the client initialises.
inline constexpr const char* default_script = "after api 7: status 1";

settings read_settings();

// Whether `clsid` (a GUID) is the class named by CV_SIM_CLSID, which the DLL serves besides the
// data API class: tests register it under a class of their own, so that they need not change the
// registration of the data API class, which is global to the machine.
bool is_test_class(const GUID& clsid);

} // namespace SIM
