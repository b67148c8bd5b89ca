"""Start-up benchmark: orlendis-desktop against a bare GTK + WebKitGTK program loading the same page,
side by side, in pairs.

For each start it measures, from the moment the program is executed:
- exec -> window mapped: the X server's MapNotify for the program's top-level window, seen by a
  client of the benchmark's private display;
- exec -> load: the page's `load` event, reported back to the test server by the page's script;
- PSS at load: the proportional set size of the program's whole process tree (UI, network and web
  processes), summed from /proc/PID/smaps_rollup when the load report arrives.

Fairness: both programs are executed directly (the test CA is trusted inside one mount namespace
that the whole benchmark runs in, so no wrapper process is timed); each has its own home and data
directories, warmed by the same number of earlier starts; the order inside a pair alternates; the
server sets TCP_NODELAY. Each figure is given as the paired ratio shell/bare: the median of the
per-pair ratios and their spread (quartiles and extremes).

Usage: startup_bench.py --shell PATH --bare PATH [--pairs N] [--shell-renderer auto|gpu|software]
       [--bare-renderer default|software] [--portal-delay-ms MS] [--label TEXT]
"""

import argparse
import os
import select
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import types

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "testing"))

from Xlib import X, display as xdisplay  # noqa: E402

from orl_gui import https_test_server, launch, private_display, private_session_bus, route, test_pki  # noqa: E402
from orl_gui.processes import descendants  # noqa: E402
from orl_gui.runner import WITH_CA  # noqa: E402

PAGE = """<!doctype html><html><head><title>bench</title></head><body><p>start-up</p>
<script>
addEventListener("load", () => {
  fetch("/__report", {method: "POST", body: JSON.stringify({loaded: performance.now()})});
});
</script></body></html>"""

WARM_UP_STARTS = 2


def pss_kib(pids):
    total = 0
    for pid in pids:
        try:
            with open(f"/proc/{pid}/smaps_rollup") as f:
                for line in f:
                    if line.startswith("Pss:"):
                        total += int(line.split()[1])
                        break
        except OSError:
            pass
    return total


class timed_server(https_test_server):
    """The harness's HTTPS server, noting when each report arrives."""

    def __init__(self, pki, routes):
        super().__init__(pki, routes)
        self.report_times = []

    def _record_report(self, request):
        now = time.monotonic()
        with self._lock:
            self.report_times.append(now)
        super()._record_report(request)


class map_watcher:
    """Notes the time of every MapNotify of a top-level, non-override-redirect window on the
    display. There is no window manager, so the program's own window is a child of the root."""

    def __init__(self, display_name):
        self._display = xdisplay.Display(display_name)
        root = self._display.screen().root
        root.change_attributes(event_mask=X.SubstructureNotifyMask)
        self._display.sync()
        self._lock = threading.Lock()
        self._maps = []
        self._stop = False
        self._thread = threading.Thread(target=self._run, daemon=True, name="map-watcher")
        self._thread.start()

    def _run(self):
        fd = self._display.fileno()
        while not self._stop:
            if self._display.pending_events() == 0:
                select.select([fd], [], [], 0.05)
            while self._display.pending_events() > 0:
                event = self._display.next_event()
                if event.type == X.MapNotify and not event.override:
                    now = time.monotonic()
                    with self._lock:
                        self._maps.append(now)

    def first_after(self, start):
        with self._lock:
            later = [t for t in self._maps if t >= start]
        return later[0] if later else None

    def close(self):
        self._stop = True
        self._thread.join(5)
        self._display.close()


class portal_process:
    """slow_portal.py on the private bus; counts the Read calls it has received."""

    def __init__(self, delay_ms, bus_address):
        env = dict(os.environ, DBUS_SESSION_BUS_ADDRESS=bus_address)
        self.process = subprocess.Popen(
            ["/usr/bin/python3", os.path.join(HERE, "slow_portal.py"), str(delay_ms)], env=env,
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        line = self.process.stdout.readline().strip()
        if line != "ready":
            raise RuntimeError(f"the benchmark's portal did not start (said {line!r})")
        self.reads = 0
        self._lock = threading.Lock()
        threading.Thread(target=self._count, daemon=True).start()

    def _count(self):
        for line in self.process.stdout:
            if line.strip() == "read":
                with self._lock:
                    self.reads += 1

    def count(self):
        with self._lock:
            return self.reads

    def close(self):
        self.process.stdin.close()
        self.process.wait(10)


def program_env(base, home):
    """A home of the program's own, with its XDG directories."""
    env = dict(base)
    env.update({"HOME": home, "XDG_DATA_HOME": os.path.join(home, ".local", "share"),
                "XDG_CACHE_HOME": os.path.join(home, ".cache"),
                "XDG_CONFIG_HOME": os.path.join(home, ".config")})
    for key in ("XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME"):
        os.makedirs(env[key], exist_ok=True)
    return env


def one_start(argv, env, tmp, server, watcher, index):
    before = len(server.report_times)
    start = time.monotonic()
    program = launch(argv, env, tmp, name=f"start{index}")
    try:
        deadline = start + 60
        while len(server.report_times) == before:
            if time.monotonic() > deadline or not program.alive():
                raise RuntimeError(f"{argv[0]} did not load the page:\n{program.stderr}")
            time.sleep(0.001)
        loaded = server.report_times[before] - start
        memory = pss_kib([program.pid, *descendants(program.pid)])
        while (mapped := watcher.first_after(start)) is None:
            if time.monotonic() > deadline:
                raise RuntimeError(f"{argv[0]} mapped no window")
            time.sleep(0.001)
    finally:
        program.stop()
    return {"mapped": mapped - start, "load": loaded, "pss": memory / 1024}


def spread(values):
    ordered = sorted(values)
    if len(ordered) < 2:
        return ordered[0], ordered[0], ordered[0], ordered[0], ordered[0]
    q1, median, q3 = statistics.quantiles(ordered, n=4, method="inclusive")
    return median, q1, q3, ordered[0], ordered[-1]


def report(args, results, reads):
    shell, bare = results["shell"], results["bare"]
    portal = (f"a portal answering Read after {args.portal_delay_ms} ms"
              if args.portal_delay_ms is not None else "no portal (Read fails at once)")
    print(f"--- {args.label or 'start-up'}: shell renderer {args.shell_renderer}, bare renderer "
          f"{args.bare_renderer}, {portal}; {len(shell)} pairs")
    if reads is not None:
        print(f"portal Read calls per start: shell {reads['shell'] / len(shell):.1f}, "
              f"bare {reads['bare'] / len(bare):.1f}")
    rows = (("exec -> window mapped", "mapped", 1000, "ms"), ("exec -> load", "load", 1000, "ms"),
            ("PSS at load", "pss", 1, "MiB"))
    for title, key, scale, unit in rows:
        s = spread([r[key] * scale for r in shell])
        b = spread([r[key] * scale for r in bare])
        ratios = spread([x[key] / y[key] for x, y in zip(shell, bare)])
        print(f"{title:22s} shell {s[0]:7.1f} {unit} [{s[1]:.1f}-{s[2]:.1f}]  bare {b[0]:7.1f} "
              f"{unit} [{b[1]:.1f}-{b[2]:.1f}]  paired ratio {ratios[0]:.3f}x "
              f"(quartiles {ratios[1]:.3f}-{ratios[2]:.3f}, range {ratios[3]:.3f}-{ratios[4]:.3f})")
        if key == "pss":
            d = spread([x[key] - y[key] for x, y in zip(shell, bare)])
            print(f"{'':22s} paired difference {d[0]:+.1f} MiB (quartiles {d[1]:+.1f} to "
                  f"{d[2]:+.1f}, range {d[3]:+.1f} to {d[4]:+.1f})")


def run_inner(args, tmp):
    # The outer process made the test PKI; the server needs only its certificate and key.
    pki = types.SimpleNamespace(server_cert=os.path.join(tmp, "pki", "server.crt"),
                                server_key=os.path.join(tmp, "pki", "server.key"))
    with private_display() as display, private_session_bus() as bus:
        portal = portal_process(args.portal_delay_ms, bus.address) \
            if args.portal_delay_ms is not None else None
        watcher = map_watcher(display.name)
        try:
            with timed_server(pki, {"/": route(PAGE)}) as server:
                base = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "DISPLAY": display.name,
                        "DBUS_SESSION_BUS_ADDRESS": bus.address, "XDG_RUNTIME_DIR": tmp,
                        "NO_AT_BRIDGE": "1", "GDK_BACKEND": "x11", "LANG": "C.UTF-8"}
                shell_env = program_env(base, os.path.join(tmp, "home-shell"))
                shell_env["ORLENDIS_PUBLIC_URL"] = server.origin
                if args.shell_renderer != "auto":
                    shell_env["ORLENDIS_RENDERER"] = args.shell_renderer
                bare_env = program_env(base, os.path.join(tmp, "home-bare"))
                if args.bare_renderer == "software":
                    bare_env["WEBKIT_DISABLE_DMABUF_RENDERER"] = "1"
                programs = {"shell": ([args.shell], shell_env),
                            "bare": ([args.bare, server.origin + "/"], bare_env)}
                # Equally warm: each program's own data directories have seen the same starts.
                index = 0
                for _ in range(WARM_UP_STARTS):
                    for argv, env in programs.values():
                        index += 1
                        one_start(argv, env, tmp, server, watcher, index)
                results = {name: [] for name in programs}
                reads = {name: 0 for name in programs}
                for pair in range(args.pairs):
                    order = ["shell", "bare"] if pair % 2 == 0 else ["bare", "shell"]
                    for name in order:
                        argv, env = programs[name]
                        index += 1
                        before = portal.count() if portal else 0
                        results[name].append(one_start(argv, env, tmp, server, watcher, index))
                        if portal:
                            reads[name] += portal.count() - before
        finally:
            watcher.close()
            if portal:
                portal.close()
    report(args, results, reads if portal else None)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--shell", required=True)
    parser.add_argument("--bare", required=True)
    parser.add_argument("--pairs", type=int, default=15)
    parser.add_argument("--shell-renderer", choices=("auto", "gpu", "software"), default="auto",
                        help="ORLENDIS_RENDERER for the shell (auto: unset)")
    parser.add_argument("--bare-renderer", choices=("default", "software"), default="default",
                        help="software: the bare program runs with WEBKIT_DISABLE_DMABUF_RENDERER=1")
    parser.add_argument("--portal-delay-ms", type=int, default=None,
                        help="run a desktop settings portal that answers after this many ms")
    parser.add_argument("--label", default="")
    parser.add_argument("--size", action="store_true", help="also print the stripped shell size")
    parser.add_argument("--inner", help=argparse.SUPPRESS)
    args = parser.parse_args()

    if args.inner:
        run_inner(args, args.inner)
        return
    with tempfile.TemporaryDirectory(prefix="orl-startup-") as tmp:
        pki = test_pki(os.path.join(tmp, "pki"))
        # The whole benchmark runs in a private mount namespace in which the test CA is trusted, so
        # that the programs are executed directly.
        inner = [sys.executable, os.path.abspath(__file__), *sys.argv[1:], "--inner", tmp]
        subprocess.run(["sh", WITH_CA, pki.bundle] + inner, check=True)
        if args.size:
            stripped = os.path.join(tmp, "stripped")
            subprocess.run(["strip", "-o", stripped, args.shell], check=True)
            print(f"orlendis-desktop stripped size: {os.path.getsize(stripped)} bytes")


if __name__ == "__main__":
    main()
