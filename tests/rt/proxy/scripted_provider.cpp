// Scripted test provider: the data source of the proxy server's test build.
//
// Executable: feedsrv-test-64.exe (x64 build; feedsrv-test.exe in the x86 build), in <build>/bin.
// It is the proxy server with this provider in place of the data-API one: the same greeting
// ("proxy vireo 1305\r\n"), handshake, line protocol, registry and teardown.
//
// Its behaviour is chosen by the init line: the provider reads these keys (all optional).
//   start=N               run state returned by start: 4 (default) sends "up" at once, 3 waits,
//                         5 ends the connection without stop; any other number is passed through
//   create_error=TEXT     the constructor throws an error carrying TEXT
//   config_error=TEXT     check_config throws an error carrying TEXT
//   source_in_requests=1  open and close lines carry a source string before the item
//   open_results=R,R,...  results of successive open_item calls (0 ok, 1 failed, any number);
//                         the last one repeats; default 0
//   close_results=R,...   the same for close_item
//   on_start=ACTIONS      run inside start, before it returns
//   on_open=ACTIONS       run inside every open_item; default "image * :warning=Opening"
//   on_close=ACTIONS      run inside every close_item; default none
//   pumps=ACTIONS|ACTIONS|...  one group per pump call, in order; after start and after each
//                         pump the provider posts itself a window message while groups remain
//                         (so the server calls pump again), unless the group just run said hold
//   trace=1               log "trace: <operation> [item]" for start, stop, open, close and pump
//
// ACTIONS are separated by ";", words by single spaces; in every word %XX is the byte XX (hex),
// e.g. %20 space, %3B ";", %7C "|", %25 "%".
//   state N               the run state pump returns from now on
//   msg TEXT              state_msg(TEXT) (the rest of the action; "msg" alone sends "")
//   msg_null              state_msg(null)
//   log TEXT              log("%s", TEXT)
//   log_fill N            log a text of N "x" bytes
//   image ITEM [:LEVEL[=MESSAGE]] [NAME=VALUE]...   publish an image tick; also update, image-,
//                         update- (the hyphen publishes as failed) and "tick KIND[-] ITEM ..."
//                         for any numeric kind. LEVEL: none, info, warning, error or a number;
//                         without "=MESSAGE" the message is null
//   feed up|down|removed|N NAME [MESSAGE]            feed status; no MESSAGE gives null
//   flood N ITEM [SIZE]   publish N updates for ITEM, each with field F of SIZE bytes (def. 10)
//   attach ITEM           store an object in the item's attachment (released by the server)
//   unsupported_1, unsupported_2   call the consumer's unsupported operations
//   wake                  post a wake-up message now
//   hold                  no automatic wake-up after this group (or after start)
// ITEM is looked up with find_item and a null source; "[SOURCE]ITEM" gives a source; "*" is the
// subscription of the current open_item/close_item call. When nothing is found the provider
// logs "no subscription for ITEM" instead of publishing.
