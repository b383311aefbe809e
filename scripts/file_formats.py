#!/usr/bin/env python3
"""Copies the format descriptions at the top of the files module's sources
into docs/files.md, so the document and the code never disagree.

In docs/files.md a block

    <!-- from runtime/files/files_btree.cpp -->
    ```text
    ...
    ```

holds the leading comment of that source file, without the comment marks.

    scripts/file_formats.py           rewrite the blocks of docs/files.md
    scripts/file_formats.py --check   exit 1 (naming the file) where a block differs
"""
import pathlib
import re
import sys

TOP = pathlib.Path(__file__).resolve().parent.parent
DOC = TOP / "docs" / "files.md"
BLOCK = re.compile(r"(<!-- from (\S+) -->\n```text\n)(.*?)(```\n)", re.S)


def leading_comment(source):
    lines = []
    for line in (TOP / source).read_text().splitlines():
        if not line.startswith("//"):
            break
        lines.append(line[3:] if line.startswith("// ") else line[2:])
    return "\n".join(lines).rstrip("\n") + "\n"


def main():
    text = DOC.read_text()
    stale = []

    def replace(m):
        want = leading_comment(m.group(2))
        if m.group(3) != want:
            stale.append(m.group(2))
        return m.group(1) + want + m.group(4)

    new = BLOCK.sub(replace, text)
    if not BLOCK.search(text):
        print("docs/files.md has no <!-- from FILE --> block", file=sys.stderr)
        return 1
    if "--check" in sys.argv[1:]:
        for s in stale:
            print(f"docs/files.md: the block from {s} differs from its comment "
                  "(run scripts/file_formats.py)", file=sys.stderr)
        return 1 if stale else 0
    DOC.write_text(new)
    return 0


if __name__ == "__main__":
    sys.exit(main())
