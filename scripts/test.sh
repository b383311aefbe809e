#!/usr/bin/env bash
# Builds everything twice (plain, and with address and undefined-behaviour
# sanitizers) and runs every test in both builds.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
jobs=$(nproc)
for variant in plain asan; do
  dir=build/test-$variant
  flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo)
  [ $variant = asan ] && flags+=(-DVNL_SANITIZE=ON -DVNL_BENCH=OFF)
  cmake -S . -B "$dir" "${flags[@]}" >/dev/null
  cmake --build "$dir" -j"$jobs"
  echo "== tests ($variant build)"
  ctest --test-dir "$dir" --output-on-failure -j"$jobs"
done
