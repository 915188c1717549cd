// The texts this provider writes — its log lines and state messages here, in vireo_events.cpp and
// in vireo_config.cpp, and its regions' names in reports — are matched by hosts byte for byte,
// typos included ("IVireoDesktopDateAPI", "vrieo_provider"): leave them as they are.
#include "rt/vireo/vireo_provider.h"

#include "TK/ouch.h"
#include "TK/text_buffer.h"
#include "W/com_bstr.h"
#include "W/com_error.h"
#include "W/error_text.h"
#include "W/guard.h"
#include "rt/proxy/fake_config.h"
#include "rt/proxy/latency_probe.h"
#include "rt/proxy/pump_slice.h"
#include "rt/proxy/rt_tick.h"
#include "rt/vireo/vireo_config.h"
#include "rt/vireo/vireo_message_filter.h"

#include <cwchar>
#include <memory>
#include <string>
#include <utility>

namespace {

// Where this provider reports a broken invariant: "OUCH at rt/vireo/vireo:<site>". Hosts match
// these texts byte for byte, so the numbers are fixed names, not line numbers.
const wchar_t source_name[] = L"rt/vireo/vireo";
enum site : int {
    list_left_at_destruction = 64,
    api_left_at_destruction = 66,
    unsupported_provider_3 = 267,
    quit_message_in_pump = 279,
};

// Every error of this provider carries this code.
constexpr std::int32_t config_error_code = 11;

[[noreturn]] void throw_error(const char* message) {
    throw CV::handle(CV::make_eval_error(config_error_code, message));
}

} // namespace

vireo_provider::vireo_provider(CV::rt_consumer* consumer, fake_config* config,
                               provider_options* options)
    : consumer(consumer) {
    options->source_in_requests = false; // open and close carry the item name only
    // COM posts its events to this thread's queue, so the thread needs one before anything else.
    MSG message;
    PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE);
    // Events a pass of the gate left: a posted message makes sure that a pump comes for them.
    gate.wake_with([] { PostThreadMessageW(GetCurrentThreadId(), WM_NULL, 0, 0); });
    // Already initialised (S_FALSE) fails too; leaving the apartment on the way out keeps the
    // thread's count balanced.
    if (com.enter(COINIT_APARTMENTTHREADED) != S_OK)
        throw_error("CoInitializeEx failed");
    // A fault in an event callback must end the process with its report, not go back to the
    // server as an error; where the system cannot be told so, the sink's region still sees it.
    W::let_com_calls_fault();
    vireo_message_filter::install();
    const vireo_config settings = read_vireo_config(config->get("source"), config->get("fids"));
    if (settings.has_source)
        source.reset(W::make_bstr(settings.source.c_str()));
    for (const std::string& fid : settings.fids)
        fids.emplace_back(W::make_bstr(fid.c_str()));
    config_problem = settings.problem();
}

vireo_provider::~vireo_provider() {
    gate.stop(); // leaving the apartment below may still deliver events
    if (rt_list)
        TK::ouch(source_name, list_left_at_destruction);
    if (data_api)
        TK::ouch(source_name, api_left_at_destruction);
    source.reset();
    fids.clear();
    pending_items.take();
    com.reset();
    CoFreeUnusedLibraries();
}

void vireo_provider::check_config() {
    if (config_problem)
        throw_error(config_problem);
}

int vireo_provider::start(int&, int&) {
    int result = gate.calling([this] { return start_api(); });
    if (result == CV::stopped)
        return result;
    // A "Connected" that came inside Initialize makes the list now, and start reports running.
    gate.drain();
    if (gate.stopped_by_itself())
        return start_failed();
    return state;
}

int vireo_provider::start_api() {
    consumer->log("vireo:\t\tCreating IVireoDesktopDateAPI...\n");
    state = CV::stopped;
    W::com_ptr<IUnknown> unknown;
    HRESULT hr = CoCreateInstance(vireo::clsid_data_api, nullptr, CLSCTX_ALL, IID_IUnknown,
                                  unknown.put_void());
    if (hr != S_OK) {
        report_error("Failed to create IVireoDesktopDataAPI", hr);
        return start_failed();
    }
    consumer->log("vireo:\t\tCalling OleRun...\n");
    hr = OleRun(unknown.get());
    if (hr != S_OK) {
        unknown.reset();
        report_error("OleRun failed", hr);
        return start_failed();
    }
    W::com_ptr<vireo::IVireoDesktopDataAPI> api;
    hr = unknown->QueryInterface(vireo::iid_data_api, api.put_void());
    if (hr != S_OK) {
        unknown.reset();
        report_error("IVireoDesktopDataAPI->QueryInterface failed", hr);
        return start_failed();
    }
    data_api = std::move(api);
    unknown.reset();
    liveness_timer = SetTimer(nullptr, 0, static_cast<UINT>(liveness_interval_ms), nullptr);
    try {
        data_api_events = W::connect_events(data_api.get(), vireo::iid_data_api_events,
                                            callback(sink::data_api), region_of(sink::data_api));
    } catch (W::com_error error) {
        report_error("Failed to connect VireoDesktopDataAPIEvents", error.hr);
        return start_failed();
    }
    consumer->log("vireo:\t\tInitializing IVireoDesktopDataAPI...\n");
    LONG result = vireo::initialize_preset;
    hr = data_api->Initialize(&result);
    if (hr != S_OK) {
        report_error("IVireoDesktopDataAPI->Initialize failed", hr);
        return start_failed();
    }
    if (result != 0) {
        consumer->state_msg("Failed to initialize IVireoDesktopDataAPI");
        return start_failed();
    }
    consumer->log("vireo:\t\tInitialize successful");
    state = CV::starting;
    return CV::starting;
}

int vireo_provider::start_failed() {
    // The server calls no stop after a failed start, and the destructor wants nothing held (a
    // list too, when a "Connected" inside start made one).
    stop();
    state = CV::stopped;
    return CV::stopped;
}

bool vireo_provider::on_api_status_changed(std::int32_t status) {
    consumer->log("vireo:\t\tIVireoDesktopDataAPIEvents->OnStatusChanged %s\n",
                  vireo::status_name(status));
    if (status != vireo::status_connected)
        return true; // a disconnection leaves the provider as it is
    if (rt_list) {
        consumer->log("vireo:\t\tIgnoring OnStatusChanged[Connected]: already connected\n");
        return true;
    }
    consumer->log("vireo:\t\tCreating IRtList...\n");
    W::com_ptr<IUnknown> unknown;
    HRESULT hr = data_api->create_rt_list(unknown.put());
    if (hr != S_OK) {
        report_error("Failed to create IRtList", hr);
        return false;
    }
    W::com_ptr<vireo::IRtList> list;
    hr = unknown->QueryInterface(vireo::iid_rt_list, list.put_void());
    if (hr != S_OK) {
        unknown.reset();
        report_error("IRtList->QueryInterface failed", hr);
        return false;
    }
    unknown.reset();
    rt_list = std::move(list);
    // From here on what was created stays held until stop; a later "Connected" is ignored.
    try {
        rt_list_events = W::connect_events(rt_list.get(), vireo::iid_rt_list_events,
                                           callback(sink::rt_list), region_of(sink::rt_list));
    } catch (W::com_error error) {
        report_error("Failed to connect to IRtList", error.hr);
        return false;
    }
    consumer->log("vireo:\t\tSetting IRtList source...\n");
    hr = rt_list->put_Source(source.get());
    if (hr != S_OK) {
        report_error("IRtList->put_Source failed", hr);
        return false;
    }
    consumer->log("vireo:\t\tStarting updates...\n");
    hr = rt_list->StartUpdates(vireo::start_updates_mode);
    if (hr != S_OK) {
        report_error("IRtList->StartUpdates failed", hr);
        return false;
    }
    if (!register_pending())
        return false;
    state = CV::running;
    // The host learns "up" before anything else: events after this one wait until the server
    // has had the running state back, from start or pump, and queued "up".
    gate.wait_for_announcement();
    return true;
}

void vireo_provider::pump(int& caller_state, int&) {
    // The server's value is authoritative at entry, except over the provider's own stop.
    state = gate.stopped_by_itself() ? CV::stopped : caller_state;
    gate.announced();
    gate.drain(); // what the last pass left
    MSG message;
    pump_slice slice; // bounded: the server serves its socket between slices
    // The slice ends where the provider becomes running, so that "up" comes first.
    while ((state == CV::starting || state == CV::running) && !gate.waits_for_announcement() &&
           slice.more() && PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (message.message == WM_QUIT)
            TK::ouch(source_name, quit_message_in_pump);
        TranslateMessage(&message);
        DispatchMessageW(&message); // the API's events arrive here
    }
    if (state == CV::starting || state == CV::running)
        check_alive();
    gate.wake_if_left(); // the loop above may have taken the message a pass asked for
    caller_state = state;
}

void vireo_provider::check_alive() {
    ULONGLONG now = GetTickCount64();
    if (!data_api || gate.inside_call() || now < next_liveness_check)
        return;
    next_liveness_check = now + liveness_interval_ms;
    UINT count = 0;
    HRESULT hr = gate.calling([&] { return data_api->GetTypeInfoCount(&count); });
    // Only the server's absence counts (RPC failures, a proxy cut off from its object): an API
    // that does not describe itself is still there.
    if (HRESULT_FACILITY(hr) == FACILITY_RPC || hr == CO_E_OBJNOTCONNECTED ||
        hr == HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE) ||
        hr == HRESULT_FROM_WIN32(RPC_S_CALL_FAILED) ||
        hr == HRESULT_FROM_WIN32(RPC_S_CALL_FAILED_DNE)) {
        report_error("IVireoDesktopDataAPI->GetTypeInfoCount failed", hr);
        stop_itself();
        return;
    }
    gate.drain(); // events that came inside the call; a rejection among them stops the provider
}

void vireo_provider::stop() {
    // From here on the API may still call the sinks (inside the calls below, or later): they
    // take no action.
    gate.stop();
    if (liveness_timer != 0) {
        KillTimer(nullptr, liveness_timer);
        liveness_timer = 0;
    }
    if (rt_list_events.connected())
        rt_list_events.disconnect();
    if (rt_list) {
        rt_list->close_list();
        rt_list.reset();
    }
    if (data_api_events.connected())
        data_api_events.disconnect();
    data_api.reset();
    pending_items.take();
}

void vireo_provider::stop_itself() {
    state = CV::stopped;
    gate.stop_by_itself();
}

// The names reports give these regions.
const wchar_t vireo_provider::data_api_context[] = L"vrieo_provider::on_data_api_event";
const wchar_t vireo_provider::rt_list_context[] = L"vireo::pipe::on_rt_list_event";

const wchar_t* vireo_provider::region_of(sink from) {
    return from == sink::data_api ? data_api_context : rt_list_context;
}

// One call of a sink: the arguments are the caller's until it returns, copies when held back.
class vireo_provider::sink_event final : public event_gate::event {
public:
    sink_event(vireo_provider& provider, sink from, std::int32_t dispid, std::int32_t argc,
               W::variant* argv)
        : provider_(provider), from_(from), dispid_(dispid), argc_(argc), argv_(argv) {}

    void handle() override {
        W::variant result; // no event of this API has one; what a handler writes is dropped
        // Whatever escapes the handler ends the process with a report under this region's name
        // (the region stops it before it unwinds, so the report shows where it was thrown); it
        // never reaches the sink, which would hand a com_error back to the API.
        W::guarded(region_of(from_), [&] {
            if (from_ == sink::data_api)
                provider_.on_data_api_event(dispid_, argc_, argv_, result);
            else
                provider_.on_rt_list_event(dispid_, argc_, argv_, result);
        });
    }

    std::unique_ptr<event> keep() override {
        auto kept = std::make_unique<sink_event>(provider_, from_, dispid_, argc_, nullptr);
        W::guarded(region_of(from_), [&] {
            kept->copies_ = std::make_unique<W::variant[]>(argc_);
            for (std::int32_t i = 0; i < argc_; ++i) {
                HRESULT hr = VariantCopy(&kept->copies_[i], &argv_[i]);
                if (hr != S_OK)
                    throw W::com_error{hr};
            }
        });
        kept->argv_ = kept->copies_.get();
        return kept;
    }

private:
    vireo_provider& provider_;
    sink from_;
    std::int32_t dispid_;
    std::int32_t argc_;
    W::variant* argv_;                     // in the order of the event's rgvarg
    std::unique_ptr<W::variant[]> copies_; // what argv_ points to when held back
};

W::event_callback vireo_provider::callback(sink from) {
    return [this, from](std::int32_t dispid, std::int32_t argc, W::variant* argv, W::variant&) {
        latency_probe::event_entered();
        sink_event event(*this, from, dispid, argc, argv);
        gate.arrive(event);
    };
}

void vireo_provider::unsupported_3() {
    TK::ouch(source_name, unsupported_provider_3);
}

void vireo_provider::report_error(const char* what, HRESULT hr) {
    TK::text_buffer text;
    text.append(what).append(": ");
    W::wide_text message = W::system_error_text(static_cast<std::uint32_t>(hr));
    text.append_utf16(message.c_str(), static_cast<int>(std::wcslen(message.c_str())));
    consumer->state_msg(text.c_str());
}

bool vireo_provider::register_item(const char* item) {
    W::variant items;
    items = item; // lenient: a malformed byte is registered as U+FFFD
    for (const W::owned_bstr& fid : fids) {
        // Borrows the fid: built in place, never cleared.
        VARIANT field;
        VariantInit(&field);
        field.vt = VT_BSTR;
        field.bstrVal = fid.get();
        HRESULT hr = rt_list->RegisterItems(items, field);
        if (hr != S_OK) {
            report_error("IRtList->RegisterItems failed", hr);
            return false;
        }
    }
    return true;
}

bool vireo_provider::register_pending() {
    for (const CV::handle& item : pending_items.take())
        if (!register_item(CV::text_of(item)))
            return false;
    return true;
}

int vireo_provider::open_item(CV::string*, CV::string* item, subscription* entry) {
    gate.announced();
    // An update that came inside RegisterItems follows the image.
    return gate.after_request(gate.calling([&] { return open_registered(item, entry); }));
}

int vireo_provider::open_registered(CV::string* item, subscription* entry) {
    if (rt_list) {
        if (!register_item(item->text()))
            return CV::failed;
    } else {
        // No list before "Connected": the item is registered when the list is made.
        pending_items.add(item);
    }
    CV::handle tick = consumer->new_tick(CV::image, entry);
    CV::handle message = CV::make_string("Opening");
    consumer->set_tick_state(tick.as<rt_tick>(), CV::level_warning, message.as<CV::string>());
    consumer->publish_tick(tick.as<rt_tick>(), false);
    return CV::ok;
}

int vireo_provider::close_item(CV::string*, CV::string* item, subscription*) {
    gate.announced();
    return gate.after_request(gate.calling([&] { return close_registered(item); }));
}

int vireo_provider::close_registered(CV::string* item) {
    if (!rt_list) {
        // Never registered: forgetting it is the whole close.
        pending_items.remove(item->text());
        return CV::ok;
    }
    W::variant items;
    items = item->text();
    HRESULT hr = rt_list->UnregisterItems(items);
    if (hr != S_OK) {
        report_error("IRtList->UnregisterItems failed", hr);
        return CV::failed;
    }
    return CV::ok;
}

void vireo_provider::waiting_items::add(CV::string* item) {
    if (where_.count(item->text()))
        return;
    auto at = order_.emplace(order_.end(), item);
    where_.emplace(CV::text_of(*at), at);
}

void vireo_provider::waiting_items::remove(const char* item) {
    auto found = where_.find(item);
    if (found == where_.end())
        return;
    auto at = found->second;
    where_.erase(found); // before the string its key points into
    order_.erase(at);
}

std::list<CV::handle> vireo_provider::waiting_items::take() {
    where_.clear();
    return std::exchange(order_, {});
}
