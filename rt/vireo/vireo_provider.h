#pragma once

#include "TK/no_copy.h"
#include "W/apartment.h"
#include "W/com_bstr.h"
#include "W/com_events.h"
#include "W/com_ptr.h"
#include "W/com_variant.h"
#include "rt/proxy/interfaces.h"
#include "rt/vireo/event_gate.h"
#include "rt/vireo/vireo_api.h"

#include <windows.h>

#include <cstdint>
#include <list>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

class fake_config;
class rt_tick;

// The data source of feedsrv: the Vireo Desktop Data API behind CV::rt_provider. Everything runs
// on the main thread, which the constructor makes a single-threaded COM apartment; the API's
// events arrive while pump dispatches window messages, and, the API being another program, also
// inside the provider's own calls to it: those are held back and handled once the call is over
// (event_gate.h).
class vireo_provider : public CV::rt_provider, TK::no_copy {
public:
    vireo_provider(CV::rt_consumer* consumer, fake_config* config, provider_options* options);
    ~vireo_provider() override;

    // CV::rt_provider
    int type_code() override { return 21; }
    void destroy() override { delete this; }
    void check_config() override;
    int start(int& value, int& wait) override;
    void stop() override;
    int open_item(CV::string* source, CV::string* item, subscription* entry) override;
    int close_item(CV::string* source, CV::string* item, subscription* entry) override;
    [[noreturn]] void unsupported_3() override;
    void pump(int& state, int& wait) override;

    // Connection status of the data API; false when setting up the list failed.
    bool on_api_status_changed(std::int32_t status);

    // A state message for the host: `what`, ": " and the system's text for `hr`.
    void report_error(const char* what, HRESULT hr);

    // The two event handlers; run inside guarded regions (vireo_events.cpp).
    void on_data_api_event(std::int32_t dispid, std::int32_t argc, W::variant* argv,
                           W::variant& result);
    void on_rt_list_event(std::int32_t dispid, std::int32_t argc, W::variant* argv,
                          W::variant& result);

    void on_list_status_change(std::int32_t list_status, std::int32_t source_status,
                               std::int32_t run_mode);
    void on_update(BSTR item, std::int32_t status);
    void decode_update(rt_tick* tick, bool& failed, BSTR item, std::int32_t status);

private:
    // The string the field name in an update's `row` becomes. Names seen before were converted
    // once and are lent from the list of known ones; any other is made anew and held by `made`.
    CV::string* field_name(const W::variant& name, std::size_t row, CV::handle& made);

    // A state message, then stopped: the answer to an event this provider cannot understand.
    void reject(const char* text);
    // Stopped by the provider itself (a rejected event, a failed list set-up): no pump lifts it.
    void stop_itself();
    // RegisterItems once per fid; false (with a state message) on the first failing call.
    bool register_item(const char* item);
    // Registers what was opened before the list existed; false when a registration failed.
    bool register_pending();
    // start's calls; CV::starting, or stopped after a failure (reported, released).
    int start_api();
    // Releases what start created, as stop does.
    int start_failed();
    int open_registered(CV::string* item, subscription* entry);
    int close_registered(CV::string* item);
    // The API in another process that died shows only on the next call; when none is pending,
    // a cheap one (GetTypeInfoCount, which every automation object answers) at most every
    // liveness_interval_ms learns it: the state message of that call, then stopped.
    static constexpr ULONGLONG liveness_interval_ms = 1000;
    void check_alive();
    // Events of the API and of the list.
    enum class sink { data_api, rt_list };
    // The sink's callback: the event goes through the gate.
    W::event_callback callback(sink from);
    // An event of a sink as the gate holds it (vireo_provider.cpp).
    class sink_event;
    static const wchar_t data_api_context[];
    static const wchar_t rt_list_context[];
    // The guarded region an event of that sink runs in.
    static const wchar_t* region_of(sink from);

    CV::rt_consumer* consumer;
    // Declared before what lives in it, so that it is left last also when the constructor throws.
    W::apartment com;
    W::owned_bstr source;
    std::vector<W::owned_bstr> fids;
    W::com_ptr<vireo::IVireoDesktopDataAPI> data_api;
    W::event_link data_api_events;
    W::com_ptr<vireo::IRtList> rt_list;
    W::event_link rt_list_events;
    std::int32_t state = CV::stopped;

    ULONGLONG next_liveness_check = 0; // GetTickCount64
    // A thread timer while the API is held: its WM_TIMER wakes the run loop, which otherwise
    // waits for the socket and messages only, so that pump gets to check_alive when idle.
    UINT_PTR liveness_timer = 0;
    // Which events are handled when, and which are held back or dropped.
    event_gate gate;

    // Items opened while there was no list yet (the API reports "Connected" some time after
    // start, and hosts open their items right after the init line): registered as soon as the
    // list exists. Strings, in the order opened, each once. A host may open 100 000 items before
    // "Connected": adding or removing one must not cost more with every item already waiting.
    class waiting_items {
    public:
        void add(CV::string* item);
        void remove(const char* item);
        // Everything waiting, in the order opened; nothing waits afterwards.
        std::list<CV::handle> take();

    private:
        std::list<CV::handle> order_;
        // Keyed by the text of the string held in order_, which lives as long as the key.
        std::unordered_map<std::string_view, std::list<CV::handle>::iterator> where_;
    };
    waiting_items pending_items;
    // Field names as the API sent them, with their strings.
    struct known_field {
        std::wstring wide;
        CV::handle text;
    };
    std::vector<known_field> known_fields;
    // What check_config refuses the settings for (vireo_config), or null.
    const char* config_problem = nullptr;
};
