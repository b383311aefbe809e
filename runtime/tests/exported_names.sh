#!/usr/bin/env bash
# The runtime library must never define a name that the C library, the math
# library or the terminal library also define: a generated program linked
# with it would then call ours in their place (select, beep, delete and
# memicmp are mapped to vnl_* names by the headers for this reason).
# Usage: exported_names.sh libvnlrt.a
set -euo pipefail
lib=$1
ours=$(nm -g --defined-only "$lib" | awk 'NF == 3 && $2 ~ /[A-Z]/ { print $3 }' | sort -u)
[ -n "$ours" ] || { echo "no symbols read from $lib"; exit 1; }
system=()
for name in libc.so.6 libm.so.6 libncursesw.so.6 libtinfo.so.6; do
  path=$(gcc -print-file-name="$name")
  [ -e "$path" ] || path=$(ldconfig -p | awk -v n="$name" '$1 == n { print $NF; exit }')
  [ -e "$path" ] || { echo "cannot find $name"; exit 1; }
  system+=("$path")
done
theirs=$(for s in "${system[@]}"; do nm -D --defined-only "$s"; done |
         awk 'NF == 3 { sub(/@.*/, "", $3); print $3 }' | sort -u)
clash=$(comm -12 <(printf '%s\n' "$ours") <(printf '%s\n' "$theirs"))
if [ -n "$clash" ]; then
  echo "libvnlrt defines names that the system libraries also define:"
  printf '  %s\n' $clash
  exit 1
fi
echo "$(printf '%s\n' "$ours" | wc -l) exported names, none shared with libc, libm, ncursesw or tinfo"
