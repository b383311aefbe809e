#!/usr/bin/env bash
# A throwaway PostgreSQL cluster for the tests, the benchmarks and
# scripts/rental-pg.sh. Its only socket lies in its own directory (no TCP
# unless asked for), its data under DIR/data, its log in DIR/server.log.
#
#   pg_cluster.sh start DIR [--tcp PORT] [--ssl CERT KEY CA] [--owner PID]
#       Makes DIR (absent or empty) and a cluster in it, starts it and waits
#       until it accepts connections, then prints the superuser's conninfo.
#       --tcp PORT   also listen on 127.0.0.1:PORT
#       --ssl ...    TLS on that port with this server certificate, key and
#                    the CA that signs the client certificates; on TCP only
#                    TLS connections with a client certificate whose common
#                    name is the role are accepted
#       --owner PID  the cluster belongs to process PID: once that process
#                    ends, however it ends, the server is stopped and DIR
#                    removed
#   pg_cluster.sh stop DIR               stop the server (nothing if stopped)
#   pg_cluster.sh restart DIR [immediate] stop (fast, or as a crash) if it
#                                        runs, and start
#   pg_cluster.sh conninfo DIR [ROLE [DATABASE]]
#   pg_cluster.sh installed              exit 0 if the server programs are there
#   pg_cluster.sh run [--] COMMAND...
#       Starts a cluster in a fresh temporary directory, runs COMMAND with
#       VNL_PG_CLUSTER=DIR and VNL_PG_CONNINFO=<superuser conninfo> in its
#       environment, and stops and removes the cluster when COMMAND ends,
#       when this script is interrupted, or when it is killed.
#
# Roles made at start: postgres (superuser), vnl_owner (may create databases
# and the tables in them) and vnl_clerk (rows only, once granted). Local
# connections need no password: the socket's directory is reachable only by
# the server's user (and root), which is the cluster's access control. When
# run as root the server runs as the user postgres (it refuses root).
set -euo pipefail

readonly port_default=5432
readonly owner_role=vnl_owner
readonly clerk_role=vnl_clerk

die() {
  echo "pg_cluster.sh: $*" >&2
  exit 2
}

bindir() {
  find_bindir || die "the PostgreSQL server programs (initdb, pg_ctl, postgres) are not installed (scripts/deps.sh installs postgresql-15)"
}

find_bindir() {
  local d
  for d in "${PG_BINDIR:-}" "$(pg_config --bindir 2>/dev/null || true)" /usr/lib/postgresql/15/bin; do
    if [ -n "$d" ] && [ -x "$d/initdb" ] && [ -x "$d/pg_ctl" ] && [ -x "$d/postgres" ]; then
      echo "$d"
      return 0
    fi
  done
  return 1
}

# Runs a command as the server's user, from a directory that user can read.
as_server() {
  if [ "$(id -u)" = 0 ]; then
    (cd / && runuser -u postgres -- "$@")
  else
    (cd / && "$@")
  fi
}

server_user() {
  if [ "$(id -u)" = 0 ]; then echo postgres; else id -un; fi
}

port_of() {
  local p
  p=$(sed -n 's/^port = \([0-9]*\).*/\1/p' "$1/data/postgresql.auto.conf" 2>/dev/null | tail -1)
  echo "${p:-$port_default}"
}

conninfo() {
  local dir=$1 role=${2:-postgres} db=${3:-postgres}
  echo "host=$dir port=$(port_of "$dir") user=$role dbname=$db"
}

psql_super() {
  local dir=$1
  shift
  PGCONNECT_TIMEOUT=10 psql -X -q -v ON_ERROR_STOP=1 -d "$(conninfo "$dir")" "$@"
}

# A background watcher that stops the server and removes DIR once PID ends.
# It compares the process's start time, so a reused PID does not keep it.
watch_owner() {
  local dir=$1 pid=$2 bin=$3 start
  start=$(awk '{print $22}' "/proc/$pid/stat" 2>/dev/null) || die "no process $pid"
  local me
  me=$(readlink -f "$0")
  setsid bash -c '
    dir=$1 pid=$2 start=$3 bin=$4 me=$5
    while [ "$(awk "{print \$22}" /proc/$pid/stat 2>/dev/null)" = "$start" ]; do sleep 1; done
    bash "$me" stop "$dir" immediate || true
    rm -rf "$dir"
  ' watcher "$dir" "$pid" "$start" "$bin" "$me" </dev/null >/dev/null 2>&1 &
}

cmd_start() {
  local dir=${1:-} tcp= cert= key= ca= owner=
  [ -n "$dir" ] || die "usage: pg_cluster.sh start DIR [--tcp PORT] [--ssl CERT KEY CA] [--owner PID]"
  shift
  while (($#)); do
    case $1 in
      --tcp) tcp=${2:?--tcp needs a port}; shift 2 ;;
      --ssl) cert=${2:?}; key=${3:?}; ca=${4:?--ssl needs CERT KEY CA}; shift 4 ;;
      --owner) owner=${2:?--owner needs a pid}; shift 2 ;;
      *) die "unknown option $1" ;;
    esac
  done
  [ -z "$cert" ] || [ -n "$tcp" ] || die "--ssl needs --tcp"
  local bin
  bin=$(bindir)
  mkdir -p "$dir"
  dir=$(cd "$dir" && pwd)
  [ -z "$(ls -A "$dir")" ] || die "$dir is not empty"
  # The socket's path must fit in sun_path (107 bytes).
  ((${#dir} + 16 < 107)) || die "$dir is too long for a socket path"
  local user
  user=$(server_user)
  chown "$user" "$dir"
  chmod 700 "$dir"
  as_server test -w "$dir" || die "the server's user $user cannot reach $dir (its parents must be searchable)"
  [ -z "$owner" ] || watch_owner "$dir" "$owner" "$bin"

  as_server "$bin/initdb" -N -U postgres -A trust -E UTF8 --locale=C -D "$dir/data" >"$dir/initdb.log" 2>&1 ||
    { cat "$dir/initdb.log" >&2; die "initdb failed"; }
  local listen="''" port=$port_default
  if [ -n "$tcp" ]; then listen="'127.0.0.1'"; port=$tcp; fi
  {
    echo "listen_addresses = $listen"
    echo "port = $port"
    echo "unix_socket_directories = '$dir'"
    echo "unix_socket_permissions = 0700"
    echo "max_connections = 200"
    echo "logging_collector = off"
  } >>"$dir/data/postgresql.auto.conf"
  # Local connections only through the socket; TCP only with TLS and a
  # client certificate.
  {
    echo "local all all trust"
    if [ -n "$cert" ]; then
      echo "hostssl all all 127.0.0.1/32 cert"
      echo "hostnossl all all 127.0.0.1/32 reject"
    fi
  } >"$dir/data/pg_hba.conf"
  if [ -n "$cert" ]; then
    install -m 644 "$cert" "$dir/data/server.crt"
    install -m 600 "$key" "$dir/data/server.key"
    install -m 644 "$ca" "$dir/data/client_ca.crt"
    chown "$user" "$dir/data/server.crt" "$dir/data/server.key" "$dir/data/client_ca.crt"
    {
      echo "ssl = on"
      echo "ssl_cert_file = 'server.crt'"
      echo "ssl_key_file = 'server.key'"
      echo "ssl_ca_file = 'client_ca.crt'"
    } >>"$dir/data/postgresql.auto.conf"
  fi
  touch "$dir/server.log"
  chown "$user" "$dir/server.log"
  as_server "$bin/pg_ctl" -w -t 60 -D "$dir/data" -l "$dir/server.log" start >/dev/null ||
    { tail -20 "$dir/server.log" >&2; die "the server did not start"; }
  psql_super "$dir" -c "CREATE ROLE $owner_role LOGIN CREATEDB; CREATE ROLE $clerk_role LOGIN;" >/dev/null
  conninfo "$dir"
}

cmd_stop() {
  local dir=${1:?usage: pg_cluster.sh stop DIR} mode=${2:-fast}
  [ -f "$dir/data/postmaster.pid" ] || return 0
  as_server "$(bindir)/pg_ctl" -w -t 60 -D "$dir/data" -m "$mode" stop >/dev/null 2>&1 || true
}

cmd_restart() {
  local dir=${1:?usage: pg_cluster.sh restart DIR [immediate]} mode=${2:-fast}
  [ -d "$dir/data" ] || die "no cluster in $dir"
  cmd_stop "$dir" "$mode"
  as_server "$(bindir)/pg_ctl" -w -t 60 -D "$dir/data" -l "$dir/server.log" start >/dev/null ||
    { tail -20 "$dir/server.log" >&2; die "the server did not start again"; }
}

cmd_run() {
  [ "${1:-}" != -- ] || shift
  (($#)) || die "usage: pg_cluster.sh run [--] COMMAND..."
  run_dir=$(mktemp -d "${TMPDIR:-/tmp}/vnl-pg.XXXXXX")
  # The trap stops the server on any ending of this script that bash sees;
  # the watcher covers a SIGKILL of the script itself.
  trap 'cmd_stop "$run_dir"; rm -rf "$run_dir"' EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM
  trap 'exit 129' HUP
  VNL_PG_CONNINFO=$(cmd_start "$run_dir" --owner $$)
  export VNL_PG_CONNINFO
  export VNL_PG_CLUSTER=$run_dir
  local rc=0
  "$@" || rc=$?
  return $rc
}

case ${1:-} in
  start) shift; cmd_start "$@" ;;
  stop) shift; cmd_stop "$@" ;;
  restart) shift; cmd_restart "$@" ;;
  conninfo) shift; conninfo "$@" ;;
  run) shift; cmd_run "$@" ;;
  installed) find_bindir >/dev/null ;;
  *) die "usage: pg_cluster.sh start|stop|restart|conninfo|run ... (see the top of this script)" ;;
esac
