"""The processes below a program, found through /proc: the web engine's sandbox puts a launcher
between the shell and its web processes, so they are not all the shell's children."""

import os


def descendants(pid):
    """The pids of every live process below `pid`, at any depth (`pid` itself not included)."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        # The command name in parentheses may hold spaces and parentheses: the fields after the
        # last ")" are the plain ones, the parent's pid the second of them.
        parent = int(stat[stat.rindex(")") + 2:].split()[1])
        children.setdefault(parent, []).append(int(entry))
    found, todo = [], [pid]
    while todo:
        for child in children.get(todo.pop(), []):
            found.append(child)
            todo.append(child)
    return found


def argv0(pid):
    """The program path `pid` was started with, or "" when it has ended."""
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            return f.read().split(b"\0")[0].decode(errors="replace")
    except OSError:
        return ""
