#pragma once

#include "TK/text_buffer.h"
#include "object/object.h"

class fake_config;
class rt_tick;

// The line protocol between host and proxy. Inbound lines are read with TK::lexer; outbound
// lines are appended whole to a text buffer and always end with CR LF.

extern const char up_line[];              // "up\r\n"
extern const char down_line[];            // "down\r\n"
extern const char invalid_init_message[]; // "Invalid proxy init"

// Appends `value` with LF, CR, both quotes and backslash escaped; every other byte unchanged.
// The caller writes the enclosing apostrophes.
void quote_into(TK::text_buffer& out, const char* value);

// 'text' quoted, or the bare word null.
void append_optional_text(TK::text_buffer& out, const char* text);

void append_log_line(TK::text_buffer& out, const char* text);
void append_state_msg_line(TK::text_buffer& out, const char* text);            // text may be null
void append_feed_status_line(TK::text_buffer& out, const char* feed, int kind, // CV::feed_kind
                             const char* message);                             // may be null
void append_tick_line(TK::text_buffer& out, const rt_tick& tick, bool failed);

// "init" then name = 'value' groups; each pair is set in `config`. Throws TK::lexer::error_t.
void parse_init_line(const char* line, fake_config& config);

// An open or close line; source is empty unless requests carry one.
struct request_line {
    bool open = false;
    CV::handle source;
    CV::handle item;
};

// False when the first word is an identifier other than open or close. Throws
// TK::lexer::error_t for every other fault.
bool parse_request_line(const char* line, bool source_in_requests, request_line& request);
