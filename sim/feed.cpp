/*
 * Turns registered items and fields into a stream of invented update events and answers the
 * client's query for their values. add and remove keep the item list; start sets off a window
 * timer in market mode or the pacer thread's posted batches in firehose mode. Both paths end in
 * fire, which sends one event and makes this feed the session's answer source while the client
 * handles it. The client can call back into answer, which builds an array of names and values. It
 * can also change the list from there, so current_ is dropped whenever items_ gains or loses an
 * element.
 */
#include "sim/feed.h"

#include <cmath>
#include <cstdio>

#include "W/thread.h"
#include "rt/vireo/vireo_api.h"
#include "sim/connection_point.h"
#include "sim/values.h"

namespace SIM {
namespace {

enum class field_kind {
    bid,
    ask,
    last,
    open,
    high,
    low,
    close,
    volume,
    volume_text,
    size,
    time,
    date,
    other
};

bool contains(const std::wstring& text, const wchar_t* part) {
    return text.find(part) != std::wstring::npos;
}

// Takes a copy, as it is put in upper case (a to z only). Exact names come first: ACVOL_1 must
// become volume_text before the search for VOL makes it a plain volume, and BID must not catch
// BIDSIZE, which ends up as a size.
field_kind classify(std::wstring name) {
    for (wchar_t& c : name) {
        c = c >= L'a' && c <= L'z' ? static_cast<wchar_t>(c - 32) : c;
    }
    static const struct {
        const wchar_t* name;
        field_kind kind;
    } exact[] = {{L"BID", field_kind::bid},     {L"ASK", field_kind::ask},
                 {L"LAST", field_kind::last},   {L"OPEN", field_kind::open},
                 {L"HIGH", field_kind::high},   {L"LOW", field_kind::low},
                 {L"CLOSE", field_kind::close}, {L"ACVOL_1", field_kind::volume_text}};
    for (const auto& e : exact) {
        if (name == e.name) {
            return e.kind;
        }
    }
    if (contains(name, L"PRICE") || contains(name, L"PRC")) {
        return field_kind::last;
    }
    if (contains(name, L"VOL")) {
        return field_kind::volume;
    }
    if (contains(name, L"SIZE")) {
        return field_kind::size;
    }
    if (contains(name, L"TIM")) { // TIME, TRDTIM_1
        return field_kind::time;
    }
    if (contains(name, L"DATE")) {
        return field_kind::date;
    }
    return field_kind::other;
}

double cents(double x) {
    return std::round(x * 100) / 100;
}

double now_ticks() {
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    return static_cast<double>(t.QuadPart);
}

// Widens plain ASCII and cuts after 63 characters.
BSTR text_bstr(const char* text) {
    wchar_t wide[64];
    int n = 0;
    for (; text[n] != '\0' && n < 63; ++n) {
        wide[n] = static_cast<wchar_t>(text[n]);
    }
    return SysAllocStringLen(wide, static_cast<UINT>(n));
}

const wchar_t stamp_name[] = L"SIMTS";

} // namespace

// id_ marks this feed's timer and batch messages. The added constant gives seed 0 a non-zero
// state; the generator in next_random would otherwise return zero forever.
feed::feed(session& s, event_target& list)
    : session_(s), list_(list), firehose_(s.config().run_mode == mode::firehose),
      window_(s.window()), id_(s.add_feed(this)), gap_us_(s.config().gap), limit_(s.config().limit),
      random_(s.config().seed * 0x9E3779B97F4A7C15ull + 0x2545F4914F6CDD1Dull) {
    if (firehose_) {
        // ready_ resets itself, so one signal lets one batch through; quit_ stays set. Both must
        // exist before the thread starts, because pacer reads them at once.
        ready_.reset(CreateEventW(nullptr, FALSE, FALSE, nullptr));
        quit_.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        thread_.reset(W::create_thread(pacer, this, false));
    }
}

feed::~feed() {
    stop();
    if (thread_) {
        // It posts to the session's window: it ends before the feed does.
        SetEvent(quit_.get());
        WaitForSingleObject(thread_.get(), INFINITE);
    }
    session_.remove_feed(id_);
}

DWORD WINAPI feed::pacer(void* self) {
    auto* f = static_cast<feed*>(self);
    HANDLE events[2] = {f->quit_.get(), f->ready_.get()};
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    auto ticks = [&](double seconds) {
        return static_cast<LONGLONG>(seconds * static_cast<double>(frequency.QuadPart));
    };
    LONGLONG gap = ticks(f->gap_us_ / 1e6);
    double pace = f->session_.config().pace;
    // Ticks between batches: a batch of 50 at a pace of 1000 updates a second is due every 50 ms.
    // Zero means no pacing, just the gap.
    LONGLONG period = pace > 0 ? ticks(f->session_.config().batch / pace) : 0;
    LONGLONG due = 0; // paced: when the next batch is due
    // quit_ is first in the array, so it wins when both events are set. A failed wait ends the
    // thread too.
    while (WaitForMultipleObjects(2, events, FALSE, INFINITE) == WAIT_OBJECT_0 + 1) {
        // Leave the client's message loop the time to find its queue empty and return to its
        // own work (sending) before the next batch is queued; paced, wait for the batch's turn
        // too. A client that fell behind gets the next batch at once, not a burst to catch up.
        LARGE_INTEGER now;
        QueryPerformanceCounter(&now);
        LONGLONG until = now.QuadPart + gap;
        if (period > 0) {
            // With a period of 50 ms and the last batch due at 100, a signal at 120 makes the next
            // due at 150; one at 160 is late and makes it due at 160.
            due = due == 0 || due + period < now.QuadPart ? now.QuadPart : due + period;
            until = due > until ? due : until;
        }
        while (now.QuadPart < until) {
            // Sleep may overrun, so it is used only while more than 2 ms remain; the rest is spent
            // yielding.
            if (until - now.QuadPart > ticks(0.002)) {
                Sleep(1);
            } else {
                SwitchToThread();
            }
            QueryPerformanceCounter(&now);
        }
        PostMessageW(f->window_, session::batch_message, f->id_, 0);
    }
    return 0;
}

// An xorshift generator. The top 53 bits of the product, scaled by 2^-53, fill a double's
// precision and stay below 1.
double feed::next_random() {
    random_ ^= random_ >> 12;
    random_ ^= random_ << 25;
    random_ ^= random_ >> 27;
    return static_cast<double>((random_ * 2685821657736338717ull) >> 11) * 0x1.0p-53;
}

feed::instrument* feed::find(BSTR item) {
    auto at = index_.find(std::wstring_view(item, SysStringLen(item)));
    return at == index_.end() ? nullptr : &items_[at->second];
}

void feed::add(BSTR item, BSTR field) {
    instrument* which = find(item);
    if (which == nullptr) {
        // answer then looks the item up by name instead of following a pointer into the old
        // storage.
        current_ = nullptr; // the vector may move
        instrument& made = items_.emplace_back();
        made.bstr.reset(SysAllocStringLen(item, SysStringLen(item)));
        // The key is a view of the characters in the BSTR, not in the instrument, so it stays
        // valid when the vector moves its elements.
        index_.emplace(std::wstring_view(made.bstr.get(), SysStringLen(made.bstr.get())),
                       items_.size() - 1);
        made.mid = cents(20 + 480 * next_random());
        // The spread is set once, at 0.05% of the first mid price and at least a cent: a mid of
        // 200 gives 0.10.
        made.spread = std::fmax(0.01, cents(made.mid * 0.0005));
        made.last = made.open = made.high = made.low = made.mid;
        made.close = cents(made.mid * (1 + 0.02 * (next_random() - 0.5)));
        which = &made;
    }
    std::wstring_view name(field, SysStringLen(field));
    size_t known = 0;
    while (known < field_names_.size() && field_names_[known] != name) {
        ++known;
    }
    if (known == field_names_.size()) {
        field_names_.emplace_back(name);
        field_kinds_.push_back(static_cast<uint8_t>(classify(field_names_.back())));
    }
    // Registering the same field twice for an item changes nothing.
    for (uint16_t f : which->fields) {
        if (f == known) {
            return;
        }
    }
    which->fields.push_back(static_cast<uint16_t>(known));
    if (waiting_) {
        waiting_ = false;
        SetEvent(ready_.get());
    }
}

void feed::remove(BSTR item) {
    auto at = index_.find(std::wstring_view(item, SysStringLen(item)));
    if (at == index_.end()) {
        return;
    }
    current_ = nullptr;
    size_t gap = at->second;
    // Erased while the item still owns its name, since the key points into it.
    index_.erase(at);
    if (gap + 1 != items_.size()) {
        // Of A, B and C, removing A puts C at position 0. C's index entry is then corrected to 0
        // and the emptied last element dropped.
        items_[gap] = std::move(items_.back()); // the gap's name goes with it
        BSTR moved = items_[gap].bstr.get();
        index_[std::wstring_view(moved, SysStringLen(moved))] = gap;
    }
    items_.pop_back();
}

// Does nothing when already running or once the limit is reached.
void feed::start() {
    if (started_ || exhausted()) {
        return;
    }
    started_ = true;
    armed_ = true;
    QueryPerformanceCounter(&last_tick_);
    if (!firehose_) {
        SetTimer(window_, id_, 20, nullptr);
    } else if (items_.empty()) {
        waiting_ = true;
    } else {
        SetEvent(ready_.get());
    }
}

// Also run by the destructor, so it must bear repeated calls; answers_logged_ keeps the last
// answers from being logged twice. The pacer thread stays, waiting for the next signal.
void feed::stop() {
    if (firehose_ && exhausted() && !answers_logged_) {
        answers_logged_ = true;
        log_last_answers();
    }
    started_ = false;
    waiting_ = false;
    KillTimer(window_, id_);
}

void feed::market_step(instrument& w) {
    // Gaussian step of the mid price (Box-Muller), and a trade half of the time.
    double u = 1 - next_random(), v = next_random();
    double step = std::sqrt(-2 * std::log(u)) * std::cos(6.283185307179586 * v);
    // Rounds to half a cent and keeps the price at 0.05 or more, so it never reaches zero.
    w.mid = std::fmax(0.05, std::round(w.mid * std::exp(0.0015 * step) * 200) / 200);
    if (next_random() < 0.5) {
        // A trade happens at the bid or the ask: with a mid of 200 and a spread of 0.10, at 199.95
        // or 200.05.
        w.last = cents(w.mid + (next_random() < 0.5 ? -0.5 : 0.5) * w.spread);
        w.size = 100 * (1 + std::floor(next_random() * 50));
        w.volume += w.size;
        w.high = std::fmax(w.high, w.last);
        w.low = std::fmin(w.low, w.last);
    }
}

void feed::on_timer() {
    LARGE_INTEGER now, frequency;
    QueryPerformanceCounter(&now);
    QueryPerformanceFrequency(&frequency);
    double elapsed = static_cast<double>(now.QuadPart - last_tick_.QuadPart) /
                     static_cast<double>(frequency.QuadPart);
    last_tick_ = now;
    armed_ = true;
    if (!started_ || items_.empty()) {
        return;
    }
    // Fractions carry over: rate 2 with 10 items earns about 0.4 in 20 ms, so the third tick fires
    // one update and keeps about 0.2.
    budget_ += session_.config().rate * static_cast<double>(items_.size()) * elapsed;
    // After a stall (a client that did not pump) catch up by a bounded burst, not the backlog.
    double due = std::fmin(std::floor(budget_), 5000);
    budget_ = std::fmin(budget_ - due, 1);
    // The client may stop the feed or remove items while it handles an event, so both are checked
    // before each one.
    for (int k = 0; k < static_cast<int>(due) && started_ && !items_.empty(); ++k) {
        fire_next_item();
    }
}

void feed::fire_next_item() {
    instrument& w = items_[next_item_++ % items_.size()];
    LONG status = 0;
    if (!firehose_) {
        market_step(w);
        double r = next_random(), stale = session_.config().stale;
        // With stale at 0.1, a draw of 0.03 gives status 3, 0.07 gives 4, and 0.1 or more gives 0.
        status = r < stale / 2 ? 3 : r < stale ? 4 : 0;
    }
    fire(w, status);
    if (exhausted()) {
        stop();
    }
}

void feed::fire_inside(int burst) {
    if (!armed_ || !started_) {
        return;
    }
    // Cleared before firing, so a call the client makes from within these updates cannot start
    // another burst. The next timer tick or batch arms it again.
    armed_ = false;
    for (int k = 0; k < burst && started_ && !items_.empty(); ++k) {
        fire_next_item();
    }
}

void feed::on_batch() {
    armed_ = true;
    if (!started_) {
        return;
    }
    for (int k = 0; k < session_.config().batch && !items_.empty() && !exhausted(); ++k) {
        fire(items_[next_item_++ % items_.size()], 0);
    }
    if (exhausted()) {
        stop();
    } else if (started_ && items_.empty()) {
        waiting_ = true;
    } else if (started_) {
        // Asks for the next batch only after this one was handled, so batches never pile up in the
        // client's queue. With no items, add gives this signal instead.
        SetEvent(ready_.get());
    }
}

void feed::fire(instrument& which, LONG status) {
    current_ = &which;
    stamp_ = now_ticks();
    chosen_.clear();
    for (size_t j = 0; j < which.fields.size(); ++j) {
        if (firehose_ || next_random() < 0.7) {
            chosen_.push_back(j);
        }
    }
    // An item with fields always sends at least one: of four fields, a draw of 0.6 picks position
    // 2.
    if (chosen_.empty() && !which.fields.empty()) {
        chosen_.push_back(
            static_cast<size_t>(next_random() * static_cast<double>(which.fields.size())));
    }
    VARIANT argv[3]; // reverse order: status, sequence, item
    argv[0].vt = VT_I4;
    argv[0].lVal = status;
    argv[1].vt = VT_I4;
    argv[1].lVal = list_.next_sequence();
    argv[2].vt = VT_BSTR;
    argv[2].bstrVal = which.bstr.get();
    // The previous source is put back after the event, because events can nest when a client's
    // handler makes a call that fires more.
    answer_source* previous = session_.swap_answer(this);
    HRESULT failure = S_OK;
    list_.point().invoke(vireo::dispid_on_update, argv, 3, failure);
    session_.swap_answer(previous);
    current_ = nullptr;
    // Counted after the event, so answers given during the first update still see zero.
    ++fired_;
}

HRESULT feed::answer(BSTR item, VARIANT& out) {
    VariantInit(&out);
    // The pointer test saves a lookup when the client passes back the very BSTR it was given; a
    // copy is found by its name. An unknown item yields S_OK and an empty variant.
    instrument* found = current_ != nullptr && current_->bstr.get() == item ? current_ : find(item);
    if (found == nullptr) {
        return S_OK;
    }
    std::vector<size_t> all;
    const std::vector<size_t>* chosen = &chosen_;
    if (found != current_) {
        // Asked later than its update was fired: all its fields, at their values of now.
        for (size_t j = 0; j < found->fields.size(); ++j) {
            all.push_back(j);
        }
        chosen = &all;
    }
    instrument& w = *found;
    bool stamped = firehose_ || session_.config().stamp;
    // The array is stored column by column: with three fields and a stamp there are 4 rows, names
    // at 0 to 3 and values at 4 to 7. The stamp takes the last row.
    auto rows = static_cast<ULONG>(chosen->size() + (stamped ? 1 : 0));
    VARIANT* data = nullptr;
    SAFEARRAY* array = new_field_array(rows, 2, &data);
    if (array == nullptr) {
        return E_OUTOFMEMORY;
    }
    SYSTEMTIME now{};
    if (!firehose_) {
        GetLocalTime(&now);
    }
    for (ULONG r = 0; r < rows; ++r) {
        VARIANT& name = data[r];
        VARIANT& v = data[r + rows];
        name.vt = VT_BSTR;
        v.vt = VT_R8;
        if (r == chosen->size()) {
            name.bstrVal = SysAllocStringLen(stamp_name, 5);
            v.dblVal = stamp_;
            w.answered_stamp = stamp_;
            continue;
        }
        uint16_t field = w.fields[(*chosen)[r]];
        const std::wstring& field_name = field_names_[field];
        name.bstrVal = SysAllocStringLen(field_name.data(), static_cast<UINT>(field_name.size()));
        if (firehose_) {
            // A value that can be recomputed: mid 100, 250 updates fired and row 2 give 100 + 0.50
            // + 2 = 102.50.
            v.dblVal = w.mid + static_cast<double>(fired_ % 100) * 0.01 + static_cast<double>(r);
            // Fields may have been added since the last answer; their new places start at zero.
            w.answered.resize(w.fields.size());
            w.answered[(*chosen)[r]] = v.dblVal;
            continue;
        }
        char text[32];
        switch (static_cast<field_kind>(field_kinds_[field])) {
        case field_kind::bid:
            v.dblVal = cents(w.mid - w.spread / 2);
            break;
        case field_kind::ask:
            v.dblVal = cents(w.mid + w.spread / 2);
            break;
        case field_kind::last:
            v.dblVal = w.last;
            break;
        case field_kind::open:
            v.dblVal = w.open;
            break;
        case field_kind::high:
            v.dblVal = w.high;
            break;
        case field_kind::low:
            v.dblVal = w.low;
            break;
        case field_kind::close:
            v.dblVal = w.close;
            break;
        case field_kind::volume:
            v.dblVal = w.volume;
            break;
        case field_kind::size:
            v.dblVal = w.size;
            break;
        case field_kind::volume_text:
            std::snprintf(text, sizeof text, "%.0f", w.volume);
            v.vt = VT_BSTR;
            v.bstrVal = text_bstr(text);
            break;
        case field_kind::time:
            std::snprintf(text, sizeof text, "%02u:%02u:%02u.%03u", now.wHour, now.wMinute,
                          now.wSecond, now.wMilliseconds);
            v.vt = VT_BSTR;
            v.bstrVal = text_bstr(text);
            break;
        case field_kind::date:
            std::snprintf(text, sizeof text, "%04u-%02u-%02u", now.wYear, now.wMonth, now.wDay);
            v.vt = VT_BSTR;
            v.bstrVal = text_bstr(text);
            break;
        case field_kind::other:
            // From 0 to 1000 with four decimals: a draw of 0.1234567 gives 123.4567.
            v.dblVal = std::round(next_random() * 1e7) / 1e4;
            break;
        }
    }
    SafeArrayUnaccessData(array);
    out.vt = VT_ARRAY | VT_VARIANT;
    out.parray = array;
    return S_OK;
}

void feed::log_last_answers() {
    for (const instrument& w : items_) {
        std::string line = "firehose last ";
        BSTR item = w.bstr.get();
        for (UINT k = 0; k < SysStringLen(item); ++k) {
            line += item[k] < 0x80 ? static_cast<char>(item[k]) : '?';
        }
        // Large enough: %.17g writes at most 24 characters, and " SIMTS=" adds 7 and the end mark
        // 1.
        char value[40];
        for (size_t j = 0; j < w.answered.size(); ++j) {
            // answered is ordered like the item's fields, so each name is reached through fields
            // and not by j directly.
            const std::wstring& name = field_names_[w.fields[j]];
            line += ' ';
            for (wchar_t c : name) {
                line += c < 0x80 ? static_cast<char>(c) : '?';
            }
            std::snprintf(value, sizeof value, "=%.17g", w.answered[j]);
            line += value;
        }
        std::snprintf(value, sizeof value, " SIMTS=%.17g", w.answered_stamp);
        session_.log().write(line + value);
    }
}

} // namespace SIM
