// Generated updates for market and firehose mode: every item registered on a list gets a random
// walk (market, from a timer) or a stream of batches as fast as the client dispatches them
// (firehose, paced by a helper thread that posts the next batch once the last one was handled).
#pragma once

#include <windows.h>
// WIN32_LEAN_AND_MEAN leaves the automation types out of windows.h.
#include <oleauto.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "W/com_bstr.h"
#include "W/handle.h"
#include "sim/session.h"

namespace SIM {

class feed final : public answer_source, public feed_target {
public:
    feed(session& s, event_target& list);
    feed(const feed&) = delete;
    feed& operator=(const feed&) = delete;
    ~feed();

    void add(BSTR item, BSTR field);
    void remove(BSTR item);
    void start();
    void stop();

    bool knows(BSTR item) { return find(item) != nullptr; }

    HRESULT answer(BSTR item, VARIANT& out) override;
    void on_timer() override;
    void on_batch() override;
    void fire_inside(int burst) override;

private:
    struct instrument {
        W::owned_bstr bstr;           // the name as fired; [in] arguments stay ours
        std::vector<uint16_t> fields; // positions in field_names_, in registration order
        double mid = 0, spread = 0, last = 0, open = 0, high = 0, low = 0, close = 0;
        double volume = 0, size = 0;
        // Firehose: the values of its last answer, by position in fields, and its stamp.
        std::vector<double> answered;
        double answered_stamp = 0;
    };

    instrument* find(BSTR item);
    void fire(instrument& which, LONG status);
    void market_step(instrument& which);
    void fire_next_item(); // round robin; market mode moves the price first
    double next_random();  // uniform in [0, 1)
    bool exhausted() const { return limit_ != 0 && fired_ >= limit_; }
    // Firehose at its limit: one line per item to the call log, "firehose last ITEM NAME=VALUE
    // ... SIMTS=VALUE", the values of its last answer (%.17g), so that a test can compare them
    // with what reached the host.
    void log_last_answers();
    static DWORD WINAPI pacer(void* self);

    session& session_;
    event_target& list_;
    bool firehose_;
    HWND window_;
    UINT_PTR id_;
    double gap_us_;
    std::vector<instrument> items_; // removal moves the last one into the gap
    // Where each instrument is in items_, by its name (which its BSTR holds).
    std::unordered_map<std::wstring_view, size_t> index_;
    std::vector<std::wstring> field_names_; // every field name registered, once
    std::vector<uint8_t> field_kinds_;      // what market mode makes of each of them
    size_t next_item_ = 0;
    bool started_ = false;
    bool waiting_ = false; // firehose: no item to send; the next registration resumes
    bool answers_logged_ = false;
    // One burst inside a call per timer tick or batch: the client's handling of one update may
    // make the next call that has a burst inside, and the chain must end.
    bool armed_ = false;
    uint64_t fired_ = 0, limit_;
    uint64_t random_;
    double budget_ = 0;
    LARGE_INTEGER last_tick_{};
    // The update being fired: what the query answers.
    instrument* current_ = nullptr;
    std::vector<size_t> chosen_;
    double stamp_ = 0;
    // Firehose: the pacer thread, its go-ahead for the next batch and its signal to end.
    W::owned_handle ready_, quit_, thread_;
};

} // namespace SIM
