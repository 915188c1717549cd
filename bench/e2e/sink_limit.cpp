/*
 * Measures how many update events a second one thread can take from the data API. run_sink_limit
 * sets up a single-threaded apartment and calls run, which creates the API object, waits for its
 * connected status, makes a list, hooks its events and registers the items. pump_until dispatches
 * messages meanwhile, and the event handler updates the counters that the pump's stop condition
 * reads. An empty string from run means success; other text becomes the result's error.
 */
#include "bench/e2e/sink_limit.h"

#include "W/com_error.h"
#include "W/com_events.h"
#include "bench/e2e/proxy_load.h"
#include "rt/vireo/vireo_api.h"

#include <windows.h>

#include <ole2.h>

#include <cstdio>

namespace FB {

namespace {

std::string failed(const char* call, HRESULT hr) {
    char text[96];
    std::snprintf(text, sizeof text, "%s failed: 0x%08lX", call, static_cast<unsigned long>(hr));
    return text;
}

// Dispatches window messages until `done` or `deadline` (a counter reading).
template <class predicate>
void pump_until(predicate done, std::int64_t deadline) {
    MSG message;
    // The condition is tested again after each message, so the loop can stop with messages still
    // queued. With an empty queue the wait lasts at most 10 ms, which keeps the deadline checked
    // when nothing arrives.
    while (!done() && now_ticks() < deadline) {
        if (!PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
            continue;
        }
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

struct com_objects {
    vireo::IVireoDesktopDataAPI* api = nullptr;
    vireo::IRtList* list = nullptr;
    W::event_link api_events, list_events;

    // Runs on every return from run and when connecting events throws, so each part is tested
    // first. Events are disconnected before their source is released, and the list goes before the
    // API that made it.
    ~com_objects() {
        if (list_events.connected())
            list_events.disconnect();
        if (list) {
            list->close_list();
            list->Release();
        }
        if (api_events.connected())
            api_events.disconnect();
        if (api)
            api->Release();
    }
};

std::string run(const sink_options& options, sink_result& result) {
    com_objects com;
    IUnknown* object = nullptr;
    HRESULT hr = CoCreateInstance(vireo::clsid_data_api, nullptr, CLSCTX_ALL, IID_IUnknown,
                                  reinterpret_cast<void**>(&object));
    if (hr != S_OK)
        return failed("CoCreateInstance", hr);
    OleRun(object);
    hr = object->QueryInterface(vireo::iid_data_api, reinterpret_cast<void**>(&com.api));
    object->Release();
    if (hr != S_OK)
        return failed("QueryInterface(IVireoDesktopDataAPI)", hr);

    bool connected = false;
    // Connected before Initialize, so that a status change raised during that call isn't missed.
    // The type is checked before lVal is read because a VARIANT's value is a union.
    com.api_events = W::connect_events(
        com.api, vireo::iid_data_api_events,
        [&](std::int32_t dispid, std::int32_t argc, W::variant* argv, W::variant&) {
            if (dispid == vireo::dispid_on_status_changed && argc == 1 && argv[0].vt == VT_I4 &&
                argv[0].lVal == vireo::status_connected)
                connected = true;
        });
    LONG initialized = vireo::initialize_preset;
    hr = com.api->Initialize(&initialized);
    if (hr != S_OK || initialized != 0)
        return failed("Initialize", hr != S_OK ? hr : initialized);
    double frequency = ticks_per_second();
    pump_until([&] { return connected; }, now_ticks() + std::int64_t(frequency * 20));
    if (!connected)
        return "the data API never reported Connected";

    IUnknown* made = nullptr;
    hr = com.api->create_rt_list(&made);
    if (hr != S_OK || !made)
        return failed("list creation", hr);
    hr = made->QueryInterface(vireo::iid_rt_list, reinterpret_cast<void**>(&com.list));
    made->Release();
    if (hr != S_OK)
        return failed("QueryInterface(IRtList)", hr);
    BSTR source = W::make_bstr(options.source.c_str());
    hr = com.list->put_Source(source);
    W::free_bstr(source);
    if (hr != S_OK)
        return failed("put_Source", hr);

    std::int64_t updates = 0, first_at = 0, last_at = 0;
    vireo::IRtList* list = com.list;
    bool fetch = options.fetch_fields;
    com.list_events = W::connect_events(
        com.list, vireo::iid_rt_list_events,
        [&](std::int32_t dispid, std::int32_t argc, W::variant* argv, W::variant&) {
            if (dispid != vireo::dispid_on_update || argc != 3 || argv[2].vt != VT_BSTR)
                return;
            if (fetch) {
                VARIANT fields;
                VariantInit(&fields);
                list->get_updated_fields(argv[2].bstrVal, vireo::updated_fields_what,
                                         vireo::updated_fields_how, &fields);
                // Frees what the query placed in the variant; without it the fields of each update
                // would leak.
                VariantClear(&fields);
            }
            // Taken after the fetch, so the query's cost falls inside the measured time.
            last_at = now_ticks();
            if (updates++ == 0)
                first_at = last_at;
        });
    hr = com.list->StartUpdates(vireo::start_updates_mode);
    if (hr != S_OK)
        return failed("StartUpdates", hr);
    for (int i = 0; i < options.instruments; ++i) {
        W::variant item;
        item = item_name(options.item_prefix, i).c_str();
        for (const std::string& name : options.fields) {
            W::variant field;
            field = name.c_str();
            hr = com.list->RegisterItems(VARIANT(item), VARIANT(field));
            if (hr != S_OK)
                return failed("RegisterItems", hr);
        }
    }
    std::int64_t begin = now_ticks();
    // Stops once the updates span the requested time. The deadline allows 20 seconds more, so a
    // 5-second run gives up after 25 if too few updates come.
    pump_until(
        [&] {
            return updates > 0 && last_at - first_at > std::int64_t(frequency * options.seconds);
        },
        begin + std::int64_t(frequency * (options.seconds + 20)));
    result.updates = updates;
    if (updates < 2)
        return "no updates arrived";
    result.seconds = double(last_at - first_at) / frequency;
    // The time covers the gaps between updates, one fewer than the updates: 1001 in 5 seconds give
    // 1000 / 5 = 200 a second.
    result.updates_per_second = double(updates - 1) / result.seconds;
    return {};
}

} // namespace

sink_result run_sink_limit(const sink_options& options) {
    sink_result result;
    MSG message;
    // Peeking makes the system create this thread's message queue before COM needs it.
    PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE);
    if (CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED) != S_OK) {
        result.error = "CoInitializeEx failed";
        return result;
    }
    try {
        // The COM objects in run are released as it returns or unwinds, thus before
        // CoUninitialize.
        result.error = run(options, result);
    } catch (const W::com_error& error) {
        result.error = failed("connecting events", error.hr);
    }
    CoUninitialize();
    return result;
}

} // namespace FB
