#!/usr/bin/env bash
# scripts/register-sim and scripts/unregister-sim in the project's prefix: the class comes and
# goes, and registering twice is harmless. Leaves the simulator of this build registered.
#   registration.sh <repository root> <build dir>
set -euo pipefail
root=$1 build=$2
source "$root/scripts/wine-env"
key="HKCR\\CLSID\\$vireo_clsid\\InprocServer32"
# An x86 simulator is registered in the 32-bit view.
view=/reg:64
[ "$("$root/scripts/pe-machine" "$build/bin/vireo_sim.dll")" = x86 ] && view=/reg:32
query() { "$root/scripts/wine-run" reg query "$key" "$view" 2>/dev/null | tr -d '\r'; return "${PIPESTATUS[0]}"; }
fail() { echo "registration: $*" >&2; exit 1; }

"$root/scripts/unregister-sim"
if query >/dev/null; then fail "still registered after unregister-sim"; fi
"$root/scripts/unregister-sim" # nothing to remove: still fine
"$root/scripts/register-sim" "$build"
"$root/scripts/register-sim" "$build"
out=$(query)
dll="Z:$(cd "$build" && pwd | tr / '\\')\\bin\\vireo_sim.dll"
grep -qF "REG_SZ    $dll" <<<"$out" || fail "path not registered: $out"
grep -q 'ThreadingModel    REG_SZ    Apartment' <<<"$out" || fail "threading model: $out"
echo "registration: ok"
