"""How the page ends and what it does with a site that lacks a file: Esc in
the menu ends on the final screen as native; a missing picture is skipped as
native; a missing player overlay stops the demo with DOS's error line on the
screen; F11 stays the page's; a hidden page stands still; a page left for
another keeps nothing running and starts again when it comes back; a browser
without WebAssembly gets one sentence.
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
    errors = wb.console_errors(driver)
    assert not errors, errors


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
        assert "Runtime error 002 at LoadPlayer reading goldplay.ovl." in screen.replace("\n", ""), screen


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
        esc_in_menu(driver, url, expected_final)
        hidden_page(driver, url)
        left_page(driver, url)
        missing_overlay(driver, site)
        missing_picture(driver, site)
        no_webassembly(url)
    print("web faults: Esc, a missing picture and a missing overlay as native; nothing runs on once the page is left")


if __name__ == "__main__":
    main()
