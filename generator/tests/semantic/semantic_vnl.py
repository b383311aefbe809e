#!/usr/bin/env python3
"""Random procedures of arithmetic, comparisons, texts and control, built
with vnlc and run in a real terminal (tmux); every printed value is compared
with the value the language's rules give.

    semantic_vnl.py --vnlc VNLC --programs N [--seed K] [--keep DIR]

Each program is generated together with its meaning: the statements are
executed by the model below while they are chosen (integer widths of 8, 16
and 32 bits with wrap-around on assignment, decimals as doubles, C division
and remainder, comparisons, text copies and comparisons over their lengths,
the default widths and lengths taken from the last sized operand), so the
screen the program must show is known before it runs.  An expression whose
value is undefined (an overflow of a 32-bit intermediate, a division by
zero, a decimal beyond the range of its integer target) is never written.
The program prints its values at fixed places, writes DONE and waits for a
key; the screen is read through tmux and compared cell by cell with the
model's.  Exit status 1 on any difference; the program's description and
the two screens are shown.
"""
import argparse
import copy
import math
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time

INT_MIN, INT_MAX = -(2**31), 2**31 - 1
COLS, ROWS = 80, 25
SLOT_WIDTH = 39  # two columns of values, at 0 and 40, on rows 0 to 23
WORK = 20  # the work area of printint and printfloat
ALPHABET = "abcdxyzABCDXYZ0123 .-"


class Undefined(Exception):
    """The expression or statement has no value the language defines."""


def wrap(value, bits, signed):
    value &= (1 << bits) - 1
    if signed and value >= 1 << (bits - 1):
        value -= 1 << bits
    return value


def checked(value):
    if not INT_MIN <= value <= INT_MAX:
        raise Undefined("int overflow")
    return value


def c_trunc_div(a, b):
    if b == 0:
        raise Undefined("division by zero")
    q = abs(a) // abs(b)
    return checked(q if (a >= 0) == (b >= 0) else -q)


def c_rem(a, b):
    if b == 0:
        raise Undefined("remainder by zero")
    q = c_trunc_div(a, b)
    return a - q * b


def whole(d):
    """A decimal converted to an integer: cut towards zero, within 32 bits."""
    if math.isnan(d) or not -2147483649.0 < d < 2147483648.0:
        raise Undefined("decimal beyond 32 bits")
    return int(math.trunc(d))


# ----------------------------------------------------------------------
# Declarations

class Var:
    def __init__(self, name, kind, size=0, decimals=0, field=False):
        self.name, self.kind, self.size, self.decimals, self.field = name, kind, size, decimals, field

    @property
    def ref(self):
        return "recq." + self.name if self.field else self.name

    def decl(self):
        if self.kind in ("int", "str"):
            return f"{self.kind} {self.size} {self.name}"
        if self.kind == "float":
            return f"float {self.size} {self.decimals} {self.name}"
        return f"{self.kind} {self.name}"

    def bits(self):
        """Width and signedness of an integer variable."""
        if self.kind == "date":
            return 16, False
        if self.kind == "ptr":
            return 32, True
        return (8 if self.size in (1, 2) else 16 if self.size in (3, 4) else 32), True

    def blank(self):
        return bytearray(self.size) if self.kind == "str" else (0.0 if self.kind == "float" else 0)


def store(var, kind, value, constant):
    """The value a variable holds after the assignment of (kind, value)."""
    if var.kind == "float":
        return float(value)
    bits, signed = var.bits()
    if kind == "d":
        cut = whole(value)
        low, high = (-(1 << (bits - 1)), (1 << (bits - 1)) - 1) if signed else (0, (1 << bits) - 1)
        # Only a constant beyond the target is converted through 32 bits
        # (vnlc writes the conversion); a variable decimal must fit.
        if not low <= cut <= high and not constant:
            raise Undefined("decimal beyond its target")
        value = cut
    return wrap(value, bits, signed)


# ----------------------------------------------------------------------
# Expressions: each node renders its source text, knows its static type
# ("int", "dec" or "text"), the sized tokens it holds in source order
# (size, decimals) and its value in a state.

PRIMARY = 7
LEVEL = {"||": 1, "&&": 2, "==": 3, "!=": 3, "<": 4, ">": 4, "<=": 4, ">=": 4, "+": 5, "-": 5, "*": 6, "/": 6,
         "%": 6}


class Node:
    prec = PRIMARY
    constant = True

    def sized(self):
        return []


class IntConst(Node):
    def __init__(self, value, text=None):
        self.value, self.text = value, text or str(value)
        self.type = "int"

    def render(self):
        return self.text

    def sized(self):
        return [(len(self.text), 0)]

    def eval(self, st):
        return "i", self.value


class DecConst(Node):
    def __init__(self, text):
        self.text = text
        self.type = "dec"

    def render(self):
        return self.text

    def sized(self):
        before, after = self.text.split(".")
        return [(len(before), len(after))]

    def eval(self, st):
        return "d", float(self.text)


class Ref(Node):
    constant = False

    def __init__(self, var):
        self.var = var
        self.type = {"float": "dec", "str": "text"}.get(var.kind, "int")

    def render(self):
        return self.var.ref

    def sized(self):
        return [(self.var.size, self.var.decimals)]

    def eval(self, st):
        v = st.vars[self.var.name]
        return ("d", v) if self.var.kind == "float" else ("i", v)


class Binary(Node):
    def __init__(self, op, left, right):
        self.op, self.left, self.right = op, left, right
        self.prec = LEVEL[op]
        self.constant = left.constant and right.constant
        decimal = "dec" in (left.type, right.type)
        self.type = "dec" if op in "+-*/" and decimal else "int"

    def render(self):
        l = self.left.render()
        r = self.right.render()
        if self.left.prec < self.prec:
            l = f"({l})"
        if self.right.prec <= self.prec:
            r = f"({r})"
        space = "" if self.op in "*/%" else " "
        return f"{l}{space}{self.op}{space}{r}"

    def sized(self):
        return self.left.sized() + self.right.sized()

    def eval(self, st):
        lk, lv = self.left.eval(st)
        rk, rv = self.right.eval(st)
        op = self.op
        if op == "&&":
            return "i", int(bool(lv) and bool(rv))
        if op == "||":
            return "i", int(bool(lv) or bool(rv))
        if "d" in (lk, rk):
            a, b = float(lv), float(rv)
            if op in ("+", "-", "*", "/"):
                if op == "/" and b == 0:
                    raise Undefined("division by zero")
                r = {"+": a + b, "-": a - b, "*": a * b}.get(op) if op != "/" else a / b
                if not abs(r) < 1e15:
                    raise Undefined("decimal too large to show")
                return "d", r
            return "i", int({"<": a < b, ">": a > b, "<=": a <= b, ">=": a >= b, "==": a == b, "!=": a != b}[op])
        if op == "+":
            return "i", checked(lv + rv)
        if op == "-":
            return "i", checked(lv - rv)
        if op == "*":
            return "i", checked(lv * rv)
        if op == "/":
            return "i", c_trunc_div(lv, rv)
        if op == "%":
            return "i", c_rem(lv, rv)
        return "i", int({"<": lv < rv, ">": lv > rv, "<=": lv <= rv, ">=": lv >= rv, "==": lv == rv,
                         "!=": lv != rv}[op])


class Prefix(Node):
    def __init__(self, op, operand):
        self.op, self.operand = op, operand
        self.constant = operand.constant
        self.type = operand.type if op == "-" else "int"

    def render(self):
        inner = self.operand.render()
        if self.operand.prec < PRIMARY:
            inner = f"({inner})"
        elif inner.startswith("-"):
            inner = " " + inner
        return self.op + inner

    def sized(self):
        return self.operand.sized()

    def eval(self, st):
        k, v = self.operand.eval(st)
        if self.op == "!":
            return "i", int(not v)
        return (k, -v) if k == "d" else ("i", checked(-v))


class Paren(Node):
    def __init__(self, inner):
        self.inner = inner
        self.constant = inner.constant
        self.type = inner.type

    def render(self):
        return f"({self.inner.render()})"

    def sized(self):
        return self.inner.sized()

    def eval(self, st):
        return self.inner.eval(st)


def argument(node):
    """An operand that stands beside others: a leading minus would join it
    to the one before, an infix operator would take in the next."""
    text = node.render()
    return f"({text})" if node.prec < PRIMARY or text.startswith("-") else text


class MakeDate(Node):
    constant = False

    def __init__(self, day, month, year):
        self.args = [IntConst(day), IntConst(month), IntConst(year)]
        self.type = "int"

    def render(self):
        return "(makedate " + " ".join(a.render() for a in self.args) + ")"

    def sized(self):
        return [s for a in self.args for s in a.sized()]

    def eval(self, st):
        d, m, y = (a.value for a in self.args)
        return "i", d | m << 5 | (y % 100 if y >= 100 else y) << 9


class DatePart(Node):
    def __init__(self, name, operand):
        self.name, self.operand = name, operand
        self.constant = False
        self.type = "int"

    def render(self):
        return f"({self.name} {self.operand.render()})"

    def sized(self):
        return self.operand.sized()

    def eval(self, st):
        k, v = self.operand.eval(st)
        v = wrap(v, 16, False)
        return "i", {"dateday": v & 0x1F, "datemonth": (v >> 5) & 0x0F, "dateyear": v >> 9}[self.name]


# Texts: a str variable or field, a string constant, or either of them plus
# a constant (the text from that character).

class Text(Node):
    def __init__(self, base, offset=0):
        self.base, self.offset = base, offset  # base: a Var or a str
        self.type = "text"
        self.constant = isinstance(base, str)

    def render(self):
        b = f'"{self.base}"' if isinstance(self.base, str) else self.base.ref
        return f"{b} + {self.offset}" if self.offset else b

    def sized(self):
        s = [(len(self.base), None)] if isinstance(self.base, str) else [(self.base.size, self.base.decimals)]
        return s + [(len(str(self.offset)), 0)] if self.offset else s

    def isvariable(self):
        return not isinstance(self.base, str) and not self.offset

    def declared(self):
        """The size vnl checks lengths against: a text from an offset on is
        that many characters shorter."""
        return (len(self.base) if isinstance(self.base, str) else self.base.size) - self.offset

    def readable(self):
        """How many characters a copy may read from here."""
        return (len(self.base) + 1 if isinstance(self.base, str) else self.base.size) - self.offset

    def storage(self, st):
        """The bytes a copy may read from here, the constant's null included."""
        if isinstance(self.base, str):
            return bytearray(self.base.encode() + b"\0")[self.offset:]
        return st.vars[self.base.name][self.offset:]


class StrEqual(Node):
    """!(strcmp a b [n]): 1 when the n characters are equal ignoring case."""

    def __init__(self, a, b, n):
        self.a, self.b, self.n = a, b, n
        self.constant = False
        self.type = "int"
        valid(self.length(), a, b)

    def length(self):
        return self.n if self.n is not None else lastsize(self.b)

    def render(self):
        n = f" {self.n}" if self.n is not None else ""
        return f"!(strcmp {self.a.render()} {self.b.render()}{n})"

    def sized(self):
        return self.a.sized() + self.b.sized() + ([(len(str(self.n)), 0)] if self.n is not None else [])

    def eval(self, st):
        n = self.length()
        a, b = self.a.storage(st), self.b.storage(st)
        return "i", int(fold(a[:n]) == fold(b[:n]))


class Atoi(Node):
    constant = False

    def __init__(self, text):
        self.text = text
        self.type = "int"

    def render(self):
        return f"(atoi {self.text.render()})"

    def sized(self):
        return self.text.sized()

    def eval(self, st):
        s = bytes(self.text.storage(st))
        i = 0
        while i < len(s) and s[i] in b" \t\n\v\f\r":
            i += 1
        sign = 1
        if i < len(s) and s[i] in b"+-":
            sign = -1 if s[i] == ord("-") else 1
            i += 1
        digits = 0
        value = 0
        while i < len(s) and 48 <= s[i] <= 57:
            value = value * 10 + s[i] - 48
            i += 1
            digits += 1
        if i >= len(s) or digits > 9:
            raise Undefined("atoi reads past the text")
        return "i", sign * value


def valid(n, *texts):
    """vnl refuses a length beyond the declared size of a text, and the C
    text must not read past one."""
    for t in texts:
        if t.declared() is not None and n > t.declared() or n > t.readable():
            raise Undefined("length beyond a text")


def fold(b):
    return bytes(c + 32 if 65 <= c <= 90 else c for c in b)


def lastsize(node):
    s = node.sized()
    if not s:
        raise Undefined("no sized operand")
    return s[-1][0]


def lastdecimals(node):
    s = node.sized()
    if not s or s[-1][1] is None:
        raise Undefined("no decimals known")
    return s[-1][1]


# ----------------------------------------------------------------------
# The model's state: the variables and the screen.

class State:
    def __init__(self, variables):
        self.vars = {v.name: v.blank() for v in variables}
        self.screen = [" "] * (COLS * ROWS)
        self.values = 0

    def write(self, x, y, text):
        if x + len(text) > COLS or y >= ROWS:
            raise Undefined("beyond the screen")
        for i, c in enumerate(text):
            self.screen[y * COLS + x + i] = " " if c == "\0" else c
        self.values += 1

    def rows(self):
        return ["".join(self.screen[r * COLS:(r + 1) * COLS]) for r in range(ROWS)]


def fmt_int(value, width):
    return "%*d" % (width, value) if width > 0 else "%d" % value


def fmt_float(value, width, decimals):
    if decimals > 0:
        return "%*.*f" % (width + decimals + 1, decimals, value)
    return "%*.0f" % (width, value)


def fmt_date(v):
    v = wrap(v, 16, False)
    return "%02d.%02d.%02d" % (v & 0x1F, (v >> 5) & 0x0F, v >> 9)


def number_of(node, st):
    k, v = node.eval(st)
    return k, v


def as_int32(node, st):
    k, v = node.eval(st)
    return whole(v) if k == "d" else v


# ----------------------------------------------------------------------
# Statements: render() gives source lines, run(st) executes on the model.

class Break(Exception):
    pass


class Continue(Exception):
    pass


class Assign:
    def __init__(self, var, expr):
        self.var, self.expr = var, expr

    def render(self):
        return [f"{self.var.ref} = {self.expr.render()}"]

    def run(self, st):
        k, v = self.expr.eval(st)
        st.vars[self.var.name] = store(self.var, k, v, self.expr.constant)


class Print:
    """printint, printfloat, printstr and printdate at a fixed place."""

    def __init__(self, what, x, y, value, explicit=None):
        self.what, self.x, self.y, self.value, self.explicit = what, x, y, value, explicit
        if what == "printstr":
            valid(explicit[0] if explicit else lastsize(value), value)
        if what == "printfloat" and not explicit:
            lastdecimals(value)

    def render(self):
        e = " " + " ".join(str(n) for n in self.explicit) if self.explicit else ""
        return [f"{self.what} {self.x} {self.y} {argument(self.value)}{e}"]

    def text(self, st, screen=True):
        """The text printed; on the screen numbers are built in a work area
        of 20 characters (at most 19 shown, widths kept within them)."""
        if self.what == "printint":
            width = self.explicit[0] if self.explicit else lastsize(self.value)
            if screen:
                width = min(width, WORK - 1)
            return fmt_int(as_int32(self.value, st), width)
        if self.what == "printfloat":
            w, d = self.explicit if self.explicit else (lastsize(self.value), lastdecimals(self.value))
            k, v = self.value.eval(st)
            if not screen:
                return fmt_float(float(v), w, d)
            d = min(d, WORK - 2)
            w = min(w, WORK - 1 - (d + 1 if d > 0 else 0))
            return fmt_float(float(v), w, d)[:WORK - 1]
        if self.what == "printdate":
            return fmt_date(as_int32(self.value, st))
        n = self.explicit[0] if self.explicit else lastsize(self.value)
        data = self.value.storage(st)
        return bytes(data[:n]).decode("latin-1")

    def run(self, st):
        text = self.text(st)
        if len(text) > SLOT_WIDTH:
            raise Undefined("too wide for its place")
        st.write(self.x, self.y, text)


class Copy:
    """strcpy dst src [n]: n characters, no terminator."""

    def __init__(self, dst, src, n):
        self.dst, self.src, self.n = dst, src, n
        valid(self.length(), src, Text(dst))

    def length(self):
        return self.n if self.n is not None else lastsize(self.src)

    def render(self):
        n = f" {self.n}" if self.n is not None else ""
        return [f"strcpy {self.dst.ref} {argument(self.src)}{n}"]

    def run(self, st):
        n = self.length()
        data = self.src.storage(st)
        st.vars[self.dst.name][:n] = bytes(data[:n])


class Format:
    """sprintint / sprintfloat / sprintdate into a text, null included."""

    def __init__(self, what, buf, value, explicit=None):
        self.what, self.buf, self.value, self.explicit = what, buf, value, explicit
        if what == "sprintfloat" and not explicit:
            lastdecimals(value)

    def render(self):
        e = " " + " ".join(str(n) for n in self.explicit) if self.explicit else ""
        return [f"{self.what} {self.buf.ref} {argument(self.value)}{e}"]

    def run(self, st):
        p = Print("print" + self.what[6:], 0, 0, self.value, self.explicit)
        text = p.text(st, screen=False).encode("latin-1") + b"\0"
        if len(text) > self.buf.size:
            raise Undefined("no room for the text")
        st.vars[self.buf.name][:len(text)] = text


class If:
    def __init__(self, cond, then, otherwise):
        self.cond, self.then, self.otherwise = cond, then, otherwise

    def render(self):
        lines = [f"if {self.cond.render()}"] + ["\t" + l for l in self.then.render()]
        if self.otherwise:
            lines += ["else"] + ["\t" + l for l in self.otherwise.render()]
        return lines

    def run(self, st):
        if self.cond.eval(st)[1]:
            self.then.run(st)
        elif self.otherwise:
            self.otherwise.run(st)


class StrDiffer(Node):
    """strcmp a b [n] as a condition: true when the texts differ."""

    def __init__(self, equal):
        self.equal = equal
        self.type = "int"

    def render(self):
        return self.equal.render()[2:-1]

    def eval(self, st):
        return "i", 1 - self.equal.eval(st)[1]


class Block:
    def __init__(self, body):
        self.body = body

    def render(self):
        return ["{"] + ["\t" + l for s in self.body for l in s.render()] + ["}"]

    def run(self, st):
        for s in self.body:
            s.run(st)


class Jump:
    def __init__(self, kind):
        self.kind = kind

    def render(self):
        return [self.kind]

    def run(self, st):
        raise Break() if self.kind == "break" else Continue()


class Loop:
    """counter = 0, then while or do with the counter raised first."""

    def __init__(self, do, counter, limit, body):
        self.do, self.counter, self.limit, self.body = do, counter, limit, body

    def render(self):
        c = self.counter.ref
        inner = ["{", f"\t{c} = {c} + 1"] + ["\t" + l for s in self.body for l in s.render()] + ["}"]
        if self.do:
            return [f"{c} = 0", "do"] + ["\t" + l for l in inner] + [f"while {c} < {self.limit}"]
        return [f"{c} = 0", f"while {c} < {self.limit}"] + ["\t" + l for l in inner]

    def run(self, st):
        st.vars[self.counter.name] = 0
        first = True
        while (first and self.do) or st.vars[self.counter.name] < self.limit:
            first = False
            st.vars[self.counter.name] += 1
            try:
                for s in self.body:
                    s.run(st)
            except Break:
                break
            except Continue:
                continue


class Switch:
    """switch e { labels }: value i jumps to the i-th label, any other value
    goes on to the default after the switch."""

    def __init__(self, value, branches, default, labels):
        self.value, self.branches, self.default, self.labels = value, branches, default, labels

    def render(self):
        *cases, dflt, end = self.labels
        lines = [f"switch {self.value.render()} {{ {' '.join(cases)} }}", f"goto {dflt}"]
        for label, branch in zip(cases, self.branches):
            lines += [f":{label}"] + [l for s in branch for l in s.render()] + [f"goto {end}"]
        lines += [f":{dflt}"] + [l for s in self.default for l in s.render()] + [f":{end}"]
        return lines

    def run(self, st):
        v = self.value.eval(st)[1]
        chosen = self.branches[v] if 0 <= v < len(self.branches) else self.default
        for s in chosen:
            s.run(st)


# ----------------------------------------------------------------------
# The generator

class Program:
    def __init__(self, rnd):
        self.r = rnd
        r = rnd
        self.globals = [self.var(f"vq{i}") for i in range(r.randint(5, 10))]
        self.fields = [self.var(f"fq{i}", field=True) for i in range(r.randint(2, 6))]
        self.locals = [self.var(f"lq{i}") for i in range(r.randint(2, 6))]
        self.counters = [Var(f"kq{i}", "int", 9) for i in range(2)]
        for kind in ("int", "float", "str", "date"):
            if not any(v.kind == kind for v in self.globals + self.fields + self.locals):
                self.globals.append(self.var(f"vq{len(self.globals)}", kind=kind))
        self.all = self.globals + self.fields + self.locals
        self.slots = [(x, y) for y in range(24) for x in (0, 40)]
        r.shuffle(self.slots)
        self.labels = 0
        self.state = State(self.all + self.counters)
        self.body = []

    def var(self, name, field=False, kind=None):
        r = self.r
        kind = kind or r.choice(["int", "int", "int", "float", "float", "str", "str", "date", "ptr"])
        if kind == "int":
            return Var(name, kind, r.choice([0, 1, 2, 3, 4, 5, 9, 10, 2, 4]), 0, field)
        if kind == "float":
            w = r.randint(1, 10)
            return Var(name, kind, w, r.randint(0, min(w, 6)), field)
        if kind == "str":
            return Var(name, kind, r.randint(1, 20), 0, field)
        return Var(name, kind, 0, 0, field)

    def of(self, *kinds):
        return [v for v in self.all if v.kind in kinds]

    # Expressions --------------------------------------------------------
    def intconst(self):
        r = self.r
        c = r.random()
        if c < 0.6:
            return IntConst(r.randint(0, 300))
        if c < 0.75:
            v = r.randint(0, 99)
            return IntConst(v, "0" * r.randint(1, 2) + str(v))
        if c < 0.9:
            return IntConst(r.choice([127, 128, 255, 256, 32767, 32768, 65535, 65536, 2147483647]))
        return IntConst(r.randint(0, 100000))

    def decconst(self):
        r = self.r
        return DecConst(f"{r.randint(0, 999)}.{''.join(r.choice('0123456789') for _ in range(r.randint(1, 4)))}")

    def integer(self, depth):
        """An expression of integer type."""
        r = self.r
        c = r.random()
        if depth > 3 or c < 0.3:
            return self.intconst()
        if c < 0.55:
            return Ref(r.choice(self.of("int", "date", "ptr")))
        if c < 0.8:
            return Binary(r.choice(["+", "-", "*", "/", "%", "+", "-", "*"]), self.integer(depth + 1),
                          self.integer(depth + 1))
        if c < 0.87:
            return self.comparison(depth + 1)
        if c < 0.9:
            return Prefix(r.choice(["-", "!"]), self.integer(depth + 1))
        return self.function(depth + 1)

    def number(self, depth):
        """An expression of integer or decimal type."""
        r = self.r
        c = r.random()
        if depth > 3 or c < 0.25:
            return self.decconst() if r.random() < 0.4 else self.intconst()
        if c < 0.5:
            return Ref(r.choice(self.of("int", "float", "date", "ptr")))
        if c < 0.7:
            return Binary(r.choice(["+", "-", "*", "/"]), self.number(depth + 1), self.number(depth + 1))
        if c < 0.75:
            return Binary(r.choice(["%", "/"]), self.integer(depth + 1), self.integer(depth + 1))
        if c < 0.85:
            return self.comparison(depth + 1)
        if c < 0.9:
            return Prefix("-", self.number(depth + 1))
        if c < 0.93:
            return Paren(self.number(depth + 1))
        return self.integer(depth)

    def comparison(self, depth):
        r = self.r
        c = r.random()
        if c < 0.6:
            return Binary(r.choice(["<", ">", "<=", ">=", "==", "!="]), self.number(depth + 1), self.number(depth + 1))
        if c < 0.8:
            return Binary(r.choice(["&&", "||"]), self.number(depth + 1), self.number(depth + 1))
        if c < 0.85:
            return Prefix("!", self.number(depth + 1))
        return self.strequal()

    def function(self, depth):
        r = self.r
        c = r.random()
        if c < 0.3:
            return MakeDate(r.randint(1, 28), r.randint(1, 12), r.choice([r.randint(0, 99), r.randint(1900, 2099)]))
        if c < 0.6:
            dates = self.of("date")
            arg = Ref(r.choice(dates)) if dates and r.random() < 0.7 else self.function(depth + 1) \
                if depth < 5 else MakeDate(1, 1, 1)
            return DatePart(r.choice(["dateday", "datemonth", "dateyear"]), arg)
        if c < 0.75:
            return Atoi(self.text())
        return self.strequal()

    def text(self, variable_only=False):
        r = self.r
        strs = self.of("str")
        if variable_only or r.random() < 0.5:
            v = r.choice(strs)
            off = r.randint(1, v.size - 1) if v.size > 1 and not variable_only and r.random() < 0.25 else 0
            return Text(v, off)
        s = "".join(r.choice(ALPHABET) for _ in range(r.randint(0, 12)))
        off = r.randint(1, len(s) - 1) if len(s) > 1 and r.random() < 0.2 else 0
        return Text(s, off)

    def length(self, a, b):
        """An explicit length for two texts, or None for the default one
        when vnl accepts it."""
        r = self.r
        limits = [t.declared() for t in (a, b) if t.declared() is not None]
        default = lastsize(b)
        if r.random() < 0.5 and all(default <= l for l in limits):
            return None
        return r.randint(1, max(1, min(limits + [default + 2])))

    def strequal(self):
        a, b = self.text(), self.text()
        return StrEqual(a, b, self.length(a, b))

    # Statements ---------------------------------------------------------
    def slot(self):
        if not self.slots:
            raise Undefined("no place left")
        return self.slots.pop()

    def printing(self):
        r = self.r
        x, y = self.slot()
        what = r.choice(["printint", "printint", "printfloat", "printfloat", "printstr", "printdate"])
        explicit = None
        if what == "printint":
            value = self.number(0)
            if r.random() < 0.4:
                explicit = [r.randint(1, 22)]
        elif what == "printfloat":
            value = self.number(0)
            if r.random() < 0.4:
                explicit = [r.randint(0, 14), r.randint(0, 7)]
        elif what == "printdate":
            value = r.choice([Ref(r.choice(self.of("date"))), self.function(0)])
        else:
            value = self.text()
            if r.random() < 0.4 or value.declared() is None:
                explicit = [r.randint(0, 12)]
        return Print(what, x, y, value, explicit)

    def assignment(self):
        r = self.r
        var = r.choice(self.of("int", "float", "date", "ptr"))
        return Assign(var, self.number(0) if r.random() < 0.7 else self.integer(0))

    def copy(self):
        dst = self.text(variable_only=True).base
        src = self.text()
        if not isinstance(src.base, str) and src.base is dst:
            raise Undefined("overlapping copy")
        limits = [dst.size] + ([src.declared()] if src.declared() is not None else [])
        default = lastsize(src)
        n = None if self.r.random() < 0.5 and all(default <= l for l in limits) \
            else self.r.randint(0, min(limits + [default + 2]))
        return Copy(dst, src, n)

    def formatting(self):
        r = self.r
        buf = self.text(variable_only=True).base
        what = r.choice(["sprintint", "sprintfloat", "sprintdate"])
        explicit = None
        if what == "sprintint":
            value = self.number(0)
            if r.random() < 0.4:
                explicit = [r.randint(1, 8)]
        elif what == "sprintfloat":
            value = self.number(0)
            explicit = [r.randint(0, 6), r.randint(0, 4)] if r.random() < 0.5 else None
        else:
            value = Ref(r.choice(self.of("date")))
        x, y = self.slot()
        return [Format(what, buf, value, explicit), Print("printstr", x, y, Text(buf), [buf.size])]

    def simple(self, inloop=False):
        r = self.r
        c = r.random()
        if c < 0.4:
            return [self.assignment()]
        if c < 0.6:
            return [self.printing()] if not inloop else [self.assignment()]
        if c < 0.8:
            return [self.copy()]
        if inloop and c < 0.9:
            return [If(self.comparison(0), Jump(r.choice(["break", "continue"])), None)]
        return self.formatting() if not inloop else [self.assignment()]

    def label(self):
        self.labels += 1
        return f"lqa{self.labels}"

    def statement(self):
        r = self.r
        c = r.random()
        if c < 0.6:
            return self.simple()
        if c < 0.75:
            cond = self.comparison(0) if r.random() < 0.7 else StrDiffer(self.strequal())
            then = Block(self.simple() + self.simple()) if r.random() < 0.5 else self.simple()[0]
            other = (self.simple()[0] if r.random() < 0.5 else Block(self.simple())) if r.random() < 0.6 else None
            if isinstance(then, Format) or isinstance(other, Format):
                raise Undefined("a format without its print")
            return [If(cond, then, other)]
        if c < 0.87:
            counter = r.choice(self.counters)
            body = [s for _ in range(r.randint(1, 3)) for s in self.simple(inloop=True)]
            return [Loop(r.random() < 0.4, counter, r.randint(0, 6), body)]
        labels = [self.label() for _ in range(r.randint(1, 4) + 2)]
        branches = [self.simple() for _ in range(len(labels) - 2)]
        return [Switch(self.integer(0), branches, self.simple(), labels)]

    def generate(self, count):
        # Texts start with known characters, so that every screen cell is
        # one the model can name.
        for v in self.of("str"):
            s = "".join(self.r.choice(ALPHABET) for _ in range(v.size))
            self.add([Copy(v, Text(s), None)])
        tries = 0
        while len(self.body) < count and tries < count * 20:
            tries += 1
            slots = list(self.slots)
            labels = self.labels
            try:
                self.add(self.statement())
            except Undefined:
                self.slots = slots
                self.labels = labels
        # Every variable shown at the end, while places are left.
        for v in self.of("int", "float", "date", "ptr"):
            if not self.slots:
                break
            x, y = self.slot()
            what = {"float": "printfloat", "date": "printdate"}.get(v.kind, "printint")
            explicit = [12] if v.kind in ("int", "ptr") else [9, 3] if v.kind == "float" else None
            self.add([Print(what, x, y, Ref(v), explicit)])

    def add(self, statements):
        trial = copy.deepcopy(self.state)
        for s in statements:
            s.run(trial)
        self.state = trial
        self.body += statements

    def source(self):
        def decls(vs):
            return " ".join(v.decl() for v in vs)
        lines = [decls(self.globals + self.counters), "files", f"recq {{ {decls(self.fields)} }}", "procedures",
                 f'go "Go" {decls(self.locals)} {{']
        lines += ["\t" + l for s in self.body for l in s.render()]
        lines += ['\tprintstr 70 24 "DONE"', "\tpause", "}"]
        return "\n".join(lines) + "\n"


# ----------------------------------------------------------------------
# Running a program in tmux

class Terminal:
    def __init__(self, workdir, program):
        self.sock = f"vnl-semantic-{os.getpid()}-{time.monotonic_ns() % 10**9}"
        self.conf = os.path.join(workdir, "tmux.conf")
        with open(self.conf, "w") as f:
            f.write("set -g status off\nset -g remain-on-exit on\nset -g escape-time 0\n"
                    "set -g history-limit 0\nset -g default-terminal tmux-256color\n"
                    f"set -g default-size {COLS}x{ROWS}\n")
        env = dict(os.environ, TERM=os.environ.get("TERM", "dumb"))
        self.env = env
        self.tmux("new-session", "-d", "-s", "t", "-x", str(COLS), "-y", str(ROWS), "-c", workdir,
                  "-e", "TERM=tmux-256color", program)
        self.path = self.tmux("display-message", "-p", "#{socket_path}").strip()

    def tmux(self, *args):
        return subprocess.run(["tmux", "-L", self.sock, "-f", self.conf, *args], capture_output=True, text=True,
                              env=self.env, timeout=30).stdout

    def screen(self):
        lines = self.tmux("capture-pane", "-p", "-t", "t").split("\n")[:ROWS]
        lines += [""] * (ROWS - len(lines))
        return [(l + " " * COLS)[:COLS] for l in lines]

    def wait(self, predicate, seconds=20):
        end = time.time() + seconds
        while time.time() < end:
            s = self.screen()
            if predicate(s):
                return s
            time.sleep(0.05)
        return None

    def close(self):
        self.tmux("kill-server")
        # The server does not always remove its socket.
        if self.path and os.path.exists(self.path):
            os.remove(self.path)


def run_program(exe, workdir):
    """The screen the program shows when it has printed DONE."""
    t = Terminal(workdir, exe)
    try:
        # The top menu comes first; RETURN runs its only item.
        if t.wait(lambda s: any("Go" in row for row in s)) is None:
            return None
        t.tmux("send-keys", "-t", "t", "Enter")
        screen = t.wait(lambda s: s[24][70:74] == "DONE")
        if screen is None:
            return None
        t.tmux("send-keys", "-t", "t", "Enter")
        t.tmux("send-keys", "-t", "t", "Escape")
        return screen
    finally:
        t.close()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--vnlc", required=True)
    ap.add_argument("--programs", type=int, default=5)
    ap.add_argument("--statements", type=int, default=30)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--keep", help="directory to keep every program in")
    args = ap.parse_args()

    work = tempfile.mkdtemp(prefix="semantic_vnl.")
    rnd = random.Random(args.seed)
    start = time.time()
    values = 0
    mismatches = 0
    for n in range(args.programs):
        p = Program(random.Random(rnd.getrandbits(64)))
        p.generate(args.statements)
        d = os.path.join(args.keep or work, f"p{n}")
        shutil.rmtree(d, ignore_errors=True)
        os.makedirs(d)
        src = p.source()
        with open(os.path.join(d, "app.vnl"), "w") as f:
            f.write(src)
        b = subprocess.run([args.vnlc, "app.vnl"], cwd=d, capture_output=True, text=True, timeout=120)
        if b.returncode != 0:
            print(f"BUILD FAILED {d}/app.vnl:\n{b.stderr}")
            mismatches += 1
            break
        screen = run_program(os.path.join(d, "app"), d)
        expected = p.state.rows()
        expected[24] = expected[24][:70] + "DONE" + expected[24][74:]
        values += p.state.values
        if screen is None:
            print(f"NO DONE {d}/app.vnl")
            mismatches += 1
            break
        wrong = [y for y in range(ROWS) if screen[y] != expected[y]]
        if wrong:
            mismatches += 1
            keep = os.path.join(work, f"mismatch{mismatches}.vnl")
            shutil.copy(os.path.join(d, "app.vnl"), keep)
            print(f"MISMATCH {keep}:")
            for y in wrong:
                print(f"  row {y:2d} shown    |{screen[y].rstrip()}|\n         expected |{expected[y].rstrip()}|")
            if mismatches >= 5:
                break
        if not args.keep:
            shutil.rmtree(d, ignore_errors=True)
    print(f"{n + 1} programs in {time.time() - start:.1f} s: {values} printed values compared, "
          f"{mismatches} programs with a difference")
    if not mismatches:
        shutil.rmtree(work, ignore_errors=True)
    return 1 if mismatches else 0


if __name__ == "__main__":
    sys.exit(main())
