/*
 * Renders feedhost events as text, so that a whole connection can be compared as one string.
 * transcript pulls events one at a time, has describe_event build each line in a local buffer, and
 * adds it to the caller's text, closing with a line for the reason it stopped. Both write through
 * append, which finds the end of the text by its terminator, so a buffer must hold a valid string
 * before the first append.
 */
#include "transcript.h"

#include <stdio.h>
#include <string.h>

/* Cuts text to the room left and keeps the terminator: with size 8 and "image" in out, appending "
   EUR" leaves "image E". A full buffer stays as it is. */
static void append(char* out, size_t size, const char* text) {
    size_t used = strlen(out);
    if (used + 1 < size)
        snprintf(out + used, size - used, "%s", text);
}

void describe_event(const feedhost_event* e, char* out, size_t size) {
    size_t i;
    /* Makes out a valid string for append, so the caller need not clear it, but size must be at
       least 1. */
    out[0] = '\0';
    append(out, size, feedhost_kind_name(e->kind));
    if (e->failed)
        append(out, size, "-");
    /* An unknown kind is shown by its raw line alone. */
    if (e->kind == FEEDHOST_UNKNOWN) {
        append(out, size, " ");
        append(out, size, e->line);
        return;
    }
    if (e->item) {
        append(out, size, " ");
        if (e->source) {
            append(out, size, e->source);
            append(out, size, "/");
        }
        append(out, size, e->item);
    }
    if (e->level != FEEDHOST_LEVEL_NO_STATE) {
        append(out, size, " ");
        append(out, size, feedhost_level_name(e->level));
    }
    if (e->message) {
        append(out, size, " '");
        append(out, size, e->message);
        append(out, size, "'");
    } else if (e->level != FEEDHOST_LEVEL_NO_STATE || e->kind == FEEDHOST_STATE_MSG ||
               e->kind >= FEEDHOST_FEED_UP) {
        /* The kind test in this condition relies on the order of the enumeration, so moving kinds
           around FEEDHOST_FEED_UP changes which lines say null. */
        append(out, size, " null");
    }
    if (e->kind == FEEDHOST_IMAGE || e->kind == FEEDHOST_UPDATE) {
        append(out, size, " {");
        for (i = 0; i < e->field_count; ++i) {
            append(out, size, " ");
            append(out, size, e->fields[i].name);
            append(out, size, "=");
            append(out, size, e->fields[i].value);
        }
        append(out, size, " }");
    }
}

/* Adds to what out already holds and never clears it, so the caller must pass a terminated string. */
int transcript(feedhost_proxy* proxy, unsigned timeout_ms, char* out, size_t size) {
    char line[4096];
    const feedhost_event* event = NULL;
    int result;
    while ((result = feedhost_next(proxy, timeout_ms, &event)) == FEEDHOST_OK) {
        describe_event(event, line, sizeof line);
        append(out, size, line);
        append(out, size, "\n");
    }
    if (result == FEEDHOST_END) {
        append(out, size, "= end\n");
    } else if (result == FEEDHOST_TIMEOUT) {
        append(out, size, "= timeout\n");
    } else {
        char error[1024];
        feedhost_error(proxy, error, sizeof error);
        snprintf(line, sizeof line, "= error %d: %s\n", result, error);
        append(out, size, line);
    }
    return result;
}
