#!/usr/bin/env python3
"""Writes the package's DEP-5 copyright file: the template's paragraphs (the program itself and what
is compiled into it from elsewhere), then one paragraph per npm package the web client bundle holds,
with its licence text, from the list the web build writes (build/web-client-packages.json).

  make_copyright.py TEMPLATE PACKAGES.json OUTPUT
  make_copyright.py --check COPYRIGHT PACKAGES.json    every bundled package has its paragraph with
                                                       its version, licence and licence text
"""

import json
import re
import sys


def paragraph_body(text):
    """Text as the continuation lines of a DEP-5 field: indented, blank lines as ' .'."""
    lines = text.strip("\n").splitlines()
    return "\n".join(" " + line.rstrip() if line.strip() else " ." for line in lines)


def holders(text):
    found = [re.sub(r"^copyright\s*(\(c\)|©)?\s*", "", line.strip(), flags=re.I)
             for line in text.splitlines() if re.match(r"\s*copyright\s*(\(c\)|©|\d)", line, re.I)]
    return found


def files_pattern(package):
    return f"embedded/web-client/{package['name']}/*"


def paragraph(package):
    if not package["license"]:
        raise SystemExit(f"make_copyright: {package['name']} {package['version']} names no licence")
    if not package["license_text"].strip():
        raise SystemExit(f"make_copyright: {package['name']} {package['version']} ships no licence text")
    owners = holders(package["license_text"]) or [f"the authors of {package['name']}"]
    return "\n".join([
        f"Files: {files_pattern(package)}",
        "Copyright: " + "\n ".join(owners),
        f"Comment: npm package {package['name']} {package['version']}, bundled into the web client",
        " that the executable embeds.",
        f"License: {package['license']}",
        paragraph_body(package["license_text"]),
    ])


def write(template, packages, output):
    with open(template, encoding="utf-8") as f:
        text = f.read().rstrip("\n") + "\n"
    for package in packages:
        text += "\n" + paragraph(package) + "\n"
    with open(output, "w", encoding="utf-8") as f:
        f.write(text)


def check(copyright_file, packages):
    with open(copyright_file, encoding="utf-8") as f:
        paragraphs = f.read().split("\n\n")
    problems = []
    for package in packages:
        mine = [p for p in paragraphs if p.startswith(f"Files: {files_pattern(package)}\n")]
        if not mine:
            problems.append(f"{package['name']} {package['version']} is bundled but has no paragraph")
            continue
        p = mine[0]
        if f" {package['name']} {package['version']}," not in p:
            problems.append(f"{package['name']}: the paragraph is not for version {package['version']}")
        if f"\nLicense: {package['license']}\n" not in p:
            problems.append(f"{package['name']}: the paragraph does not give the licence {package['license']}")
        if paragraph_body(package["license_text"]) not in p:
            problems.append(f"{package['name']}: the paragraph lacks the package's licence text")
    for line in problems:
        print(f"copyright: {line}")
    return 1 if problems else 0


def load(path):
    try:
        with open(path, encoding="utf-8") as f:
            return json.load(f)
    except FileNotFoundError:
        raise SystemExit(f"make_copyright: {path} is missing: build the web client (make web)")


def main(argv):
    if len(argv) == 4 and argv[1] == "--check":
        return check(argv[2], load(argv[3]))
    if len(argv) == 4:
        write(argv[1], load(argv[2]), argv[3])
        return 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
