#!/usr/bin/env python3
"""Whether a Node version satisfies every `engines.node` range in an npm lock file.

Usage: node_fits.py LOCKFILE VERSION | node_fits.py --floor LOCKFILE
Exit 0 when it does; 1 when it does not, printing the ranges it misses and a package that asks for
each; 2 when the lock file has a range this script cannot read (so a new form is noticed, not
silently passed). With --floor: prints the lowest version that satisfies every range, then one line
"no N.x" for each major line above it in which no version does (exit 1 when none satisfies all).

The ranges follow npm's semver syntax: alternatives joined by `||`, each a set of comparators
(`>=`, `>`, `<`, `<=`, `=`, `^`, `~`, a bare or partial version such as `18` or `1.2`, `x`/`*`
wildcards, and hyphen ranges `A - B`).
"""
import json
import re
import sys

INF = (float("inf"),) * 3


class RangeError(ValueError):
    pass


def parse_partial(text):
    """'1.2' -> [1, 2, None]; wildcards and missing parts are None."""
    text = text.strip()
    if text.startswith("v") or text.startswith("="):
        text = text[1:]
    text = re.sub(r"[-+].*$", "", text)  # prerelease and build parts do not matter for releases
    if text in ("", "*", "x", "X"):
        return [None, None, None]
    parts = text.split(".")
    if len(parts) > 3:
        raise RangeError(text)
    out = []
    for p in parts:
        if p in ("x", "X", "*"):
            out.append(None)
        elif p.isdigit():
            if out and out[-1] is None:
                raise RangeError(text)
            out.append(int(p))
        else:
            raise RangeError(text)
    return out + [None] * (3 - len(out))


def filled(p):
    return tuple(0 if v is None else v for v in p)


def next_up(p):
    """The first version above every version the partial p matches."""
    if p[0] is None:
        return INF
    if p[1] is None:
        return (p[0] + 1, 0, 0)
    if p[2] is None:
        return (p[0], p[1] + 1, 0)
    return (p[0], p[1], p[2] + 1)


def comparator_bounds(op, p):
    """[low, high) for one comparator."""
    lo, hi = (0, 0, 0), INF
    if op in ("", "="):
        return filled(p), next_up(p)
    if op == ">=":
        return filled(p), hi
    if op == ">":
        return next_up(p), hi
    if op == "<":
        return lo, filled(p) if p[0] is not None else (0, 0, 0)
    if op == "<=":
        return lo, next_up(p)
    if op == "~":
        if p[0] is None:
            return lo, hi
        return filled(p), (p[0] + 1, 0, 0) if p[1] is None else (p[0], p[1] + 1, 0)
    if op == "^":
        if p[0] is None:
            return lo, hi
        if p[0] > 0 or p[1] is None:
            return filled(p), (p[0] + 1, 0, 0)
        if p[1] > 0 or p[2] is None:
            return filled(p), (0, p[1] + 1, 0)
        return filled(p), (0, 0, p[2] + 1)
    raise RangeError(op)


def satisfies(version, text):
    v = filled(parse_partial(version))
    for alternative in text.split("||"):
        alternative = alternative.strip()
        hyphen = re.fullmatch(r"(\S+)\s+-\s+(\S+)", alternative)
        if hyphen:
            lo = filled(parse_partial(hyphen.group(1)))
            hi = next_up(parse_partial(hyphen.group(2)))
            if lo <= v < hi:
                return True
            continue
        # ">= 18" is ">=18": join an operator to the version that follows it.
        tokens = re.sub(r"(<=|>=|<|>|=|\^|~)\s+", r"\1", alternative).split()
        ok = True
        for token in tokens or [""]:
            m = re.fullmatch(r"(<=|>=|<|>|=|\^|~>?|)(.*)", token)
            op = m.group(1).replace("~>", "~")
            lo, hi = comparator_bounds(op, parse_partial(m.group(2)))
            ok = ok and lo <= v < hi
        if ok:
            return True
    return False


def alternatives(text):
    """Each alternative of a range as its [low, high) bounds, one pair per comparator."""
    out = []
    for alternative in text.split("||"):
        alternative = alternative.strip()
        hyphen = re.fullmatch(r"(\S+)\s+-\s+(\S+)", alternative)
        if hyphen:
            out.append([(filled(parse_partial(hyphen.group(1))),
                         next_up(parse_partial(hyphen.group(2))))])
            continue
        tokens = re.sub(r"(<=|>=|<|>|=|\^|~)\s+", r"\1", alternative).split()
        bounds = []
        for token in tokens or [""]:
            m = re.fullmatch(r"(<=|>=|<|>|=|\^|~>?|)(.*)", token)
            bounds.append(comparator_bounds(m.group(1).replace("~>", "~"), parse_partial(m.group(2))))
        out.append(bounds)
    return out


def fits_all(version, ranges):
    return all(satisfies(".".join(map(str, version)), r) for r in ranges)


def floor(ranges):
    """The lowest version satisfying every range, and the major lines above it where none does.
    The set that satisfies them all is a union of intervals, each starting at some comparator's low
    bound, so those bounds (and 0.0.0) are the only candidates for where a fitting stretch begins."""
    candidates = {(0, 0, 0)}
    for r in ranges:
        for bounds in alternatives(r):
            candidates.update(lo for lo, _ in bounds if lo != INF)
    fitting = sorted(c for c in candidates if all(isinstance(x, int) for x in c) and fits_all(c, ranges))
    if not fitting:
        return None, []
    lowest = fitting[0]
    majors = {c[0] for c in candidates if all(isinstance(x, int) for x in c)}
    gaps = [m for m in range(lowest[0] + 1, max(majors) + 1)
            if not any(c[0] == m for c in fitting)]
    return lowest, gaps


def engines_ranges(lock):
    for name, entry in lock.get("packages", {}).items():
        engines = entry.get("engines")
        if isinstance(engines, dict) and isinstance(engines.get("node"), str):
            yield name, engines["node"]


def main(argv):
    if len(argv) == 3 and argv[1] == "--floor":
        with open(argv[2], encoding="utf-8") as f:
            ranges = sorted({r for _, r in engines_ranges(json.load(f))})
        try:
            lowest, gaps = floor(ranges)
        except RangeError as e:
            print(f"node_fits: cannot read the range part {e}", file=sys.stderr)
            return 2
        if lowest is None:
            print("node_fits: no Node version satisfies every range", file=sys.stderr)
            return 1
        print(".".join(map(str, lowest)))
        for major in gaps:
            print(f"no {major}.x")
        return 0
    if len(argv) != 3:
        print(__doc__.strip().splitlines()[2], file=sys.stderr)
        return 2
    with open(argv[1], encoding="utf-8") as f:
        lock = json.load(f)
    version = argv[2].lstrip("v")
    if not re.fullmatch(r"\d+\.\d+\.\d+", version):
        print(f"node_fits: {argv[2]!r} is not a Node version", file=sys.stderr)
        return 1
    misses = {}
    for name, entry in lock.get("packages", {}).items():
        engines = entry.get("engines")
        if not isinstance(engines, dict) or not isinstance(engines.get("node"), str):
            continue
        rng = engines["node"]
        try:
            if not satisfies(version, rng):
                misses.setdefault(rng, name or "(the project itself)")
        except RangeError:
            print(f"node_fits: cannot read the range {rng!r} of {name}", file=sys.stderr)
            return 2
    for rng, name in sorted(misses.items()):
        print(f"{rng}  (wanted by {name.removeprefix('node_modules/')})")
    return 1 if misses else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
