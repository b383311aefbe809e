#!/usr/bin/env bash
# Builds vnl, vnlc, vnldata, the runtime library (all that `cmake --install
# build/main` installs) and the rental example, then starts rental in its own
# data directory (rental-data/ at the top of the checkout, made on the first
# run). The data files live in the program's current directory.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
bash scripts/deps.sh
cmake -S . -B build/main -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVNL_BENCH=OFF >/dev/null
cmake --build build/main -j"$(nproc)" --target rental tools
mkdir -p "$top/rental-data"
cd "$top/rental-data"
exec "$top/build/main/examples/rental/rental"
