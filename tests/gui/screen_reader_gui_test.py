#!/usr/bin/python3
"""What Orca (Debian's screen reader) says in the real orlendis-desktop over a real accessibility
bus, the page driven by keys only: each new screen and each refused login must be spoken, read from
Orca's own debug log after each key."""

import json
import os

import orl_gui
from orl_gui.screen_reader import role_words, screen_reader

from client_flow import FLOW, client_case

# Orca's single-letter navigation keys are turned off: typed into a field just entered, letters
# would otherwise go to Orca when its focus tracking has not caught up with the page (Orca 43 over
# WebKitGTK 2.50 drops the focus event of a field whose text the engine selects on entry). They can
# be left on once Orca takes that focus event.
PREFERENCES = {"general": {"structuralNavigationEnabled": False},
               "profiles": {"default": {"profile": ["Default", "default"]}},
               "keybindings": {}, "pronunciations": {}}


class screen_reader_flow(client_case):
    def run_flow(self, kind):
        """The whole flow under Orca; at each step whose speech is of `kind` ("main": a new screen,
        "alert": a refused login), Orca must say that step's words. The steps of the other kind
        run all the same, since each step needs the one before it."""
        self.start_client()
        os.makedirs(os.path.join(self.tmp, "orca-prefs"))
        with open(os.path.join(self.tmp, "orca-prefs", "user-settings.conf"), "w") as f:
            json.dump(PREFERENCES, f)
        words = role_words()
        orca = self.enter_context(screen_reader(self.env, self.tmp))
        mark = orca.mark()
        self.launch_shell()
        checked = 0
        # The first step that fails ends the test.
        for step in FLOW:
            # Each key after Orca has fallen quiet, so that what it says next belongs to it.
            orca.settle()
            if step.actions:
                mark = orca.mark()
                self.act(step.actions)
            if step.says is not None and step.says[0] == kind:
                says = f"{words[kind]} {step.says[1]}"
                orca.wait_for_speech(mark, lambda said, says=says: says in said.split("\n"), 15,
                                     f"Orca to say {says!r} ({step.name})")
                checked += 1
            # Where the focus lands is the keyboard test's; here it only tells that the step is
            # done.
            self.wait_for_focus(step.focus, step.name)
            self.check_served(step)
        self.assertGreater(checked, 0, f"the flow has no step spoken as {kind!r}")

    def test_each_screen_change_is_spoken(self):
        self.run_flow("main")

    def test_each_refused_login_is_spoken(self):
        self.run_flow("alert")


if __name__ == "__main__":
    orl_gui.main()
