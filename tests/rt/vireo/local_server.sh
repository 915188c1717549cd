#!/usr/bin/env bash
# The end-to-end tables of feedsrv again, with the data API simulator as a local server in a
# process of its own (CV_SIM_FORM=local tells the tests which form answers), then the in-process
# form registered back for the tests that follow.
#   local_server.sh <repository root> <build dir> <test program> [arguments...]
set -uo pipefail
root=$1 build=$2
shift 2
"$root/scripts/register-sim" --local "$build" || exit 1
# Each run ends by its own time limit, before CTest's, so that the in-process form is always put
# back: a run killed here would leave the local server registered for every test after it.
local_run() { # seconds, gtest filter
  CV_SIM_FORM=local timeout --kill-after=10 "$1" "$root/scripts/wine-run" "${args[@]}" \
    "--gtest_filter=$2"
}
args=("$@")
# The cases that kill the server come last: Wine may keep a killed server's class registered,
# and then the next creation waits for it forever.
local_run 300 '-vireo_server.*'
code=$?
local_run 150 'vireo_server.*' || code=$?
# The x64 server's registration also wrote the 32-bit view; its /UnregServer clears both views.
for exe in "$build"/bin/vireo_sim-64.exe "$build"/bin/vireo_sim.exe; do
  [ -f "$exe" ] && { "$root/scripts/wine-run" "$exe" /UnregServer || true; break; }
done
"$root/scripts/register-sim" --inproc "$build" >/dev/null || exit 1
exit $code
