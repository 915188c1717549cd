#!/usr/bin/env bash
# The launcher of one build against the data API simulator of the same build, registered in the
# project's prefix: status finds a usable server of its own width, probe gets "Connected".
#   with_simulator.sh <repository root> <cv_com_tool program>
set -euo pipefail
root=$1 tool=$2
case "$("$root/scripts/pe-machine" "$tool")" in
  x86) arch='(x86, 32-bit)' ;;
  *) arch='(x64, 64-bit)' ;;
esac
fail() { echo "with_simulator: $*" >&2; exit 1; }

status=$("$root/scripts/wine-run" "$tool" status | tr -d '\r') || fail "status exited $?: $status"
grep -qF "vireo_sim.dll $arch" <<<"$status" || fail "no usable simulator of this width: $status"
grep -qx 'status: ok (exit code 0)' <<<"$status" || fail "$status"

probe=$("$root/scripts/wine-run" "$tool" probe --wait 10000 | tr -d '\r') || fail "probe exited $?: $probe"
grep -q '^OnStatusChanged: Connected (1) after [0-9]* ms$' <<<"$probe" || fail "$probe"
grep -qx 'probe: ok (exit code 0)' <<<"$probe" || fail "$probe"
echo "with_simulator: ok"
