/* clang-format off */
/* feedhost: start a feedsrv proxy and stream from it, through a plain C interface.
 *
 * The library does the host's whole side of the proxy's start-up: it starts the proxy as a child
 * process, answers its greeting, hands it one connected loopback socket and sends the init line.
 * After that the host opens and closes instruments and takes decoded events, one at a time.
 *
 * Three updates of one instrument, then the reason of the end (a test builds this example as
 * written, in a function of a file that includes <stdio.h>, and runs it with the simulator):
 *
 *     feedhost_options options = {0};
 *     feedhost_proxy* proxy = NULL;
 *     const feedhost_event* event;
 *     char why[512] = "";
 *     int result, updates = 0;
 *     options.source = "VIREO";
 *     options.fields = "BID,ASK,LAST";
 *     result = feedhost_start(&options, &proxy); // the proxy beside this DLL
 *     if (result == FEEDHOST_OK)
 *         result = feedhost_open(proxy, "EUR/USD");
 *     // Until FEEDHOST_END (down, then the close), FEEDHOST_TIMEOUT (10 s without a line) or
 *     // an error: stop on anything but FEEDHOST_OK.
 *     while (result == FEEDHOST_OK &&
 *            (result = feedhost_next(proxy, 10000, &event)) == FEEDHOST_OK) {
 *         printf("%s\n", event->line);
 *         if (event->kind == FEEDHOST_UPDATE && ++updates == 3)
 *             feedhost_stop(proxy); // the proxy sends "down" and closes: FEEDHOST_END follows
 *     }
 *     feedhost_error(proxy, why, sizeof why); // why it ended, or why a call failed
 *     printf("%s\n", result == FEEDHOST_TIMEOUT ? "no line within 10 s" : why);
 *     feedhost_free(proxy);
 *
 * At run time the DLL sits beside the host's program (or on its PATH) and the proxy of the
 * same width beside the DLL; README.md, "Write a host", has a whole host project.
 *
 * Binaries: feedhost-64.dll (x64) and feedhost.dll (x86), with two import libraries each: for GNU
 * linkers libfeedhost-64.dll.a / libfeedhost.dll.a, for the Microsoft toolchain feedhost-64.lib /
 * feedhost.lib. Functions use the C calling convention (__cdecl) at both widths and never let an
 * exception out. Texts going in and out are NUL-terminated UTF-8.
 *
 * Threads. Every function may be called from any thread; the library has no callbacks. For one
 * handle:
 *   - feedhost_next and feedhost_wait_exit are called by one thread at a time (the handle's
 *     reader, usually the thread that started it);
 *   - feedhost_open, feedhost_close, feedhost_send_line, feedhost_stop and feedhost_error may be
 *     called from any thread at any time, also while the reader waits in feedhost_next;
 *   - feedhost_free is the last call, made when no other call on the handle is running.
 * Different handles are independent. The library runs one thread of its own per handle, only to
 * read the proxy's standard error.
 */
/* clang-format on */
#ifndef FEEDHOST_H
#define FEEDHOST_H

#include <stddef.h>

#if defined(_WIN32) && defined(FEEDHOST_BUILD)
#define FEEDHOST_API __declspec(dllexport)
#elif defined(_WIN32)
#define FEEDHOST_API __declspec(dllimport)
#else
#define FEEDHOST_API
#endif
#if defined(_WIN32)
#define FEEDHOST_CALL __cdecl
#else
#define FEEDHOST_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Results. Non-negative: the call did what was asked or found nothing yet; negative: it failed,
 * and feedhost_error tells why. A handle whose connection has failed keeps failing the same way. */
#define FEEDHOST_OK 0
#define FEEDHOST_TIMEOUT 1 /* nothing arrived within the time-out; the proxy still runs */
#define FEEDHOST_END 2     /* the proxy sent "down" and closed the connection: an orderly end */
#define FEEDHOST_E_ARGUMENT (-1)   /* a null or unusable argument; nothing was sent */
#define FEEDHOST_E_START (-2)      /* the proxy could not be started or refused the hand-over */
#define FEEDHOST_E_CONNECTION (-3) /* the connection ended without "down", or failed */
#define FEEDHOST_E_STOPPED (-4)    /* a request after feedhost_stop */
#define FEEDHOST_E_INTERNAL (-5)   /* out of memory or a fault of the library itself */

/* What an event is: one line from the proxy. */
#define FEEDHOST_UP 1        /* the data source is connected; requests are served */
#define FEEDHOST_DOWN 2      /* the proxy's last line */
#define FEEDHOST_IMAGE 3     /* an instrument's first state, the answer to an open */
#define FEEDHOST_UPDATE 4    /* new field values and/or a new state of an instrument */
#define FEEDHOST_STATE_MSG 5 /* a message about the connection, usually an error */
#define FEEDHOST_LOG 6       /* a log line of the proxy's data source */
#define FEEDHOST_FEED_UP 7   /* a feed's status */
#define FEEDHOST_FEED_DOWN 8
#define FEEDHOST_FEED_REMOVED 9
#define FEEDHOST_UNKNOWN 10 /* a line this library cannot read; see `line` */

/* The state of an image or update. */
#define FEEDHOST_LEVEL_NO_STATE 0 /* the line carries no state (and no message) */
#define FEEDHOST_LEVEL_NONE 1
#define FEEDHOST_LEVEL_INFO 2
#define FEEDHOST_LEVEL_WARNING 3
#define FEEDHOST_LEVEL_ERROR 4

/* Where the proxy's standard error goes: a fatal end of the proxy writes its report there. */
#define FEEDHOST_ERRORS_CAPTURE 0 /* read by the library; the report becomes part of the error */
#define FEEDHOST_ERRORS_INHERIT 1 /* the host's own standard error */

/* Faults of the hand-over made on purpose, for tests of hosts and proxies. */
#define FEEDHOST_FAULT_NONE 0
#define FEEDHOST_FAULT_BAD_ECHO 1           /* the echo with its last digit changed */
#define FEEDHOST_FAULT_SHORT_ECHO 2         /* only the first half of the echo */
#define FEEDHOST_FAULT_CLOSE_WITHOUT_ECHO 3 /* the pipe closed instead of the echo */
#define FEEDHOST_FAULT_NO_DESCRIPTION 4     /* the echo, then the pipe closed */
#define FEEDHOST_FAULT_SHORT_DESCRIPTION 5  /* the echo and 100 bytes of the socket description */
#define FEEDHOST_FAULT_EXTRA_BYTE 6         /* the echo, the description and one byte more */
#define FEEDHOST_FAULT_NO_STDOUT 7          /* the proxy started without a standard output */

typedef struct feedhost_proxy feedhost_proxy;

typedef struct feedhost_setting {
    const char* name;  /* letters, digits and underscores, not starting with a digit */
    const char* value; /* any text; quoted by the library */
} feedhost_setting;

/* Zero-initialise, then set what is needed. */
typedef struct feedhost_options {
    /* Path of the proxy. NULL or "": the proxy of this library's width in the library's own
     * folder, feedsrv-64.exe (x64) or feedsrv.exe (x86). */
    const char* program;
    const char* source; /* init value "source"; NULL: not sent */
    /* Init value "fids": field names separated by commas or semicolons ("BID,ASK,LAST");
     * NULL: not sent. */
    const char* fields;
    const feedhost_setting* settings; /* more init values, sent in this order after those two */
    size_t setting_count;
    /* NULL; otherwise the whole first line, sent as it is (without its line end) in place of
     * the one built from source, fields and settings. */
    const char* init_line;
    unsigned greeting_timeout_ms; /* 0: 15000; a cold start of the system can take seconds */
    int proxy_errors;             /* FEEDHOST_ERRORS_CAPTURE or FEEDHOST_ERRORS_INHERIT */
    int hand_over_fault;          /* FEEDHOST_FAULT_NONE, or a fault to make on purpose */
    /* Non-zero: init value conflate='on', after source and fields: once conflate_after bytes of
     * output wait for this host (0: the proxy's default, 65536), the proxy merges the waiting
     * updates of each instrument instead of queueing every one (PROTOCOL.md, section 4). An
     * older proxy ignores it. Not used with init_line. */
    int conflate;
    unsigned conflate_after;
} feedhost_options;

typedef struct feedhost_field {
    const char* name;
    const char* value;
} feedhost_field;

/* One decoded line. Every pointer in it stays valid until the next feedhost_next or
 * feedhost_free on the same handle. */
typedef struct feedhost_event {
    int kind;            /* FEEDHOST_UP ... FEEDHOST_UNKNOWN */
    int failed;          /* image/update published as failed ("image-", "update-") */
    const char* source;  /* image/update: the source when the line names one, else NULL */
    const char* item;    /* image/update: the instrument; feed lines: the feed; else NULL */
    int level;           /* image/update: FEEDHOST_LEVEL_*; else FEEDHOST_LEVEL_NO_STATE */
    const char* message; /* the state's, feed's, state_msg's or log's text; NULL when absent */
    size_t field_count;  /* image/update: the fields, in the proxy's order */
    const feedhost_field* fields;
    const char* line; /* the line as received, without its CR LF */
} feedhost_event;

/* Starts the proxy, performs the hand-over and sends the init line. *proxy receives a new handle
 * whatever the result, to be freed with feedhost_free, with two exceptions that leave it NULL:
 * options or proxy NULL (FEEDHOST_E_ARGUMENT) and no memory for the handle (FEEDHOST_E_INTERNAL).
 * Unusable options are FEEDHOST_E_ARGUMENT with a handle whose feedhost_error says what is wrong;
 * on FEEDHOST_E_START the handle serves feedhost_error and feedhost_wait_exit.
 * A proxy that receives the hand-over but refuses it ends at once with exit code 4711; the host
 * sees that as FEEDHOST_E_CONNECTION, from this call (when the init line cannot be sent any
 * more) or from feedhost_next, with the proxy's report in the error. */
FEEDHOST_API int FEEDHOST_CALL feedhost_start(const feedhost_options* options,
                                              feedhost_proxy** proxy);

/* Asks for an instrument ("open") or cancels it ("close"). Nothing is answered directly: an
 * opened instrument's image and updates arrive as events; a request the proxy refuses ends the
 * connection. An item whose line would pass the proxy's 64 KiB limit is FEEDHOST_E_ARGUMENT. */
FEEDHOST_API int FEEDHOST_CALL feedhost_open(feedhost_proxy* proxy, const char* item);
FEEDHOST_API int FEEDHOST_CALL feedhost_close(feedhost_proxy* proxy, const char* item);

/* Sends one line as it is, the library adding CR LF: for hosts that write the protocol
 * themselves. A line containing CR or LF is FEEDHOST_E_ARGUMENT. */
FEEDHOST_API int FEEDHOST_CALL feedhost_send_line(feedhost_proxy* proxy, const char* line);

/* Waits at most timeout_ms (FEEDHOST_INFINITE: no limit; 0: only what has arrived) for the next
 * line and decodes it into *event. FEEDHOST_OK with *event set; FEEDHOST_TIMEOUT; FEEDHOST_END
 * once the proxy has ended the connection after "down" (every line before was delivered);
 * FEEDHOST_E_CONNECTION when it ended without "down" or failed. After FEEDHOST_END or an error
 * every further call returns the same. Lines wait in the system and then in the proxy while
 * the host does not call: a proxy with more than 64 MiB of output waiting ends the connection. */
#define FEEDHOST_INFINITE 0xFFFFFFFFu
FEEDHOST_API int FEEDHOST_CALL feedhost_next(feedhost_proxy* proxy, unsigned timeout_ms,
                                             const feedhost_event** event);

/* Ends the host's side of the connection. The proxy then stops its data source, sends "down",
 * closes and exits with code 0; feedhost_next delivers the lines that were under way and then
 * returns FEEDHOST_END. Requests after this are FEEDHOST_E_STOPPED. */
FEEDHOST_API int FEEDHOST_CALL feedhost_stop(feedhost_proxy* proxy);

/* Waits at most timeout_ms for the proxy's process to end: FEEDHOST_OK with its exit code
 * (0 after an orderly end; 4711 after a fatal one, whose report the proxy wrote to its standard
 * error), or FEEDHOST_TIMEOUT while it runs. FEEDHOST_E_START when it was never started. */
FEEDHOST_API int FEEDHOST_CALL feedhost_wait_exit(feedhost_proxy* proxy, unsigned timeout_ms,
                                                  unsigned* exit_code);

/* Copies why the last failing call on this handle failed (one line, UTF-8) into buffer, cut to
 * fit size bytes with its NUL. Once the connection has ended (FEEDHOST_END included) the text
 * says why: who ended it, the proxy's last state message, its report on standard error (a fatal
 * end, the output limit), a reset, its exit code, and for a data API that cannot be created
 * what to run; a request after the end repeats it. Returns the text's full length without the
 * NUL; 0 when nothing has failed or ended. buffer may be NULL when size is 0. */
FEEDHOST_API size_t FEEDHOST_CALL feedhost_error(feedhost_proxy* proxy, char* buffer, size_t size);

/* Closes the connection, gives the proxy 5 s to end (terminating it after that) and releases
 * the handle. NULL is allowed. */
FEEDHOST_API void FEEDHOST_CALL feedhost_free(feedhost_proxy* proxy);

/* The protocol's word for an event kind ("up", "image", ...; "unknown" for FEEDHOST_UNKNOWN) or
 * a level ("warning"; "" for FEEDHOST_LEVEL_NO_STATE); "?" for a number that is none. */
FEEDHOST_API const char* FEEDHOST_CALL feedhost_kind_name(int kind);
FEEDHOST_API const char* FEEDHOST_CALL feedhost_level_name(int level);

#ifdef __cplusplus
}
#endif

#endif
