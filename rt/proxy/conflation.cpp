/*
 * Holds back a connection's output in a queue that mixes runs of plain text with updates that can
 * still change. Lines that are never merged go into one shared text buffer, and the queue entries
 * record only how many bytes belong to a run. An update gets a slot, found again through a map by
 * its instrument, so that a later update changes the slot in place and keeps its position in the
 * queue. Releasing walks the entries from the front, formats updates only at that moment, and
 * copies text from a read offset.
 */
#include "rt/proxy/conflation.h"

#include "rt/proxy/fake_config.h"
#include "rt/proxy/interfaces.h"
#include "rt/proxy/limits.h"
#include "rt/proxy/protocol.h"
#include "rt/proxy/rt_tick.h"

#include <algorithm>
#include <cstring>

const char invalid_conflate_message[] = "Invalid conflate option";

namespace {

// Decimal digits only, 1 to max_send_backlog: past the output limit nothing would be held.
bool read_threshold(const char* text, int& out) {
    std::int64_t value = 0;
    if (*text == '\0')
        return false;
    // The limit is tested after every digit, so a very long number is refused before the 64-bit
    // value can overflow.
    for (; *text; ++text) {
        if (*text < '0' || *text > '9')
            return false;
        value = value * 10 + (*text - '0');
        if (value > max_send_backlog)
            return false;
    }
    if (value < 1)
        return false;
    out = int(value);
    return true;
}

bool same_name(const CV::handle& a, const CV::handle& b) {
    return a.get() == b.get() || std::strcmp(CV::text_of(a), CV::text_of(b)) == 0;
}

} // namespace

bool read_conflation_settings(const fake_config& config, conflation_settings& out) {
    out = conflation_settings();
    const char* conflate = config.get("conflate");
    if (!conflate || std::strcmp(conflate, "off") == 0)
        return true;
    if (std::strcmp(conflate, "on") != 0)
        return false;
    out.on = true;
    const char* after = config.get("conflate_after");
    return !after || read_threshold(after, out.threshold);
}

conflation_queue::~conflation_queue() = default;

// Consecutive lines share one run; a new one starts only behind an update, which keeps text and
// updates in order.
void conflation_queue::add_text(int count) {
    if (count <= 0)
        return;
    if (entries_.empty() || entries_.back().update)
        entries_.emplace_back();
    entries_.back().text += count;
}

void conflation_queue::add_tick(const rt_tick& tick, bool failed) {
    auto found = latest_.find(tick.entry);
    if (tick.kind == CV::update) {
        if (found != latest_.end() && !found->second->sealed)
            merge(*found->second, tick, failed);
        else
            new_slot(tick, failed);
        return;
    }
    // Later updates must follow this image, so the waiting slot takes no more merges and the next
    // update opens a new one.
    if (found != latest_.end())
        found->second->sealed = true;
    add_line([&](TK::text_buffer& out) { append_tick_line(out, tick, failed); });
}

void conflation_queue::new_slot(const rt_tick& tick, bool failed) {
    auto s = std::make_unique<slot>();
    s->entry = tick.entry;
    s->failed = failed;
    auto* copy = new rt_tick(CV::update, tick.entry);
    s->tick = CV::handle(copy);
    copy->level = tick.level;
    copy->message = tick.message;
    copy->names = tick.names;
    copy->values = tick.values;
    // A new key yields null here; otherwise the older slot is sealed, and linking the two lets
    // drop() reach both.
    slot*& latest = latest_[tick.entry];
    if (latest) {
        s->earlier = latest;
        latest->later = s.get();
    }
    latest = s.get();
    entries_.emplace_back();
    entries_.back().update = std::move(s);
}

void conflation_queue::merge(slot& into, const rt_tick& tick, bool failed) {
    auto& merged = *into.tick.as<rt_tick>();
    // A line without state leaves the state as it was: the newest state given wins.
    if (tick.level != CV::level_unset) {
        merged.level = tick.level;
        merged.message = tick.message;
    }
    into.failed = into.failed || failed;
    // Fields absent from the new tick keep their held value: BID=1, ASK=2 merged with ASK=3,
    // LAST=4 gives BID=1, ASK=3, LAST=4.
    for (std::size_t i = 0; i < tick.names.size(); ++i) {
        std::size_t j = 0;
        while (j < merged.names.size() && !same_name(merged.names[j], tick.names[i]))
            ++j;
        if (j < merged.names.size()) {
            merged.values[j] = tick.values[i];
        } else {
            merged.names.push_back(tick.names[i]);
            merged.values.push_back(tick.values[i]);
        }
    }
}

void conflation_queue::drop(const subscription* entry) {
    auto found = latest_.find(entry);
    if (found == latest_.end())
        return;
    // The slots stay queued but empty, since entries_ owns them; release() later removes them
    // without writing anything.
    for (slot* s = found->second; s; s = s->earlier) {
        s->entry = nullptr;
        s->tick = CV::handle();
    }
    latest_.erase(found);
}

void conflation_queue::sent_slot(slot& s) {
    // The front slot is the earliest of its instrument.
    if (s.later)
        s.later->earlier = nullptr;
    else if (s.entry)
        latest_.erase(s.entry);
}

// Text is cut at the limit, but an update is written whole and may pass it. With 65000 pending, a
// limit of 65536 and a run of 1000, 536 bytes move and 464 stay.
void conflation_queue::release(TK::text_buffer& out, int pending, int until) {
    while (!entries_.empty() && pending < until) {
        entry& front = entries_.front();
        if (front.update) {
            slot& s = *front.update;
            if (s.entry) {
                int before = out.length();
                append_tick_line(out, *s.tick.as<rt_tick>(), s.failed);
                pending += out.length() - before;
            }
            // Must precede pop_front(), which destroys the slot that the map or a later slot may
            // still point to.
            sent_slot(s);
            entries_.pop_front();
            continue;
        }
        int count = std::min(front.text, std::max(1, until - pending));
        out.append(text_.data() + text_read_, count);
        pending += count;
        text_read_ += count;
        front.text -= count;
        if (front.text == 0)
            entries_.pop_front();
    }
    if (text_read_ == text_.length()) {
        if (text_.capacity() > kept_send_capacity)
            text_.free();
        else
            text_.clear();
        text_read_ = 0;
    } else if (text_read_ >= text_.length() - text_read_) {
        // Released text is dropped once it outweighs the rest (the move then never overlaps):
        // each byte moves a bounded number of times however slowly the host reads.
        const char* tail = text_.data() + text_read_;
        int rest = text_.length() - text_read_;
        text_.clear();
        text_.append(tail, rest);
        text_read_ = 0;
    }
}
