#!/usr/bin/python3
"""The web client's whole flow in the real orlendis-desktop with the keyboard alone, light and dark:
where the focus lands after each key and how the screen's fields are named and marked (read over
AT-SPI, as assistive technology reads them), the client's own focus ring drawn around the focused
control, the page in the desktop's colour scheme and following a live change of it."""

import os

import orl_gui
from orl_gui import x11

from orl_gui.waiting import wait_until

from client_flow import FLOW, client_case, focused_node
from fake_portal import fake_portal

SHOTS = os.environ.get("ORL_GUI_SHOTS")

# The portal's color-scheme values: 1 prefers dark, 2 prefers light.
SCHEMES = {
    "light": {"portal": 2, "page": (0xF5, 0xF7, 0xFB), "ring": (0x18, 0x22, 0x38)},
    "dark": {"portal": 1, "page": (0x0E, 0x14, 0x20), "ring": (0xE4, 0xE9, 0xF2)},
}


class keyboard_flow(client_case):
    def run_flow(self, scheme):
        portal = fake_portal(self.bus.address, SCHEMES[scheme]["portal"])
        self.addCleanup(portal.stop)
        self.start_client()
        self.launch_shell()
        # Each step needs the one before it, so the first that fails ends the test.
        for number, step in enumerate(FLOW):
            self.act(step.actions)
            self.wait_for_focus(step.focus, step.name)
            tree = self.tree()
            if step.fields:
                self.check_fields(step, tree)
            self.check_served(step)
            shot = self.look(f"{scheme}-{number:02d}-{step.name}")
            self.assertEqual(shot.pixel(4, 4), SCHEMES[scheme]["page"],
                             f"{step.name}: the page background")
            self.check_ring(step, tree, shot, SCHEMES[scheme]["ring"])
        # The scheme follows the desktop while the page is up.
        for name in (("dark", "light") if scheme == "light" else ("light", "dark")):
            portal.send(SCHEMES[name]["portal"])
            self.wait_for_page(SCHEMES[name]["page"], f"{name} after a live change")

    def look(self, name):
        """The screen's pixels; a PNG of it goes to ORL_GUI_SHOTS when that is set."""
        if SHOTS:
            os.makedirs(SHOTS, exist_ok=True)
            x11.screenshot(self.display.name, os.path.join(SHOTS, f"keyboard-{name}.png"))
        return x11.screen_image(self.display.name)

    def wait_for_page(self, colour, what):
        wait_until(lambda: x11.screen_image(self.display.name).pixel(4, 4) == colour, 30,
                   f"the page {what}")

    def check_ring(self, step, tree, shot, ring):
        """A focused control (not a landing place) has the ring 2px clear of its edge: the pixels
        3px outside its left and right edges, half way down, are the ring's colour."""
        if step.focus[0] in ("landmark", "notification"):
            return
        node = focused_node(tree)
        x, y, w, h = node["extents"]
        middle = y + h // 2
        for where, at in (("left", x - 3), ("right", x + w + 2)):
            self.assertEqual(shot.pixel(at, middle), ring,
                             f"{step.name}: the focus ring {where} of {step.focus} at {node['extents']}")

    def test_light(self):
        self.run_flow("light")

    def test_dark(self):
        self.run_flow("dark")


if __name__ == "__main__":
    orl_gui.main()
