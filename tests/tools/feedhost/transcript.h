/* A host written in C: every event of a connection as one readable line. */
#ifndef FEEDHOST_TEST_TRANSCRIPT_H
#define FEEDHOST_TEST_TRANSCRIPT_H

#include "feedhost.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Takes events until the connection ends or nothing comes for timeout_ms, and appends one line
 * per event to out (cut to fit size): "image EUR/USD warning 'Opening' { BID=1.5 }", then one
 * line for the end: "= end", "= timeout" or "= error N: TEXT". Returns the last result. */
int transcript(feedhost_proxy* proxy, unsigned timeout_ms, char* out, size_t size);

/* The line of one event, as transcript writes it. */
void describe_event(const feedhost_event* event, char* out, size_t size);

#ifdef __cplusplus
}
#endif

#endif
