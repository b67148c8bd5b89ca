"""Idle benchmark: how often an idle shell's UI process wakes, one build against another, side by
side.

Each start runs the program under a private X display and session bus with a settings portal on
it (which answers Read with light), on an origin the engine refuses to load (port 9), so that after
start-up nothing is left to do. After a settling time the context switches of every thread of the
UI process (/proc/PID/task/*/status, voluntary and involuntary) are counted over a quiet period;
the figure is switches per second, per thread name and in all. Starts alternate between the two
builds.

Usage: idle_bench.py --shell PATH [--against PATH] [--runs N] [--settle S] [--seconds S]
"""

import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "testing"))

from orl_gui import private_display, private_session_bus  # noqa: E402

PORTAL = os.path.join(HERE, "slow_portal.py")


def switches(pid):
    """Thread id -> (name, context switches so far) for every thread of `pid`."""
    out = {}
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/status") as f:
                fields = dict(line.split(":\t", 1) for line in f if ":\t" in line)
        except OSError:
            continue  # the thread ended meanwhile
        out[tid] = (fields["Name"].strip(), int(fields["voluntary_ctxt_switches"]) +
                    int(fields["nonvoluntary_ctxt_switches"]))
    return out


def one_run(program, base_env, home, settle, seconds):
    env = dict(base_env, HOME=home, XDG_DATA_HOME=os.path.join(home, "data"),
               XDG_CACHE_HOME=os.path.join(home, "cache"), ORLENDIS_PUBLIC_URL="https://localhost:9")
    shell = subprocess.Popen([program], env=env, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL)
    try:
        time.sleep(settle)
        if shell.poll() is not None:
            raise RuntimeError(f"{program} ended during start-up (status {shell.returncode})")
        first = switches(shell.pid)
        time.sleep(seconds)
        last = switches(shell.pid)
    finally:
        shell.terminate()
        shell.wait(30)
    by_name = {}
    for tid, (name, count) in last.items():
        by_name[name] = by_name.get(name, 0) + count - first.get(tid, (name, 0))[1]
    return {name: count / seconds for name, count in by_name.items()}


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--shell", required=True)
    parser.add_argument("--against", help="a second build, measured in alternation")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--settle", type=float, default=8.0)
    parser.add_argument("--seconds", type=float, default=10.0)
    args = parser.parse_args()
    programs = {"shell": args.shell}
    if args.against:
        programs["against"] = args.against
    results = {name: [] for name in programs}
    with tempfile.TemporaryDirectory(prefix="orl-idle-") as tmp, private_display() as display, \
            private_session_bus() as bus:
        base = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "DISPLAY": display.name,
                "DBUS_SESSION_BUS_ADDRESS": bus.address, "XDG_RUNTIME_DIR": tmp,
                "NO_AT_BRIDGE": "1", "GDK_BACKEND": "x11", "LANG": "C.UTF-8"}
        portal = subprocess.Popen(["/usr/bin/python3", PORTAL, "0", "0"],
                                  env=dict(os.environ, DBUS_SESSION_BUS_ADDRESS=bus.address),
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        try:
            if portal.stdout.readline().strip() != "ready":
                raise RuntimeError("the benchmark's portal did not start")
            for run in range(args.runs):
                order = list(programs) if run % 2 == 0 else list(reversed(programs))
                for name in order:
                    home = os.path.join(tmp, f"home-{name}")
                    os.makedirs(home, exist_ok=True)
                    results[name].append(
                        one_run(programs[name], base, home, args.settle, args.seconds))
        finally:
            portal.stdin.close()
            portal.wait(10)
    totals = {}
    for name, runs in results.items():
        totals[name] = statistics.median(sum(r.values()) for r in runs)
        print(f"--- {name} ({programs[name]}): {totals[name]:.1f} switches/s in all, median of "
              f"{len(runs)} runs")
        threads = sorted({t for r in runs for t in r})
        for thread in threads:
            median = statistics.median(r.get(thread, 0.0) for r in runs)
            if median > 0:
                print(f"    {thread:20s} {median:6.1f}/s")
    if args.against:
        ratio = totals["shell"] / totals["against"] if totals["against"] else float("inf")
        print(f"shell/against: {ratio:.3f}x")


if __name__ == "__main__":
    main()
