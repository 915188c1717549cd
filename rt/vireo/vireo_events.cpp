// The API's events: checking each call, the list's status log line, and updates decoded into
// ticks for the host.
#include "rt/vireo/vireo_provider.h"

#include "TK/float.h"
#include "TK/format.h"
#include "TK/text_buffer.h"
#include "W/com_array.h"
#include "W/com_bstr.h"
#include "W/com_error.h"
#include "W/guard.h"
#include "rt/proxy/latency_probe.h"
#include "rt/proxy/rt_tick.h"

#include <cstring>
#include <iterator>
#include <string_view>

// The names reports give these regions.
const wchar_t vireo_provider::data_api_context[] = L"vrieo_provider::on_data_api_event";
const wchar_t vireo_provider::rt_list_context[] = L"vireo::pipe::on_rt_list_event";

namespace {

struct item_status_row {
    int level;
    const char* message; // null: no message
    bool failed;
};

// OnUpdate's item status 0 to 5.
constexpr item_status_row item_statuses[] = {
    {CV::level_none, nullptr, false},   {CV::level_error, "Invalid", true},
    {CV::level_error, "Unknown", true}, {CV::level_warning, "Stale", false},
    {CV::level_info, "Delayed", false}, {CV::level_error, "Not permissioned", true},
};

const char* name_of(std::int32_t value, const char* const (&names)[6]) {
    return value >= 0 && value < 6 ? names[value] : "<unknown>";
}

constexpr const char* list_status_names[6] = {"inactive",     "running",   "updates_stopped",
                                              "links_closed", "<unknown>", "<unknown>"};
constexpr const char* source_status_names[6] = {"up",        "down",    "invalid",
                                                "undefined", "not_set", "<unknown>"};
constexpr const char* run_mode_names[6] = {
    "<unknown>", "ontime_if_updated", "ontime", "inupdate", "image", "not_set"};

bool is_int(const W::variant& value) {
    return value.vt == VT_I4;
}

void set_state(CV::rt_consumer* consumer, rt_tick* tick, int level, const char* message) {
    CV::handle text = CV::make_string(message); // empty for null
    consumer->set_tick_state(tick, level, text.as<CV::string>());
}

// The text of one field value; anything but a double or a string is named by its type tag.
CV::handle value_string(const W::variant& value) {
    if (value.vt == VT_R8) {
        char digits[256];
        return CV::make_string(TK::format_double(value.as_double(), digits, sizeof digits)
                                   ? digits
                                   : TK::number_format_error);
    }
    if (value.vt == VT_BSTR)
        return CV::make_string(value.as_text().c_str());
    char scratch[32];
    TK::text_buffer unsupported;
    unsupported.append("<unsupported data type ")
        .append(TK::int_text(scratch, value.vt))
        .append(">");
    return CV::make_string(unsupported.c_str(), std::size_t(unsupported.length()));
}

// The text of `text` up to its first NUL in `out` when it is ASCII and fits, as item names nearly
// always are (UTF-8 of ASCII is the same bytes); else null, and the caller converts it in full.
const char* short_ascii(BSTR text, char* out, std::size_t size) {
    std::size_t n = 0;
    for (; text && text[n] != 0; ++n) {
        if (text[n] >= 0x80 || n + 1 == size)
            return nullptr;
        out[n] = static_cast<char>(text[n]);
    }
    out[n] = '\0';
    return out;
}

// Field names are a few characters: compared in place, not through the run-time library.
bool same_text(std::wstring_view a, std::wstring_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i])
            return false;
    return true;
}

// Field names worth remembering: the few that an instrument's updates name again and again.
constexpr std::size_t max_known_fields = 64;

} // namespace

const wchar_t* vireo_provider::region_of(sink from) {
    return from == sink::data_api ? data_api_context : rt_list_context;
}

W::event_callback vireo_provider::callback(sink from) {
    return [this, from](std::int32_t dispid, std::int32_t argc, W::variant* argv, W::variant&) {
        latency_probe::event_entered();
        if (ignores_events())
            return;
        if (calls_open == 0 && !became_running && held.empty()) {
            handle(from, dispid, argc, argv);
            drain();
            return;
        }
        // Inside a call to the API: kept (arguments copied, they are the caller's) for when it
        // is over, so that nothing overtakes what the call itself publishes. Likewise before the
        // server has announced "up", and behind events still held from before.
        W::guarded(region_of(from), [&] {
            held_event event{from, dispid, argc, std::make_unique<W::variant[]>(argc)};
            for (std::int32_t i = 0; i < argc; ++i) {
                HRESULT hr = VariantCopy(&event.argv[i], &argv[i]);
                if (hr != S_OK)
                    throw W::com_error{hr};
            }
            held.push_back(std::move(event));
        });
    };
}

void vireo_provider::handle(sink from, std::int32_t dispid, std::int32_t argc, W::variant* argv) {
    in_call inside(*this);
    W::variant result; // no event of this API has one; what a handler writes is dropped
    // Whatever escapes the handler ends the process with a report under this region's name (the
    // region stops it before it unwinds, so the report shows where it was thrown); it never
    // reaches the sink, which would hand a com_error back to the API.
    W::guarded(region_of(from), [&] {
        if (from == sink::data_api)
            on_data_api_event(dispid, argc, argv, result);
        else
            on_rt_list_event(dispid, argc, argv, result);
    });
}

void vireo_provider::drain() {
    // Only the events held when it starts. An API in another process goes on firing while the
    // provider's query for a held update waits, so events held meanwhile would keep an unbounded
    // drain going for as long as the API fires, and the host would get nothing: they are left
    // for the next pump, which a posted message makes sure of.
    for (std::size_t due = held.size();
         due > 0 && calls_open == 0 && !held.empty() && !ignores_events() && !became_running;
         --due) {
        held_event event = std::move(held.front());
        held.pop_front();
        handle(event.from, event.dispid, event.argc, event.argv.get());
    }
    if (calls_open == 0 && !held.empty() && !ignores_events() && !became_running)
        PostThreadMessageW(GetCurrentThreadId(), WM_NULL, 0, 0);
}

void vireo_provider::stop_itself() {
    state = CV::stopped;
    stopped_by_itself = true;
}

void vireo_provider::reject(const char* text) {
    consumer->state_msg(text);
    stop_itself();
}

void vireo_provider::on_data_api_event(std::int32_t dispid, std::int32_t argc, W::variant* argv,
                                       W::variant&) {
    if (dispid != vireo::dispid_on_status_changed)
        return reject("Unknown IVireoDesktopDataAPI event");
    if (argc != 1)
        return reject("IVireoDesktopDataAPIEvents->OnStatusChanged with wrong number of arguments");
    if (!is_int(argv[0]))
        return reject("IVireoDesktopDataAPIEvents->OnStatusChanged with wrong type argument");
    if (!on_api_status_changed(argv[0].lVal))
        stop_itself(); // its own state message is out already
}

void vireo_provider::on_rt_list_event(std::int32_t dispid, std::int32_t argc, W::variant* argv,
                                      W::variant&) {
    // Arguments stand in reverse order: argv[argc - 1] is the first declared one.
    switch (dispid) {
    case vireo::dispid_on_update:
        if (argc != 3)
            return reject("IRtListEvents->OnUpdate with wrong number of arguments");
        if (argv[2].vt != VT_BSTR || !is_int(argv[0]))
            return reject("IRtListEvents->OnUpdate with wrong type arguments");
        return on_update(argv[2].bstrVal, argv[0].lVal);
    case vireo::dispid_on_image:
        if (argc != 1)
            return reject("IRtListEvents->OnImage with wrong number of arguments");
        if (!is_int(argv[0]))
            return reject("IRtListEvents->OnImage with wrong type argument");
        consumer->log("vireo:\t\tIgnoring OnImage\n");
        return;
    case vireo::dispid_ignored:
        return;
    case vireo::dispid_on_status_change:
        if (argc != 3)
            return reject("IRtListEvents->OnStatusChange with wrong number of arguments");
        if (!is_int(argv[2]) || !is_int(argv[1]) || !is_int(argv[0]))
            return reject("IRtListEvents->OnStatusChange with wrong type arguments");
        return on_list_status_change(argv[2].lVal, argv[1].lVal, argv[0].lVal);
    default:
        return reject("Unknown IRtList event");
    }
}

void vireo_provider::on_list_status_change(std::int32_t list_status, std::int32_t source_status,
                                           std::int32_t run_mode) {
    consumer->log("vireo:\t\tOnStatusChange list_status=%s source_status=%s run_mode=%s\n",
                  name_of(list_status, list_status_names),
                  name_of(source_status, source_status_names), name_of(run_mode, run_mode_names));
}

void vireo_provider::on_update(BSTR item, std::int32_t status) {
    char ascii[128];
    W::narrow_text converted;
    const char* name = short_ascii(item, ascii, sizeof ascii);
    if (!name) {
        converted = W::bstr_to_text(item);
        name = converted.c_str();
    }
    subscription* entry = consumer->find_item(nullptr, name);
    if (!entry) {
        // Not open, or closed meanwhile: nothing to publish it to.
        consumer->log("vireo:\t\tUpdate for unknown item %s\n", name);
        return;
    }
    CV::handle tick = consumer->new_tick(CV::update, entry);
    bool failed = false;
    decode_update(tick.as<rt_tick>(), failed, item, status);
    consumer->publish_tick(tick.as<rt_tick>(), failed);
}

void vireo_provider::decode_update(rt_tick* tick, bool& failed, BSTR item, std::int32_t status) {
    if (status < 0 || status >= static_cast<std::int32_t>(std::size(item_statuses))) {
        set_state(consumer, tick, CV::level_error, "<Invalid status>");
        failed = true;
        return;
    }
    const item_status_row& row = item_statuses[status];
    set_state(consumer, tick, row.level, row.message);
    failed = row.failed;

    W::variant fields;
    HRESULT hr = rt_list->get_updated_fields(item, vireo::updated_fields_what,
                                             vireo::updated_fields_how, &fields);
    if (hr != S_OK) {
        set_state(consumer, tick, CV::level_error, "Couldn't get updated fields");
        return;
    }
    try {
        // Rows are fields: column 0 the name, column 1 the value.
        W::array_view_2d view(fields, VT_VARIANT, sizeof(VARIANT));
        if (view.extent() > 0 && view.extent2() != 2) {
            set_state(consumer, tick, CV::level_error, "Wrong number of columns in updated fields");
            return;
        }
        for (std::int32_t i = 0; i < view.extent(); ++i) {
            CV::handle made;
            CV::string* name = field_name(view.element(i, 0), std::size_t(i), made);
            CV::handle value = value_string(view.element(i, 1));
            consumer->add_tick_field(tick, name, value.as<CV::string>());
        }
    } catch (W::com_error) {
        // Fields added so far stay; the failed flag keeps what the status said.
        set_state(consumer, tick, CV::level_error, "Failed to decode updated fields");
    }
}

CV::string* vireo_provider::field_name(const W::variant& name, std::size_t row, CV::handle& made) {
    bool plain = name.vt == VT_BSTR && name.bstrVal != nullptr;
    std::wstring_view wide =
        plain ? std::wstring_view(name.bstrVal, SysStringLen(name.bstrVal)) : std::wstring_view();
    if (plain) {
        // Updates name their fields in the same order again and again: the row's own place in
        // the list is the first guess.
        if (row < known_fields.size() && same_text(known_fields[row].wide, wide))
            return known_fields[row].text.as<CV::string>();
        for (const known_field& known : known_fields)
            if (same_text(known.wide, wide))
                return known.text.as<CV::string>();
    }
    made = CV::make_string(name.as_text().c_str());
    if (plain && known_fields.size() < max_known_fields)
        known_fields.push_back({std::wstring(wide), made});
    return made.as<CV::string>();
}
