#!/usr/bin/env bash
# The data module is reached only through its public headers in
# runtime/include (files.h, files_backend.h, stop.h, the integrity walk's and
# the tools' headers): no source outside runtime/files may include a header
# that lives there. Only the module's own tests and the benchmarks of its
# internals (bench/) do. The builds of the other modules do not see the
# directory either; this check also catches a copy of the include path added
# back by hand.
# Usage: private_headers.sh <source root>
set -euo pipefail
root=$1
private=$(cd "$root/runtime/files" && ls ./*.h | sed 's|^\./||')
[ -n "$private" ] || { echo "no headers found in $root/runtime/files"; exit 1; }
pattern=$(printf '%s\n' "$private" | sed 's/\./\\./g' | paste -sd'|')
found=$(cd "$root" && grep -rnE "#[[:space:]]*include[[:space:]]*[\"<]($pattern)[\">]" . \
          --include='*.cpp' --include='*.h' --include='*.c' \
          --exclude-dir=files --exclude-dir=bench --exclude-dir=build --exclude-dir=.git || true)
if [ -n "$found" ]; then
  echo "private headers of runtime/files included outside it:"
  echo "$found"
  exit 1
fi
