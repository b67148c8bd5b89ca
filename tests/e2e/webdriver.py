"""A small W3C WebDriver client (the few commands the end-to-end tests use), over urllib."""

import base64
import json
import time
import urllib.error
import urllib.request

ELEMENT_KEY = "element-6066-11e4-a52e-4f735466cecf"


def _element_id(reference):
    if ELEMENT_KEY not in reference:
        raise WebDriverError(f"not an element reference: {reference!r}")
    return reference[ELEMENT_KEY]


class WebDriverError(Exception):
    pass


class Session:
    def __init__(self, base_url, capabilities, timeout=60):
        self.base = base_url.rstrip("/")
        value = self._call("POST", "/session", {"capabilities": capabilities}, timeout=timeout)
        self.id = value["sessionId"]

    def _call(self, method, path, body=None, timeout=30):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(self.base + path, data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=timeout) as resp:
                payload = json.loads(resp.read() or b"{}")
        except urllib.error.HTTPError as err:
            payload = json.loads(err.read() or b"{}")
            raise WebDriverError(f"{method} {path}: {err.code} {payload.get('value')}") from None
        return payload.get("value")

    def cmd(self, method, path, body=None, timeout=30):
        return self._call(method, f"/session/{self.id}{path}", body, timeout)

    def close(self):
        try:
            self._call("DELETE", f"/session/{self.id}", timeout=30)
        except (WebDriverError, OSError):
            pass

    # Browsing context
    def url(self):
        return self.cmd("GET", "/url")

    def navigate(self, url):
        self.cmd("POST", "/url", {"url": url})

    def title(self):
        return self.cmd("GET", "/title")

    def execute(self, script, *args):
        return self.cmd("POST", "/execute/sync", {"script": script, "args": list(args)})

    def execute_async(self, script, *args):
        return self.cmd("POST", "/execute/async", {"script": script, "args": list(args)})

    def screenshot(self, path):
        png = base64.b64decode(self.cmd("GET", "/screenshot"))
        with open(path, "wb") as out:
            out.write(png)

    def window_handles(self):
        return self.cmd("GET", "/window/handles")

    # Elements
    def find(self, css):
        return Element(self, _element_id(
            self.cmd("POST", "/element", {"using": "css selector", "value": css})))

    def find_all(self, css):
        found = self.cmd("POST", "/elements", {"using": "css selector", "value": css})
        return [Element(self, _element_id(e)) for e in found]

    def wait_for(self, css, text=None, timeout=30):
        """Waits until an element matching css (and whose text content contains text, when given)
        exists. Text content, not the rendered text, so that CSS text transforms do not matter."""
        deadline = time.monotonic() + timeout
        last = None
        while time.monotonic() < deadline:
            for element in self.find_all(css):
                last = element.prop("textContent")
                if text is None or text in last:
                    return element
            time.sleep(0.1)
        raise WebDriverError(f"no element {css!r} with text {text!r} (last text {last!r})")


class Element:
    def __init__(self, session, element_id):
        self.session = session
        self.id = element_id

    def _cmd(self, method, path, body=None):
        return self.session.cmd(method, f"/element/{self.id}{path}", body)

    def text(self):
        return self._cmd("GET", "/text")

    def click(self):
        self._cmd("POST", "/click", {})

    def clear(self):
        self._cmd("POST", "/clear", {})

    def send_keys(self, text):
        self._cmd("POST", "/value", {"text": text})

    def prop(self, name):
        return self._cmd("GET", f"/property/{name}")

    def attr(self, name):
        return self._cmd("GET", f"/attribute/{name}")
