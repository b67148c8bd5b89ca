"""Start-up benchmark: exec to the page's load, and memory at that moment, for orlendis-desktop and
for a bare GTK + WebKitGTK program loading the same page.

Both programs load the same small HTTPS page whose script reports its `load` event back to the test
server; the time from exec to that report is the start-up time. At the report the proportional set
size (PSS) of the program's whole process tree (UI, network and web processes) is summed from
/proc/PID/smaps_rollup. Runs alternate between the two programs so that machine load hits both alike.

Usage: startup_bench.py --shell PATH --bare PATH [--runs N]
"""

import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "testing"))

from orl_gui import https_test_server, launch, private_display, private_session_bus, route, test_pki  # noqa: E402

PAGE = """<!doctype html><html><head><title>bench</title></head><body><p>start-up</p>
<script>
addEventListener("load", () => {
  fetch("/__report", {method: "POST", body: JSON.stringify({loaded: performance.now()})});
});
</script></body></html>"""


def descendants(root):
    """The pids of `root` and every process below it."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        ppid = int(stat[stat.rindex(")") + 2:].split()[1])
        children.setdefault(ppid, []).append(int(entry))
    found, todo = [], [root]
    while todo:
        pid = todo.pop()
        found.append(pid)
        todo.extend(children.get(pid, []))
    return found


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


def one_run(argv, env, tmp, server, pki, index):
    before = len(server.reports)
    start = time.monotonic()
    program = launch(argv, env, tmp, bundle=pki.bundle, name=f"run{index}")
    try:
        deadline = start + 60
        while len(server.reports) == before:
            if time.monotonic() > deadline or not program.alive():
                raise RuntimeError(f"{argv[0]} did not load the page:\n{program.stderr}")
            time.sleep(0.002)
        elapsed = time.monotonic() - start
        memory = pss_kib(descendants(program.pid))
    finally:
        program.stop()
    return elapsed, memory


def summary(values):
    ordered = sorted(values)
    return statistics.median(ordered), ordered[0], ordered[-1]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--shell", required=True)
    parser.add_argument("--bare", required=True)
    parser.add_argument("--runs", type=int, default=9)
    args = parser.parse_args()

    with tempfile.TemporaryDirectory() as tmp, private_display() as display, \
            private_session_bus() as bus:
        pki = test_pki(os.path.join(tmp, "pki"))
        with https_test_server(pki, {"/": route(PAGE)}) as server:
            home = os.path.join(tmp, "home")
            os.makedirs(home)
            env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "DISPLAY": display.name,
                   "DBUS_SESSION_BUS_ADDRESS": bus.address, "HOME": home,
                   "XDG_RUNTIME_DIR": tmp, "NO_AT_BRIDGE": "1", "GDK_BACKEND": "x11",
                   "ORLENDIS_PUBLIC_URL": server.origin}
            programs = {"orlendis-desktop": [args.shell], "bare": [args.bare, server.origin + "/"]}
            results = {name: ([], []) for name in programs}
            # One warm-up run each so that both start from a warm page cache.
            for argv in programs.values():
                one_run(argv, env, tmp, server, pki, 0)
            for i in range(args.runs):
                for name, argv in programs.items():
                    elapsed, memory = one_run(argv, env, tmp, server, pki, i + 1)
                    results[name][0].append(elapsed)
                    results[name][1].append(memory)

    for name, (times, memories) in results.items():
        t, t_lo, t_hi = summary(times)
        m, m_lo, m_hi = summary(memories)
        print(f"{name:17s} start-up median {t * 1000:7.1f} ms (min {t_lo * 1000:.1f}, max "
              f"{t_hi * 1000:.1f}); PSS median {m / 1024:6.1f} MiB (min {m_lo / 1024:.1f}, max "
              f"{m_hi / 1024:.1f})")
    shell_t = summary(results["orlendis-desktop"][0])[0]
    bare_t = summary(results["bare"][0])[0]
    shell_m = summary(results["orlendis-desktop"][1])[0]
    bare_m = summary(results["bare"][1])[0]
    print(f"ratio time {shell_t / bare_t:.3f}x (goal <= 1.05x); PSS difference "
          f"{(shell_m - bare_m) / 1024:+.1f} MiB (goal <= +3 MiB)")
    with tempfile.TemporaryDirectory() as tmp:
        stripped = os.path.join(tmp, "stripped")
        subprocess.run(["strip", "-o", stripped, args.shell], check=True)
        print(f"orlendis-desktop stripped size: {os.path.getsize(stripped)} bytes")


if __name__ == "__main__":
    main()
