"""The app scheme in the real shell: a page of the public origin (the HTTPS test server) fetches
the bundle's files and reports what the engine delivered; the main window itself never goes to
the app scheme."""

import json
import os
import pathlib

import orl_gui
from orl_gui import route, x11
from orl_gui.https_server import REPORT_SCRIPT
from orl_gui.waiting import holds_for

FRONTEND_DIR = pathlib.Path(os.environ.get("ORL_FRONTEND_DIR", "web/dist"))

FETCH_PAGE = """<!doctype html><head>%s</head><body><script>
(async () => {
  const cases = %s;
  const out = [];
  for (const [path, method] of cases) {
    try {
      const init = {method};
      if (method === "POST") init.body = "ignored";
      const r = await fetch("orlendis://localhost" + path, init);
      const body = await r.arrayBuffer();
      out.push({path, method, status: r.status, status_text: r.statusText,
                headers: [...r.headers], length: body.byteLength});
    } catch (e) {
      out.push({path, method, error: String(e)});
    }
  }
  await orlReport({fetched: out});
})();
</script></body>"""

NAVIGATE_PAGE = """<!doctype html><head><title>public page</title>%s</head><body><script>
orlReport("navigating").then(() => {
  location.href = "orlendis://localhost/";
  // Sent only if the page was not replaced by the navigation.
  setTimeout(() => orlReport("still here"), 1500);
});
</script></body>"""


def built_files():
    """Key and size of every file of the web client's build."""
    return {"/" + p.relative_to(FRONTEND_DIR).as_posix(): p.stat().st_size
            for p in FRONTEND_DIR.rglob("*") if p.is_file()}


class app_scheme(orl_gui.gui_test_case):
    program_variable = "ORLENDIS_DESKTOP"

    def test_public_page_reads_the_bundle_with_the_window_origin(self):
        files = built_files()
        script = next(k for k in files if k.endswith(".js"))
        style = next(k for k in files if k.endswith(".css"))
        cases = [["/", "GET", "/index.html", "text/html"],
                 ["", "GET", "/index.html", "text/html"],
                 [script, "GET", script, "text/javascript"],
                 [style, "GET", style, "text/css"],
                 ["/company", "GET", "/index.html", "text/html"],
                 ["/assets/missing.js", "GET", "/index.html", "text/javascript"],
                 ["/", "POST", "/index.html", "text/html"],
                 [script, "HEAD", None, "text/javascript"]]
        page = FETCH_PAGE % (REPORT_SCRIPT, json.dumps([[c[0], c[1]] for c in cases]))
        server = self.start_server({"/": route(page)})
        shell = self.launch(env=self.base_env(ORLENDIS_PUBLIC_URL=server.origin))
        x11.wait_for_window(self.display.name, "^Orlendis$", pid=shell.pid, timeout=90)
        report = server.wait_for_report(lambda r: isinstance(r, dict) and "fetched" in r,
                                        timeout=90)
        answers = report["fetched"]
        self.assertEqual(len(answers), len(cases))
        for (path, method, served, content_type), answer in zip(cases, answers):
            with self.subTest(path=path, method=method):
                # A fetch fails unless Access-Control-Allow-Origin names this page's origin,
                # port included (the server's port is never the default one).
                self.assertNotIn("error", answer)
                self.assertEqual(answer["status"], 200)
                self.assertEqual(answer["status_text"], "")
                headers = dict(answer["headers"])
                self.assertEqual(headers.get("content-type"), content_type)
                for absent in ("cache-control", "expires", "last-modified", "pragma"):
                    self.assertNotIn(absent, headers)
                if served is not None:
                    self.assertEqual(answer["length"], files[served])
        self.assertFalse(server.requested("/assets/missing.js"),
                         "app-scheme requests never reach the server")

    def test_main_window_is_not_navigated_to_the_app_scheme(self):
        server = self.start_server({"/": route(NAVIGATE_PAGE % REPORT_SCRIPT)})
        shell = self.launch(env=self.base_env(ORLENDIS_PUBLIC_URL=server.origin))
        x11.wait_for_window(self.display.name, "^Orlendis$", pid=shell.pid, timeout=90)
        server.wait_for_report(lambda r: r == "navigating", timeout=90)
        # The refused navigation leaves the public page in place: its timer still reports.
        server.wait_for_report(lambda r: r == "still here", timeout=60)
        self.assertTrue(holds_for(lambda: shell.alive(), 1.0))


if __name__ == "__main__":
    orl_gui.main()
