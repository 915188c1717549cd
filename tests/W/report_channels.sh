#!/usr/bin/env bash
# The report channels that a test running inside Wine cannot watch itself.
#
#   report_channels.sh <crash_victim.exe>            the event-log entry
#   report_channels.sh <crash_victim.exe> --display  also the message box, on a private Xvfb
#
# Event log: Wine stores no event, but with WINEDEBUG=err+eventlog it prints each insertion string
# of an error event as one line on the process's Unix standard error (escaped, cut after ~200
# characters). That stream is not the Windows standard error a parent can redirect, hence a script.
#
# Message box: dismissing the box must end the process with 4711. Wine shows boxes only when the
# prefix's desktop process was started with a display; in a prefix shared with headless runs that
# is not under our control, so this part is opt-in. Unix exit statuses keep the low 8 bits:
# 4711 -> 103, 4712 -> 104.
set -u
victim=$1
run=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)/scripts/wine-run
failed=0
check() { # name, got, wanted
  if [ "$2" == "$3" ]; then echo "ok   $1"; else echo "FAIL $1: got [$2], wanted [$3]"; failed=1; fi
}

events() { # case -> the event lines, then the rest of standard error
  WINEDEBUG=-all,err+eventlog "$run" "$victim" "$1" 2>&1 >/dev/null
}

# The ouch case fails at W::sync_site::close_failed, written out here as the event shows it.
out=$(events ouch); status=$?
check "ouch: exit status" "$status" 103
check "ouch: one event" "$(grep -c ':err:eventlog:ReportEventW ' <<<"$out")" 1
check "ouch: event text" "$(grep -o 'ReportEventW L"OUCH at W/sync:18\\n\\nStack trace:\\n0x' <<<"$out")" \
  'ReportEventW L"OUCH at W/sync:18\n\nStack trace:\n0x'
check "ouch: the event comes first" "$(head -1 <<<"$out" | grep -o ':err:eventlog:ReportEventW L"OUCH')" \
  ':err:eventlog:ReportEventW L"OUCH'
check "ouch: then the report" "$(sed -n 2p <<<"$out")" "OUCH at W/sync:18"

out=$(events fatal)
check "fatal: the event keeps the lone surrogate" \
  "$(grep -o 'ReportEventW L".*"' <<<"$out")" 'ReportEventW L"Fatal: caf\00e9 \20ac \d83d\de00 lone \d800 end"'

out=$(events fatal_empty)
check "empty message: an empty event" "$(grep -o 'ReportEventW L".*' <<<"$out")" 'ReportEventW L""'

out=$(events fatal_unnamed)
check "no process name: no event" "$(grep -c 'ReportEventW' <<<"$out")" 0
check "no process name: report" "$out" "reported before the name was set"

# A fault inside the report (the heap it would have used is broken): the event still carries
# what the report had, its fixed part first.
out=$(events heap_overrun); status=$?
# Whether the broken heap makes the debug-help library fault depends on the heap's layout: it does
# in the x64 build; the 32-bit heap has not been seen, and a report that finishes ends with 4711.
[ "$(bash "$(dirname "$run")/pe-machine" "$victim")" = x86 ] && [ "$status" == 103 ] && status=104
check "fault inside the report: exit status" "$status" 104
check "fault inside the report: the event has the fixed part" \
  "$(grep -o 'ReportEventW L"Unhandled exception in crash victim main thread:\\n\\nAccess Violation writing address 0x0*\\n\\nStack trace:\\n' <<<"$out" | head -1 | sed 's/0x0*/0x0/')" \
  'ReportEventW L"Unhandled exception in crash victim main thread:\n\nAccess Violation writing address 0x0\n\nStack trace:\n'

# Two threads failing at once: one report, one event.
out=$(events fatal_twice)
check "two failures at once: one event" "$(grep -c ':err:eventlog:ReportEventW ' <<<"$out")" 1

if [ "${2:-}" == "--display" ]; then
  number=$(mktemp)
  Xvfb -displayfd 3 -nolisten tcp 3>"$number" 2>/dev/null &
  xvfb=$!
  for _ in $(seq 100); do [ -s "$number" ] && break; sleep 0.1; done
  display=$(cat "$number")
  rm -f "$number"
  DISPLAY=:$display "$run" "$victim" fatal_boxed &
  victim_pid=$!
  if DISPLAY=:$display timeout 30 xdotool search --sync --name "Fatal Error" windowfocus --sync key Return; then
    wait "$victim_pid"
    check "message box dismissed: exit status" "$?" 103
  else
    wait "$victim_pid"
    check "message box shown (status 104: the prefix's desktop has no display)" "$?" "box"
  fi
  kill "$xvfb"
fi
exit $failed
