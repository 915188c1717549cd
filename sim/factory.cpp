/*
 * Creates data API objects on request and counts objects and locks, so that the host knows when it
 * may end. CreateInstance reads the settings, parses the script, adds the inside burst and the
 * faults to it, and only then builds the object. A bad setting or script is written to the call
 * log and returned as E_INVALIDARG. Each drop of a count goes through maybe_idle, which calls the
 * idle hook once both are zero.
 */
#include "sim/factory.h"

#include <cstdlib>
#include <utility>

#include "W/com_ptr.h"
#include "W/static_com_object.h"
#include "rt/vireo/vireo_api.h"
#include "sim/data_api.h"

namespace SIM {

LONG live_objects = 0;
LONG server_locks = 0;
server_hooks hooks;

namespace {

int created = 0; // "api create" counts per process

// "<call>" or, with_ms, "<call> <milliseconds>"; throws scenario_error.
void parse_fault(const std::string& text, bool with_ms, server_fault& fault) {
    if (text.empty()) {
        return;
    }
    // The split is at the last space, as the call itself may hold spaces: "api create 1500" gives
    // the call "api create" and 1500 ms. "api create" alone throws, because "create" has no digits
    // to read.
    std::string call = text;
    if (with_ms) {
        size_t space = text.find_last_of(' ');
        char* end = nullptr;
        unsigned long ms =
            space == std::string::npos ? 0 : std::strtoul(text.c_str() + space + 1, &end, 10);
        if (space == std::string::npos || end == text.c_str() + space + 1 || *end != '\0') {
            throw scenario_error{1, "no milliseconds after the call: " + text};
        }
        call = text.substr(0, space);
        fault.ms = static_cast<uint32_t>(ms);
    }
    parse_call(call, fault.on, fault.nth);
    // Set last, so a call that does not parse leaves the fault inactive, as an empty text does.
    fault.active = true;
}

// The faults of a server in its own process; an error text, empty when they parse.
std::string parse_faults(const settings& config, scenario& script) {
    const std::pair<const char*, const std::string*> names[] = {
        {"CV_SIM_EXIT", &config.exit_in},
        {"CV_SIM_HANG", &config.hang_in},
        {"CV_SIM_REFUSE", &config.refuse_after}};
    // Same order as names, since one index serves both. Only the first, the exit, takes no
    // milliseconds.
    server_fault* faults[] = {&script.exit_in, &script.hang_in, &script.refuse_after};
    for (int i = 0; i < 3; ++i) {
        try {
            parse_fault(*names[i].second, i > 0, *faults[i]);
        } catch (const scenario_error& e) {
            return std::string("settings error: ") + names[i].first + ": " + e.message;
        }
    }
    return "";
}

// When the last object goes while a lock is held, nothing happens here; the later
// LockServer(FALSE) makes the call instead.
void maybe_idle() {
    if (live_objects == 0 && server_locks == 0 && hooks.idle != nullptr) {
        hooks.idle();
    }
}

class factory final : public W::static_com_object<IClassFactory, IID_IClassFactory> {
public:
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** object) override {
        if (object == nullptr) {
            return E_POINTER;
        }
        *object = nullptr;
        if (outer != nullptr) {
            return CLASS_E_NOAGGREGATION;
        }
        settings config = read_settings();
        // Done before any error can return, so the path is known even when the create fails.
        remember_log_path(config.log_path);
        scenario script;
        std::string error = config.error.empty() ? "" : "settings error: " + config.error;
        if (error.empty()) {
            try {
                script = parse_scenario(config.script);
            } catch (const scenario_error& e) {
                error = "scenario error: " + e.text();
            }
        }
        // This and parse_faults write into script, so they must follow parse_scenario, whose
        // result replaces the whole scenario.
        if (error.empty() && !config.inside.empty()) {
            generated_inside& g = script.generated;
            try {
                parse_call(config.inside, g.on, g.nth);
                g.active = true;
                g.burst = config.burst;
            } catch (const scenario_error& e) {
                error = "settings error: CV_SIM_INSIDE: " + e.message;
            }
        }
        if (error.empty()) {
            error = parse_faults(config, script);
        }
        if (!error.empty()) {
            call_log(config.log_path).write(error);
            return E_INVALIDARG;
        }
        // Creates that fail by script count too: if the first is scripted to fail, the next one is
        // number 2. Those stopped by a settings or scenario error do not count.
        int nth = ++created;
        // Any result but S_OK, even another success code, ends the create here with a null object.
        HRESULT hr = scripted_failure(script, {object_kind::api, call_create}, nth);
        if (hr != S_OK) {
            call_log(config.log_path).write("api create", hr);
            return hr;
        }
        // The com_ptr keeps the object alive through the log line, the after step and
        // QueryInterface. script is moved from here on, so its failure check has to come earlier.
        W::com_ptr<data_api> api(new data_api(config, std::move(script)));
        api->shared().log().write("api create");
        api->shared().after({object_kind::api, call_create}, nth, {});
        return api->QueryInterface(iid, object);
    }

    HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override {
        if (lock) {
            InterlockedIncrement(&server_locks);
        } else {
            InterlockedDecrement(&server_locks);
            maybe_idle();
        }
        return S_OK;
    }
};

factory the_factory;

} // namespace

IClassFactory* class_factory() {
    return &the_factory;
}

void object_made() {
    InterlockedIncrement(&live_objects);
}

void object_gone() {
    InterlockedDecrement(&live_objects);
    maybe_idle();
}

bool client_is_gone(HRESULT hr) {
    return hr == HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE) ||
           hr == HRESULT_FROM_WIN32(RPC_S_CALL_FAILED) || hr == RPC_E_DISCONNECTED ||
           hr == CO_E_OBJNOTCONNECTED;
}

} // namespace SIM
