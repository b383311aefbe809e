#!/usr/bin/env python3
"""Applies editors/vnl.tmLanguage.json to a small description the way a
TextMate-grammar editor does, and checks the scope under chosen characters.

The grammar's rules are applied line by line: at each place the rule that
matches earliest wins, and of rules matching at the same place the first
listed; inside a begin/end rule its end is tried before its own patterns.
Exit status 0 when every character has the scope expected, 1 otherwise."""
import json
import re
import sys
from pathlib import Path

GRAMMAR = Path(__file__).resolve().parents[2] / "editors" / "vnl.tmLanguage.json"

SOURCE = [
    "/* a comment */ int 2 n",
    "/* spans two",
    "   lines, shut by asterisks **/ files",
    "procedures",
    'p "C:\\" { n = 4 / 2 * 3 }',
    "q { n = 6 /*why*/ }",
    'r "Menu!Item\\x41" { }',
]

# (line from 1, text whose first character is checked, scope or "" for none)
CASES = [
    (1, "/*", "comment.block.vnl"),
    (1, "comment", "comment.block.vnl"),
    (1, "int", "storage.type.vnl"),
    (2, "spans", "comment.block.vnl"),
    (3, "lines", "comment.block.vnl"),
    (3, "**/", "comment.block.vnl"),
    (3, "files", "keyword.other.section.vnl"),
    (5, "C:", "string.quoted.double.vnl"),
    (5, "{", ""),
    (5, "/ 2", "keyword.operator.vnl"),
    (5, "* 3", "keyword.operator.vnl"),
    (6, "why", "comment.block.vnl"),
    (6, "}", ""),
    (7, "!", "punctuation.separator.menu.vnl"),
    (7, "\\x41", "constant.character.escape.vnl"),
    (7, "{", ""),
]


def compiled(rule):
    out = dict(rule)
    for key in ("match", "begin", "end"):
        if key in rule:
            out[key] = re.compile(rule[key])
    out["patterns"] = [compiled(p) for p in rule.get("patterns", [])]
    return out


def resolve(patterns, repository):
    rules = []
    for p in patterns:
        if "include" in p:
            rules.append(repository[p["include"].lstrip("#")])
        else:
            rules.append(p)
    return rules


def earliest(rules, line, pos):
    best = None
    for rule in rules:
        regex = rule.get("match") or rule.get("begin")
        m = regex.search(line, pos)
        if m and (best is None or m.start() < best[1].start()):
            best = (rule, m)
    return best


def scopes(grammar, lines):
    repository = {name: compiled(rule) for name, rule in grammar["repository"].items()}
    top = [compiled(r) if "include" not in r else r for r in grammar["patterns"]]
    top = resolve(top, repository)
    region = None
    result = []
    for line in lines:
        marks = [""] * len(line)
        pos = 0
        while pos < len(line):
            if region:
                end = region["end"].search(line, pos)
                inner = earliest(region["patterns"], line, pos)
                stop = end.end() if end else len(line)
                if inner and (not end or inner[1].start() < end.start()):
                    stop = inner[1].start()
                for i in range(pos, stop):
                    marks[i] = region["name"]
                if inner and (not end or inner[1].start() < end.start()):
                    rule, m = inner
                    for i in range(m.start(), m.end()):
                        marks[i] = rule["name"]
                    pos = max(m.end(), pos + 1)
                    continue
                pos = stop
                if end:
                    region = None
                continue
            found = earliest(top, line, pos)
            if not found:
                break
            rule, m = found
            if "begin" in rule:
                for i in range(m.start(), m.end()):
                    marks[i] = rule["name"]
                region = rule
                pos = max(m.end(), pos + 1)
                continue
            for i in range(m.start(), m.end()):
                marks[i] = rule["name"]
            pos = max(m.end(), m.start() + 1)
        result.append(marks)
    return result


def main():
    grammar = json.loads(GRAMMAR.read_text())
    marks = scopes(grammar, SOURCE)
    failures = 0
    for line, needle, scope in CASES:
        text = SOURCE[line - 1]
        column = text.find(needle)
        got = marks[line - 1][column] if column >= 0 else "(not found)"
        if got != scope:
            failures += 1
            print(f"line {line} at '{needle}': scope '{got}', expected '{scope}': {text}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
