#!/usr/bin/env python3
"""Random programs of screen and records run on both backends with the same
keys: once on a fresh data directory, once on a fresh PostgreSQL database.

    backends_vnl.py --vnlc VNLC --vnldata VNLDATA --programs N [--seed K]
                    [--jobs J] [--keys K] [--keep DIR] [--against files]

The descriptions are those of the program campaign (campaign_vnl.py), with
no position kept from a file that records leave (see TwinGen).  Each
program runs in a pseudo-terminal of 80x25 of its own; a key is typed only
once the program waits for one (blocked reading its standard input after it
has read the key before), so the two runs see the same keys at the same key
waits and nothing depends on timing.  After the random keys come ESCs; a
program still running then is ended with SIGTERM.  The two runs must write
the same bytes to the terminal (every screen, every printed value, the last
message), end the same way (exit status or signal), and leave the same
records: `vnldata export` of the directory and of the database must give the
same CSV files.

The database of each program is made with CREATE DATABASE on the cluster
that VNL_PG_CONNINFO names (scripts/pg_cluster.sh run sets it; without it a
cluster of this process is started and stopped) and dropped afterwards.
--against files runs the directory twice instead: a check of the harness
itself, whose runs must never differ.  Exit status 1 on any difference, a
crash or a hang, with the description kept and named on the output; 77 when
no PostgreSQL server is installed.
"""
import argparse
import collections
import fcntl
import multiprocessing
import os
import random
import re
import select
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import termios
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from campaign_vnl import CampaignGen  # noqa: E402

COLS, ROWS = 80, 25
HERE = os.path.dirname(os.path.abspath(__file__))
PG_CLUSTER = os.path.join(HERE, "..", "..", "..", "scripts", "pg_cluster.sh")
SKIP = 77
SANITIZER_STATUS = 86

# The bytes an xterm sends, weighted as the program campaign's keys are.
# ESC is rare: in the top menu it ends the program.
NAMED = {"Enter": "\r", "Escape": "\x1b", "Up": "\x1b[A", "Down": "\x1b[B", "Right": "\x1b[C", "Left": "\x1b[D",
         "PageUp": "\x1b[5~", "PageDown": "\x1b[6~", "Home": "\x1b[H", "End": "\x1b[F", "IC": "\x1b[2~",
         "DC": "\x1b[3~", "BSpace": "\x7f", "Tab": "\t", "F1": "\x1bOP", "F10": "\x1b[21~"}
KEYS = (["Enter"] * 12 + ["Escape"] + ["Up", "Down", "Left", "Right"] * 3 +
        ["PageUp", "PageDown", "Home", "End", "IC", "DC", "BSpace", "Tab", "F1", "F10"] +
        list("abcxyzAB0123456789 .-"))



class TwinGen(CampaignGen):
    """The campaign's descriptions without the reads whose meaning is not the
    same on both backends by design: a database hands a position out once,
    a directory gives a freed record's position to the next new record, so
    a position kept from a file that records leave may name another record,
    or none, depending on the backend.  Each record file is either one that
    records leave (delete, the list editor's Del) or one that is read by
    position (read, a ptr taken from its chain), never both.  A unit cut
    short by a stop also keeps the positions it took on a server (the
    harness gives them back between the starts, see give_back)."""

    READ = re.compile(r"\bread (\w+) ")
    DELETE = re.compile(r"\b(?:delete|scroll) (\w+)")
    TAKE = re.compile(r"\b(\w+) = (\w+)\.(?:next|prev)\b")

    def leaves(self, f):
        """Whether records leave file f (else it is read by position)."""
        roles = self.__dict__.setdefault("roles", {})
        if f not in roles:
            # A keyed create left with ESC takes a position on a server
            # all the same: an indexed file is never read by position.
            roles[f] = bool(self.files[f]["key"]) or self.r.random() < 0.5
        return roles[f]

    def readbyposition(self):
        return sorted(f for f, leaves in self.__dict__.get("roles", {}).items() if not leaves)

    def fits(self, text):
        plain = {f for f, d in self.files.items() if not d["table"]}
        if any(m.group(1) in plain and self.leaves(m.group(1)) for m in self.READ.finditer(text)):
            return False
        if any(m.group(2) in plain and self.leaves(m.group(2)) for m in self.TAKE.finditer(text)):
            return False
        return not any(m.group(1) in plain and not self.leaves(m.group(1)) for m in self.DELETE.finditer(text))

    def onestatement(self, depth, loops):
        for _ in range(20):
            text = super().onestatement(depth, loops)
            if self.fits(text):
                return text
        return "pause"


KEY_SECONDS = 15.0  # longest a program may take over one key
START_SECONDS = 30.0


# ----------------------------------------------------------------------
# The cluster and the databases

def parse_conninfo(text):
    return dict(re.findall(r"(\w+)=(\S+)", text))


def conninfo(base, **changes):
    values = dict(base)
    values.update(changes)
    return " ".join(f"{k}={v}" for k, v in values.items())


def psql(base, sql):
    r = subprocess.run(["psql", "-X", "-q", "-v", "ON_ERROR_STOP=1", "-d", conninfo(base), "-c", sql],
                       capture_output=True, text=True, timeout=120)
    if r.returncode != 0:
        raise RuntimeError(f"psql: {sql}: {r.stderr.strip()}")


def psql_rows(base, sql):
    r = subprocess.run(["psql", "-X", "-q", "-A", "-t", "-v", "ON_ERROR_STOP=1", "-d", conninfo(base), "-c", sql],
                       capture_output=True, text=True, timeout=120)
    if r.returncode != 0:
        raise RuntimeError(f"psql: {sql}: {r.stderr.strip()}")
    return [line.split("|") for line in r.stdout.splitlines() if line]


def give_back(db, files):
    """The positions a unit cut short by a stop took from a file read by
    position, given back to its sequence as a directory gives them back, so
    that the next start hands out the same positions on both backends.
    The number of files given back, and what is wrong (the records of such
    a file are not at the first positions, one after the other)."""
    base = dict(db.base, dbname=db.name)
    given, problems = 0, []
    for f in files:
        try:
            rows = [int(r[0]) for r in psql_rows(base, f'SELECT "vnl_pos" FROM "{f}" ORDER BY 1')]
        except RuntimeError:
            continue  # no table yet: the program never started its files
        end = int(psql_rows(base, f"SELECT \"vnl_end\" FROM \"vnl_header\" WHERE \"file\" = '{f}'")[0][0])
        # One after the other from 0: the i-th at i record sizes, the
        # header's end one record size past the last.
        if rows and (end % len(rows) or any(p != i * (end // len(rows)) for i, p in enumerate(rows))):
            problems.append(f"the records of {f} are at positions {rows[:20]} (end {end}) on the database")
            continue
        last, called = psql_rows(base, f'SELECT last_value, is_called FROM "{f}_vnl_pos"')[0]
        handed = int(last) if called == "t" else int(last) - 1
        if handed > len(rows):
            value = f"{len(rows)}, true" if rows else "1, false"
            psql_rows(base, f"SELECT setval('\"{f}_vnl_pos\"', {value})")
            given += 1
    return given, problems


class Database:
    """A database of its own for one run, owned by the role that builds the
    tables (the program's first start makes them)."""

    def __init__(self, base, name):
        self.base, self.name = base, name
        psql(base, f"DROP DATABASE IF EXISTS {name} WITH (FORCE)")
        psql(base, f"CREATE DATABASE {name} OWNER vnl_owner")

    def conninfo(self):
        return conninfo(self.base, user="vnl_owner", dbname=self.name)

    def drop(self):
        psql(self.base, f"DROP DATABASE IF EXISTS {self.name} WITH (FORCE)")


def own_cluster(work):
    """A cluster of this process (stopped by the script once it ends)."""
    if subprocess.run(["bash", PG_CLUSTER, "installed"]).returncode != 0:
        return None
    d = tempfile.mkdtemp(prefix="vnl-pg.", dir="/tmp")
    os.rmdir(d)
    r = subprocess.run(["bash", PG_CLUSTER, "start", d, "--owner", str(os.getpid())], capture_output=True,
                       text=True, timeout=120)
    if r.returncode != 0:
        raise RuntimeError(f"pg_cluster.sh start: {r.stderr.strip()}")
    return d, r.stdout.strip()


# ----------------------------------------------------------------------
# One run of a program in a pseudo-terminal

def waiting_for_key(pid):
    """Whether the program is blocked reading its standard input."""
    try:
        with open(f"/proc/{pid}/syscall") as f:
            fields = f.read().split()
    except OSError:
        return False
    return len(fields) > 1 and fields[0] == "0" and fields[1] == "0x0"


def bytes_read(pid):
    try:
        with open(f"/proc/{pid}/io") as f:
            for line in f:
                if line.startswith("rchar:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return None


class Run:
    """The program in a pseudo-terminal; everything it writes is kept."""

    def __init__(self, program, cwd, env):
        self.master, slave = os.openpty()
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", ROWS, COLS, 0, 0))
        self.proc = subprocess.Popen([program], cwd=cwd, env=env, stdin=slave, stdout=slave, stderr=slave,
                                     start_new_session=True, close_fds=True)
        os.close(slave)
        os.set_blocking(self.master, False)
        self.output = bytearray()
        self.marks = []  # the length of the output at each key wait
        self.closed = False

    def drain(self, seconds):
        """Reads what the program wrote, waiting at most `seconds` for more."""
        got = False
        while not self.closed:
            ready, _, _ = select.select([self.master], [], [], seconds)
            if not ready:
                return got
            try:
                chunk = os.read(self.master, 65536)
            except BlockingIOError:
                return got
            except OSError:  # EIO: the last writer has gone
                self.closed = True
                return got
            if not chunk:
                self.closed = True
                return got
            self.output += chunk
            got = True
            seconds = 0.002
        return got

    def settle(self, before, seconds):
        """Waits until the program waits for a key having read more than
        `before` bytes, or has ended. 'waiting', 'ended' or 'hang'."""
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            self.drain(0.002)
            if self.proc.poll() is not None:
                return "ended"
            if waiting_for_key(self.proc.pid):
                now = bytes_read(self.proc.pid)
                if before is None or (now is not None and now > before):
                    self.drain(0.005)
                    return "waiting"
        return "hang"

    def key(self, text):
        before = bytes_read(self.proc.pid)
        try:
            os.write(self.master, text.encode())
        except OSError:
            return "ended"
        state = self.settle(before, KEY_SECONDS)
        self.marks.append(len(self.output))
        return state

    def finish(self):
        """The exit status (negative: the signal), after EOF on the output."""
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        end = time.monotonic() + 5
        while not self.closed and time.monotonic() < end:
            self.drain(0.05)
        os.close(self.master)
        return self.proc.returncode


def drive(program, cwd, env, keys):
    """The run's output, the length of the output at each key wait, how it
    went ('ok', 'hang') and the exit status."""
    run = Run(program, cwd, env)
    state = run.settle(None, START_SECONDS)
    outcome = "ok"
    if state == "hang":
        outcome = "hang"
    typed = 0
    for k in keys + ["Escape"] * 12:
        if state != "waiting":
            break
        state = run.key(NAMED.get(k, k))
        typed += 1
        if state == "hang":
            outcome = "hang"
    status = run.finish()
    return {"output": bytes(run.output), "marks": run.marks, "outcome": outcome, "status": status,
            "typed": typed}


# ----------------------------------------------------------------------
# Comparing two runs

def export(vnldata, d, where, out):
    """vnldata export of a directory or a database: (status, message, files)."""
    args = [vnldata, "export", "app.vnl"] + where + ["-o", out]
    r = subprocess.run(args, cwd=d, capture_output=True, text=True, timeout=120)
    files = {}
    if os.path.isdir(out):
        for name in sorted(os.listdir(out)):
            with open(os.path.join(out, name), "rb") as f:
                files[name] = f.read()
    return r.returncode, (r.stdout + r.stderr).replace(where[-1], "WHERE"), files


def ending(run):
    """How a run ended: the status and the program's last message."""
    if run["status"] == -signal.SIGTERM:
        return "still running after the keys (SIGTERM)"
    tail = run["output"].rsplit(b"\x1b[?1049l", 1)[-1].decode(errors="replace")
    text = re.sub(r"\x1b(\[[0-9;?]*[a-zA-Z]|[=>])", "", tail).strip()
    text = re.sub(r"\d+", "N", re.sub(r"\w+\.(dat|idx)\b", r"F.\1", text))
    return f"status {run['status']}" + (f": {text[:70]}" if text else "")


def first_difference(a, b):
    n = min(len(a), len(b))
    for i in range(n):
        if a[i] != b[i]:
            return i
    return n if len(a) != len(b) else None


def show(data, at):
    return repr(data[max(0, at - 160):at + 160])


def compare_runs(one, two, which):
    """What differs between the runs (empty: nothing)."""
    problems = []
    at = first_difference(one["output"], two["output"])
    if at is not None:
        waits = sum(1 for m in one["marks"] if m <= at)
        problems.append(f"{which}: the output differs at byte {at} (after {waits} key waits):\n"
                        f"  directory: {show(one['output'], at)}\n  database:  {show(two['output'], at)}")
    if one["status"] != two["status"]:
        problems.append(f"{which}: exit status {one['status']} on the directory, {two['status']} on the database")
    return problems


def compare_exports(a, b):
    problems = []
    if a[0] != b[0] or a[1] != b[1]:
        problems.append(f"export: status {a[0]} {a[1]!r} on the directory, {b[0]} {b[1]!r} on the database")
    for name in sorted(set(a[2]) | set(b[2])):
        x, y = a[2].get(name), b[2].get(name)
        if x != y:
            problems.append(f"export {name} differs:\n  directory: {x!r}\n  database:  {y!r}")
    return problems


# ----------------------------------------------------------------------
# One program

def one_program(job):
    index, seed, args = job
    rnd = random.Random(seed)
    d = os.path.join(args.work, f"p{index}")
    shutil.rmtree(d, ignore_errors=True)
    os.makedirs(d)
    gen = TwinGen(random.Random(rnd.getrandbits(64)))
    src = gen.description()
    with open(os.path.join(d, "app.vnl"), "w") as f:
        f.write(src)
    result = {"index": index, "dir": d, "screens": 0, "bytes": 0, "exports": 0, "problems": [], "endings": [],
              "given back": 0}
    b = subprocess.run([args.vnlc, "app.vnl"], cwd=d, capture_output=True, text=True, timeout=300)
    if b.returncode != 0:
        refused = "error:" in b.stdout + b.stderr and "fault of vnl" not in b.stdout + b.stderr
        result["outcome"] = "refused" if refused else "build failed"
        if not refused:
            result["problems"].append((b.stdout + b.stderr)[-2000:])
        return result
    # Three starts on the same data: two with random keys (the first item
    # of the top menu runs first), the last with ESCs only, which also
    # completes a change of the directory that a SIGTERM cut short.
    sessions = [["Enter"] + [rnd.choice(KEYS) for _ in range(args.keys)] for _ in range(2)] + [[]]
    # In the sanitizer build a report ends the program with a status of its
    # own, which no run of the other backend gives.
    env = dict(os.environ, TERM="xterm", LANG="C.UTF-8",
               ASAN_OPTIONS=f"detect_leaks=0:exitcode={SANITIZER_STATUS}",
               UBSAN_OPTIONS=f"halt_on_error=1:exitcode={SANITIZER_STATUS}:print_stacktrace=1")
    env.pop("VNL_DATABASE", None)
    program = os.path.join(d, "app")
    runs, exports = {}, []
    for side in ("files", "db" if args.against == "database" else "files2"):
        cwd = os.path.join(d, side)
        os.makedirs(cwd)
        db = None
        run_env = dict(env)
        if side == "db":
            db = Database(args.base, f"vnl_backends_{os.getpid()}_{index}")
            run_env["VNL_DATABASE"] = db.conninfo()
        try:
            runs[side] = []
            for keys in sessions:
                runs[side].append(drive(program, cwd, run_env, keys))
                if db:
                    given, problems = give_back(db, gen.readbyposition())
                    result["given back"] += given
                    result["problems"] += problems
            where = ["--database", db.conninfo()] if db else [cwd]
            exports.append(export(args.vnldata, d, where, os.path.join(d, side + ".csv")))
        finally:
            if db:
                db.drop()
        if db and [n for n in os.listdir(cwd) if n != "layout.txt"]:
            result["problems"].append(f"the run on the database wrote into its directory: {os.listdir(cwd)}")
    one, two = runs.values()
    result["endings"] = [ending(r) for r in one[:2]]
    for which, a, b in zip(("the first start", "the second start", "the last start"), one, two):
        result["screens"] += min(len(a["marks"]), len(b["marks"]))
        result["bytes"] += min(len(a["output"]), len(b["output"]))
        result["problems"] += compare_runs(a, b, which)
    runs = one + two
    result["exports"] = len(set(exports[0][2]) | set(exports[1][2]))
    hangs = [r for r in runs if r["outcome"] == "hang"]
    crashes = [r for r in runs if r["status"] is not None and (r["status"] < 0 and r["status"] != -signal.SIGTERM
                                                                or r["status"] > 1)]
    result["problems"] += compare_exports(exports[0], exports[1])
    if hangs:
        result["outcome"] = "hang"
    elif crashes:
        result["outcome"] = "crash"
        result["problems"].append(f"exit status {[r['status'] for r in runs]}: "
                                  f"{[r['output'][-300:] for r in crashes]}")
    elif result["problems"]:
        result["outcome"] = "mismatch"
    else:
        result["outcome"] = "ok"
    return result


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--vnlc", required=True)
    ap.add_argument("--vnldata", required=True)
    ap.add_argument("--programs", type=int, default=10)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--jobs", type=int, default=4)
    ap.add_argument("--keys", type=int, default=120, help="random keys typed into each program")
    ap.add_argument("--keep", help="directory to keep every program in")
    ap.add_argument("--only", type=int, action="append", help="run only the program of this number (again)")
    ap.add_argument("--against", choices=["database", "files"], default="database",
                    help="the second run: on a database, or (a check of the harness) on a directory again")
    args = ap.parse_args()
    args.vnlc = os.path.abspath(args.vnlc)
    args.vnldata = os.path.abspath(args.vnldata)
    args.work = os.path.abspath(args.keep) if args.keep else tempfile.mkdtemp(prefix="backends_vnl.")
    os.makedirs(args.work, exist_ok=True)

    cluster = None
    args.base = None
    if args.against == "database":
        text = os.environ.get("VNL_PG_CONNINFO")
        if not text:
            cluster = own_cluster(args.work)
            if cluster is None:
                print("no PostgreSQL server installed (scripts/deps.sh installs postgresql-15): skipped")
                return SKIP
            text = cluster[1]
        args.base = parse_conninfo(text)

    rnd = random.Random(args.seed)
    seeds = [rnd.getrandbits(64) for _ in range(args.programs)]
    start = time.time()
    counts = collections.Counter()
    totals = collections.Counter()
    failures = []
    endings = collections.Counter()
    try:
        with multiprocessing.get_context("fork").Pool(args.jobs) as pool:
            for r in pool.imap_unordered(one_program, [(i, seeds[i], args) for i in args.only or range(args.programs)]):
                counts[r["outcome"]] += 1
                endings.update(r["endings"])
                for k in ("screens", "bytes", "exports", "given back"):
                    totals[k] += r[k]
                if r["outcome"] not in ("ok", "refused"):
                    failures.append(r)
                    keep = os.path.join(args.work, f"failure{len(failures)}.vnl")
                    shutil.copy(os.path.join(r["dir"], "app.vnl"), keep)
                    print(f"FAIL {r['outcome']}: {keep} (program {r['index']}, seed {seeds[r['index']]})", flush=True)
                    for p in r["problems"]:
                        print("  " + p[:3000], flush=True)
                elif not args.keep:
                    shutil.rmtree(r["dir"], ignore_errors=True)
    finally:
        if cluster:
            subprocess.run(["bash", PG_CLUSTER, "stop", cluster[0]], capture_output=True)
            shutil.rmtree(cluster[0], ignore_errors=True)
    ran = sum(c for o, c in counts.items() if o not in ("refused", "build failed"))
    print(f"{args.programs} programs in {time.time() - start:.1f} s (directory against {args.against}): "
          f"{ran} ran on both, {counts['refused']} refused by vnl, {counts['build failed']} not built; "
          f"compared {totals['screens']} key waits ({totals['bytes']} bytes of output) and "
          f"{totals['exports']} exported files; {counts['mismatch']} mismatches, {counts['crash']} crashes, "
          f"{counts['hang']} hangs; positions of a stopped unit given back {totals['given back']} times")
    for e, c in endings.most_common():
        print(f"  {c:6d}  a start with keys ended: {e}")
    if not failures and not args.keep:
        shutil.rmtree(args.work, ignore_errors=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
