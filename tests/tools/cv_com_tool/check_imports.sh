#!/usr/bin/env bash
# Checks that a launcher binds its library at load time under the C++ decorated name:
# the program's import table names the DLL and the symbol, and the DLL exports that symbol.
#   check_imports.sh OBJDUMP PROGRAM LIBRARY
set -euo pipefail
objdump=$1 program=$2 library=$3
symbol=_Z11cv_com_mainv   # int cv_com_main(), as g++ and clang decorate it for x86 and x64 alike
dll=$(basename "$library")

for f in "$program" "$library"; do
  if [ ! -f "$f" ]; then echo "missing: $f"; exit 1; fi
done

# The member names listed under "DLL Name: <dll>", up to the blank line that ends the block.
imports=$("$objdump" -p "$program" | awk -v dll="$dll" '
  /^\tDLL Name: / { inblock = ($3 == dll); next }
  inblock && NF == 0 { inblock = 0 }
  inblock && $1 ~ /^[0-9a-f]+$/ && NF >= 3 { print $3 }')
exports=$("$objdump" -p "$library" | awk '
  /^\[Ordinal\/Name Pointer\] Table/ { intable = 1; next }
  intable && NF == 0 { intable = 0 }
  intable { print $NF }')

status=0
if [ "$imports" != "$symbol" ]; then
  echo "$(basename "$program"): expected exactly $symbol imported from $dll, found: ${imports:-nothing}"
  status=1
fi
if ! grep -qx "$symbol" <<<"$exports"; then
  echo "$dll: does not export $symbol; exports: ${exports:-nothing}"
  status=1
fi
[ $status = 0 ] && echo "$(basename "$program") imports $symbol from $dll"
exit $status
