#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the benchmarks need,
# but only those that are missing, so a second run costs nothing.
set -euo pipefail
pkgs=(build-essential cmake clang libclang-rt-14-dev libgtest-dev libgmock-dev
      libncurses-dev tmux libsqlite3-dev strace ncurses-term pkg-config
      clang-format clang-tidy man-db groff-base python3 liblmdb-dev libdb5.3-dev sqlite3 vim
      postgresql-15 libpq-dev postgresql-doc-15 openssl)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  if [ "$(id -u)" = 0 ]; then sudo=; else sudo=sudo; fi
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" </dev/null
fi
# Debian's postgresql-15 makes a cluster "main" on port 5432 and may start it.
# Nothing here uses it: the tests and scripts/rental-pg.sh start their own
# throwaway clusters (scripts/pg_cluster.sh) whose only socket lies in their
# own directory, so a running "main" neither helps nor gets in the way.
