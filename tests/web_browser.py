"""What the page's tests share: the site served on 127.0.0.1 on a free port,
Debian's chromium headless through chromedriver, and waits with deadlines."""
import contextlib
import functools
import http.server
import os
import shutil
import tempfile
import threading
import time

from selenium import webdriver
from selenium.webdriver.chrome.options import Options
from selenium.webdriver.chrome.service import Service

# A busy machine with two cores must still meet these.
LOAD_DEADLINE_S = 60
STATE_DEADLINE_S = 45


class _QuietHandler(http.server.SimpleHTTPRequestHandler):
    # Path (as "/kvdemo.wasm") to how the server fails it: an HTTP status,
    # "garbage" (random bytes), "empty", "short" (half the promised bytes,
    # then the connection closes) or "stall" (half, then nothing more).
    faults = {}
    stop = None

    def log_message(self, *args):
        pass

    def do_GET(self):
        fault = self.faults.get(self.path.split("?")[0])
        if fault is None:
            return super().do_GET()
        if isinstance(fault, int):
            return self.send_error(fault)
        path = self.translate_path(self.path)
        body = open(path, "rb").read() if os.path.exists(path) else b"x" * 1000
        if fault == "garbage":
            body = os.urandom(len(body))
        elif fault == "empty":
            body = b""
        self.send_response(200)
        self.send_header("Content-Type", self.guess_type(path))
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if fault in ("short", "stall"):
            self.wfile.write(body[:len(body) // 2])
            self.wfile.flush()
            if fault == "stall":
                self.stop.wait()
            self.close_connection = True
            return
        self.wfile.write(body)


@contextlib.contextmanager
def served(site, faults=None):
    stop = threading.Event()
    handler = functools.partial(type("Handler", (_QuietHandler,), {"faults": faults or {}, "stop": stop}),
                                directory=site)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    try:
        yield "http://127.0.0.1:%d/" % server.server_address[1]
    finally:
        stop.set()
        server.shutdown()
        server.server_close()


@contextlib.contextmanager
def site_copy(site, without=()):
    """A copy of the site with some data files removed from the server."""
    folder = tempfile.mkdtemp(prefix="kv-web-site-")
    try:
        copy = os.path.join(folder, "site")
        shutil.copytree(site, copy)
        for name in without:
            os.remove(os.path.join(copy, "data", name))
        yield copy
    finally:
        shutil.rmtree(folder, ignore_errors=True)


@contextlib.contextmanager
def browser(width=720, height=540, extra_args=()):
    profile = tempfile.mkdtemp(prefix="kv-web-chromium-")
    options = Options()
    options.binary_location = "/usr/bin/chromium"
    for arg in ("--headless=new", "--disable-gpu", "--no-first-run", "--disable-background-networking",
                "--disable-component-update", "--disable-sync", "--user-data-dir=" + profile, *extra_args):
        options.add_argument(arg)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
    try:
        # The page's own size, whatever the window's frame takes.
        driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                               {"width": width, "height": height, "deviceScaleFactor": 1, "mobile": False})
        yield driver
    finally:
        driver.quit()
        shutil.rmtree(profile, ignore_errors=True)


def wait_for(what, probe, deadline_s=STATE_DEADLINE_S, poll_s=0.05):
    """Polls probe() until it returns something true; fails after the deadline."""
    end = time.monotonic() + deadline_s
    last = None
    while time.monotonic() < end:
        last = probe()
        if last:
            return last
        time.sleep(poll_s)
    raise AssertionError("timed out waiting for %s (last: %r)" % (what, last))


def js(driver, expression):
    return driver.execute_script("return " + expression)


def open_page(driver, url):
    """Loads the page and starts the machine with a click, as a visitor does."""
    driver.get(url + "index.html")
    wait_for("the page to load", lambda: js(driver, "kvdemo.state") in ("ready", "failed", "unsupported"),
             LOAD_DEADLINE_S)
    assert js(driver, "kvdemo.state") == "ready", js(driver, "kvdemo.error")
    driver.find_element("id", "screen").click()


def text_screen(driver):
    return js(driver, "kvdemo.textScreen()")


def timeline(driver):
    return js(driver, "kvdemo.timeline")


def wait_timeline(driver, event, deadline_s=STATE_DEADLINE_S):
    return wait_for("'%s' in the timeline" % event,
                    lambda: any(line.split(" ", 1)[1] == event for line in timeline(driver)), deadline_s)


def press(driver, code, key):
    """A key press and release as the browser's keyboard gives it."""
    for kind in ("keyDown", "keyUp"):
        driver.execute_cdp_cmd("Input.dispatchKeyEvent", {"type": kind, "code": code, "key": key,
                                                           "windowsVirtualKeyCode": _VK.get(code, 0)})


_VK = {"Space": 32, "Escape": 27, "F1": 112, "F11": 122, "ArrowDown": 40, "ArrowUp": 38, "Enter": 13}


def console_errors(driver):
    return [entry for entry in driver.get_log("browser") if entry["level"] == "SEVERE"]
