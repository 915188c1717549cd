#include "sim/session.h"

#include "sim/message_filter.h"

#include "sim/connection_point.h"
#include "sim/values.h"

#include <iterator>
#include <memory>

#include "W/com_variant.h"

extern "C" IMAGE_DOS_HEADER __ImageBase;

namespace SIM {
namespace {

const wchar_t window_class[] = L"vireo_sim_events";
int live_sessions = 0; // apartment thread only

HINSTANCE instance() {
    return reinterpret_cast<HINSTANCE>(&__ImageBase);
}

value bstr_value(BSTR text) {
    value v;
    v.kind = value_kind::bstr;
    if (text != nullptr) {
        v.text.assign(reinterpret_cast<const char16_t*>(text), SysStringLen(text));
    }
    return v;
}

value resolved(const value& v, const call_args& args) {
    switch (v.kind) {
    case value_kind::item:
        return bstr_value(args.item);
    case value_kind::field:
        return bstr_value(args.field);
    case value_kind::source:
        return bstr_value(args.source);
    case value_kind::ref:
    case value_kind::vref: {
        value copy = v;
        copy.inner = std::make_shared<value>(resolved(*v.inner, args));
        return copy;
    }
    default:
        return v;
    }
}

std::u16string text_of(BSTR text) {
    return text == nullptr
               ? std::u16string()
               : std::u16string(reinterpret_cast<const char16_t*>(text), SysStringLen(text));
}

// An update in the shape a client asks the fields of (item, sequence, status); its answer is
// kept under the item's name.
const value* update_item(const event& e) {
    bool update = e.object == object_kind::list && e.dispid == 1 && e.args.size() == 3 &&
                  e.args[0].kind == value_kind::bstr && e.args[2].kind == value_kind::i4;
    return update ? &e.args[0] : nullptr;
}

// What the sinks of a fired event are: those attached to its object, and the detached ones kept
// for the teardown. Each is held while it is called.
using sink_list = std::vector<IDispatch*>;

// Appends the kept sinks of objects of `kind`.
void append_kept(const std::vector<kept_sink>& kept, object_kind kind, sink_list& out) {
    for (const kept_sink& k : kept) {
        if (k.first == kind) {
            out.push_back(k.second.get());
        }
    }
}

// Logs the event, calls `sinks` with it, and logs a failed call.
void fire_into(const event& e, int32_t sequence, const sink_list& sinks, call_log& log) {
    std::string line = std::string("event ") + (e.object == object_kind::api ? "api " : "list ") +
                       std::to_string(e.dispid);
    value_store store;
    size_t n = e.args.size();
    std::vector<W::variant> argv(n);
    for (size_t i = 0; i < n; ++i) {
        value v = e.args[i];
        if (v.kind == value_kind::sequence) {
            v.kind = value_kind::i4;
            v.number = sequence;
        }
        W::variant& arg = argv[n - 1 - i]; // rgvarg holds the last declared argument first
        build_variant(v, store, arg);
        line += " " + describe(arg);
    }
    if (sinks.empty()) {
        log.write(line + " (no sink)");
    } else {
        log.write(line);
        HRESULT failure = S_OK;
        connection_point::invoke_each(sinks.data(), sinks.size(), e.dispid, argv.data(),
                                      static_cast<UINT>(n), failure);
        if (failure != S_OK) {
            log.write("event failed", failure);
        }
    }
}

// What outlives the last object for the "dll unload" rules (apartment thread only).
struct teardown_record {
    std::vector<inside_rule> rules;
    std::vector<kept_sink> sinks;
    std::wstring log_path;
};
// Never destroyed: a process that ends before the unload query (a client that never calls
// CoUninitialize, the local server) must not call its kept sinks' Release on the way out.
teardown_record& late = *new teardown_record;

} // namespace

session::session(const settings& config, scenario script, IUnknown* owner)
    : config_(config), script_(std::move(script)), log_(config.log_path), owner_(owner) {
    if (live_sessions++ == 0) {
        WNDCLASSW wc{};
        wc.lpfnWndProc = window_proc;
        wc.hInstance = instance();
        wc.lpszClassName = window_class;
        RegisterClassW(&wc);
    }
    window_ = CreateWindowExW(0, window_class, nullptr, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                              instance(), nullptr);
    SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
}

session::~session() {
    if (window_ != nullptr) {
        SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
        DestroyWindow(window_);
    }
    // The class points into this DLL, which may be unloaded once the last object is gone.
    if (--live_sessions == 0) {
        UnregisterClassW(window_class, instance());
    }
    // Kept sinks wait for the unload query when it has rules; otherwise they go now.
    bool unload_rules = false;
    for (const inside_rule& rule : script_.insides) {
        if (rule.on.call == call_unload) {
            late.rules.push_back(rule);
            unload_rules = true;
        }
    }
    if (unload_rules) {
        late.log_path = config_.log_path;
        late.sinks.insert(late.sinks.end(), std::make_move_iterator(kept_.begin()),
                          std::make_move_iterator(kept_.end()));
    }
    kept_.clear();
}

void unload_query() {
    if (late.rules.empty()) {
        return;
    }
    // One query fires them: the sinks are let go after it.
    teardown_record record = std::move(late);
    late = {};
    call_log log(record.log_path);
    for (const inside_rule& rule : record.rules) {
        sink_list sinks;
        append_kept(record.sinks, rule.fire.object, sinks);
        fire_into(rule.fire, 0, sinks, log);
    }
}

int session::count(target t) {
    int index = t.call >= 0 ? t.call : 64 - t.call;
    return ++counts_[t.object == object_kind::api ? 0 : 1][index];
}

session::queued_event session::resolved_event(const after_rule& rule, const call_args& args) const {
    queued_event q{nullptr, rule.fire};
    for (value& v : q.fire.args) {
        v = resolved(v, args);
    }
    for (auto& row : q.fire.fields.rows) {
        for (value& v : row) {
            v = resolved(v, args);
        }
    }
    if (rule.fire.object == object_kind::api) {
        q.target = api_;
    } else {
        q.target = args.list != nullptr ? args.list : lists_.empty() ? nullptr : lists_.back();
    }
    return q;
}

void session::after(target t, int nth, const call_args& args) {
    for (const after_rule& rule : script_.afters) {
        if (rule.on == t && matches(rule.nth, nth)) {
            queue_.push_back(resolved_event(rule, args));
            PostMessageW(window_, fire_message, 0, 0);
        }
    }
}

void session::inside(target t, int nth, const call_args& args) {
    apply_faults(script_, t, nth);
    for (const inside_rule& rule : script_.insides) {
        if (rule.on == t && matches(rule.nth, nth)) {
            queued_event q = resolved_event(rule, args);
            fire(q);
        }
    }
    const generated_inside& generated = script_.generated;
    if (generated.active && generated.on == t && matches(generated.nth, nth)) {
        std::vector<feed_target*> feeds;
        for (auto& f : feeds_) {
            feeds.push_back(f.second);
        }
        for (feed_target* f : feeds) {
            f->fire_inside(generated.burst);
        }
    }
}

void session::detach(object_kind kind, W::com_ptr<IDispatch> sink) {
    if (!script_.insides.empty()) {
        kept_.emplace_back(kind, std::move(sink));
    }
}

void session::add_target(event_target* api_or_list, bool is_list) {
    if (is_list) {
        lists_.push_back(api_or_list);
    } else {
        api_ = api_or_list;
    }
}

void session::forget(event_target* target) {
    std::erase(lists_, target);
    if (api_ == target) {
        api_ = nullptr;
    }
    int dropped = 0;
    for (queued_event& q : queue_) {
        if (q.target == target) {
            q.target = nullptr;
            ++dropped;
        }
    }
    // Their messages stay posted; each pops one event, so the rest keep their order.
    std::erase_if(queue_, [](const queued_event& q) { return q.target == nullptr; });
    std::string line = std::string(target->name()) + " destroyed";
    if (target->point().attached() != 0) {
        line += " (sinks attached: " + std::to_string(target->point().attached()) + ")";
    }
    if (dropped != 0) {
        line += " (events dropped: " + std::to_string(dropped) + ")";
    }
    log_.write(line);
}

HRESULT session::answer(BSTR item, VARIANT& out) {
    auto found = answers_.find(text_of(item));
    if (found == answers_.end()) {
        VariantInit(&out);
        return S_OK;
    }
    pending_answer taken = std::move(found->second.front());
    found->second.pop_front();
    if (found->second.empty()) {
        answers_.erase(found);
    }
    answered_.push_back(taken.store);
    return build_fields(taken.fields, *taken.store, out);
}

bool session::has_answer(BSTR item) const {
    return !answers_.empty() && answers_.count(text_of(item)) != 0;
}

void session::drop_answers(BSTR item) {
    if (!answers_.empty()) {
        answers_.erase(text_of(item));
    }
}

answer_source* session::swap_answer(answer_source* source) {
    answer_source* previous = answer_;
    answer_ = source;
    return previous;
}

UINT_PTR session::add_feed(feed_target* feed) {
    UINT_PTR id = next_feed_++;
    feeds_[id] = feed;
    return id;
}

void session::remove_feed(UINT_PTR id) {
    KillTimer(window_, id);
    feeds_.erase(id);
}

void session::fire_next() {
    if (queue_.empty()) {
        return;
    }
    queued_event q = std::move(queue_.front());
    queue_.pop_front();
    fire(q);
}

void session::fire(queued_event& q) {
    const event& e = q.fire;
    sink_list sinks;
    if (q.target != nullptr) {
        q.target->point().append_sinks(sinks);
    }
    append_kept(kept_, e.object, sinks);
    bool sequenced = false;
    for (const value& v : e.args) {
        sequenced = sequenced || v.kind == value_kind::sequence;
    }
    int32_t sequence = sequenced && q.target != nullptr ? q.target->next_sequence() : 0;
    if (!sinks.empty()) {
        // The update's answer waits for the client's query, inside the event or later.
        if (const value* item = update_item(e)) {
            pending_answer& pending = answers_[item->text].emplace_back();
            if (e.has_fields) {
                pending.fields = e.fields;
            }
            pending.store = std::make_shared<value_store>();
        }
    }
    W::com_ptr<IUnknown> holder = held(q.target != nullptr ? q.target->unknown() : nullptr);
    answer_source* previous = swap_answer(nullptr);
    fire_into(e, sequence, sinks, log_);
    swap_answer(previous);
}

LRESULT CALLBACK session::window_proc(HWND window, UINT message, WPARAM wp, LPARAM lp) {
    auto* self = reinterpret_cast<session*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self == nullptr ||
        (message != fire_message && message != batch_message && message != WM_TIMER)) {
        return DefWindowProcW(window, message, wp, lp);
    }
    // The client may drop its last reference from inside an event; nothing here runs after that.
    W::com_ptr<IUnknown> owner = held(self->owner_);
    if (message == fire_message) {
        self->fire_next();
    } else {
        auto found = self->feeds_.find(wp);
        if (found != self->feeds_.end()) {
            if (message == WM_TIMER) {
                found->second->on_timer();
            } else {
                found->second->on_batch();
            }
        }
    }
    return 0;
}

} // namespace SIM
