#!/usr/bin/env python3
"""Random programs that mix the screen and the records, built with vnlc,
driven with random keys in a real terminal (tmux) and started a second time
on the data the first run left.

    campaign_vnl.py --vnlc VNLC --programs N [--seed K] [--jobs J]
                    [--sanitized] [--keep DIR]

The descriptions come from the random-description generator
(random_vnl.py), weighted towards what keeps records: editors on fields,
the list editor, keyed reads and writes in loops, link and unlink, tables,
formatting into short texts, conversions of fields, text offsets, computed
lengths, divisions by variables and sums that overflow.  Loops run a
bounded number of times and no label is jumped to backwards, so a program
that takes no key for a while and keeps the processor busy hangs.

Each program runs once with random keys; what remains running after the
keys and a row of ESCs is ended with SIGTERM.  Then it is started again on
its directory: the start must accept the directory (reach its menu, or end
with status 0).  With --sanitized (a vnlc of the sanitizer build, whose
programs are built with AddressSanitizer and UndefinedBehaviorSanitizer)
every report the sanitizers write is a failure.  So is a death by a signal
that the campaign did not send, and a hang.  A run that stops with one of
the program's own messages (no current record, no such table entry) and
status 1 is counted, not a failure.  Exit status 1 on any failure; the
failing description is kept and named on the output.
"""
import argparse
import collections
import concurrent.futures
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from random_vnl import Gen  # noqa: E402

COLS, ROWS = 80, 25
# ESC is rare: in the top menu it ends the program.
KEYS = (["Enter"] * 12 + ["Escape"] + ["Up", "Down", "Left", "Right"] * 3 +
        ["PageUp", "PageDown", "Home", "End", "IC", "DC", "BSpace", "Tab", "F1", "F10"] +
        list("abcxyzAB0123456789 .-"))


class CampaignGen(Gen):
    """Descriptions whose procedures keep records through the screen."""

    def description(self):
        r = self.r
        self.globals = {}
        out = []
        for _ in range(r.randint(2, 6)):
            n = self.name()
            self.globals[n] = self.decl()
            out.append(self.decltext(*self.globals[n], n))
        for kind, size, dec in [("int", 9, 0), ("int", 2, 0), ("float", 8, 2), ("str", 3, 0), ("str", 12, 0),
                                ("ptr", 0, 0), ("date", 0, 0)]:
            n = self.name()
            self.globals[n] = (kind, size, dec)
            out.append(self.decltext(kind, size, dec, n))
        out.append("files")
        self.files = {}
        order = []
        for i in range(r.randint(2, 5)):
            f = self.name()
            fields = {}
            for _ in range(r.randint(1, 5)):
                fields[self.name()] = self.decl()
            table = i > 0 and r.random() < 0.25
            key = (self.name(), r.randint(1, 20)) if not table and r.random() < 0.5 else None
            parents = []
            if not table:
                candidates = [p for p in order if not self.files[p]["table"]]
                r.shuffle(candidates)
                parents = candidates[: r.randint(0, min(2, len(candidates)))]
            self.files[f] = {"fields": fields, "key": key, "parents": parents,
                             "table": r.randint(1, 6) if table else 0}
            order.append(f)
            text = f + " { " + " ".join(self.decltext(*d, n) for n, d in fields.items()) + " }"
            if key:
                text += f" index {key[0]} {key[1]}"
            if parents:
                text += " on { " + " ".join(parents) + " }"
            if table:
                text += f" table {self.files[f]['table']}"
            out.append(text)
        out.append("procedures")
        self.procs = []
        self.proctouch = {}
        for k in range(r.randint(2, 6)):
            p = self.name()
            header = p
            # Most procedures are menu items, so that the keys reach them.
            if r.random() < 0.85:
                header += f' "{"Main!" if k % 2 else ""}{p.capitalize()}"'
            self.locals = {}
            for _ in range(r.randint(0, 3)):
                n = self.name()
                self.locals[n] = self.decl()
            self.counters = []
            self.touched = set()
            self.labels = set()
            self.jumps = set()
            # Often every file gets a current record first, so that the
            # statements after it reach the records rather than stop at none.
            body = self.prologue() if r.random() < 0.7 else []
            for line in body:
                self.touched.add(line.split()[-4] if line.startswith("create ") and "{" in line else
                                 line.split()[1] if line.startswith("select") else line.split()[-1])
            body += self.statements(0, 0, r.randint(3, 10))
            decls = [self.decltext(*d, n) for n, d in self.locals.items()]
            decls += [f"int 9 {c}" for c in self.counters]
            out.append(" ".join([header] + decls) + " {\n" + "\n".join("\t" + s for s in body) + "\n}")
            self.procs.append(p)
            self.proctouch[p] = self.touched
        return "\n".join(out) + "\n"

    def listprocs(self, c, p):
        """Procedures the list editor may call back: none of their record
        statements (nor those of the procedures they call) is on c or p."""
        return [q for q in self.procs if not self.proctouch[q] & {c, p}]

    def prologue(self):
        out = []
        for f, d in self.files.items():
            if d["table"]:
                continue
            if d["key"]:
                out.append(self.r.choice([f"create {self.xy()} {f} {{ return esc }}",
                                          f"select {f} {self.xy()} {{ return esc }}"]))
            else:
                out.append(f"create {f}")
        self.r.shuffle(out)
        return out

    def dirs(self):
        """Direction lists without jumps: no label is reached backwards."""
        r = self.r
        chosen = r.sample(["return", "esc", "up", "down", "pgup", "pgdn"], r.randint(1, 4))
        if "esc" not in chosen and r.random() < 0.7:
            chosen.append("esc")
        return chosen[0] if len(chosen) == 1 else "{ " + " ".join(chosen) + " }"

    def loop(self, depth, loops):
        c = self.name()
        self.counters.append(c)
        body = self.statements(depth + 1, loops + 1, self.r.randint(1, 4))
        return f"{{ {c} = 0 while {c} < {self.r.randint(1, 6)} {{ {c} = {c} + 1 {' '.join(body)} }} }}"

    def shorttext(self):
        short = [t for t in self.vars({"str"}) + self.fields({"str"}) if self.size(t) <= 4]
        return self.r.choice(short or [self.textvar()])

    def offsettext(self):
        t = self.textvar()
        return f"{t} + {self.r.randint(0, self.size(t))}"

    def keys(self):
        return {f + "." + d["key"][0] for f, d in self.files.items() if d["key"]}

    def plaintexts(self):
        return [t for t in self.vars({"str"}) + self.fields({"str"}) if t not in self.keys()]

    RECORD = re.compile(r"\b(read|write|create|delete|select|find|link|unlink|scroll)\s+(?:\d+\s+\d+\s+)?(\w+)(?:\s+(\w+))?")

    def statement(self, depth, loops):
        text = self.onestatement(depth, loops)
        for m in self.RECORD.finditer(text):
            for name in m.groups()[1:]:
                if name in self.files:
                    self.touched.add(name)
        for q in self.procs:
            if re.search(rf"(^|\s){q}(\s|$)", text) and not text.startswith("scroll"):
                self.touched |= self.proctouch[q]
        return text

    def onestatement(self, depth, loops):
        r = self.r
        files = list(self.files)
        plain = [f for f in files if not self.files[f]["table"]]
        tables = [f for f in files if self.files[f]["table"]]
        indexed = [f for f in plain if self.files[f]["key"]]
        unindexed = [f for f in plain if not self.files[f]["key"]]
        linked = [(c, p) for c in plain for p in self.files[c]["parents"]]
        listable = [(c, p) for c, p in linked if not self.files[c]["key"] and self.listprocs(c, p)]
        ints = self.vars({"int"})
        choices = ["edit", "edit", "print", "sprint", "sprint", "strcpy", "convert", "divide", "overflow",
                   "printlen", "getkey", "read", "read", "write", "write", "create", "delete", "ptr", "if",
                   "loop", "loop", "call", "pause"]
        if indexed:
            choices += ["select", "select", "find", "createx", "createx"]
        if linked:
            choices += ["link", "link"]
        if listable and self.procs:
            choices += ["scroll", "scroll"]
        if tables:
            choices += ["table", "table"]
        if loops:
            choices += ["break", "continue"]
        kind = r.choice(choices)
        if depth > 2 and kind in ("if", "loop"):
            kind = "print"
        if kind == "edit":
            targets = [t for t in self.vars({"int", "float", "date", "str"}) +
                       self.fields({"int", "float", "date", "str"}) if t not in self.keys()]
            return f"edit {r.choice(targets)} {self.xy()} {self.dirs()}"
        if kind == "print":
            return r.choice([f"printint {self.xy()} {self.integer()}", f"printstr {self.xy()} {self.text()}",
                             f"printfloat {self.xy()} {r.choice(self.vars({'float'}))}",
                             f"printdate {self.xy()} {r.choice(self.vars({'date'}))}"])
        if kind == "sprint":
            buf = r.choice([self.shorttext()] + self.plaintexts())
            if buf in self.keys():
                buf = self.shorttext()
            width = f" {r.randint(1, 40)}" if r.random() < 0.6 else ""
            return r.choice([f"sprintint {buf} {r.choice(ints)}{width}",
                             f"sprintfloat {buf} {r.choice(self.vars({'float'}))}{width + ' 2' if width else ''}",
                             f"sprintdate {buf} {r.choice(self.vars({'date'}))}"])
        if kind == "strcpy":
            a = r.choice(self.plaintexts())
            if r.random() < 0.4:
                k = r.randint(0, self.size(a))
                n = self.size(a) - k
                return f"strcpy {a} {a} + {k} {n}" if n else f"strcpy {a} {a} + {k} 0"
            return f"strcpy {self.textpair(a)}"
        if kind == "convert":
            f = r.choice(["atoi", "atof", "atodate"])
            target = r.choice(ints) if f == "atoi" else r.choice(self.vars({"float"} if f == "atof" else {"date"}))
            return f"{target} = {f} {r.choice([self.textvar(), self.offsettext()])}"
        if kind == "divide":
            a, b = r.choice(ints), r.choice(ints)
            return f"{r.choice(ints)} = {a} {r.choice(['/', '%'])} {b}"
        if kind == "overflow":
            a = r.choice(ints)
            return f"{a} = {a} * {r.randint(1000, 99999)} + {r.randint(1, 2147483647)}"
        if kind == "printlen":
            t = self.text()
            return f"printstr {self.xy()} {t} 0 + {r.choice(ints)}"
        if kind == "getkey":
            return f"getkey {r.choice(self.plaintexts())}"
        if kind == "read":
            if not plain:
                return "pause"
            f = r.choice(plain)
            members = [f"{f}.next", f"{f}.prev", r.choice(self.vars({"ptr"}))]
            members += [f"{p}.{f}first" for p in self.files[f]["parents"]]
            members += [f"{f}.{p}next" for p in self.files[f]["parents"]]
            return f"read {f} {r.choice(members)}"
        if kind == "ptr":
            f = r.choice(plain) if plain else None
            value = f"{f}.{r.choice(['next', 'prev'])}" if f else "0 - 1"
            return f"{r.choice(self.vars({'ptr'}))} = {value}"
        if kind == "write":
            return f"write {r.choice(plain)}" if plain else "pause"
        if kind == "table":
            t = r.choice(tables)
            entry = r.choice([str(r.randint(0, self.files[t]["table"] - 1)), r.choice(ints)])
            return f"{r.choice(['read', 'write'])} {t} {entry}"
        if kind == "create":
            return f"create {r.choice(unindexed)}" if unindexed else "pause"
        if kind == "createx":
            return f"create {self.xy()} {r.choice(indexed)} {self.dirs()}"
        if kind == "delete":
            return f"delete {r.choice(plain)}" if plain else "pause"
        if kind == "select":
            return f"select {r.choice(indexed)} {self.xy()} {self.dirs()}"
        if kind == "find":
            f = r.choice(indexed)
            key = self.files[f]["key"][1]
            texts = [t for t in self.vars({"str"}) + self.fields({"str"}) if self.size(t) >= key]
            return f"find {f} {r.choice(texts)}" if texts else f'find {f} "{"k" * key}"'
        if kind == "link":
            c, p = r.choice(linked)
            return f"{r.choice(['link', 'link', 'unlink'])} {c} {p}\n\twrite {c}\n\twrite {p}"
        if kind == "scroll":
            c, p = r.choice(listable)
            procs = self.listprocs(c, p)
            edit = r.choice(procs + ["0"])
            text = f"scroll {c} {p} {r.randint(1, 4)} {r.choice(procs)} {edit} 1 2 60 {r.randint(3, 12)}"
            for q in procs:
                if q in text.split():
                    self.touched |= self.proctouch[q]
            return text
        if kind == "if":
            return f"if {self.number()} {self.statement(depth + 1, loops)}"
        if kind == "loop":
            return self.loop(depth, loops)
        if kind == "call":
            return r.choice(self.procs) if self.procs else "pause"
        if kind in ("break", "continue"):
            return kind
        return "pause"


class Terminal:
    """One program in its own tmux server; the exit status goes to a file."""

    def __init__(self, workdir, program, env, run):
        self.workdir = workdir
        self.sock = f"vnl-campaign-{os.getpid()}-{time.monotonic_ns() % 10**12}"
        self.conf = os.path.join(workdir, "tmux.conf")
        with open(self.conf, "w") as f:
            f.write("set -g status off\nset -g remain-on-exit on\nset -g escape-time 0\n"
                    "set -g history-limit 0\nset -g default-terminal tmux-256color\n"
                    f"set -g default-size {COLS}x{ROWS}\n")
        self.status = os.path.join(workdir, f"status.{run}")
        if os.path.exists(self.status):
            os.remove(self.status)
        self.env = dict(os.environ, TERM=os.environ.get("TERM", "dumb"))
        settings = " ".join(f"{k}='{v}'" for k, v in env.items())
        command = f"cd '{workdir}' && env {settings} '{program}'; echo $? > '{self.status}'"
        self.tmux("new-session", "-d", "-s", "t", "-x", str(COLS), "-y", str(ROWS), "-c", workdir,
                  "-e", "TERM=tmux-256color", "sh", "-c", command)
        self.path = self.tmux("display-message", "-p", "#{socket_path}").strip()
        # Everything the program writes, its last message too (the screen
        # is cleared when the terminal is restored).
        self.log = os.path.join(workdir, f"output.{run}")
        self.tmux("pipe-pane", "-t", "t", f"cat >> '{self.log}'")

    def output(self):
        try:
            with open(self.log, errors="replace") as f:
                return f.read()
        except OSError:
            return ""

    def tmux(self, *args):
        return subprocess.run(["tmux", "-L", self.sock, "-f", self.conf, *args], capture_output=True, text=True,
                              env=self.env, timeout=30).stdout

    def program(self):
        """The pid of the program (the child of the pane's shell), or None."""
        shell = self.tmux("display-message", "-p", "-t", "t", "#{pane_pid}").strip()
        if not shell.isdigit():
            return None
        try:
            with open(f"/proc/{shell}/task/{shell}/children") as f:
                children = f.read().split()
        except OSError:
            return None
        return int(children[0]) if children else None

    def exited(self):
        """The program's exit status as the shell saw it, or None."""
        try:
            with open(self.status) as f:
                text = f.read().strip()
            return int(text) if text else None
        except (OSError, ValueError):
            return None

    def send(self, *keys):
        self.tmux("send-keys", "-t", "t", *keys)

    def screen(self):
        return self.tmux("capture-pane", "-p", "-t", "t")

    def close(self):
        self.tmux("kill-server")
        if self.path and os.path.exists(self.path):
            os.remove(self.path)


def cputime(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
    except (OSError, IndexError, ValueError):
        return None


def wait_exit(t, seconds):
    end = time.time() + seconds
    while time.time() < end:
        s = t.exited()
        if s is not None:
            return s
        time.sleep(0.05)
    return None


def spinning(t):
    """Whether the program keeps the processor busy while keys wait for it."""
    pid = t.program()
    before = cputime(pid) if pid else None
    if before is None:
        return False
    time.sleep(2.0)
    after = cputime(pid)
    return after is not None and after - before > 1.5


OWN_STOPS = re.compile(r"No current record in|No record at position|has no entry|is not on a record boundary|"
                       r"Read Error|Write Error")


def first_run(t, rnd, presses):
    """Random keys, then ESCs; the outcome and the status (None: ended by us)."""
    time.sleep(0.3)
    # The first item of the top menu runs first.
    t.send("Enter")
    for _ in range(presses // 8):
        t.send(*[rnd.choice(KEYS) for _ in range(8)])
        time.sleep(0.02)
        if t.exited() is not None:
            break
    for _ in range(12):
        if t.exited() is not None:
            break
        t.send("Escape")
        time.sleep(0.05)
    status = wait_exit(t, 1.0)
    if status is not None:
        return ("exited", status)
    if spinning(t):
        return ("hang", None)
    pid = t.program()
    if pid:
        try:
            os.kill(pid, 15)
        except ProcessLookupError:
            pass
    wait_exit(t, 5.0)
    return ("terminated", None)


def restart(t):
    """Whether the second start accepts the directory."""
    time.sleep(0.3)
    status = wait_exit(t, 1.5)
    if status is not None:
        return status == 0, status
    for _ in range(6):
        t.send("Escape")
        time.sleep(0.05)
    status = wait_exit(t, 3.0)
    if status is None:
        pid = t.program()
        if pid:
            os.kill(pid, 15)
        wait_exit(t, 5.0)
    return True, status


SANITIZER_STATUS = 86
SANITIZER = re.compile(r"runtime error:|ERROR: AddressSanitizer|ERROR: LeakSanitizer|SUMMARY: \w+Sanitizer")


def sanitizer_reports(d):
    """The sanitizers' reports: AddressSanitizer writes them to log_path,
    UndefinedBehaviorSanitizer beside it to the terminal (the runs' output)."""
    found = [os.path.join(d, f) for f in sorted(os.listdir(d)) if f.startswith("sanitizer.")]
    for run in ("first", "restart"):
        path = os.path.join(d, f"output.{run}")
        if os.path.exists(path):
            with open(path, errors="replace") as f:
                if SANITIZER.search(f.read()):
                    found.append(path)
    return found


def one_program(index, seed, args, work):
    rnd = random.Random(seed)
    d = os.path.join(args.keep or work, f"p{index}")
    shutil.rmtree(d, ignore_errors=True)
    os.makedirs(d)
    src = CampaignGen(random.Random(rnd.getrandbits(64))).description()
    with open(os.path.join(d, "app.vnl"), "w") as f:
        f.write(src)
    b = subprocess.run([args.vnlc, "app.vnl"], cwd=d, capture_output=True, text=True, timeout=300)
    if b.returncode != 0:
        refused = "error:" in b.stdout + b.stderr and "fault of vnl" not in b.stdout + b.stderr
        return {"index": index, "dir": d, "outcome": "refused" if refused else "build failed",
                "detail": (b.stdout + b.stderr)[-2000:]}
    log = os.path.join(d, "sanitizer")
    # A report may not reach the terminal while the screen is in use, so
    # every sanitizer stops the program with its own exit status as well.
    env = {"ASAN_OPTIONS": f"log_path={log}:detect_leaks=0:exitcode={SANITIZER_STATUS}",
           "UBSAN_OPTIONS": f"halt_on_error=1:exitcode={SANITIZER_STATUS}:print_stacktrace=1"}
    result = {"index": index, "dir": d}
    t = Terminal(d, os.path.join(d, "app"), env, "first")
    try:
        outcome, status = first_run(t, rnd, args.keys)
        time.sleep(0.1)
        shown = t.output()
    finally:
        t.close()
    result["first"] = outcome
    result["status"] = status
    if status == SANITIZER_STATUS:
        result["outcome"] = "sanitizer report"
        result["detail"] = re.sub(r"\x1b\[[0-9;?]*[a-zA-Z]", " ", shown)[-2000:]
    elif outcome == "hang":
        result["outcome"] = "hang"
    elif outcome == "exited" and status is not None and status > 128:
        result["outcome"] = f"signal {status - 128}"
    elif outcome == "exited" and status not in (0, 1):
        result["outcome"] = f"status {status}"
    else:
        result["outcome"] = "ok"
        if outcome == "exited" and status == 1:
            m = OWN_STOPS.search(shown)
            result["stop"] = m.group(0) if m else "status 1"
    if result["outcome"] == "ok":
        t = Terminal(d, os.path.join(d, "app"), env, "restart")
        try:
            accepted, rstatus = restart(t)
            rshown = t.output()
        finally:
            t.close()
        if rstatus == SANITIZER_STATUS:
            result["outcome"] = "sanitizer report"
            result["detail"] = "on the restart"
        elif not accepted:
            result["outcome"] = "restart refused"
            result["detail"] = re.sub(r"\x1b\[[0-9;?]*[a-zA-Z]", " ", rshown)[-800:]
    reports = sanitizer_reports(d)
    if args.sanitized and reports and result["outcome"] != "sanitizer report":
        result["outcome"] = "sanitizer report"
        with open(reports[0], errors="replace") as f:
            text = f.read()
        m = SANITIZER.search(text)
        start = max(0, text.rfind("\n", 0, m.start()) if m else 0)
        result["detail"] = re.sub(r"\x1b\[[0-9;?]*[a-zA-Z]", " ", text[start:start + 3000])
    return result


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--vnlc", required=True)
    ap.add_argument("--programs", type=int, default=10)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--jobs", type=int, default=4)
    ap.add_argument("--keys", type=int, default=160, help="random keys sent to each program")
    ap.add_argument("--sanitized", action="store_true",
                    help="vnlc builds with the sanitizers: every report is a failure")
    ap.add_argument("--keep", help="directory to keep every program in")
    args = ap.parse_args()
    args.vnlc = os.path.abspath(args.vnlc)

    work = tempfile.mkdtemp(prefix="campaign_vnl.")
    rnd = random.Random(args.seed)
    seeds = [rnd.getrandbits(64) for _ in range(args.programs)]
    start = time.time()
    counts = collections.Counter()
    stops = collections.Counter()
    failures = []
    with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
        for r in pool.map(lambda i: one_program(i, seeds[i], args, work), range(args.programs)):
            counts[r["outcome"]] += 1
            if "stop" in r:
                stops[r["stop"]] += 1
            if r["outcome"] not in ("ok", "refused"):
                failures.append(r)
                keep = os.path.join(work, f"failure{len(failures)}.vnl")
                shutil.copy(os.path.join(r["dir"], "app.vnl"), keep)
                print(f"FAIL {r['outcome']}: {keep}\n{r.get('detail', '')}", flush=True)
            elif not args.keep:
                shutil.rmtree(r["dir"], ignore_errors=True)
    ran = counts["ok"] + sum(c for o, c in counts.items() if o not in ("ok", "refused", "build failed"))
    print(f"{args.programs} programs in {time.time() - start:.1f} s ({'sanitized' if args.sanitized else 'plain'}):"
          f" {ran} ran and restarted, {counts['refused']} refused by vnl, {counts['build failed']} not built;"
          f" {counts['sanitizer report']} sanitizer reports, "
          f"{sum(c for o, c in counts.items() if o.startswith('signal'))} signal deaths, {counts['hang']} hangs, "
          f"{counts['restart refused']} refused restarts")
    for stop, c in stops.most_common():
        print(f"  {c:6d}  first run stopped by the program: {stop}")
    if not failures:
        shutil.rmtree(work, ignore_errors=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
