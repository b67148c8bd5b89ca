"""The reference orlendis-server for a test: a free port, its own data directory and development
CA, and a CA bundle that trusts that CA for the one program launched with it."""

import os
import re

from .runner import launch
from .tls import SYSTEM_BUNDLE
from .waiting import wait_until


class reference_server:
    """orlendis-server (`program`) serving `web_root` on a free loopback port, its data in
    `data_dir`; stopped after the test `case`. After `start()`: `.url` (https://127.0.0.1:PORT),
    `.ca` (its development CA) and `.bundle` (the system CA bundle plus that CA, for `launch`)."""

    def __init__(self, case, data_dir, program, web_root):
        self.case = case
        self.data_dir = data_dir
        self.program = program
        self.web_root = web_root
        self.process = None

    def start(self):
        os.makedirs(self.data_dir, exist_ok=True)
        self.process = launch([self.program, "--listen", "127.0.0.1:0", "--data", self.data_dir,
                               "--web-root", self.web_root, "--password-cost", "min",
                               "--threads", "16"], dict(os.environ), self.case.tmp, name="server")
        self.case.addCleanup(self.process.stop)
        wait_until(lambda: "listening on " in self.process.stdout or not self.process.alive(),
                   60, "the reference server to listen")
        out = self.process.stdout
        self.case.assertIn("listening on ", out, self.process.stderr)
        self.url = re.search(r"listening on (https://\S+?)/?$", out, re.M).group(1)
        self.ca = re.search(r"development CA: (\S+)", out).group(1)
        self.bundle = os.path.join(self.data_dir, "trusted-bundle.pem")
        with open(self.bundle, "w") as bundle:
            for part in (SYSTEM_BUNDLE, self.ca):
                with open(part) as f:
                    bundle.write(f.read())
        return self

    def log(self):
        """The server's access log so far (its standard error)."""
        return self.process.stderr
