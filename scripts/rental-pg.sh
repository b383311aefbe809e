#!/usr/bin/env bash
# Builds the rental example and runs it on a throwaway local PostgreSQL
# server: a cluster in a temporary directory, reachable only through its
# unix socket there, stopped and removed when rental ends (Ctrl-C, a closed
# terminal or a kill of this script included). The records go with it.
#
# The database is made as a shop's administrator would: owned by the role
# vnl_owner, which builds the tables (vnldata schema), while rental runs as
# vnl_clerk, which may only read and write rows (vnldata schema --grant).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"

if [ "${1:-}" != --inside ]; then
  bash scripts/deps.sh
  cmake -S . -B build/main -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVNL_BENCH=OFF >/dev/null
  cmake --build build/main -j"$(nproc)" --target rental vnldata
  exec bash scripts/pg_cluster.sh run -- bash "$0" --inside
fi

# Inside the cluster's run: VNL_PG_CLUSTER names its directory.
conninfo() { bash "$top/scripts/pg_cluster.sh" conninfo "$VNL_PG_CLUSTER" "$@"; }
psql -X -q -v ON_ERROR_STOP=1 -d "$(conninfo postgres postgres)" -c "CREATE DATABASE rental OWNER vnl_owner"
"$top/build/main/vnldata/vnldata" schema "$top/examples/rental/rental.vnl" \
  --database "$(conninfo vnl_owner rental)" --grant vnl_clerk
psql -X -q -v ON_ERROR_STOP=1 -d "$(conninfo postgres rental)" -c "GRANT CONNECT ON DATABASE rental TO vnl_clerk"
role=vnl_clerk
echo "rental-pg.sh: VNL_DATABASE=\"$(conninfo $role rental)\""
work=$(mktemp -d "${TMPDIR:-/tmp}/rental-pg.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
VNL_DATABASE=$(conninfo $role rental) "$top/build/main/examples/rental/rental"
