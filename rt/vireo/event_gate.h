#pragma once

#include "TK/no_copy.h"

#include <deque>
#include <functional>
#include <memory>

// When the provider handles an event of the API: the one place that decides it.
//
// The API is another program, so its events also come while the provider is inside its own calls
// to it (start, open, close, the liveness check, the handling of an earlier event). Those are held
// back and handled once the outermost call is over, in the order they came, so that nothing
// overtakes what the call itself publishes. Once the provider has become running, events wait
// until the server has announced "up". Once the provider stops (stop, destruction) or has stopped
// itself (a rejected event, a failed list set-up), events are dropped.
//
// Portable: what an event is and how it is handled belong to the provider (vireo_provider.cpp).
class event_gate : TK::no_copy {
public:
    // An event as the gate sees it.
    class event {
    public:
        virtual ~event() = default;
        // Handles it. The gate counts this as a call: events that come meanwhile are held.
        virtual void handle() = 0;
        // A copy that outlives the arrival, for holding back (the arguments of an arriving
        // event are the caller's, valid only until the arrival returns).
        virtual std::unique_ptr<event> keep() = 0;
    };

    // While the provider is inside a call to the API.
    class call : TK::no_copy {
    public:
        explicit call(event_gate& gate) : gate_(gate) { ++gate_.calls_open_; }
        ~call() { --gate_.calls_open_; }

    private:
        event_gate& gate_;
    };

    // Runs `f` as a call to the API; its result.
    template <class F>
    auto calling(F f) {
        call inside(*this);
        return f();
    }
    bool inside_call() const { return calls_open_ != 0; }

    // An event has come: handled now (then what was held during its handling), held back (also
    // behind events still held, so that the order is kept), or dropped.
    void arrive(event& e);
    // Handles the events held back, in the order they came, as far as they may go now: one pass
    // takes only those held when it starts. An API in another process goes on firing while the
    // provider's query for an update waits, so a pass that also took the events held meanwhile
    // could last as long as the API fires, and the host would get nothing. What a pass leaves
    // and may go is announced to `more` (set by wake_with), so that another pass comes soon.
    void drain();
    void wake_with(std::function<void()> more) { more_ = std::move(more); }
    // Asks `more` again where events are left that may go: at the end of a pump, whose own
    // message loop may have taken the message that a pass asked for before an event came to wait
    // behind the leftovers.
    void wake_if_left();
    // The end of open or close, whose own result is `result` (CV::ok or CV::failed): the events
    // held back during its call are handled, and a stop by the provider itself among them fails
    // the request, so that the connection ends at once.
    int after_request(int result);
    bool holds_events() const { return !held_.empty(); }

    // The provider has become running: events wait until the server has announced it. Where
    // events are held already, `more` is asked, so that a pump (which sees the announcement)
    // comes even if nothing else arrives.
    void wait_for_announcement();
    bool waits_for_announcement() const { return waiting_for_announcement_; }
    // At each call of the server: it has seen what the last start or pump returned ("up" is out
    // when the provider is running), so the events held since may go.
    void announced();

    // The provider has stopped itself; no pump lifts it.
    void stop_by_itself() { stopped_by_itself_ = true; }
    bool stopped_by_itself() const { return stopped_by_itself_; }
    // The provider stops (stop, a failed start's release, destruction): what is held and what
    // comes from now on is dropped.
    void stop();

private:
    bool drops_events() const { return stopping_ || stopped_by_itself_; }
    bool may_handle() const {
        return calls_open_ == 0 && !waiting_for_announcement_ && !drops_events();
    }
    void handle(event& e);

    int calls_open_ = 0;
    std::deque<std::unique_ptr<event>> held_;
    bool waiting_for_announcement_ = false;
    bool stopped_by_itself_ = false;
    bool stopping_ = false;
    std::function<void()> more_;
};
