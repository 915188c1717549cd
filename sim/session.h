// Everything one simulated data API object shares with its lists: the settings and scenario, the
// call log and call counts, and the message window from which events are fired, so that they
// reach the client only while its thread dispatches messages.
#pragma once

#include <windows.h>
// WIN32_LEAN_AND_MEAN leaves the automation types out of windows.h.
#include <oleauto.h>

#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "W/com_ptr.h"
#include "sim/call_log.h"
#include "sim/scenario.h"
#include "sim/settings.h"

namespace SIM {

class connection_point;
class value_store;

// An object events are fired from: the data API object or a list.
class event_target {
public:
    virtual IUnknown* unknown() = 0;
    virtual connection_point& point() = 0;
    virtual const char* name() const = 0;
    int32_t next_sequence() { return ++sequence_; }

protected:
    ~event_target() = default;

private:
    int32_t sequence_ = 0;
};

// A new reference to `object` (none for null), released by its owner.
template <class T>
W::com_ptr<T> held(T* object) {
    if (object != nullptr) {
        object->AddRef();
    }
    return W::com_ptr<T>(object);
}

// A sink the client detached, kept with a reference for the events of inside rules.
using kept_sink = std::pair<object_kind, W::com_ptr<IDispatch>>;

// Answers the updated-fields query while one of its own updates is being handled.
class answer_source {
public:
    // `item` may be another than the one being fired (a client that handles an update later
    // asks for it then).
    virtual HRESULT answer(BSTR item, VARIANT& out) = 0;

protected:
    ~answer_source() = default;
};

// Receives the timer and batch messages of market and firehose mode.
class feed_target {
public:
    virtual void on_timer() = 0;
    virtual void on_batch() = 0;
    // A call named by CV_SIM_INSIDE: up to `burst` generated updates, fired before it returns.
    virtual void fire_inside(int burst) = 0;

protected:
    ~feed_target() = default;
};

// The arguments of a call that rules may refer to ($item, $field, $source).
struct call_args {
    BSTR item = nullptr;
    BSTR field = nullptr;
    BSTR source = nullptr;
    event_target* list = nullptr; // where list events of the rule go; null: the newest list
};

class session {
public:
    static constexpr UINT fire_message = WM_APP + 1;
    static constexpr UINT batch_message = WM_APP + 2;

    // owner is kept alive (AddRef) while a message of the window is being handled.
    session(const settings& config, scenario script, IUnknown* owner);
    session(const session&) = delete;
    session& operator=(const session&) = delete;
    ~session();

    const settings& config() const { return config_; }
    const scenario& script() const { return script_; }
    call_log& log() { return log_; }
    HWND window() const { return window_; }

    // One call of a target: counted, failed when the scenario says so, logged with its result
    // (quiet: only when it failed), its inside rules fired before it returns, and the events of
    // its after rules posted when it succeeded.
    template <typename Work>
    HRESULT call(target t, const std::string& line, const call_args& args, Work work,
                 bool quiet = false) {
        int nth = count(t);
        HRESULT hr = scripted_failure(script_, t, nth);
        if (hr == S_OK) {
            hr = work();
        }
        if (hr != S_OK || !quiet) {
            log_.write(line, hr);
        }
        inside(t, nth, args);
        if (hr == S_OK) {
            after(t, nth, args);
        }
        return hr;
    }
    int count(target t);
    void after(target t, int nth, const call_args& args);
    // Fires the events of the inside rules that match, and generated ones (CV_SIM_INSIDE), into
    // the sinks at once, on the calling thread.
    void inside(target t, int nth, const call_args& args);

    // Takes over the reference to a sink the client detached. With inside rules it is kept and
    // still gets the events of those rules, like calls of another program already under way when
    // it detached; otherwise it is released.
    void detach(object_kind kind, W::com_ptr<IDispatch> sink);

    void add_target(event_target* api_or_list, bool is_list);
    // The target is being destroyed: drops its queued events and logs "<name> destroyed", with
    // the sinks still attached and the events dropped when there are any.
    void forget(event_target* target);
    int queued() const { return static_cast<int>(queue_.size()); }

    // The updated-fields query for a scripted update: the oldest answer for `item` that no query
    // has taken yet, VT_EMPTY when there is none.
    HRESULT answer(BSTR item, VARIANT& out);
    bool has_answer(BSTR item) const;
    // The item was unregistered: the answers of its updates are not asked for any more.
    void drop_answers(BSTR item);
    answer_source* current_answer() const { return answer_; }
    // Makes source answer the queries of the update fired next; returns the previous one.
    answer_source* swap_answer(answer_source* source);

    UINT_PTR add_feed(feed_target* feed);
    void remove_feed(UINT_PTR id);

private:
    struct queued_event {
        event_target* target;
        event fire;
    };

    struct pending_answer {
        fields_answer fields;
        std::shared_ptr<value_store> store; // what by-reference values of the answer point to
    };

    static LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wp, LPARAM lp);
    void fire_next();
    queued_event resolved_event(const after_rule& rule, const call_args& args) const;
    void fire(queued_event& q);

    settings config_;
    scenario script_;
    call_log log_;
    IUnknown* owner_;
    HWND window_ = nullptr;
    int counts_[2][64 + 10] = {}; // slots 0 to 64, then the named steps
    std::vector<kept_sink> kept_;
    std::map<std::u16string, std::deque<pending_answer>> answers_;
    std::vector<std::shared_ptr<value_store>> answered_; // read by the client after the query
    std::deque<queued_event> queue_;
    std::vector<event_target*> lists_;
    event_target* api_ = nullptr;
    answer_source* answer_ = nullptr;
    std::map<UINT_PTR, feed_target*> feeds_;
    UINT_PTR next_feed_ = 1;
};

// The DLL's unload query with nothing alive, inside the client's CoUninitialize: the first one
// fires the "dll unload" rules into the sinks kept for the teardown, then lets those go.
void unload_query();

} // namespace SIM
