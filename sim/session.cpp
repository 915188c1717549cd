#include "sim/session.h"

#include "sim/connection_point.h"
#include "sim/values.h"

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

class scripted_answer final : public answer_source {
public:
    scripted_answer(const fields_answer& fields, value_store& store)
        : fields_(fields), store_(store) {}
    HRESULT answer(BSTR, VARIANT& out) override { return build_fields(fields_, store_, out); }
    bool quiet() const override { return false; }

private:
    const fields_answer& fields_;
    value_store& store_;
};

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
}

int session::count(target t) {
    int index = t.call >= 0 ? t.call : 64 - t.call;
    return ++counts_[t.object == object_kind::api ? 0 : 1][index];
}

void session::after(target t, int nth, const call_args& args) {
    for (const after_rule& rule : script_.afters) {
        if (!(rule.on == t) || (rule.nth != 0 && rule.nth != nth)) {
            continue;
        }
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
        queue_.push_back(std::move(q));
        PostMessageW(window_, fire_message, 0, 0);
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
    if (answer_ != nullptr) {
        return answer_->answer(item, out);
    }
    VariantInit(&out);
    return S_OK;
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
    const event& e = q.fire;
    std::string line = std::string("event ") + (e.object == object_kind::api ? "api " : "list ") +
                       std::to_string(e.dispid);
    value_store store;
    size_t n = e.args.size();
    std::vector<VARIANT> argv(n);
    for (size_t i = 0; i < n; ++i) {
        value v = e.args[i];
        if (v.kind == value_kind::sequence) {
            v.kind = value_kind::i4;
            v.number = q.target != nullptr ? q.target->next_sequence() : 0;
        }
        VARIANT& arg = argv[n - 1 - i]; // rgvarg holds the last declared argument first
        build_variant(v, store, arg);
        line += " " + describe(arg);
    }
    if (q.target == nullptr || q.target->point().attached() == 0) {
        log_.write(line + " (no sink)");
    } else {
        log_.write(line);
        IUnknown* holder = q.target->unknown();
        holder->AddRef();
        scripted_answer fields(e.fields, store);
        answer_source* previous = swap_answer(e.has_fields ? &fields : nullptr);
        HRESULT failure = S_OK;
        q.target->point().invoke(e.dispid, argv.data(), static_cast<UINT>(n), failure);
        swap_answer(previous);
        holder->Release();
        if (failure != S_OK) {
            log_.write("event failed", failure);
        }
    }
    for (VARIANT& arg : argv) {
        VariantClear(&arg);
    }
}

LRESULT CALLBACK session::window_proc(HWND window, UINT message, WPARAM wp, LPARAM lp) {
    auto* self = reinterpret_cast<session*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self == nullptr ||
        (message != fire_message && message != batch_message && message != WM_TIMER)) {
        return DefWindowProcW(window, message, wp, lp);
    }
    // The client may drop its last reference from inside an event; nothing here runs after that.
    IUnknown* owner = self->owner_;
    owner->AddRef();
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
    owner->Release();
    return 0;
}

} // namespace SIM
