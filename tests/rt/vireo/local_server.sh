#!/usr/bin/env bash
# The end-to-end tables of feedsrv again, with the data API simulator as a local server in a
# process of its own (CV_SIM_FORM=local tells the tests which form answers), then the in-process
# form registered back for the tests that follow.
#   local_server.sh <repository root> <build dir> <test program> [arguments...]
set -uo pipefail
root=$1 build=$2
shift 2
"$root/scripts/register-sim" --local "$build" || exit 1
# Ended by its own time limit, before CTest's, so that the in-process form is always put back:
# a run killed here would leave the local server registered for every test after it.
CV_SIM_FORM=local timeout --kill-after=10 "${CV_LOCAL_SERVER_SECONDS:-420}" "$root/scripts/wine-run" "$@"
code=$?
"$root/scripts/register-sim" --inproc "$build" >/dev/null || exit 1
exit $code
