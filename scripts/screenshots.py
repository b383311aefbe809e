#!/usr/bin/env python3
"""Screens of the rental example, as SVG files for the documentation.

Runs the real program in a tmux pane of 80x25 on fresh data files, walks
through a menu, a form and the transaction list, captures each screen with
its attributes (tmux capture-pane -e) and draws it as an SVG: one text cell
per character, reverse video as light cells, box lines as they are shown.

    screenshots.py RENTAL_PROGRAM OUTPUT_DIR
"""
import html
import os
import re
import subprocess
import sys
import tempfile
import time

COLS, ROWS = 80, 25
CELL_W, CELL_H = 9, 18
FG, BG = "#c0c0c0", "#000000"


def tmux(sock, *args):
    return subprocess.run(["tmux", "-L", sock, *args], check=True,
                          capture_output=True, text=True).stdout


def cells(captured):
    """The screen as rows of (character, reverse) cells."""
    screen = []
    for line in captured.split("\n")[:ROWS]:
        row, reverse, i = [], False, 0
        while i < len(line):
            m = re.match(r"\x1b\[([0-9;]*)m", line[i:])
            if m:
                codes = [int(c) if c else 0 for c in m.group(1).split(";")]
                for c in codes:
                    if c in (0, 27):
                        reverse = False
                    elif c == 7:
                        reverse = True
                i += m.end()
                continue
            row.append((line[i], reverse))
            i += 1
        row += [(" ", False)] * (COLS - len(row))
        screen.append(row[:COLS])
    while len(screen) < ROWS:
        screen.append([(" ", False)] * COLS)
    return screen


def svg(screen, title):
    w, h = COLS * CELL_W, ROWS * CELL_H
    out = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{w}" height="{h}" '
           f'viewBox="0 0 {w} {h}" font-family="DejaVu Sans Mono, Menlo, Consolas, monospace" '
           f'font-size="15">',
           f"<title>{html.escape(title)}</title>",
           f'<rect width="{w}" height="{h}" fill="{BG}"/>']
    for y, row in enumerate(screen):
        for x, (ch, rev) in enumerate(row):
            if rev:
                out.append(f'<rect x="{x * CELL_W}" y="{y * CELL_H}" width="{CELL_W}" '
                           f'height="{CELL_H}" fill="{FG}"/>')
        # Runs of text of one colour; box lines are drawn as lines so they join.
        x = 0
        while x < COLS:
            ch, rev = row[x]
            if ch in BOX:
                out.extend(box(ch, x, y, BG if rev else FG))
                x += 1
                continue
            start, text = x, ""
            while x < COLS and row[x][1] == rev and row[x][0] not in BOX:
                text += row[x][0]
                x += 1
            if text.strip():
                out.append(f'<text x="{start * CELL_W}" y="{y * CELL_H + 14}" '
                           f'fill="{BG if rev else FG}" textLength="{len(text) * CELL_W}" '
                           f'xml:space="preserve">{html.escape(text)}</text>')
    out.append("</svg>")
    return "\n".join(out) + "\n"


# Box-drawing characters: which of the cell's sides the line reaches.
BOX = {"─": "lr", "│": "ud", "┌": "rd", "┐": "ld", "└": "ru", "┘": "lu"}


def box(ch, x, y, colour):
    cx, cy = x * CELL_W + CELL_W / 2, y * CELL_H + CELL_H / 2
    ends = {"l": (x * CELL_W, cy), "r": ((x + 1) * CELL_W, cy),
            "u": (cx, y * CELL_H), "d": (cx, (y + 1) * CELL_H)}
    return [f'<line x1="{cx}" y1="{cy}" x2="{ends[s][0]}" y2="{ends[s][1]}" '
            f'stroke="{colour}" stroke-width="1.5"/>' for s in BOX[ch]]


def main():
    program, outdir = os.path.abspath(sys.argv[1]), sys.argv[2]
    os.makedirs(outdir, exist_ok=True)
    sock = f"vnl-screens-{os.getpid()}"
    with tempfile.TemporaryDirectory() as data:
        tmux(sock, "-f", "/dev/null", "new-session", "-d", "-s", "s", "-x", str(COLS),
             "-y", str(ROWS), "-c", data, "-e", "TERM=tmux-256color", program)
        tmux(sock, "set", "-g", "status", "off")
        try:
            def wait(text):
                for _ in range(100):
                    if text in tmux(sock, "capture-pane", "-p", "-t", "s"):
                        time.sleep(0.2)
                        return
                    time.sleep(0.1)
                raise SystemExit(f"screenshots: '{text}' never shown")

            def keys(*names):
                for n in names:
                    tmux(sock, "send-keys", "-t", "s", n)
                    time.sleep(0.15 if n != "Escape" else 0.3)

            def text(t):
                tmux(sock, "send-keys", "-t", "s", "-l", t)
                time.sleep(0.1)

            def shot(name, title):
                captured = tmux(sock, "capture-pane", "-e", "-p", "-t", "s")
                with open(os.path.join(outdir, name + ".svg"), "w", encoding="utf-8") as f:
                    f.write(svg(cells(captured), title))
                print(f"{outdir}/{name}.svg")

            wait("Transactions")
            shot("rental-menu", "The top menu of the rental example")
            text("V")
            wait("Add a Video")
            shot("rental-videos-menu", "The video menu")
            text("A")
            wait("Title")
            text("Casablanca")
            keys("Enter")
            wait("Category")
            text("Drama")
            keys("Enter")
            text("3")
            keys("Enter")
            text("3")
            keys("Enter")
            text("2.50")
            keys("Enter")
            text("150792")
            wait("15.07.92")
            shot("rental-video-form", "Adding a video")
            keys("Enter")
            wait("Add a Video")
            keys("Escape")
            text("C")
            wait("Add a Customer")
            text("A")
            text("jsmith")
            keys("Enter")
            text("John Smith")
            keys("Enter")
            text("12 High Street")
            keys("Enter", "Enter", "Enter")
            wait("Add a Customer")
            keys("Escape")
            text("T")
            wait("Enter Transactions")
            text("E")
            text("jsmith")
            keys("Enter")
            wait("Type (L/R)")
            for film, day, kind in (("Casablanca", "010892", "L"), ("Casablanca", "040892", "R"),
                                    ("Metropolis", "040892", "L")):
                text(film)
                keys("Enter")
                text(day)
                keys("Enter")
                text(kind)
                keys("Enter")
            wait("Metropolis")
            shot("rental-transactions", "Entering a customer's transactions")
            keys("Escape")
        finally:
            subprocess.run(["tmux", "-L", sock, "kill-server"], capture_output=True)


if __name__ == "__main__":
    main()
