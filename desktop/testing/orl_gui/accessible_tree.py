"""The accessible tree of one application as an assistive technology reads it over AT-SPI.

Run as a program (`python3 -m orl_gui.accessible_tree APP`) in the environment of the accessibility
bus, it prints the tree of the application named APP as JSON: one node per object with its role,
name, states, screen extents and text (where it has them) and children. `read_tree(env, app)` runs
it from a test, whose own process is on another bus."""

import json
import os
import subprocess
import sys

# Deep enough for the web client's screens; the engine nests a few levels per element.
_MAX_DEPTH = 40


def _role_name(accessible):
    """The role's name in pyatspi's own table ("push button"), the same on every AT-SPI version:
    the library's own names change (at-spi2-core 2.56 renamed the push button role "button")."""
    from pyatspi.role import ROLE_NAMES, Role

    return ROLE_NAMES.get(Role(int(accessible.getRole())), accessible.getRoleName())


def _node(accessible, depth):
    import pyatspi
    from gi.repository import GLib

    states = accessible.getState().getStates()
    node = {
        "role": _role_name(accessible),
        "name": accessible.name or "",
        "states": sorted(pyatspi.stateToString(s) for s in states),
        "children": [],
    }
    try:
        box = accessible.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        node["extents"] = [box.x, box.y, box.width, box.height]
    except NotImplementedError:
        pass
    try:
        text = accessible.queryText()
        node["text"] = text.getText(0, -1)
    except NotImplementedError:
        pass
    if depth < _MAX_DEPTH:
        for i in range(accessible.childCount):
            # The page may change while it is read: an object gone meanwhile is left out.
            try:
                child = accessible.getChildAtIndex(i)
                if child is not None:
                    node["children"].append(_node(child, depth + 1))
            except GLib.GError:
                continue
    return node


def _dump(app_name):
    import pyatspi

    desktop = pyatspi.Registry.getDesktop(0)
    apps = [desktop.getChildAtIndex(i) for i in range(desktop.childCount)]
    found = [a for a in apps if a is not None and a.name == app_name]
    json.dump([_node(a, 0) for a in found], sys.stdout, ensure_ascii=False)


def read_tree(env, app_name, timeout=30):
    """The trees (a list: none while the application is not on the bus) of the applications named
    `app_name`, read in a helper process that runs in `env`."""
    here = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    result = subprocess.run(
        ["/usr/bin/python3", "-m", "orl_gui.accessible_tree", app_name],
        env=dict(env, PYTHONPATH=here, PYTHONDONTWRITEBYTECODE="1"), capture_output=True,
        text=True, timeout=timeout)
    if result.returncode != 0:
        raise AssertionError(f"reading the accessible tree failed: {result.stderr.strip()}")
    return json.loads(result.stdout)


def walk(node):
    """Every node of a tree from `read_tree`, depth first."""
    yield node
    for child in node["children"]:
        yield from walk(child)


if __name__ == "__main__":
    _dump(sys.argv[1])
