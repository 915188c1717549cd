#include "bench/e2e/sink_limit.h"

#include "W/com_error.h"
#include "W/com_events.h"
#include "bench/e2e/proxy_load.h"

#include <windows.h>

#include <ole2.h>

#include <cstdio>

namespace FB {

namespace {

// The data API's identifiers, as the proxy's provider uses them.
const CLSID data_api_class = {
    0x70B3E69B, 0xE207, 0x412E, {0x8A, 0x27, 0xE9, 0x4A, 0x01, 0xF9, 0x67, 0x28}};
const IID data_api_iid = {
    0x8E994C33, 0xBD98, 0x40D8, {0xA1, 0x3B, 0x77, 0xB1, 0x4B, 0x39, 0x56, 0xC2}};
const IID data_api_events_iid = {
    0xDD94A8A8, 0x6DFF, 0x4C1D, {0x9B, 0xE7, 0x7A, 0x2E, 0xC6, 0x8C, 0x97, 0x17}};
const IID rt_list_iid = {
    0x057B736E, 0x03DF, 0x11D4, {0x99, 0xC8, 0x00, 0x10, 0x5A, 0xF7, 0xED, 0xAD}};
const IID rt_list_events_iid = {
    0x057B7375, 0x03DF, 0x11D4, {0x99, 0xC8, 0x00, 0x10, 0x5A, 0xF7, 0xED, 0xAD}};

enum : int {
    slot_initialize = 7,
    slot_create_list = 14,
    slot_put_source = 8,
    slot_register_items = 11,
    slot_before_release = 13,
    slot_start_updates = 17,
    slot_updated_fields = 25,
};

// Calls the method in `slot` of the object's function table.
template <class... arguments>
HRESULT call_slot(IUnknown* object, int slot, arguments... values) {
    using method = HRESULT(STDMETHODCALLTYPE*)(IUnknown*, arguments...);
    return (*reinterpret_cast<method**>(object))[slot](object, values...);
}

std::string failed(const char* call, HRESULT hr) {
    char text[96];
    std::snprintf(text, sizeof text, "%s failed: 0x%08lX", call, static_cast<unsigned long>(hr));
    return text;
}

// Dispatches window messages until `done` or `deadline` (a counter reading).
template <class predicate>
void pump_until(predicate done, std::int64_t deadline) {
    MSG message;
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
    IUnknown* api = nullptr;
    IUnknown* list = nullptr;
    W::event_link api_events, list_events;

    ~com_objects() {
        if (list_events.connected())
            list_events.disconnect();
        if (list) {
            call_slot(list, slot_before_release);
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
    HRESULT hr = CoCreateInstance(data_api_class, nullptr, CLSCTX_ALL, IID_IUnknown,
                                  reinterpret_cast<void**>(&object));
    if (hr != S_OK)
        return failed("CoCreateInstance", hr);
    OleRun(object);
    hr = object->QueryInterface(data_api_iid, reinterpret_cast<void**>(&com.api));
    object->Release();
    if (hr != S_OK)
        return failed("QueryInterface(IVireoDesktopDataAPI)", hr);

    bool connected = false;
    com.api_events = W::connect_events(
        com.api, data_api_events_iid,
        [&](std::int32_t dispid, std::int32_t argc, W::variant* argv, W::variant&) {
            if (dispid == 1 && argc == 1 && argv[0].vt == VT_I4 && argv[0].lVal == 1)
                connected = true;
        });
    LONG initialized = 2;
    hr = call_slot(com.api, slot_initialize, &initialized);
    if (hr != S_OK || initialized != 0)
        return failed("Initialize", hr != S_OK ? hr : initialized);
    double frequency = ticks_per_second();
    pump_until([&] { return connected; }, now_ticks() + std::int64_t(frequency * 20));
    if (!connected)
        return "the data API never reported Connected";

    IUnknown* made = nullptr;
    hr = call_slot(com.api, slot_create_list, &made);
    if (hr != S_OK || !made)
        return failed("list creation", hr);
    hr = made->QueryInterface(rt_list_iid, reinterpret_cast<void**>(&com.list));
    made->Release();
    if (hr != S_OK)
        return failed("QueryInterface(IRtList)", hr);
    BSTR source = W::make_bstr(options.source.c_str());
    hr = call_slot(com.list, slot_put_source, source);
    W::free_bstr(source);
    if (hr != S_OK)
        return failed("put_Source", hr);

    std::int64_t updates = 0, first_at = 0, last_at = 0;
    IUnknown* list = com.list;
    bool fetch = options.fetch_fields;
    com.list_events = W::connect_events(
        com.list, rt_list_events_iid,
        [&](std::int32_t dispid, std::int32_t argc, W::variant* argv, W::variant&) {
            if (dispid != 1 || argc != 3 || argv[2].vt != VT_BSTR)
                return;
            if (fetch) {
                VARIANT fields;
                VariantInit(&fields);
                call_slot(list, slot_updated_fields, argv[2].bstrVal, LONG(2), LONG(32), &fields);
                VariantClear(&fields);
            }
            last_at = now_ticks();
            if (updates++ == 0)
                first_at = last_at;
        });
    hr = call_slot(com.list, slot_start_updates, LONG(3));
    if (hr != S_OK)
        return failed("StartUpdates", hr);
    for (int i = 0; i < options.instruments; ++i) {
        W::variant item;
        item = item_name(options.item_prefix, i).c_str();
        for (const std::string& name : options.fields) {
            W::variant field;
            field = name.c_str();
            hr = call_slot(com.list, slot_register_items, VARIANT(item), VARIANT(field));
            if (hr != S_OK)
                return failed("RegisterItems", hr);
        }
    }
    std::int64_t begin = now_ticks();
    pump_until(
        [&] {
            return updates > 0 && last_at - first_at > std::int64_t(frequency * options.seconds);
        },
        begin + std::int64_t(frequency * (options.seconds + 20)));
    result.updates = updates;
    if (updates < 2)
        return "no updates arrived";
    result.seconds = double(last_at - first_at) / frequency;
    result.updates_per_second = double(updates - 1) / result.seconds;
    return {};
}

} // namespace

sink_result run_sink_limit(const sink_options& options) {
    sink_result result;
    MSG message;
    PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE);
    if (CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED) != S_OK) {
        result.error = "CoInitializeEx failed";
        return result;
    }
    try {
        result.error = run(options, result);
    } catch (const W::com_error& error) {
        result.error = failed("connecting events", error.hr);
    }
    CoUninitialize();
    return result;
}

} // namespace FB
