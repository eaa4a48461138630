#!/usr/bin/env python3
"""Writes usage-meter pages of a given size for the usage benchmark.

usage_pages.py SOURCE_DIR TARGET_DIR BYTES: copies the pages of SOURCE_DIR and, in the
daily and monthly pages, repeats the table's rows until the page holds about BYTES
characters, so that the parsers see long pages of the real layout.
"""
import os
import shutil
import sys


def grow(page: str, size: int) -> str:
    marker = "<strong>MB</strong>"
    start = page.find("<tr>", page.find(marker))
    end = page.rfind("</tr>") + len("</tr>")
    if start < 0 or end <= start:
        return page
    rows = page[start:end]
    body = [page[:start]]
    total = len(page)
    while total < size:
        body.append(rows)
        total += len(rows)
    body.append(page[end:])
    return "".join(body)


def main() -> int:
    source, target, size = sys.argv[1], sys.argv[2], int(sys.argv[3])
    os.makedirs(target, exist_ok=True)
    for name in os.listdir(source):
        if not name.endswith(".html"):
            continue
        shutil.copy(os.path.join(source, name), os.path.join(target, name))
    for name in ("sdu.html", "scu.html"):
        path = os.path.join(target, name)
        with open(path, encoding="utf-8", newline="") as f:
            page = f.read()
        with open(path, "w", encoding="utf-8", newline="") as f:
            f.write(grow(page, size))
    return 0


if __name__ == "__main__":
    sys.exit(main())
