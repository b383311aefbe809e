#!/usr/bin/env python3
"""Random valid descriptions, written from the language's rules, run through
vnl and then vnlc -c with the C compiler's warnings on.

    random_vnl.py --vnl VNL --vnlc VNLC --count N [--seconds S] [--seed K]

Every description is valid by the rules of the language (declarations,
files with keys, links and tables, procedures with every statement and
expression form, values of the right types).  vnl may refuse one (a name
the generated program uses, ...): each class of refusal is counted.  What
vnl accepts must compile with vnlc -c, without warnings that mean a crash
or a wrong value.  Exit status 1 on any such failure; the failing
description is kept in the work directory and named on the output.
"""
import argparse
import collections
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import time

# Warnings of the C compiler that mean a crash or a wrong value.  A local
# read before the description assigns it and a constant that wraps around
# in its target are among them, and are also counted on their own.
UNINITIALIZED = re.compile(r"-W(maybe-)?uninitialized")
WRAPPED = re.compile(r"conversion from .* changes value.*-Woverflow")
BAD_WARNINGS = re.compile(
    r"-W(int-conversion|incompatible-pointer-types|overflow|array-bounds|"
    r"pointer-to-int-cast|int-to-pointer-cast|stringop-overflow|"
    r"stringop-overread|address|div-by-zero|implicit-function-declaration|return-type|"
    r"uninitialized|maybe-uninitialized)")

DIRECTIONS = ["return", "esc", "up", "down", "left", "right", "pgup", "pgdn", "home", "end", "ins", "del"]
SYLLABLES = ["ka", "lo", "mi", "nu", "pe", "ra", "so", "ti", "vu", "ze", "bo", "da", "fi", "gu", "ho", "ju"]


class Gen:
    def __init__(self, rnd):
        self.r = rnd
        self.used = set()

    def name(self):
        while True:
            n = "".join(self.r.choice(SYLLABLES) for _ in range(self.r.randint(1, 3)))
            if self.r.random() < 0.3:
                n += str(self.r.randint(0, 99))
            if n not in self.used:
                self.used.add(n)
                return n

    def decl(self):
        t = self.r.choice(["int", "int", "float", "date", "str", "str", "ptr"])
        if t == "int":
            return ("int", self.r.randint(1, 9), 0)
        if t == "float":
            w = self.r.randint(1, 12)
            return ("float", w, self.r.randint(0, min(w, 6)))
        if t == "str":
            return ("str", self.r.randint(1, 30), 0)
        return (t, 0, 0)

    @staticmethod
    def decltext(kind, size, dec, name):
        if kind == "int" or kind == "str":
            return f"{kind} {size} {name}"
        if kind == "float":
            return f"float {size} {dec} {name}"
        return f"{kind} {name}"

    # ------------------------------------------------------------------
    def description(self):
        r = self.r
        self.globals = {}
        out = []
        for _ in range(r.randint(2, 8)):
            n = self.name()
            self.globals[n] = self.decl()
            out.append(self.decltext(*self.globals[n], n))
        # Every kind is there at least once.
        for kind in ["int", "float", "str", "ptr", "date"]:
            n = self.name()
            self.globals[n] = (kind, 5 if kind in ("int", "str") else (8 if kind == "float" else 0),
                               2 if kind == "float" else 0)
            out.append(self.decltext(*self.globals[n], n))
        out.append("files")
        self.files = {}
        order = []
        for i in range(r.randint(1, 5)):
            f = self.name()
            fields = {}
            for _ in range(r.randint(0, 5)):
                fields[self.name()] = self.decl()
            table = r.random() < 0.25
            key = None
            if not table and r.random() < 0.6 or table and r.random() < 0.2:
                key = (self.name(), r.randint(1, 32))
            parents = []
            if not table:
                candidates = [p for p in order if not self.files[p]["table"]]
                r.shuffle(candidates)
                parents = candidates[: r.randint(0, min(2, len(candidates)))]
            self.files[f] = {"fields": fields, "key": key, "parents": parents, "table": r.randint(1, 20) if table else 0}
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
        paths = set()
        for _ in range(r.randint(1, 6)):
            p = self.name()
            header = p
            if r.random() < 0.6:
                path = "!".join(r.choice(["Main", "Edit", "Report", "Tools"]) if i == 0 else self.name().capitalize()
                                for i in range(r.randint(1, 3)))
                if not any(path == q or path.startswith(q + "!") or q.startswith(path + "!") for q in paths):
                    paths.add(path)
                    header += f' "{path}"'
            self.locals = {}
            for _ in range(r.randint(0, 3)):
                n = self.name()
                self.locals[n] = self.decl()
                header += " " + self.decltext(*self.locals[n], n)
            self.labels = set()
            self.jumps = set()
            body = self.statements(0, 0, r.randint(1, 8))
            for l in self.jumps - self.labels:
                body.append(":" + l)
            out.append(header + " {\n" + "\n".join("\t" + s for s in body) + "\n}")
            self.procs.append(p)
        return "\n".join(out) + "\n"

    # ------------------------------------------------------------------
    def vars(self, kinds):
        v = dict(self.globals)
        v.update(self.locals)
        return [n for n, d in v.items() if d[0] in kinds]

    def fields(self, kinds, keys=False):
        found = []
        for f, d in self.files.items():
            for n, fd in d["fields"].items():
                if fd[0] in kinds:
                    found.append(f + "." + n)
            if keys and d["key"] and "str" in kinds:
                found.append(f + "." + d["key"][0])
        return found

    def textvar(self):
        return self.r.choice(self.vars({"str"}) + self.fields({"str"}))

    def size(self, text):
        """Characters of a text operand: a str variable or field, or a constant."""
        if text.startswith('"'):
            return len(text) - 2
        v = dict(self.globals)
        v.update(self.locals)
        if text in v:
            return v[text][1]
        f, m = text.split(".")
        d = self.files[f]
        if d["key"] and d["key"][0] == m:
            return d["key"][1]
        return d["fields"][m][1]

    def textpair(self, target):
        """Two texts and the length a copy or comparison of them may use."""
        a = target
        b = self.text()
        n = min(self.size(a), self.size(b))
        return f"{a} {b} {n}" if n != self.size(b) else f"{a} {b}"

    def number(self, depth=0):
        r = self.r
        c = r.random()
        if depth > 2 or c < 0.3:
            return str(r.randint(0, 1000)) if r.random() < 0.8 else f"{r.randint(0, 99)}.{r.randint(0, 99)}"
        if c < 0.55:
            return r.choice(self.vars({"int", "float", "date"}) + self.fields({"int", "float", "date"}) or ["1"])
        if c < 0.7:
            op = r.choice(["+", "-", "*", "<", ">", "==", "!=", "<=", ">=", "&&", "||"])
            return f"{self.number(depth + 1)} {op} {self.number(depth + 1)}"
        if c < 0.75:
            return f"{self.integer(depth + 1)} % {r.randint(1, 9)}"
        if c < 0.8:
            return f"{self.number(depth + 1)} / {r.randint(1, 9)}"
        if c < 0.85:
            return f"({self.number(depth + 1)})"
        if c < 0.88:
            return f"-{self.number(depth + 1)}"
        if c < 0.9:
            return f"!{self.number(depth + 1)}"
        f = r.choice(["atoi", "atof", "atodate", "dateday", "datemonth", "dateyear", "makedate", "strcmp"])
        # A function takes a whole expression: in parentheses it is one operand.
        if f in ("atoi", "atof", "atodate"):
            return f"({f} {self.textvar()})"
        if f == "makedate":
            return f"(makedate {r.randint(1, 28)} {r.randint(1, 12)} {r.randint(1990, 2030)})"
        if f == "strcmp":
            return f"(strcmp {self.textpair(self.textvar())})"
        return f"({f} {self.r.choice(self.vars({'date'}))})"

    def integer(self, depth=0):
        r = self.r
        if depth > 2 or r.random() < 0.5:
            return str(r.randint(0, 500))
        return r.choice(self.vars({"int", "date"}) + self.fields({"int", "date"}) or ["1"])

    def text(self):
        r = self.r
        if r.random() < 0.5:
            return '"' + "".join(r.choice("abcdefgh XYZ019") for _ in range(r.randint(0, 12))) + '"'
        return self.textvar()

    def label(self):
        l = "l" + self.name()
        return l

    def dirs(self):
        r = self.r
        if r.random() < 0.5:
            return r.choice(DIRECTIONS)
        items = []
        for d in r.sample(DIRECTIONS, r.randint(1, 4)):
            if r.random() < 0.4:
                l = self.label()
                self.jumps.add(l)
                items.append(f"{d} = {l}")
            else:
                items.append(d)
        return "{ " + " ".join(items) + " }"

    def xy(self):
        return f"{self.r.randint(0, 70)} {self.r.randint(0, 22)}"

    def statements(self, depth, loops, count):
        return [self.statement(depth, loops) for _ in range(count)]

    def statement(self, depth, loops):
        r = self.r
        files = list(self.files)
        plain = [f for f in files if not self.files[f]["table"]]
        tables = [f for f in files if self.files[f]["table"]]
        indexed = [f for f in plain if self.files[f]["key"]]
        linked = [(c, p) for c in plain for p in self.files[c]["parents"]]
        choices = ["assign", "assign", "print", "strcpy", "cursor", "pause", "getkey", "edit", "call", "if", "while",
                   "do", "block", "label", "switch", "return", "read", "write", "create", "delete", "sprint"]
        if indexed:
            choices += ["select", "find", "createx"]
        if linked:
            choices += ["link", "scroll"]
        if loops:
            choices += ["break", "continue"]
        kind = r.choice(choices)
        if depth > 3 and kind in ("if", "while", "do", "block"):
            kind = "assign"
        if kind == "assign":
            targets = self.vars({"int", "float", "date", "ptr"}) + self.fields({"int", "float", "date"})
            return f"{r.choice(targets)} = {self.number()}"
        if kind == "print":
            k = r.choice(["printint", "printstr", "printfloat", "printdate"])
            if k == "printint":
                w = f" {r.randint(1, 12)}" if r.random() < 0.5 else ""
                return f"printint {self.xy()} {self.integer()}{w}"
            if k == "printstr":
                return f"printstr {self.xy()} {self.text()}"
            if k == "printfloat":
                return f"printfloat {self.xy()} {r.choice(self.vars({'float'}))}"
            return f"printdate {self.xy()} {r.choice(self.vars({'date'}))}"
        if kind == "sprint":
            buf = self.textvar()
            k = r.choice(["sprintint", "sprintfloat", "sprintdate"])
            if k == "sprintint":
                return f"sprintint {buf} {self.integer()}"
            if k == "sprintfloat":
                return f"sprintfloat {buf} {r.choice(self.vars({'float'}))}"
            return f"sprintdate {buf} {r.choice(self.vars({'date'}))}"
        if kind == "strcpy":
            return f"strcpy {self.textpair(self.textvar())}"
        if kind == "cursor":
            return f"cursor {self.xy()}"
        if kind == "pause":
            return "pause"
        if kind == "getkey":
            return f"getkey {self.textvar()}"
        if kind == "edit":
            keys = {f + "." + d["key"][0] for f, d in self.files.items() if d["key"]}
            targets = [t for t in self.vars({"int", "float", "date", "str"}) + self.fields({"int", "float", "date", "str"})
                       if t not in keys]
            return f"edit {r.choice(targets)} {self.xy()} {self.dirs()}"
        if kind == "call":
            return r.choice(self.procs) if self.procs else "pause"
        if kind == "if":
            s = f"if {self.number()} {self.statement(depth + 1, loops)}"
            if r.random() < 0.4:
                s += f" else {self.statement(depth + 1, loops)}"
            return s
        if kind == "while":
            return f"while {self.number()} {self.statement(depth + 1, loops + 1)}"
        if kind == "do":
            return f"do {self.statement(depth + 1, loops + 1)} while {self.number()}"
        if kind == "block":
            return "{ " + " ".join(self.statements(depth + 1, loops, r.randint(0, 3))) + " }"
        if kind == "label":
            l = self.label()
            self.labels.add(l)
            return ":" + l
        if kind == "switch":
            ls = [self.label() for _ in range(r.randint(0, 3))]
            self.jumps.update(ls)
            return f"switch {self.integer()} {{ {' '.join(ls)} }}"
        if kind == "return":
            return "return"
        if kind in ("break", "continue"):
            return kind
        if kind == "read":
            if tables and r.random() < 0.4:
                return f"read {r.choice(tables)} {r.randint(0, self.files[r.choice(tables)]['table'] - 1) if False else 0}"
            if not plain:
                return "pause"
            f = r.choice(plain)
            c = r.random()
            if c < 0.4:
                return f"read {f} {r.choice(self.vars({'ptr'}))}"
            if c < 0.7:
                return f"read {f} {f}.{r.choice(['next', 'prev'])}"
            members = [f"{f}.{p}next" for p in self.files[f]["parents"]]
            members += [f"{p}.{f}first" for p in self.files[f]["parents"]]
            return f"read {f} {r.choice(members)}" if members else f"read {f} {f}.next"
        if kind == "write":
            if tables and r.random() < 0.4:
                t = r.choice(tables)
                return f"write {t} {r.randint(0, self.files[t]['table'] - 1)}"
            return f"write {r.choice(plain)}" if plain else "pause"
        if kind == "create":
            unindexed = [f for f in plain if not self.files[f]["key"]]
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
            return f"{r.choice(['link', 'unlink'])} {c} {p}"
        if kind == "scroll":
            c, p = r.choice(linked)
            if not self.procs:
                return "pause"
            shown = r.choice(self.procs + ["0"])
            return f"scroll {c} {p} {r.randint(1, 5)} {r.choice(self.procs)} {shown} 1 2 60 10"
        return "pause"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--vnl", required=True)
    ap.add_argument("--vnlc", required=True)
    ap.add_argument("--count", type=int, default=50)
    ap.add_argument("--seconds", type=float, default=0)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--cc", default=os.environ.get("CC", "gcc"))
    args = ap.parse_args()

    work = tempfile.mkdtemp(prefix="random_vnl.")
    wrapper = os.path.join(work, "cc")
    with open(wrapper, "w") as w:
        w.write(f'#!/bin/sh\nexec {args.cc} -O1 -Wall -Wextra "$@"\n')
    os.chmod(wrapper, 0o755)
    env = dict(os.environ, CC=wrapper)
    rnd = random.Random(args.seed)
    refusals = collections.Counter()
    accepted = 0
    failures = 0
    uninitialized = 0
    wrapped = 0
    start = time.time()
    n = 0
    while n < args.count or (args.seconds and time.time() - start < args.seconds):
        n += 1
        src = Gen(rnd).description()
        d = os.path.join(work, "case")
        shutil.rmtree(d, ignore_errors=True)
        os.makedirs(d)
        with open(os.path.join(d, "app.vnl"), "w") as f:
            f.write(src)
        g = subprocess.run([args.vnl, "app"], cwd=d, capture_output=True, text=True, timeout=60)
        if g.returncode != 0:
            m = re.search(r"Error \d+: (.*)", g.stdout)
            message = m.group(1) if m else g.stdout.strip()
            refusals[re.sub(r"\d+", "N", re.sub(r"'[^']*'", "'...'", message))] += 1
            if os.environ.get("RANDOM_VNL_SHOW"):
                print(message + "\n" + src)
            continue
        accepted += 1
        c = subprocess.run([args.vnlc, "-c", "app.vnl", "-o", "/dev/null"], cwd=d, capture_output=True, text=True,
                           env=env, timeout=120)
        bad = [l for l in c.stderr.splitlines() if BAD_WARNINGS.search(l)]
        if any(WRAPPED.search(l) for l in c.stderr.splitlines()):
            wrapped += 1
        if any(UNINITIALIZED.search(l) for l in c.stderr.splitlines()):
            uninitialized += 1
        if c.returncode != 0 or bad:
            failures += 1
            keep = os.path.join(work, f"failure{failures}.vnl")
            shutil.copy(os.path.join(d, "app.vnl"), keep)
            print(f"FAIL {keep}:\n" + "\n".join(bad or c.stderr.splitlines()[:20]))
            if failures >= 5:
                break
    print(f"{n} descriptions in {time.time() - start:.1f} s: {accepted} accepted and compiled, "
          f"{failures} failed; among them {uninitialized} warned of a local read before it is assigned, {wrapped} "
          f"of a constant that wraps around; refusals by message:")
    for message, count in refusals.most_common():
        print(f"  {count:6d}  {message}")
    if not failures:
        shutil.rmtree(work, ignore_errors=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
