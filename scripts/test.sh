#!/usr/bin/env bash
# Builds everything twice (plain, and with address and undefined-behaviour
# sanitizers), runs clang-tidy on the changed sources and every test in both
# builds. Tests labelled `slow`
# (the long crash and corruption campaigns) run only with VNL_SLOW=1; their
# bounded versions always run. The tests that need a PostgreSQL server share
# one throwaway cluster per build (scripts/pg_cluster.sh run), stopped and
# removed when ctest ends, however it ends.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
bash scripts/format.sh --check
jobs=$(nproc)
for variant in plain asan; do
  dir=build/test-$variant
  flags=(-DVNL_WERROR=ON)
  # The plain build also compiles the benchmarks, so they cannot rot. It
  # needs no debug information, and the sanitizer build only line tables for
  # its reports: that takes a fifth to a quarter off the build time, which
  # is most of this command's. Both stay at -O2: GCC 12 gives false
  # -Wrestrict and -Wstringop-overflow reports inside std::string and
  # std::fill at -O3 and under the sanitizers at -O1.
  if [ $variant = asan ]; then
    flags+=(-DVNL_SANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo
            "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG")
  else
    flags+=(-DVNL_BENCH=ON -DCMAKE_EXPORT_COMPILE_COMMANDS=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo
            "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -DNDEBUG" "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -DNDEBUG")
  fi
  cmake -S . -B "$dir" "${flags[@]}" >/dev/null
  cmake --build "$dir" -j"$jobs"
  # clang-tidy on the sources this branch changed (scripts/tidy.sh --all for
  # every file: minutes).
  if [ $variant = plain ]; then bash scripts/tidy.sh "$dir"; fi
  echo "== tests ($variant build)"
  if [ "${VNL_SLOW:-0}" = 1 ]; then select=(); else select=(-LE slow); fi
  bash scripts/pg_cluster.sh run -- ctest --test-dir "$dir" --output-on-failure -j"$jobs" "${select[@]}"
done
