#include "rt/vireo/event_gate.h"

#include "rt/proxy/interfaces.h"

#include <cstddef>
#include <utility>

void event_gate::arrive(event& e) {
    if (drops_events())
        return;
    if (may_handle() && held_.empty()) {
        handle(e);
        drain();
        return;
    }
    held_.push_back(e.keep());
}

void event_gate::handle(event& e) {
    call inside(*this);
    e.handle();
}

void event_gate::drain() {
    // Each handling may hold new events (behind the others) or stop the provider.
    for (std::size_t due = held_.size(); due > 0 && may_handle() && !held_.empty(); --due) {
        std::unique_ptr<event> next = std::move(held_.front());
        held_.pop_front();
        handle(*next);
    }
    wake_if_left();
}

void event_gate::wake_if_left() {
    // Only what may go: events kept after a stop by the provider itself are never handled, and
    // asking for them would keep the thread busy.
    if (may_handle() && !held_.empty() && more_)
        more_();
}

int event_gate::after_request(int result) {
    if (result != CV::ok)
        return result;
    drain();
    return stopped_by_itself_ ? CV::failed : CV::ok;
}

void event_gate::wait_for_announcement() {
    waiting_for_announcement_ = true;
    if (!held_.empty() && more_)
        more_();
}

void event_gate::announced() {
    if (!waiting_for_announcement_)
        return;
    waiting_for_announcement_ = false;
    drain();
}

void event_gate::stop() {
    stopping_ = true;
    held_.clear();
}
