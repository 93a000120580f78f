"""How the page ends and what it does with a site that lacks a file: Esc in
the menu ends on the final screen as native, with the ended state and its
way to play again; a missing picture is skipped as native; a missing player
overlay stops the demo with DOS's error line on the screen and in the error
panel; F11 stays the page's and the browser keeps its zoom keys; a hidden
page stands still; a page left for another keeps nothing running and starts
again when it comes back; a context the browser keeps suspended says so and
resumes at the next gesture; a browser without WebAssembly, a page opened
from file:// and a file the server fails, cuts short or stalls each get one
sentence naming it; a broken CRT script leaves the sharp view; the code's
warm-up ends by itself, and one that fails or stalls spoils nothing.
  web_faults_test.py SITE DEMO_DIR"""
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import web_browser as wb  # noqa: E402
import web_show_test as show  # noqa: E402

ESC_MS = 2500


def capture_final_screen(demo_dir, folder):
    """The screen the headless runner shows once Esc in the menu has ended the demo."""
    png = os.path.join(folder, "final.png")
    run = subprocess.run([os.path.join(demo_dir, "kvdemo-capture"), "--keys", "%d:Esc" % ESC_MS,
                          "--png-at", "%d:%s" % (ESC_MS + 1000, png)],
                         cwd=demo_dir, capture_output=True, text=True, timeout=120)
    assert run.returncode == 0, run.stderr
    from PIL import Image
    return Image.open(png).convert("RGB")


def wait_ended(driver):
    wb.wait_for("the demo to end", lambda: wb.js(driver, "kvdemo.state") == "ended")
    assert wb.js(driver, "kvdemo.error") is None, wb.js(driver, "kvdemo.error")
    return wb.js(driver, "kvdemo.status")


def marked_row(driver):
    rows = [i for i, line in enumerate(wb.text_screen(driver).splitlines()) if ">>" in line]
    return rows[0] if rows else None


def held_key(driver):
    """A held arrow repeats as the PC keyboard does (the browser's own repeats are not passed on)."""
    arrow = {"code": "ArrowDown", "key": "ArrowDown", "windowsVirtualKeyCode": 40}
    driver.execute_cdp_cmd("Input.dispatchKeyEvent", {"type": "keyDown", **arrow})
    rows = set()
    wb.wait_for("the held key to repeat", lambda: rows.add(marked_row(driver)) or len(rows - {None}) >= 3)
    driver.execute_cdp_cmd("Input.dispatchKeyEvent", {"type": "keyUp", **arrow})


def esc_in_menu(driver, url, expected_final):
    wb.open_page(driver, url)
    wb.wait_for("the menu", lambda: "Made by Kestrovan" in wb.text_screen(driver))
    held_key(driver)
    # F11 toggles fullscreen and never reaches the PC: the menu takes F-keys.
    wb.press(driver, "F11", "F11")
    wb.press(driver, "Escape", "Escape")
    assert wait_ended(driver) == 0
    events = [line.split(" ", 1)[1] for line in wb.timeline(driver)]
    # Down is an extended key (0, then its scan code); F11 would be one too.
    assert "readkey 27" in events and events.count("readkey 0") == events.count("readkey 80"), events
    # The cursor keeps blinking: the screen comes round to the runner's phase.
    wb.wait_for("the final screen to equal the headless runner's",
                lambda: show.frame_image(driver).tobytes() == expected_final.tobytes(), 10)
    assert wb.js(driver, "kvdemo.sound") in ("on", "none")
    assert driver.find_element("id", "panel").is_displayed()
    assert wb.js(driver, "kvdemo.endText") == "The demo has ended."
    assert driver.find_element("id", "again").is_displayed()
    errors = wb.console_errors(driver)
    assert not errors, errors


def page_keys(driver):
    """Before a start: the browser's own keys are left to it, the demo's keys are the page's."""
    prevented = """
      const e = new KeyboardEvent('keydown', {code: arguments[0], ctrlKey: arguments[1], cancelable: true});
      window.dispatchEvent(e);
      return e.defaultPrevented;"""
    for code, ctrl, page in (("Equal", True, False), ("Minus", True, False), ("Digit0", True, False),
                             ("KeyR", True, False), ("F5", False, False), ("F12", False, False),
                             ("F11", False, True)):
        assert driver.execute_script(prevented, code, ctrl) == page, (code, ctrl)
    assert wb.js(driver, "kvdemo.state") == "ready", "a browser key started the machine"


def key(driver, code, vk, modifiers=0):
    for kind in ("keyDown", "keyUp"):
        driver.execute_cdp_cmd("Input.dispatchKeyEvent", {"type": kind, "code": code, "key": code,
                                                           "windowsVirtualKeyCode": vk, "modifiers": modifiers})


def mute_and_pause(driver, url):
    """Ctrl+M mutes and unmutes; Pause stops the show, its sound with it, and goes on."""
    wb.open_page(driver, url)
    wb.wait_for("the menu", lambda: "Made by Kestrovan" in wb.text_screen(driver))
    wb.wait_for("the sound", lambda: wb.js(driver, "kvdemo.soundState()") == "on")
    key(driver, "KeyM", 77, 2)
    wb.wait_for("muted", lambda: wb.js(driver, "kvdemo.muted && kvdemo.soundState() === 'muted'"))
    key(driver, "KeyM", 77, 2)
    wb.wait_for("sound again", lambda: wb.js(driver, "!kvdemo.muted && kvdemo.soundState() === 'on'"))
    key(driver, "Pause", 19)
    wb.wait_for("the pause", lambda: wb.js(driver, "kvdemo.paused() && kvdemo.audioState() === 'suspended'"))
    assert "Paused" in driver.find_element("id", "message").text
    key(driver, "Pause", 19)
    at = wb.js(driver, "kvdemo.virtualMs()")
    wb.wait_for("the show to go on", lambda: wb.js(driver, "kvdemo.virtualMs()") > at + 200)
    assert wb.js(driver, "kvdemo.audioState()") == "running"
    assert "made by kestrovan" in wb.text_screen(driver).lower()


SET_HIDDEN = """
Object.defineProperty(document, 'hidden', {configurable: true, get: () => %s});
document.dispatchEvent(new Event('visibilitychange'));
return 1;"""


def hidden_page(driver, url):
    """A hidden page stands still (no virtual time, sound suspended) and takes up where it was."""
    wb.open_page(driver, url)
    wb.wait_for("the menu", lambda: "Made by Kestrovan" in wb.text_screen(driver))
    wb.press(driver, "F1", "F1")
    wb.wait_timeline(driver, "player start")
    driver.execute_script(SET_HIDDEN % "true")
    wb.wait_for("the show to pause", lambda: wb.js(driver, "kvdemo.paused()"))
    wb.wait_for("the sound to be suspended", lambda: wb.js(driver, "kvdemo.audioState()") == "suspended")
    paused_at = wb.js(driver, "kvdemo.virtualMs()")
    wall_at = wb.js(driver, "performance.now()")
    wb.wait_for("a second of hidden page", lambda: wb.js(driver, "performance.now()") > wall_at + 1000)
    assert wb.js(driver, "kvdemo.virtualMs()") == paused_at
    driver.execute_script(SET_HIDDEN % "false")
    wb.wait_for("the show to go on", lambda: wb.js(driver, "kvdemo.virtualMs()") > paused_at)
    assert wb.js(driver, "kvdemo.audioState()") == "running"


ACTIVITY = "[kvdemo.animationFrames, kvdemo.timeline.length, kvdemo.soundPosts, kvdemo.soundEnergy()]"


def left_page(driver, url):
    """Left for another page during the show, the page has stopped its machine,
    its sound and its animation frames; back again, it stays still until a click
    starts it afresh."""
    wb.open_page(driver, url)
    wb.wait_for("the menu", lambda: "Made by Kestrovan" in wb.text_screen(driver))
    wb.press(driver, "F1", "F1")
    wb.wait_for("the music", lambda: wb.js(driver, "kvdemo.soundEnergy() > 0 && kvdemo.soundPosts > 0"))
    driver.get(url + "crt_shader.js")
    driver.back()
    wb.wait_for("the page kept for the back button", lambda: wb.js(driver, "window.kvdemo && kvdemo.state") == "closed")
    # The machine's run has returned, as for a power-off, and the sound device is closed.
    assert wb.js(driver, "[kvdemo.status, kvdemo.error, kvdemo.audioState()]") == [0, None, "closed"]
    before = wb.js(driver, ACTIVITY)
    wall_at = wb.js(driver, "performance.now()")
    wb.wait_for("half a second back on the page", lambda: wb.js(driver, "performance.now()") > wall_at + 500)
    assert wb.js(driver, ACTIVITY) == before, "still running after the page was left: %s, then %s" % (
        before, wb.js(driver, ACTIVITY))
    assert "start again" in driver.find_element("id", "message").text
    driver.find_element("id", "screen").click()
    wb.wait_for("the page loaded afresh", lambda: wb.js(driver, "window.kvdemo && kvdemo.state") == "ready",
                wb.LOAD_DEADLINE_S)


def missing_picture(driver, site):
    with wb.site_copy(site, without=["wubbular.kvg"]) as copy, wb.served(copy) as url:
        wb.open_page(driver, url)
        assert wb.js(driver, "kvdemo.missingFiles") == ["wubbular.kvg"]
        wb.wait_for("the menu", lambda: "Made by Kestrovan" in wb.text_screen(driver))
        wb.press(driver, "F1", "F1")
        wb.wait_timeline(driver, "open-failed wubbular.kvg 2")
        # The show goes on to the next pictures.
        wb.wait_timeline(driver, "open tandor1.kvg")
        assert wb.js(driver, "kvdemo.state") == "running"


def missing_overlay(driver, site):
    with wb.site_copy(site, without=["goldplay.ovl"]) as copy, wb.served(copy) as url:
        wb.open_page(driver, url)
        wb.wait_for("the menu", lambda: "Made by Kestrovan" in wb.text_screen(driver))
        wb.press(driver, "F1", "F1")
        assert wait_ended(driver) == 2
        # Written at the cursor the program left, wrapping at the screen's edge as DOS does.
        screen = wb.text_screen(driver)
        line = "Runtime error 002 at LoadPlayer reading goldplay.ovl."
        assert line in screen.replace("\n", ""), screen
        # And in the page's panel, in its own colours.
        assert driver.find_element("id", "panel").is_displayed()
        shown = driver.find_element("id", "panel-line")
        assert line in shown.text.replace("\n", ""), shown.text
        assert wb.js(driver, "getComputedStyle(document.getElementById('panel-line')).color") == "rgb(255, 255, 255)"


SUSPENDED_CONTEXT = """
window.kvAllowResume = false;
const Real = window.AudioContext;
window.AudioContext = class extends Real {
  constructor(options) { super(options); super.suspend(); }
  resume() { return window.kvAllowResume ? super.resume() : Promise.resolve(); }
};"""


def suspended_sound(url):
    """A context the browser keeps suspended: the page says so, the show runs on
    the wall clock, and the next gesture the browser allows resumes it."""
    with wb.browser() as driver:
        driver.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument", {"source": SUSPENDED_CONTEXT})
        wb.open_page(driver, url)
        wb.wait_for("the menu", lambda: "Made by Kestrovan" in wb.text_screen(driver))
        wb.wait_for("the sound state in words", lambda: "suspended" in driver.find_element("id", "sound-state").text)
        assert not wb.js(driver, "kvdemo.sync().soundClock")
        at = wb.js(driver, "kvdemo.virtualMs()")
        wb.wait_for("the show's clock to move on the wall clock", lambda: wb.js(driver, "kvdemo.virtualMs()") > at + 300)
        wb.js(driver, "(window.kvAllowResume = true, 1)")
        driver.find_element("id", "screen").click()
        wb.wait_for("the sound resumed", lambda: wb.js(driver, "kvdemo.soundState()") == "on")
        wb.wait_for("the sound clock", lambda: wb.js(driver, "kvdemo.sync().soundClock"))
        wb.wait_for("the sound state's words gone", lambda: not driver.find_element("id", "sound-state").is_displayed())


# Path on the server, how it fails, what the sentence must say.
LOAD_FAULTS = [
    ("/kvdemo.wasm", "garbage", "kvdemo.wasm is no program"),
    ("/kvdemo.wasm", "empty", "kvdemo.wasm came empty"),
    ("/data/KVDEMO5.MOD", 500, "data/KVDEMO5.MOD could not be loaded (HTTP 500)"),
    ("/data/tandor1.kvg", "short", "data/tandor1.kvg"),
    ("/kvdemo.js", 404, "kvdemo.js could not be loaded"),
    ("/page.js", 404, "page.js could not be loaded"),
    ("/kvdemo.wasm", "stall", "kvdemo.wasm stopped arriving"),
]


def load_faults(driver, site):
    for path, fault, sentence in LOAD_FAULTS:
        with wb.served(site, {path: fault}) as url:
            driver.get(url + "index.html")
            # Stalls are named after 20 s without progress.
            wb.wait_for("the sentence for %s %s" % (path, fault),
                        lambda: sentence in driver.find_element("id", "message").text, 40)
            assert not driver.find_element("id", "loading").is_displayed()


def warm_up_workers(driver):
    return [t["url"] for t in driver.execute_cdp_cmd("Target.getTargets", {})["targetInfos"]
            if t["type"] == "worker" and t["url"].endswith("/warm-up-worker.js")]


# How the server gives the warm-up's script, the processors the browser
# reports, the warm-up's state once the page has jumped, and once the show
# has ended.
WARM_UPS = [
    (None, 4, "done", "done"),
    (404, 4, "failed", "failed"),
    ("stall", 4, "running", "stopped"),
    (None, 2, "skipped", "skipped"),
]


def warm_up(driver, site):
    """The warm-up replays the whole show in a worker of its own, which is gone
    once it has landed; one whose script fails or never arrives leaves the page
    to start and jump as before, and goes at the latest with the show's end;
    with two processors there is none."""
    for fault, processors, after_jump, after_end in WARM_UPS:
        with wb.served(site, {"/warm-up-worker.js": fault} if fault else None) as url:
            wb.console_errors(driver)  # those of the cases before
            driver.execute_cdp_cmd("Emulation.setHardwareConcurrencyOverride", {"hardwareConcurrency": processors})
            driver.get(url + "index.html#seed=1&t=3")
            wb.wait_for("the page to load", lambda: wb.js(driver, "kvdemo.state") == "ready", wb.LOAD_DEADLINE_S)
            driver.find_element("id", "screen").click()
            wb.wait_for("the link's landing", lambda: wb.js(driver, "kvdemo.landings()") >= 1)
            wb.js(driver, "kvdemo.jumpTo(79600)")
            wb.wait_for("the far jump's landing", lambda: wb.js(driver, "kvdemo.landings()") >= 2)
            assert abs(wb.js(driver, "kvdemo.landedMs()") - 79600) < 20, wb.js(driver, "kvdemo.landedMs()")
            if after_jump != "running":
                wb.wait_for("the warm-up to end", lambda: wb.js(driver, "kvdemo.warmUp.state") != "running")
            warm = wb.js(driver, "kvdemo.warmUp")
            assert warm["state"] == after_jump, (fault, warm)
            if after_jump == "done":
                # It ran the show from the menu's F1 to the credits, as a far jump does.
                assert warm["how"] == "landed" and abs(warm["landedMs"] - 79600) < 20, warm
                assert warm["scenes"] == len(wb.js(driver, "kvdemo.scenes()")), (warm, wb.js(driver, "kvdemo.scenes()"))
                wb.wait_for("the warm-up's worker to go", lambda: not warm_up_workers(driver))
            wb.press(driver, "Escape", "Escape")
            wb.wait_for("the show to end", lambda: wb.js(driver, "kvdemo.state") == "ended")
            assert wb.js(driver, "kvdemo.warmUp.state") == after_end, (fault, wb.js(driver, "kvdemo.warmUp"))
            wb.wait_for("no warm-up worker left", lambda: not warm_up_workers(driver))
            errors = wb.console_errors(driver)
            assert fault or not errors, errors


def broken_crt_script(driver, site):
    for fault in ("empty", "garbage", 404):
        with wb.served(site, {"/crt_view.js": fault}) as url:
            driver.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument",
                                   {"source": "localStorage.setItem('kvdemo.view', 'crt');"})
            wb.open_page(driver, url)
            wb.wait_for("the menu", lambda: "Made by Kestrovan" in wb.text_screen(driver))
            assert wb.js(driver, "kvdemo.view") == "sharp"
            assert driver.find_element("id", "note").is_displayed()


def from_file(site):
    with wb.browser() as driver:
        driver.get("file://" + os.path.abspath(site) + "/index.html")
        wb.wait_for("the sentence for file://", lambda: "served over HTTP" in driver.find_element("id", "message").text)
        assert "./kv web" in driver.find_element("id", "message").text
        assert wb.js(driver, "kvdemo.state") == "failed"


def no_webassembly(url):
    with wb.browser() as driver:
        driver.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument", {"source": "delete window.WebAssembly;"})
        driver.get(url + "index.html")
        wb.wait_for("the page to give up", lambda: wb.js(driver, "window.kvdemo && kvdemo.state") == "unsupported")
        assert "WebAssembly" in driver.find_element("id", "message").text
        assert not wb.console_errors(driver), wb.console_errors(driver)


def main():
    site, demo_dir = sys.argv[1], sys.argv[2]
    with tempfile.TemporaryDirectory() as folder:
        expected_final = capture_final_screen(demo_dir, folder)
    with wb.served(site) as url, wb.browser() as driver:
        driver.get(url + "index.html")
        wb.wait_for("the page to load", lambda: wb.js(driver, "kvdemo.state") == "ready", wb.LOAD_DEADLINE_S)
        page_keys(driver)
        esc_in_menu(driver, url, expected_final)
        hidden_page(driver, url)
        mute_and_pause(driver, url)
        left_page(driver, url)
        missing_overlay(driver, site)
        missing_picture(driver, site)
        load_faults(driver, site)
        broken_crt_script(driver, site)
        warm_up(driver, site)  # the last with this browser: it overrides the processors it reports
        no_webassembly(url)
        suspended_sound(url)
    from_file(site)
    print("web faults: Esc, a missing picture and a missing overlay as native; nothing runs on once the page is "
          "left; a suspended sound, file:// and failing files in words")


if __name__ == "__main__":
    main()
