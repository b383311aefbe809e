#!/usr/bin/env bash
# Runs clang-tidy (.clang-tidy: every finding is an error) on the C and C++
# sources of the tree, with the compile commands of a build directory.
#
#   scripts/tidy.sh BUILD_DIR            the files changed since the branch
#                                        left main (committed or not), or
#                                        since the last commit on main itself
#   scripts/tidy.sh BUILD_DIR --all      every file (a few minutes)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:?usage: scripts/tidy.sh BUILD_DIR [--all]}
[ -f "$build/compile_commands.json" ] || { echo "tidy: no $build/compile_commands.json" >&2; exit 2; }
top=$(pwd)
if [ "${2:-}" = --all ]; then
  filter="^$top/(runtime|generator|vnlc|vnldata|tests|docs|bench)/"
else
  # A first commit is compared with the empty tree: every file is new.
  base=$(git rev-parse -q --verify HEAD~1 || git hash-object -t tree /dev/null)
  if git rev-parse -q --verify main >/dev/null && [ "$(git rev-parse HEAD)" != "$(git rev-parse main)" ]; then
    base=$(git merge-base HEAD main)
  fi
  mapfile -t changed < <({ git diff --name-only "$base"; git ls-files --others --exclude-standard; } |
    grep -E '\.(c|cpp)$' | sort -u | while read -r f; do [ -f "$f" ] && echo "$f"; done)
  if [ ${#changed[@]} -eq 0 ]; then echo "tidy: no changed sources"; exit 0; fi
  filter="^$top/($(printf '%s|' "${changed[@]}" | sed 's/|$//; s/\./\\./g'))\$"
fi
jobs=$(nproc)
out=$(run-clang-tidy -p "$build" -j"$jobs" -quiet "$filter" 2>&1) || status=$?
if [ "${status:-0}" != 0 ] || grep -qE '(warning|error):' <<<"$out"; then
  grep -E '(warning|error):' <<<"$out" | sed 's/\x1b\[[0-9;]*m//g' | sort -u >&2
  echo "tidy: findings above" >&2
  exit 1
fi
echo "tidy: clean"
