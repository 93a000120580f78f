"""What the page's tests share: the site served on 127.0.0.1 on a free port,
Debian's chromium headless through chromedriver (and Firefox ESR and
WebKitGTK, each with a sound server of its own), and waits with deadlines."""
import base64
import contextlib
import functools
import http.server
import json
import os
import queue
import shutil
import socket
import subprocess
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
def browser(width=720, height=540, extra_args=(), env=None):
    profile = tempfile.mkdtemp(prefix="kv-web-chromium-")
    options = Options()
    options.binary_location = "/usr/bin/chromium"
    for arg in ("--headless=new", "--disable-gpu", "--no-first-run", "--disable-background-networking",
                "--disable-component-update", "--disable-sync", "--user-data-dir=" + profile, *extra_args):
        options.add_argument(arg)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver", env=env), options=options)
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
    if not hasattr(driver, "execute_cdp_cmd"):
        _press_webdriver(driver, code, key)
        return
    for kind in ("keyDown", "keyUp"):
        driver.execute_cdp_cmd("Input.dispatchKeyEvent", {"type": kind, "code": code, "key": key,
                                                           "windowsVirtualKeyCode": _VK.get(code, 0)})


_VK = {"Space": 32, "Escape": 27, "F1": 112, "F11": 122, "ArrowDown": 40, "ArrowUp": 38, "Enter": 13}


def _press_webdriver(driver, code, key):
    if hasattr(driver, "press_key"):
        driver.press_key(code, key)
        return
    from selenium.webdriver.common.action_chains import ActionChains
    from selenium.webdriver.common.keys import Keys
    value = {"F1": Keys.F1, "F11": Keys.F11, "Escape": Keys.ESCAPE, "Space": Keys.SPACE, "Enter": Keys.ENTER,
             "ArrowDown": Keys.ARROW_DOWN, "ArrowUp": Keys.ARROW_UP}.get(code, key)
    ActionChains(driver).key_down(value).key_up(value).perform()


def console_errors(driver):
    """The page's console errors, or None where the engine's driver cannot tell."""
    if hasattr(driver, "console_errors"):
        return driver.console_errors()
    if not hasattr(driver, "execute_cdp_cmd"):
        return None
    return [entry for entry in driver.get_log("browser") if entry["level"] == "SEVERE"]


# ---- the other engines: Firefox ESR over WebDriver BiDi, WebKitGTK under Xvfb ----
# Each with a private sound server whose null sink they play into.

ENGINES = ("chromium", "firefox", "webkit")
SOUND_RATE = 48000
_PROCESS_DEADLINE_S = 30


def _stop(process):
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(10)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


class SoundServer:
    """A PulseAudio of this run alone, in a private runtime folder, with one
    null sink; its monitor is what a listener would have heard."""

    def __init__(self, folder):
        self.folder = folder
        runtime = os.path.join(folder, "pulse")
        os.makedirs(runtime, mode=0o700)
        self.socket = os.path.join(runtime, "native")
        # The rate the demo's sound is made at, so no client resamples.
        os.makedirs(os.path.join(folder, ".config", "pulse"))
        with open(os.path.join(folder, ".config", "pulse", "daemon.conf"), "w") as conf:
            conf.write("default-sample-rate = %d\nexit-idle-time = -1\n" % SOUND_RATE)
        self.env = dict(os.environ, XDG_RUNTIME_DIR=runtime, PULSE_SERVER="unix:" + self.socket,
                        PULSE_RUNTIME_PATH=runtime, HOME=folder)
        self._log = open(os.path.join(folder, "pulseaudio.log"), "w")
        self._server = subprocess.Popen(
            ["pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
             "--log-target=stderr",
             "-L", "module-native-protocol-unix socket=%s auth-anonymous=1" % self.socket,
             "-L", "module-null-sink sink_name=kvnull rate=%d channels=2" % SOUND_RATE],
            env=self.env, stdout=self._log, stderr=subprocess.STDOUT)
        self._recorder = None
        self.recording = os.path.join(folder, "heard.raw")
        wait_for("the sound server", lambda: self._server.poll() is not None or subprocess.run(
            ["pactl", "info"], env=self.env, capture_output=True).returncode == 0, _PROCESS_DEADLINE_S)
        assert self._server.poll() is None, open(self._log.name).read()

    def record(self):
        self._recorder = subprocess.Popen(
            ["parec", "-d", "kvnull.monitor", "--raw", "--format=s16le", "--rate=%d" % SOUND_RATE, "--channels=2",
             "--latency-msec=20", "--file-format=raw", self.recording], env=self.env)
        wait_for("the recorder to connect", lambda: self._recorder.poll() is not None or subprocess.run(
            ["pactl", "list", "short", "source-outputs"], env=self.env, capture_output=True).stdout.strip(),
            _PROCESS_DEADLINE_S)
        assert self._recorder.poll() is None, "parec stopped"

    def queued_ms(self):
        """The most any player keeps queued in the server ahead of the sink
        (its buffer latency), or None when none plays. A null sink has no
        device latency of its own to add."""
        lines = subprocess.run(["pactl", "list", "sink-inputs"], env=self.env, capture_output=True,
                               text=True).stdout.splitlines()
        queued = [int(line.split(":")[1].split()[0]) / 1000 for line in lines if "Buffer Latency:" in line]
        return max(queued) if queued else None

    def heard(self):
        """What the sink played since record(), as int16 frames of two channels."""
        import numpy
        if self._recorder:
            _stop(self._recorder)
            self._recorder = None
        data = numpy.fromfile(self.recording, dtype="<i2")
        return data[:len(data) // 2 * 2].reshape(-1, 2)

    def close(self):
        if self._recorder:
            _stop(self._recorder)
        _stop(self._server)
        self._log.close()


def heard_figures(frames, window_ms=10, quiet=64):
    """Seconds of sound heard, and the silent gaps (runs of quiet windows)
    between its first and last sound."""
    import numpy
    step = SOUND_RATE * window_ms // 1000
    count = len(frames) // step
    if not count:
        return 0.0, 0
    peaks = numpy.abs(frames[:count * step].astype(numpy.int32)).reshape(count, step * 2).max(axis=1)
    loud = peaks > quiet
    if not loud.any():
        return 0.0, 0
    first, last = numpy.argmax(loud), count - numpy.argmax(loud[::-1])
    inner = loud[first:last]
    gaps = int(numpy.count_nonzero(inner[1:] & ~inner[:-1]))
    return float(numpy.count_nonzero(inner)) * window_ms / 1000, gaps


class Xvfb:
    """A private X server for WebKitGTK's window."""

    def __init__(self, width=1600, height=1200):
        read, write = os.pipe()
        self._server = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "%dx%dx24" % (width, height),
                                         "-nolisten", "tcp", "-noreset"], pass_fds=(write,),
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write)
        number = b""
        with os.fdopen(read, "rb") as pipe:
            while not number.endswith(b"\n"):
                byte = pipe.read(1)
                if not byte:
                    break
                number += byte
        assert number.strip(), "Xvfb did not start"
        self.display = ":" + number.decode().strip()

    def close(self):
        _stop(self._server)


class FirefoxBiDi:
    """Debian's firefox-esr, headless, driven over WebDriver BiDi: the few
    calls the page's tests make of a selenium driver."""
    _KEYS = {"F1": "\ue031", "F11": "\ue03b", "Escape": "\ue00c", "Space": " ", "Enter": "\ue007",
             "ArrowDown": "\ue015", "ArrowUp": "\ue013"}

    def __init__(self, folder, env):
        self.profile = os.path.join(folder, "firefox-profile")
        os.makedirs(self.profile)
        with open(os.path.join(self.profile, "user.js"), "w") as prefs:
            for name, value in (("browser.shell.checkDefaultBrowser", "false"),
                                ("datareporting.policy.dataSubmissionEnabled", "false"),
                                ("toolkit.telemetry.reportingpolicy.firstRun", "false"),
                                ("browser.aboutwelcome.enabled", "false"),
                                ("network.captive-portal-service.enabled", "false")):
                prefs.write('user_pref("%s", %s);\n' % (name, value))
        self._process = subprocess.Popen(
            ["/usr/bin/firefox-esr", "--headless", "--no-remote", "--profile", self.profile,
             "--remote-debugging-port=0", "about:blank"],
            env=dict(env, MOZ_CRASHREPORTER_DISABLE="1"), stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        try:
            self._connect()
        except BaseException:
            _stop(self._process)
            raise

    def _connect(self):
        import websocket
        lines = queue.Queue()
        threading.Thread(target=lambda: [lines.put(line) for line in self._process.stderr], daemon=True).start()
        end = time.monotonic() + LOAD_DEADLINE_S
        address = None
        while address is None:
            try:
                line = lines.get(timeout=max(0.0, end - time.monotonic()))
            except queue.Empty:
                raise AssertionError("firefox-esr did not offer WebDriver BiDi in time")
            if "WebDriver BiDi listening on " in line:
                address = line.split("listening on ", 1)[1].strip()
        self._socket = websocket.create_connection(address + "/session", timeout=LOAD_DEADLINE_S,
                                                   suppress_origin=True)
        self._next = 0
        self.events = []
        self.command("session.new", {"capabilities": {}})
        self.context = self.command("browsingContext.getTree", {})["contexts"][0]["context"]
        self.command("session.subscribe", {"events": ["log.entryAdded"]})

    def command(self, method, params):
        self._next += 1
        self._socket.send(json.dumps({"id": self._next, "method": method, "params": params}))
        while True:
            message = json.loads(self._socket.recv())
            if message.get("type") == "event":
                self.events.append(message)
            elif message.get("id") == self._next:
                if message.get("type") == "error":
                    raise RuntimeError("%s: %s %s" % (method, message.get("error"), message.get("message")))
                return message["result"]

    def get(self, url):
        self.command("browsingContext.navigate", {"context": self.context, "url": url, "wait": "complete"})

    def execute_script(self, body):
        result = self.command("script.callFunction", {
            "functionDeclaration": "function () {\n" + body + "\n}", "target": {"context": self.context},
            "awaitPromise": True, "resultOwnership": "none"})
        if result["type"] == "exception":
            raise RuntimeError(result["exceptionDetails"]["text"])
        return _bidi_value(result["result"])

    def get_screenshot_as_png(self):
        return base64.b64decode(self.command("browsingContext.captureScreenshot", {"context": self.context})["data"])

    def set_viewport(self, width, height):
        self.command("browsingContext.setViewport", {"context": self.context,
                                                     "viewport": {"width": width, "height": height},
                                                     "devicePixelRatio": 1})

    def find_element(self, by, value):
        assert by == "id", by
        return _BiDiElement(self, value)

    def press_key(self, code, key):
        value = self._KEYS.get(code, key)
        self.command("input.performActions", {"context": self.context, "actions": [
            {"type": "key", "id": "keyboard", "actions": [{"type": "keyDown", "value": value},
                                                            {"type": "keyUp", "value": value}]}]})

    def console_errors(self):
        return [e["params"] for e in self.events
                if e.get("method") == "log.entryAdded" and e["params"].get("level") == "error"]

    def quit(self):
        try:
            self.command("browser.close", {})
        except Exception:  # the connection may close before the answer
            pass
        self._socket.close()
        try:
            self._process.wait(_PROCESS_DEADLINE_S)
        except subprocess.TimeoutExpired:
            _stop(self._process)


class _BiDiElement:
    def __init__(self, driver, element_id):
        self.driver, self.element_id = driver, element_id

    def click(self):
        x, y = self.driver.execute_script(
            "const r = document.getElementById(%s).getBoundingClientRect();"
            "return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];" % json.dumps(self.element_id))
        self.driver.command("input.performActions", {"context": self.driver.context, "actions": [
            {"type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"}, "actions": [
                {"type": "pointerMove", "x": x, "y": y}, {"type": "pointerDown", "button": 0},
                {"type": "pointerUp", "button": 0}]}]})


def _bidi_value(remote):
    kind, value = remote.get("type"), remote.get("value")
    if kind in ("undefined", "null"):
        return None
    if kind == "number":
        return {"NaN": float("nan"), "Infinity": float("inf"), "-Infinity": float("-inf"), "-0": 0.0}.get(value, value)
    if kind in ("string", "boolean"):
        return value
    if kind == "bigint":
        return int(value)
    if kind == "array":
        return [_bidi_value(item) for item in value]
    if kind == "object":
        return {key if isinstance(key, str) else _bidi_value(key): _bidi_value(item) for key, item in value}
    return None


def _webkit(env):
    """MiniBrowser through WebKitWebDriver, both started with the sound
    server's and the X server's environment."""
    from selenium.webdriver import Remote
    from selenium.webdriver.webkitgtk.options import Options as WebKitOptions
    options = WebKitOptions()
    options.binary_location = "/usr/lib/%s/webkit2gtk-4.1/MiniBrowser" % _multiarch()
    options.add_argument("--automation")
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        port = probe.getsockname()[1]
    service = subprocess.Popen(["/usr/bin/WebKitWebDriver", "--host=127.0.0.1", "--port=%d" % port], env=env,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def listening():
        assert service.poll() is None, "WebKitWebDriver stopped"
        with socket.socket() as s:
            return s.connect_ex(("127.0.0.1", port)) == 0
    try:
        wait_for("WebKitWebDriver to listen", listening, _PROCESS_DEADLINE_S)
        driver = Remote(command_executor="http://127.0.0.1:%d" % port, options=options)
    except BaseException:
        _stop(service)
        raise
    quit_session = driver.quit

    def quit():
        try:
            quit_session()
        finally:
            _stop(service)
    driver.quit = quit
    return driver


def _multiarch():
    return subprocess.run(["gcc", "-dumpmachine"], capture_output=True, text=True).stdout.strip() or "x86_64-linux-gnu"


def set_viewport(driver, width, height):
    """The page's own size (the inner window), whatever its frame takes."""
    if hasattr(driver, "set_viewport"):
        driver.set_viewport(width, height)
    elif hasattr(driver, "execute_cdp_cmd"):
        driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                               {"width": width, "height": height, "deviceScaleFactor": 1, "mobile": False})
    else:  # a window of a window system: its frame and bars around the page
        for _ in range(3):
            inner = js(driver, "[innerWidth, innerHeight]")
            outer = driver.get_window_size()
            if inner == [width, height]:
                break
            driver.set_window_size(outer["width"] + width - inner[0], outer["height"] + height - inner[1])
            wait_for("the window to take its size", lambda: js(driver, "[innerWidth, innerHeight]") != inner, 10)
        assert js(driver, "[innerWidth, innerHeight]") == [width, height], js(driver, "[innerWidth, innerHeight]")


@contextlib.contextmanager
def engine(name, width=720, height=540):
    """A browser of the engine, and the sound server it plays into."""
    assert name in ENGINES, name
    folder = tempfile.mkdtemp(prefix="kv-web-%s-" % name)
    stack = contextlib.ExitStack()
    try:
        sound = SoundServer(folder)
        stack.callback(sound.close)
        env = sound.env
        if name == "webkit":
            display = Xvfb()
            stack.callback(display.close)
            env = dict(env, DISPLAY=display.display)
            driver = _webkit(env)
            stack.callback(driver.quit)
            set_viewport(driver, width, height)
        elif name == "firefox":
            driver = FirefoxBiDi(folder, env)
            stack.callback(driver.quit)
            driver.set_viewport(width, height)
        else:
            driver = stack.enter_context(browser(width, height, env=env))
        yield driver, sound
    finally:
        stack.close()
        shutil.rmtree(folder, ignore_errors=True)
