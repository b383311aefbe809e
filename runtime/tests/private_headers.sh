#!/usr/bin/env bash
# The data module is reached only through its public headers (files.h,
# files_backend.h, stop.h in runtime/include): no source of the other
# runtime modules may include a header that lives in runtime/files. Their
# builds do not see that directory either; this check also catches a copy of
# the include path added back by hand.
# Usage: private_headers.sh <runtime directory>
set -euo pipefail
runtime=$1
private=$(cd "$runtime/files" && ls ./*.h | sed 's|^\./||')
[ -n "$private" ] || { echo "no headers found in $runtime/files"; exit 1; }
pattern=$(printf '%s\n' "$private" | sed 's/\./\\./g' | paste -sd'|')
found=$(grep -rnE "#[[:space:]]*include[[:space:]]*[\"<]($pattern)[\">]" \
          "$runtime/video" "$runtime/platform" "$runtime/compat" \
          --include='*.cpp' --include='*.h' --include='*.c' --exclude-dir=tests || true)
if [ -n "$found" ]; then
  echo "private headers of runtime/files included outside it:"
  echo "$found"
  exit 1
fi
