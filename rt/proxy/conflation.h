#pragma once

#include "TK/no_copy.h"
#include "TK/text_buffer.h"
#include "object/object.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <unordered_map>

class fake_config;
class rt_tick;
struct subscription;

// Conflation, the host's opt-in for falling behind without losing the connection: once a
// threshold of output waits for the host, further lines wait here instead, and an update for an
// instrument whose update already waits here is merged into that one. Memory then grows with
// instruments x fields, not with time; lines that are never merged still count towards the
// output limit.

// The init values that switch it on: conflate='on' (or 'off'), and conflate_after='<bytes>' of
// waiting output before lines are held.
// The default threshold: a quarter of a second of output for a host reading 256 KiB/s.
constexpr int default_conflation_threshold = 65536;
struct conflation_settings {
    bool on = false;
    int threshold = default_conflation_threshold;
};
extern const char invalid_conflate_message[]; // "Invalid conflate option"

// False when either value is present but not one of the forms above (conflate_after counts only
// when conflate is on: an older proxy ignores both).
bool read_conflation_settings(const fake_config& config, conflation_settings& out);

// The lines held back, in order. Lines other than updates are kept as bytes; an update waits in
// a slot of its instrument, which takes later updates of the same instrument until it is sent,
// the instrument's next image is held after it, or the instrument is closed.
class conflation_queue : TK::no_copy {
public:
    explicit conflation_queue(int threshold) : threshold_(threshold) {}
    ~conflation_queue();

    int threshold() const { return threshold_; }
    bool empty() const { return entries_.empty(); }
    // Bytes of held lines that are never merged (updates in slots are not counted).
    int line_bytes() const { return text_.length() - text_read_; }

    // A line that is never merged, written by `format(TK::text_buffer&)`.
    template <class Format>
    void add_line(Format format) {
        int before = text_.length();
        format(text_);
        add_text(text_.length() - before);
    }
    // An image is held as a line and ends merging into its instrument's waiting update (an
    // update is never delivered before its image); an update is merged or takes a new slot.
    void add_tick(const rt_tick& tick, bool failed);
    // The instrument is closed: its waiting updates are dropped. Call before its entry goes.
    void drop(const subscription* entry);

    // Moves held output to `out` in order until `out` holds `until` bytes or nothing is held;
    // `pending` is what `out` holds now. Text may be moved in parts: it goes out in order anyway.
    void release(TK::text_buffer& out, int pending, int until);

private:
    struct slot {
        const subscription* entry; // null once the instrument was closed
        CV::handle tick;           // an update tick of our own, merged into
        bool failed = false;
        bool sealed = false; // an image of its instrument was held after it
        slot* earlier = nullptr;
        slot* later = nullptr; // waiting slots of the same instrument
    };
    // Either a run of text (consecutive lines) or one slot.
    struct entry {
        int text = 0;
        std::unique_ptr<slot> update;
    };

    void add_text(int count);
    void merge(slot& into, const rt_tick& tick, bool failed);
    void new_slot(const rt_tick& tick, bool failed);
    void sent_slot(slot& s);

    const int threshold_;
    std::deque<entry> entries_;
    TK::text_buffer text_;                                  // the text of every run, in order
    int text_read_ = 0;                                     // bytes of text_ already released
    std::unordered_map<const subscription*, slot*> latest_; // newest waiting slot per instrument
};
