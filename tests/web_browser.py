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
    def log_message(self, *args):
        pass


@contextlib.contextmanager
def served(site):
    handler = functools.partial(_QuietHandler, directory=site)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    try:
        yield "http://127.0.0.1:%d/" % server.server_address[1]
    finally:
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


def wait_virtual(driver, what, probe, virtual_ms, stall_s=STATE_DEADLINE_S, poll_s=0.1):
    """Polls probe() until it returns something true, with a deadline on the
    page's own clock: it fails once the show has run virtual_ms past the
    start of the wait without it, or its clock has stood still for stall_s
    (a hang guard). A page held back by a busy machine is given its time."""
    start = moved_ms = js(driver, "kvdemo.virtualMs()")
    moved_at = time.monotonic()
    last = None
    while True:
        last = probe()
        if last:
            return last
        now_ms = js(driver, "kvdemo.virtualMs()")
        if now_ms != moved_ms:
            moved_ms, moved_at = now_ms, time.monotonic()
        if now_ms - start > virtual_ms:
            raise AssertionError("%s not within %.0f ms of the page's time (last: %r)" % (what, virtual_ms, last))
        if time.monotonic() - moved_at > stall_s:
            raise AssertionError("waiting for %s: the page's clock stood at %.0f ms for %.0f s (last: %r)"
                                 % (what, now_ms, stall_s, last))
        time.sleep(poll_s)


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


def in_timeline(driver, event):
    return any(line.split(" ", 1)[1] == event for line in timeline(driver))


def wait_timeline(driver, event, deadline_s=STATE_DEADLINE_S):
    return wait_for("'%s' in the timeline" % event, lambda: in_timeline(driver, event), deadline_s)


def press(driver, code, key):
    """A key press and release as the browser's keyboard gives it."""
    for kind in ("keyDown", "keyUp"):
        driver.execute_cdp_cmd("Input.dispatchKeyEvent", {"type": kind, "code": code, "key": key,
                                                           "windowsVirtualKeyCode": _VK.get(code, 0)})


_VK = {"Space": 32, "Escape": 27, "F1": 112, "F11": 122, "ArrowDown": 40, "ArrowUp": 38, "Enter": 13}


def console_errors(driver):
    return [entry for entry in driver.get_log("browser") if entry["level"] == "SEVERE"]
