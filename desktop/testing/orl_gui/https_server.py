"""An HTTPS test server in a thread: configurable routes, a request log and a report-back endpoint
that pages POST their observations to."""

import http.server
import json
import socket
import ssl
import threading
import urllib.parse

from .waiting import wait_until

REPORT_PATH = "/__report"


class route:
    """One canned answer. `body` is text or bytes; `headers` a list of (name, value) pairs, so
    that a header such as Set-Cookie may repeat. `declared_length`, when given, is the
    Content-Length sent in place of the body's own; the connection is closed after the body, so a
    larger value gives a truncated answer."""

    def __init__(self, body=b"", status=200, content_type="text/html; charset=utf-8",
                 headers=(), declared_length=None):
        self.status = status
        self.body = body.encode() if isinstance(body, str) else body
        self.headers = [("Content-Type", content_type)] + list(headers)
        self.declared_length = declared_length

    @classmethod
    def redirect(cls, location, status=302):
        return cls(b"", status=status, content_type="text/plain", headers=[("Location", location)])


class logged_request:
    def __init__(self, method, path, headers, body):
        self.method = method
        self.path = path  # the request target, query included
        self.headers = headers
        self.host = headers.get("Host", "")
        self.body = body

    @property
    def url_path(self):
        return urllib.parse.urlsplit(self.path).path

    def __repr__(self):
        return f"{self.method} {self.host}{self.path}"


class _server(http.server.ThreadingHTTPServer):
    # Both loopback families: "localhost" may resolve to ::1 or 127.0.0.1.
    address_family = socket.AF_INET6
    daemon_threads = True
    allow_reuse_address = True

    def server_bind(self):
        self.socket.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 0)
        super().server_bind()


class _handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    # Headers and body go out in separate writes; without TCP_NODELAY the body can wait for the
    # peer's delayed ACK (~40 ms), as a real server would not let it.
    disable_nagle_algorithm = True

    def log_message(self, *args):
        pass

    def _serve(self):
        owner = self.server.owner
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        request = logged_request(self.command, self.path, dict(self.headers.items()), body)
        owner._record(request)
        path = request.url_path
        if path == REPORT_PATH:
            if self.command == "POST":
                owner._record_report(request)
            answer = route(b"", status=204, headers=[("Access-Control-Allow-Origin", "*")])
        else:
            answer = owner._answer_for(request)
        self.send_response(answer.status)
        for name, value in answer.headers:
            self.send_header(name, value)
        declared = answer.declared_length
        self.send_header("Content-Length", str(len(answer.body) if declared is None else declared))
        if declared is not None:
            self.close_connection = True
        self.send_header("Cache-Control", "no-store")
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(answer.body)

    do_GET = do_POST = do_HEAD = do_PUT = do_DELETE = do_OPTIONS = _serve


class https_test_server:
    """Context manager. Serves `routes` (path -> route, or path -> callable(logged_request) ->
    route) over TLS with the test PKI's server certificate on an ephemeral port on both loopback
    families. `origin` is https://localhost:PORT; `other_origin` (https://127.0.0.1:PORT) reaches
    the same routes from another origin. Unknown paths get 404."""

    def __init__(self, pki, routes=None):
        self.pki = pki
        self.routes = dict(routes or {})
        self.requests = []
        self.reports = []
        self._lock = threading.Condition()
        self._httpd = None
        self._thread = None

    def __enter__(self):
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(self.pki.server_cert, self.pki.server_key)
        self._httpd = _server(("::", 0), _handler, bind_and_activate=True)
        self._httpd.owner = self
        self._httpd.socket = context.wrap_socket(self._httpd.socket, server_side=True)
        self.port = self._httpd.server_address[1]
        self._thread = threading.Thread(target=self._httpd.serve_forever, daemon=True,
                                        name="https-test-server")
        self._thread.start()
        return self

    def __exit__(self, *exc):
        self._httpd.shutdown()
        self._httpd.server_close()
        self._thread.join(10)
        return False

    @property
    def origin(self):
        return f"https://localhost:{self.port}"

    @property
    def other_origin(self):
        return f"https://127.0.0.1:{self.port}"

    def set_route(self, path, answer):
        with self._lock:
            self.routes[path] = answer

    def _answer_for(self, request):
        with self._lock:
            answer = self.routes.get(request.url_path)
        if callable(answer):
            answer = answer(request)
        return answer if answer is not None else route("not found", status=404,
                                                       content_type="text/plain")

    def _record(self, request):
        with self._lock:
            self.requests.append(request)
            self._lock.notify_all()

    def _record_report(self, request):
        try:
            report = json.loads(request.body.decode() or "null")
        except ValueError:
            report = request.body.decode(errors="replace")
        with self._lock:
            self.reports.append(report)
            self._lock.notify_all()

    def requests_matching(self, predicate):
        with self._lock:
            return [r for r in self.requests if predicate(r)]

    def requested(self, path, host=None):
        """Requests (except reports) for `path`, optionally only those sent to `host`."""
        return self.requests_matching(
            lambda r: r.url_path == path and (host is None or r.host == host))

    def wait_for_request(self, path, timeout=60, host=None):
        return wait_until(lambda: self.requested(path, host), timeout, f"a request for {path}")[0]

    def reports_matching(self, predicate):
        with self._lock:
            return [r for r in self.reports if predicate(r)]

    def wait_for_report(self, predicate, timeout=60, what="a report from the page"):
        return wait_until(lambda: self.reports_matching(predicate), timeout, what)[0]


REPORT_SCRIPT = """<script>
function orlReport(value) {
  return fetch("%s", {method: "POST", body: JSON.stringify(value), keepalive: true});
}
</script>""" % REPORT_PATH
"""Put into a test page's <head>: defines orlReport(value), which POSTs `value` as JSON to the
server's report endpoint (same origin)."""
