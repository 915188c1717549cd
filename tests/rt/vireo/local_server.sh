#!/usr/bin/env bash
# The end-to-end tables of feedsrv again, with the data API simulator as a local server in a
# process of its own (CV_SIM_FORM=local tells the tests which form answers), then the in-process
# form registered back for the tests that follow.
#   local_server.sh <repository root> <build dir> <test program> [arguments...]
set -uo pipefail
root=$1 build=$2
shift 2
"$root/scripts/register-sim" --local "$build" || exit 1
CV_SIM_FORM=local "$root/scripts/wine-run" "$@"
code=$?
"$root/scripts/register-sim" --inproc "$build" >/dev/null || exit 1
exit $code
