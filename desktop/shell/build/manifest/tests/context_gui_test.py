"""The application context as a running shell shows it: no contact with the development server
address that the manifest records."""

import socket
import threading

import orl_gui
from orl_gui import route, waiting, x11
from orl_gui.https_server import REPORT_SCRIPT

DEV_SERVER = ("127.0.0.1", 1420)

PAGE = f"<!doctype html><head>{REPORT_SCRIPT}</head><body>ready" \
       "<script>orlReport('loaded')</script></body>"


class connection_counter:
    """A listener on a fixed address that counts the connections made to it."""

    def __init__(self, address):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind(address)
        self.sock.listen(16)
        self.sock.settimeout(0.2)
        self.count = 0
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._accept, daemon=True)
        self._thread.start()

    def _accept(self):
        while not self._stop.is_set():
            try:
                conn, _ = self.sock.accept()
            except (socket.timeout, OSError):
                continue
            self.count += 1
            conn.close()

    def close(self):
        self._stop.set()
        self._thread.join(10)
        self.sock.close()


class dev_server_address(orl_gui.gui_test_case):
    program_variable = "ORLENDIS_DESKTOP"

    def test_shell_never_connects_to_the_dev_server(self):
        try:
            counter = connection_counter(DEV_SERVER)
        except OSError as error:
            self.skipTest(f"cannot listen on {DEV_SERVER}: {error}")
        self.addCleanup(counter.close)
        server = self.start_server({"/": route(PAGE)})
        shell = self.launch(env=self.base_env(ORLENDIS_PUBLIC_URL=server.origin))
        window = x11.wait_for_window(self.display.name, "^Orlendis$", pid=shell.pid)
        # The page has run its script: start-up, context and first load are behind us.
        server.wait_for_report(lambda r: r == "loaded")
        self.assertTrue(waiting.holds_for(lambda: counter.count == 0, 3),
                        f"{counter.count} connection(s) to {DEV_SERVER}")
        x11.send_close_request(self.display.name, window)
        self.assertEqual(shell.wait(60), 0)
        self.assertEqual(counter.count, 0)


if __name__ == "__main__":
    orl_gui.main()
