#!/usr/bin/env python3
"""The README and the chapters it leads to, as a reader follows them.

  doc_links.py FOLDER

From FOLDER/README.md on, every link to a file of ours leads to a file that
is there (a picture too), every link to a heading leads to a heading of that
file, every chapter under docs/ is reached and leads back to the README.
Run on the sources, and by the package test on the documents it installs."""

import os
import re
import sys

FENCE = re.compile(r"^```.*?^```", re.M | re.S)
CODE = re.compile(r"(`+).+?\1")
LINK = re.compile(r"!?\[[^\]]*\]\(([^)\s]+)\)")
HEADING = re.compile(r"^#{1,6} +(.+?) *$", re.M)


def prose(text):
    """`text` without its code, where a bracket is no link."""
    return CODE.sub("", FENCE.sub("", text))


def anchor(heading):
    """The name a heading is linked by, as the usual renderers make it."""
    return re.sub(r"[^\w\- ]", "", heading.lower()).replace(" ", "-")


def problems(folder):
    folder = os.path.realpath(folder)
    readme = os.path.join(folder, "README.md")
    said, seen, queue = [], set(), [readme]
    while queue:
        page = queue.pop()
        if page in seen:
            continue
        seen.add(page)
        with open(page, encoding="utf-8") as f:
            text = prose(f.read())
        name = os.path.relpath(page, folder)
        led = []
        for target in LINK.findall(text):
            if re.match(r"[a-z]+:", target):
                continue
            path, _, heading = target.partition("#")
            where = os.path.realpath(os.path.join(os.path.dirname(page), path)) if path else page
            led.append(where)
            if os.path.commonpath([where, folder]) != folder or not os.path.isfile(where):
                said.append(f"{name}: {target} leads to no file of ours")
                continue
            if where.endswith(".md"):
                queue.append(where)
                if heading:
                    with open(where, encoding="utf-8") as f:
                        anchors = {anchor(h) for h in HEADING.findall(FENCE.sub("", f.read()))}
                    if heading not in anchors:
                        said.append(f"{name}: {target} leads to no heading")
        if page != readme and readme not in led:
            said.append(f"{name} does not lead back to the README")
    docs = os.path.join(folder, "docs")
    for chapter in sorted(os.listdir(docs)) if os.path.isdir(docs) else []:
        if chapter.endswith(".md") and os.path.join(docs, chapter) not in seen:
            said.append(f"docs/{chapter} is reached from no page of the README's")
    return said


if __name__ == "__main__":
    found = problems(sys.argv[1])
    print("\n".join(found) or "every link leads somewhere")
    sys.exit(1 if found else 0)
