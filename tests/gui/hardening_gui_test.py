#!/usr/bin/python3
"""The shell attacked from the page it shows: downloads with hostile names and in parallel, bridge
floods, a print loop, a page that eats memory, and what the engine's sandbox lets the web process
read. Each case runs the real orlendis-desktop under a private display and bus against an HTTPS
test server whose CA only the shell trusts; pages report what they see back to the server."""

import os
import re
import sys

import orl_gui
from orl_gui import route
from orl_gui.waiting import wait_until

from env_gui_test import KEY_LINE, dropped_total, env_case, page, script_page


def finished_files(directory):
    # The engine writes into "<name>.wkdownload" and renames it when done.
    return sorted(f for f in os.listdir(directory) if not f.endswith(".wkdownload"))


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
    def download_dir(self):
        target = self.home("Get")
        os.makedirs(target)
        os.makedirs(self.home(".config"), exist_ok=True)
        with open(self.home(".config", "user-dirs.dirs"), "w") as f:
            f.write('XDG_DOWNLOAD_DIR="$HOME/Get"\n')
        return target

    def run_downloads(self, routes, paths):
        js = f"({START_DOWNLOADS})({paths!r}); orlReport('started');"
        server = self.start_server({"/": page(f"<script>{js}</script>"), **routes})
        shell = self.start_shell(server)
        window = self.main_window(shell)
        server.wait_for_report(lambda r: r == "started")
        return server, shell, window

    def test_an_over_long_name_is_shortened_to_fit_and_keeps_its_extension(self):
        target = self.download_dir()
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
        target = self.download_dir()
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
        target = self.download_dir()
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


if __name__ == "__main__":
    orl_gui.main()
