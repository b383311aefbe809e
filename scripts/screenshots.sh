#!/usr/bin/env bash
# Regenerates the screens of the documentation (docs/img/*.svg) from a fresh
# build of the rental example running in tmux at 80x25.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build="$top/build/screenshots"
bash "$top/scripts/deps.sh"
cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" -j2 --target rental >/dev/null
python3 "$top/scripts/screenshots.py" "$build/examples/rental/rental" "$top/docs/img"
