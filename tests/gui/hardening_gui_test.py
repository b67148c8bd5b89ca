#!/usr/bin/python3
"""The shell attacked from the page it shows: downloads with hostile names and in parallel, bridge
floods, a print loop, a page that eats memory, and what the engine's sandbox lets the web process
read. Each case runs the real orlendis-desktop under a private display and bus against an HTTPS
test server whose CA only the shell trusts; pages report what they see back to the server."""

import os
import re
import sys
import time

import orl_gui
from orl_gui import route, x11
from orl_gui.processes import argv0, descendants
from orl_gui.runner import launch
from orl_gui.waiting import holds_for, wait_until

from env_gui_test import KEY_LINE, dropped_total, env_case, finished_files, page, script_page


def attachment(name, body):
    # Content-Disposition's RFC 5987 form carries any UTF-8 name.
    from urllib.parse import quote
    return route(body, content_type="application/octet-stream", headers=[
        ("Content-Disposition", f"attachment; filename*=UTF-8''{quote(name)}")])


# Starts one download per entry of `paths` at once, each in its own frame so that the page itself
# stays where it is.
START_DOWNLOADS = """
(paths) => { for (const p of paths) {
  const f = document.createElement('iframe'); f.src = p; document.body.append(f); } }
"""


class download_names(env_case):
    def run_downloads(self, routes, paths):
        js = f"({START_DOWNLOADS})({paths!r}); orlReport('started');"
        server = self.start_server({"/": page(f"<script>{js}</script>"), **routes})
        shell = self.start_shell(server)
        window = self.main_window(shell)
        server.wait_for_report(lambda r: r == "started")
        return server, shell, window

    def test_an_over_long_name_is_shortened_to_fit_and_keeps_its_extension(self):
        target = self.configure_download_dir()
        long_name = "\u00e9" * 148 + ".txt"  # 300 bytes of UTF-8
        self.assertEqual(len(long_name.encode()), 300)
        # The second download of the same name starts once the first is on disk.
        js = f"""
        (async () => {{
          ({START_DOWNLOADS})(['/long']);
          while (Number(await (await fetch('/count')).text()) < 1)
            await new Promise(r => setTimeout(r, 100));
          ({START_DOWNLOADS})(['/again']);
          orlReport('started');
        }})();"""
        server = self.start_server({
            "/": page(f"<script>{js}</script>"),
            "/long": attachment(long_name, b"first"),
            "/again": attachment(long_name, b"second"),
            "/count": lambda request: route(str(len(finished_files(target))),
                                            content_type="text/plain")})
        shell = self.start_shell(server)
        window = self.main_window(shell)
        server.wait_for_report(lambda r: r == "started", timeout=90)
        wait_until(lambda: len(finished_files(target)) == 2, 60, "the second download")
        names = finished_files(target)
        contents = set()
        for name in names:
            raw = os.fsencode(name)
            self.assertLessEqual(len(raw), 255, name)
            raw.decode("utf-8")  # whole characters only: raises otherwise
            self.assertTrue(name.startswith("\u00e9" * 100), name)
            with open(os.path.join(target, name), "rb") as f:
                contents.add(f.read())
        self.assertEqual(contents, {b"first", b"second"})
        self.assertTrue(any(n.endswith("\u00e9.txt") for n in names), names)
        self.assertTrue(any(n.endswith("\u00e9 (1).txt") for n in names), names)
        self.close(shell, window)

    def test_thirty_parallel_downloads_of_one_name_are_all_saved(self):
        target = self.configure_download_dir()
        count = 30
        routes = {f"/same{i}": attachment("same.txt", f"body {i}".encode()) for i in range(count)}
        server, shell, window = self.run_downloads(routes, [f"/same{i}" for i in range(count)])
        wait_until(lambda: len(finished_files(target)) >= count and all(
            os.path.getsize(os.path.join(target, n)) > 0 for n in finished_files(target)),
            90, "every download on disk")
        names = finished_files(target)
        self.assertEqual(sorted(names), sorted(["same.txt"] +
                                               [f"same ({n}).txt" for n in range(1, count)]))
        bodies = set()
        for name in names:
            with open(os.path.join(target, name), "rb") as f:
                bodies.add(f.read())
        self.assertEqual(bodies, {f"body {i}".encode() for i in range(count)})
        self.assertNotIn("failed", shell.stderr)
        self.close(shell, window)

    def test_a_failed_download_is_reported_with_its_name_and_reason(self):
        target = self.configure_download_dir()
        truncated = route(b"only part", content_type="application/octet-stream",
                          headers=[("Content-Disposition", 'attachment; filename="cut.bin"')],
                          declared_length=100000)
        server, shell, window = self.run_downloads({"/cut": truncated}, ["/cut"])
        line = wait_until(lambda: [l for l in shell.stderr.splitlines() if "cut.bin" in l],
                          60, "a line about the failed download")[0]
        self.assertIn("failed", line)
        self.assertRegex(line, r"\"[^\"]*/cut\.bin\" failed: \S", "the reason follows the name")
        # Nothing half-written or reserved is left behind under the download's name.
        wait_until(lambda: "cut.bin" not in finished_files(target), 30, "the reservation to go")
        self.close(shell, window)


def rss_mib(pid):
    with open(f"/proc/{pid}/status") as f:
        return int(re.search(r"^VmRSS:\s+(\d+) kB", f.read(), re.M).group(1)) / 1024


# Each load of the page is one round: it asks the test how many wrong-key requests to send, sends
# them (half on each transport), checks that a keyed call still gets its answer, and reloads itself
# when the test says so.
FLOOD_JS = """
const round = Number(sessionStorage.getItem('round') || '0') + 1;
sessionStorage.setItem('round', String(round));
(async () => {
  const count = Number(await (await fetch('/count?round=' + round)).text());
  for (let i = 0; i < count / 2; i++) {
    fetch('orlendis-bridge://localhost/greet', {
        method: 'POST', headers: {'Orlendis-Invoke-Key': 'wrong'}, body: 'null'}).catch(() => {});
    window.webkit.messageHandlers.orlendisBridge.postMessage(
        {command: 'greet', key: 'wrong', payload: null}).catch(() => {});
  }
  const answer = await window.__orlendisNative.invoke('greet').then(() => 'resolved', String);
  orlReport({round, answer});
  while ((await (await fetch('/next?round=' + round)).text()) !== 'go')
    await new Promise(r => setTimeout(r, 100));
  location.reload();
})();
"""


class bridge_flood(env_case):
    def test_wrong_key_floods_leave_the_shell_small_and_its_log_short(self):
        flood = 20000
        counts = {"1": 0, "2": flood, "3": flood}
        released = set()

        def count(request):
            return route(str(counts[request.path.split("round=")[1]]), content_type="text/plain")

        def next_round(request):
            go = request.path.split("round=")[1] in released
            return route("go" if go else "wait", content_type="text/plain")
        server = self.start_server({"/": script_page(FLOOD_JS), "/count": count,
                                    "/next": next_round})
        shell = self.start_shell(server, G_DEBUG="fatal-warnings")
        window = self.main_window(shell)
        rss = {}
        for round_ in (1, 2, 3):
            report = server.wait_for_report(lambda r: isinstance(r, dict) and r["round"] == round_,
                                            timeout=120, what=f"round {round_}")
            self.assertEqual(report["answer"], "Command greet not allowed by ACL")
            expected = sum(counts[str(r)] for r in range(1, round_ + 1))
            wait_until(lambda: dropped_total(shell.stderr) >= expected, 60,
                       f"the shell to account for {expected} dropped requests; "
                       f"it has {dropped_total(shell.stderr)}")
            self.assertEqual(dropped_total(shell.stderr), expected)
            rss[round_] = rss_mib(shell.pid)
            released.add(str(round_))
        growth = max(rss[2], rss[3]) - rss[1]
        print(f"UI process RSS: {rss[1]:.1f} MiB before, {rss[2]:.1f} after {flood}, "
              f"{rss[3]:.1f} after a reload and {flood} more", file=sys.stderr)
        # 20,000 held requests used to add some 240 MB; what is held now is bounded.
        self.assertLess(growth, 64, rss)
        lines = [l for l in shell.stderr.splitlines() if KEY_LINE in l]
        self.assertLess(len(lines), 40, "one line per burst, with a count")
        self.assertNotIn("wrong", shell.stderr)
        self.close(shell, window)


def read_text(path):
    try:
        with open(path) as f:
            return f.read()
    except FileNotFoundError:
        return ""


def web_process_of(shell):
    pids = [p for p in descendants(shell.pid) if argv0(p).endswith("/WebKitWebProcess")]
    return pids[0] if len(pids) == 1 else None


def same_mount_namespace(a, b):
    return os.readlink(f"/proc/{a}/ns/mnt") == os.readlink(f"/proc/{b}/ns/mnt")


def same_namespace(a, b, kind):
    return os.readlink(f"/proc/{a}/ns/{kind}") == os.readlink(f"/proc/{b}/ns/{kind}")


def process_status(pid):
    """The fields of /proc/PID/status, by name."""
    with open(f"/proc/{pid}/status") as f:
        return dict(line.rstrip("\n").split(":\t", 1) for line in f if ":\t" in line)


SANDBOX_LINE = "web pages run without the engine's sandbox"

# Everything a page of the shell does that crosses a process boundary: a persistent cookie (set by
# the server), local storage, the bridge, the app scheme and a download.
WORKING_PAGE_JS = """
(async () => {
  localStorage.setItem('kept', 'yes');
  const out = {stored: localStorage.getItem('kept')};
  out.bridge = await window.__orlendisNative.invoke('greet').then(() => 'resolved', String);
  try {
    const r = await fetch('orlendis://localhost/index.html');
    out.app_scheme = r.status;
  } catch (e) { out.app_scheme = String(e); }
  const f = document.createElement('iframe'); f.src = '/file'; document.body.append(f);
  orlReport(out);
})();
"""


class sandbox(env_case):
    def start_working_page(self, program_prefix=()):
        target = self.home("Get")
        os.makedirs(target)
        os.makedirs(self.home(".config"), exist_ok=True)
        with open(self.home(".config", "user-dirs.dirs"), "w") as f:
            f.write('XDG_DOWNLOAD_DIR="$HOME/Get"\n')
        server = self.start_server({
            "/": route(page(f"<script>{WORKING_PAGE_JS}</script>").body, headers=[
                ("Set-Cookie", "kept=v1; Max-Age=86400; Path=/; Secure")]),
            "/file": attachment("saved.txt", b"downloaded")})
        env = self.base_env(ORLENDIS_PUBLIC_URL=server.origin)
        shell = launch([*program_prefix, self.program], env, self.tmp, bundle=self.pki.bundle,
                       name="shell")
        self.addCleanup(shell.stop)
        window = self.main_window(shell)
        report = server.wait_for_report(lambda r: isinstance(r, dict), timeout=90)
        self.assertEqual(report, {"stored": "yes", "bridge": "Command greet not allowed by ACL",
                                  "app_scheme": 200})
        wait_until(lambda: "saved.txt" in finished_files(target), 60, "the download")
        cookies = self.home(".local/share/com.orlendis.desktop/cookies")
        wait_until(lambda: "kept" in read_text(cookies), 30, "the cookie on disk")
        return shell, window, target, cookies

    def test_the_web_process_sees_none_of_the_users_files_and_pages_still_work(self):
        secret = self.home(".ssh", "id_test")
        os.makedirs(os.path.dirname(secret))
        with open(secret, "w") as f:
            f.write("a private key")
        shell, window, target, cookies = self.start_working_page()
        web = wait_until(lambda: web_process_of(shell), 30, "the web process")
        self.assertFalse(same_mount_namespace(web, shell.pid), "the web process has its own view")
        # What the web process would open, seen through its own root; the shell sees each of them.
        for path in (secret, cookies, os.path.join(target, "saved.txt")):
            with self.subTest(path=path):
                self.assertTrue(os.path.exists(path))
                self.assertFalse(os.path.exists(f"/proc/{web}/root{path}"), path)
        self.assertTrue(os.path.exists(f"/proc/{web}/root/usr/lib"), "the system stays readable")
        self.assertNotIn(SANDBOX_LINE, shell.stderr)
        self.close(shell, window)

    def test_the_web_process_keeps_no_privilege_and_of_the_display_only_its_socket(self):
        # What the sandbox leaves a web process, as the user running the shell meets it (this test
        # also runs as a normal user). Root keeps its capabilities but one: no user namespace.
        xauthority = os.path.join(self.tmp, "Xauthority")
        with open(xauthority, "w") as f:
            f.write("a display cookie")
        server = self.start_server({"/": script_page("orlReport('up')")})
        shell = self.start_shell(server, XAUTHORITY=xauthority)
        window = self.main_window(shell)
        server.wait_for_report(lambda r: r == "up", timeout=90)
        web = wait_until(lambda: web_process_of(shell), 30, "the web process")
        status = process_status(web)
        self.assertEqual(status["NoNewPrivs"], "1")
        self.assertEqual(status["Seccomp"], "2", "the engine's system-call filter")
        cap_sys_resource = 1 << 24
        if os.geteuid() == 0:
            self.assertTrue(same_namespace(web, shell.pid, "user"))
            shell_bound = int(process_status(shell.pid)["CapBnd"], 16)
            self.assertEqual(int(status["CapEff"], 16), shell_bound & ~cap_sys_resource)
        else:
            self.assertFalse(same_namespace(web, shell.pid, "user"))
            self.assertEqual(int(status["CapEff"], 16), 0)
            self.assertEqual(int(status["CapBnd"], 16), 0)
        for kind in ("mnt", "pid", "net", "uts"):
            self.assertFalse(same_namespace(web, shell.pid, kind), kind)
        # On X11 the display's socket and cookie are bound in: the sandbox cannot hide the display.
        display_socket = f"/tmp/.X11-unix/X{self.display.name.lstrip(':')}"
        self.assertTrue(os.path.exists(f"/proc/{web}/root{display_socket}"))
        self.assertTrue(os.path.exists(f"/proc/{web}/root{xauthority}"))
        self.assertTrue(same_namespace(web, shell.pid, "ipc"), "on X11 the IPC namespace is shared")
        self.close(shell, window)

    def test_where_the_sandbox_cannot_start_one_line_says_so_and_pages_still_work(self):
        if os.geteuid() != 0:
            self.skipTest("takes the namespace capability away from root, as a container does")
        # Root without CAP_SYS_ADMIN, as in a container: no namespace can be made.
        shell, window, target, cookies = self.start_working_page(
            ("setpriv", "--bounding-set", "-sys_admin", "--"))
        lines = [l for l in shell.stderr.splitlines() if SANDBOX_LINE in l]
        self.assertEqual(len(lines), 1, shell.stderr)
        self.assertIn("Operation not permitted", lines[0], "the reason is given")
        web = wait_until(lambda: web_process_of(shell), 30, "the web process")
        self.assertTrue(same_mount_namespace(web, shell.pid))
        self.close(shell, window)


# Grows the page by 64 MiB every 0.1 s (touched, so that it is really used), saying how far it got,
# up to the given MiB; a web process still alive there says so. The engine checks every 2 s, so
# the page gets past a 1 GiB limit by 1.3 GiB at most.
ALLOCATE_JS = """
(async () => {
  const kept = [];
  for (let mib = 64; mib <= %d; mib += 64) {
    const block = new Uint8Array(64 * 1024 * 1024);
    block.fill(mib & 255);
    kept.push(block);
    if (mib %% 256 === 0) await orlReport({allocated: mib});
    await new Promise(r => setTimeout(r, 100));
  }
  orlReport('survived');
})();
"""


class memory_limit(env_case):
    def test_a_page_growing_past_the_limit_loses_its_web_process_and_comes_back(self):
        if os.geteuid() != 0:
            self.skipTest("shows the shell a smaller machine by mounting over /proc/meminfo")
        # A 4 GiB machine: web processes may use 1 GiB.
        meminfo = os.path.join(self.tmp, "meminfo")
        with open("/proc/meminfo") as real, open(meminfo, "w") as fake:
            for line in real:
                fake.write("MemTotal:        4194304 kB\n" if line.startswith("MemTotal:")
                           else line)
        loads = []

        def root(request):
            loads.append(request)
            # Only the first load grows; a reload after the web process ended stays small.
            return script_page(ALLOCATE_JS % 3072 if len(loads) == 1 else "orlReport('again')")
        server = self.start_server({"/": root})
        env = self.base_env(ORLENDIS_PUBLIC_URL=server.origin)
        shell = launch(["sh", "-c", 'mount --bind "$1" /proc/meminfo && exec "$2"', "sh", meminfo,
                        self.program], env, self.tmp, bundle=self.pki.bundle, name="shell")
        self.addCleanup(shell.stop)
        window = self.main_window(shell)
        server.wait_for_report(lambda r: r == {"allocated": 256}, timeout=60)
        first = wait_until(lambda: web_process_of(shell), 30, "the web process")
        wait_until(lambda: not os.path.exists(f"/proc/{first}") or web_process_of(shell) != first,
                   60, "the engine to end the growing web process")
        reached = max(r["allocated"] for r in server.reports if isinstance(r, dict))
        print(f"the page reached {reached} MiB before its web process was ended", file=sys.stderr)
        self.assertNotIn("survived", server.reports)
        self.assertLess(reached, 3072)
        # The window recovers as from any ended web process: the page is loaded again, once.
        server.wait_for_report(lambda r: r == "again", timeout=60, what="the page to come back")
        self.assertEqual(len(loads), 2)
        self.assertTrue(shell.alive(), shell.stderr)
        self.close(shell, window)


# Asks to print over and over, saying each time the engine gave the page back control.
PRINT_LOOP_JS = """
(async () => {
  for (let n = 1; ; n++) {
    window.print();
    await orlReport({printed: n});
    await new Promise(r => setTimeout(r, 50));
  }
})();
"""
PRINT_DIALOG = "^Print$"


class print_loop(env_case):
    def start_loop(self):
        server = self.start_server({"/": script_page(PRINT_LOOP_JS)})
        shell = self.start_shell(server)
        window = self.main_window(shell)
        dialog = x11.wait_for_window(self.display.name, PRINT_DIALOG, pid=shell.pid, timeout=60)
        return server, shell, window, dialog

    def test_closing_the_window_while_its_print_dialog_is_open_closes_both(self):
        server, shell, window, dialog = self.start_loop()
        x11.send_close_request(self.display.name, window)
        self.assertEqual(shell.wait(30), 0, shell.stderr)

    def test_a_page_that_prints_again_after_a_cancel_gets_no_dialog_for_a_while(self):
        server, shell, window, dialog = self.start_loop()
        x11.send_close_request(self.display.name, dialog)  # the dialog's own close: a cancel
        cancelled = time.monotonic()
        # The page asks again at once and keeps asking, but no dialog comes back for now.
        wait_until(lambda: len(server.reports) >= 3, 30, "the page to ask again")
        self.assertTrue(holds_for(
            lambda: not x11.find_windows(self.display.name, PRINT_DIALOG, pid=shell.pid), 1.5))
        self.assertLess(time.monotonic() - cancelled, 3, "checked within the quiet time")
        # Later the page gets the engine's dialog again, and the window still closes.
        x11.wait_for_window(self.display.name, PRINT_DIALOG, pid=shell.pid, timeout=30)
        x11.send_close_request(self.display.name, window)
        self.assertEqual(shell.wait(30), 0, shell.stderr)


if __name__ == "__main__":
    orl_gui.main()
