"""The page on a phone, in headless chromium's touch emulation (a portrait
page of 390x844 and a landscape one of 844x390): a tap starts the machine,
the demo's keys are buttons big enough for a finger in the black bars, each
with its line, Down, Up and Space work the menu, F1 starts the show; during
the show a tap shows the chapter bar, clear of the pad and with named marks
a finger can hit, in both orientations; a tap on "next scene" and on a mark
jumps there (the landing on the page's clock and timeline); a tap while
the bar shows ends the show as a key does.
  web_touch_test.py SITE DEMO_DIR"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import web_browser as wb  # noqa: E402
import web_faults_test as faults  # noqa: E402
import web_show_test as show  # noqa: E402

FINGER_PX = 44  # the least a finger hits


def phone(driver, width, height):
    driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                           {"width": width, "height": height, "deviceScaleFactor": 2, "mobile": True})
    driver.execute_cdp_cmd("Emulation.setTouchEmulationEnabled", {"enabled": True, "maxTouchPoints": 5})


def tap(driver, x, y):
    driver.execute_cdp_cmd("Input.dispatchTouchEvent", {"type": "touchStart", "touchPoints": [{"x": x, "y": y}]})
    driver.execute_cdp_cmd("Input.dispatchTouchEvent", {"type": "touchEnd", "touchPoints": []})


def tap_key(driver, key):
    r = driver.execute_script("return document.querySelector('#touch button[data-key=\"%s\"]')"
                              ".getBoundingClientRect().toJSON()" % key)
    tap(driver, r["x"] + r["width"] / 2, r["y"] + r["height"] / 2)


PAD = """
const w = innerWidth, h = innerHeight, pw = Math.min(w, h * 4 / 3), ph = pw * 3 / 4;
const picture = {x: (w - pw) / 2, y: (h - ph) / 2, right: (w + pw) / 2, bottom: (h + ph) / 2};
const pad = document.getElementById('touch');
const keys = [...pad.querySelectorAll('.key')].map((k) => {
  const b = k.querySelector('button').getBoundingClientRect();
  return {key: k.querySelector('button').dataset.key, w: b.width, h: b.height, line: k.textContent.trim(),
          inside: b.x >= 0 && b.y >= 0 && b.right <= w && b.bottom <= h,
          onPicture: b.right > picture.x && b.x < picture.right && b.bottom > picture.y && b.y < picture.bottom};
});
return {shown: !pad.hidden && pad.offsetWidth > 0, keys};"""


def pad_in_bars(driver):
    pad = driver.execute_script(PAD)
    return pad["shown"] and all(k["inside"] and not k["onPicture"] for k in pad["keys"])


def check_pad(driver):
    # A new page size lays the pad out again over a few frames: wait for it
    # to settle in the bars, then check every key.
    wb.wait_for("the pad in the black bars", lambda: pad_in_bars(driver), wb.LOAD_DEADLINE_S)
    pad = driver.execute_script(PAD)
    assert pad["shown"], pad
    assert [k["key"] for k in pad["keys"]] == ["ArrowUp", "ArrowDown", "Space", "F1", "Escape"], pad
    for k in pad["keys"]:
        assert k["w"] >= FINGER_PX and k["h"] >= FINGER_PX, k
        assert k["inside"] and not k["onPicture"], k
        assert len(k["line"]) > 3, k


CHAPTERS = """
const overlap = (a, b) => a.right > b.x && a.x < b.right && a.bottom > b.y && a.y < b.bottom;
const pad = document.getElementById('touch').getBoundingClientRect();
const next = document.getElementById('next-scene').getBoundingClientRect();
const inside = (r) => r.x >= 0 && r.y >= 0 && r.right <= innerWidth && r.bottom <= innerHeight;
const marks = [...document.querySelectorAll('#chapter-bar .mark')].map((m) => m.getBoundingClientRect());
return {shown: kvdemo.chaptersShown(), names: [...document.querySelectorAll('#chapter-bar .mark')].map((m) => m.textContent),
        sizes: marks.map((r) => [r.width, r.height]).concat([[next.width, next.height]]),
        inside: marks.concat([next]).every(inside), onPad: marks.concat([next]).some((r) => overlap(r, pad)),
        crossed: marks.some((a, i) => marks.some((b, j) => i < j && overlap(a, b)))};"""


def centre(driver, selector):
    r = driver.execute_script("return document.querySelector(%r).getBoundingClientRect().toJSON()" % selector)
    return r["x"] + r["width"] / 2, r["y"] + r["height"] / 2


def show_bar(driver, x, y):
    """A tap on the picture at (x, y) once the controls have hidden shows them; the show goes on."""
    if wb.js(driver, "document.body.classList.contains('idle')"):
        tap(driver, x, y)
    wb.wait_for("the chapter bar", lambda: wb.js(driver, "kvdemo.chaptersShown()"))
    assert wb.js(driver, "kvdemo.state") == "running", wb.js(driver, "kvdemo.state")


def check_bar(driver, names):
    bar = wb.wait_for("the bar laid out with its marks", lambda: (lambda b: b if b["shown"] and b["names"] == names
                                                                   else None)(driver.execute_script(CHAPTERS)))
    for w, h in bar["sizes"]:
        assert w >= FINGER_PX and h >= FINGER_PX, bar
    assert bar["inside"] and not bar["onPad"] and not bar["crossed"], bar


def tap_and_land(driver, selector, landings):
    tap(driver, *centre(driver, selector))
    wb.wait_for("jump %d to land" % landings, lambda: wb.js(driver, "kvdemo.landings()") >= landings)
    return wb.js(driver, "kvdemo.landedMs()")


def chapters_by_touch(driver):
    """Landscape: the picture spans the page's height; its top is clear of the bar."""
    picture = (422, 40)
    wb.wait_for("the controls to hide", lambda: wb.js(driver, "document.body.classList.contains('idle')"))
    show_bar(driver, *picture)
    check_bar(driver, ["Title"])
    # Seen hidden and shown again: from here they stay, so that no tap of a
    # busy machine's test finds them gone.
    wb.js(driver, "(kvdemo.idleMs = 3600000)")
    for landings, name in ((1, "Wipe"), (2, "Slides")):
        show_bar(driver, *picture)
        at = tap_and_land(driver, "#next-scene", landings)
        scenes = dict(zip(wb.js(driver, "kvdemo.sceneNames()"), wb.js(driver, "kvdemo.scenes()")))
        assert name in scenes and scenes[name] <= at < scenes[name] + 50, (name, at, scenes)
    names = ["Title", "Wipe", "Slides"]
    check_bar(driver, names)
    phone(driver, 390, 844)
    check_pad(driver)
    show_bar(driver, 195, 422)
    check_bar(driver, names)
    phone(driver, 844, 390)
    check_pad(driver)
    show_bar(driver, *picture)
    check_bar(driver, names)
    # A tap on the wipe's mark: the show goes on from its start, and the slideshow's event comes again.
    opened = sum(line.endswith(" open tandor1.kvg") for line in wb.timeline(driver))
    at = tap_and_land(driver, "#chapter-bar .mark:nth-of-type(2)", 3)
    wipe = dict(zip(wb.js(driver, "kvdemo.sceneNames()"), wb.js(driver, "kvdemo.scenes()")))["Wipe"]
    assert wipe <= at < wipe + 50, (at, wipe)
    wb.wait_virtual(driver, "the slideshow again after the wipe", lambda: sum(
        line.endswith(" open tandor1.kvg") for line in wb.timeline(driver)) > opened, 5000)
    print("the taps' jumps (next: the wipe, next: the slides, the wipe's mark) landed in %s ms" % ", ".join(
        "%.0f" % t for t in wb.js(driver, "kvdemo.jumpTimes")))
    return picture


def main():
    site = sys.argv[1]
    with wb.served(site) as url, wb.browser() as driver:
        phone(driver, 390, 844)
        driver.get(url + "index.html")
        wb.wait_for("the page to load", lambda: wb.js(driver, "kvdemo.state") == "ready", wb.LOAD_DEADLINE_S)
        assert wb.js(driver, "kvdemo.touch")
        assert "Tap" in driver.find_element("id", "message").text
        tap(driver, 195, 422)
        wb.wait_for("the menu", lambda: "Made by Kestrovan" in wb.text_screen(driver))
        check_pad(driver)
        phone(driver, 844, 390)
        check_pad(driver)

        first = faults.marked_row(driver)
        tap_key(driver, "ArrowDown")
        wb.wait_for("Down to move the mark", lambda: faults.marked_row(driver) not in (None, first))
        tap_key(driver, "ArrowUp")
        wb.wait_for("Up to move it back", lambda: faults.marked_row(driver) == first)
        assert show.device_line(driver) == "SoundBlaster"
        tap_key(driver, "Space")
        wb.wait_for("Space to change the device line", lambda: show.device_line(driver) not in (None, "SoundBlaster"))
        for _ in range(8):
            if show.device_line(driver) == "SoundBlaster":
                break
            before = show.device_line(driver)
            tap_key(driver, "Space")
            wb.wait_for("the device line to change", lambda: show.device_line(driver) != before)
        assert show.device_line(driver) == "SoundBlaster"

        tap_key(driver, "F1")
        wb.wait_timeline(driver, "player start")
        wb.wait_timeline(driver, "open wubbular.kvg")
        assert driver.find_element("id", "touch-show").is_displayed()
        picture = chapters_by_touch(driver)
        show_bar(driver, *picture)
        tap(driver, *picture)
        wb.wait_for("the tap to end the show", lambda: wb.js(driver, "kvdemo.state") == "ended")
        assert wb.js(driver, "[kvdemo.status, kvdemo.error]") == [0, None]
        assert not driver.find_element("id", "touch").is_displayed()
    print("web touch: a tap starts, the keys in the bars work the menu, F1 starts the show, a tap shows the "
          "chapters, taps on them jump, a tap while they show ends it")


if __name__ == "__main__":
    main()
