"""Jumps, chapters and links in the page (headless chromium with sound): a
link opens its moment with its seed and menu choices, the chapter bar's marks
and its next-scene button land where the run's own scenes start, and every
frame after a landing is the headless runner's frame of the same run at the
same virtual time, and the song after the last landing lies on the runner's
samples. Links with each value alone, and with bad values (one
line on the page, a normal start). How long the jumps took is printed.
  web_jump_test.py SITE DEMO_DIR"""
import base64
import io
import os
import statistics
import subprocess
import sys
import tempfile


import numpy

from PIL import Image
from selenium.webdriver.common.action_chains import ActionChains

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import web_browser as wb  # noqa: E402
import web_sync_test as sync  # noqa: E402

SEED = 4242
# A link's keys come when the menu waits: the runner's run of the same link.
LINK_KEYS_MS = 2500
LINK_KEYS = "%d:Space,%d:Up,%d:Space,%d:F1" % ((LINK_KEYS_MS,) * 4)
LINK_S = 30
# A landing shows its first frame within a scene's frames of the jump's time.
LANDING_VIRTUAL_MS = 3000


def open_link(driver, url, address):
    driver.get("about:blank")  # a new address of the same page only moves within it
    driver.get(url + "index.html#" + address)
    wb.wait_for("the page to load", lambda: wb.js(driver, "kvdemo.state") in ("ready", "failed"), wb.LOAD_DEADLINE_S)
    assert wb.js(driver, "kvdemo.state") == "ready", wb.js(driver, "kvdemo.error")
    driver.find_element("id", "screen").click()


def runner(demo_dir, folder, args):
    run = subprocess.run([os.path.join(demo_dir, "kvdemo-capture"), "--seed", str(SEED), "--keys", LINK_KEYS] + args,
                         cwd=demo_dir, capture_output=True, text=True, timeout=300)
    assert run.returncode == 0, run.stderr


def runner_scenes(demo_dir, folder):
    """The scenes of the link's run as the runner names them: (start as it writes it, name)."""
    path = os.path.join(folder, "run.chapters")
    runner(demo_dir, folder, ["--chapters", path])
    return [tuple(line.split(" ", 1)) for line in open(path).read().splitlines()]


def runner_power(demo_dir, folder):
    """The runner's sound of the link's run as mean power per envelope window."""
    path = os.path.join(folder, "run.wav")
    runner(demo_dir, folder, ["--wav", path])
    return sync.wav_power(path)


def landed(driver, landings):
    """The frame shown once the page's landings count has reached `landings`."""
    wb.wait_for("jump %d to land" % landings, lambda: wb.js(driver, "kvdemo.landings()") >= landings)
    at = wb.js(driver, "kvdemo.landedMs()")
    return wb.wait_virtual(driver, "a frame after the landing at %.0f ms" % at,
                           lambda: (lambda f: f if f and f[0] >= at else None)(wb.js(driver, "kvdemo.frameAt()")),
                           LANDING_VIRTUAL_MS), at


def check_frame(demo_dir, folder, frame):
    ms, url = frame
    # The page's moment is rounded to the microsecond; the frame begins within it.
    png = os.path.join(folder, "at.png")
    runner(demo_dir, folder, ["--png-at", "%.3f:%s" % (ms + 0.001, png)])
    got = Image.open(io.BytesIO(base64.b64decode(url.split(",", 1)[1]))).convert("RGB")
    expected = Image.open(png).convert("RGB")
    assert got.size == expected.size and got.tobytes() == expected.tobytes(), "the frame at %.3f ms differs" % ms


def show_chapters(driver):
    ActionChains(driver).move_by_offset(5, 5).move_by_offset(-5, -5).perform()
    wb.wait_for("the chapter bar", lambda: wb.js(driver, "!document.getElementById('chapters').hidden && "
                                                          "getComputedStyle(document.getElementById('chapters')).display !== 'none'"))


def check_link_and_chapters(driver, url, demo_dir, folder):
    scenes = runner_scenes(demo_dir, folder)
    open_link(driver, url, "seed=%d&sound=speaker&tune=2&t=%d" % (SEED, LINK_S))
    frame, at = landed(driver, 1)
    assert LINK_S * 1000 <= at < LINK_S * 1000 + 50, at
    jumps = wb.js(driver, "kvdemo.jumpsNow()")
    assert jumps["seed"] == SEED and jumps["choices"] == 3, jumps
    assert wb.js(driver, "kvdemo.linkNote()") == ""
    check_frame(demo_dir, folder, frame)
    # The scenes the replay passed are the runner's, with their names.
    reached = [(ms, name) for ms, name in scenes if float(ms) < at]
    got = list(zip(["%.3f" % ms for ms in wb.js(driver, "kvdemo.scenes()")], wb.js(driver, "kvdemo.sceneNames()")))
    assert got == reached, (reached, got)

    # The next scene is not reached yet: the page finds it, with its event.
    following = next(ms for ms, _ in scenes if float(ms) > at)
    show_chapters(driver)
    driver.find_element("id", "next-scene").click()
    frame, at = landed(driver, 2)
    wb.wait_for("the next scene's event", lambda: any(line.startswith(following + " keytest")
                                                      for line in wb.timeline(driver)))
    assert float(following) <= at < float(following) + 50, (following, at)
    check_frame(demo_dir, folder, frame)

    # Back to a scene's mark.
    show_chapters(driver)
    marks = wb.wait_for("a mark for each scene reached", lambda: (lambda m: m if len(m) == len(reached) + 1 else None)(
        driver.find_elements("css selector", "#chapter-bar .mark")))
    assert [m.text for m in marks] == [name for _, name in reached] + [scenes[len(reached)][1]], [m.text for m in marks]
    marks[1].click()
    frame, at = landed(driver, 3)
    assert float(scenes[1][0]) <= at < float(scenes[1][0]) + 50, (scenes[1], at)
    check_frame(demo_dir, folder, frame)

    # The link to this moment opens the same run there.
    address = wb.js(driver, "kvdemo.linkHere()")
    assert ("#seed=%d&sound=speaker&tune=2&t=" % SEED) in address, address
    # More jumps, for the figures.
    for ms in (60000, 10000, 45000, 20000, 70000):
        landings = wb.js(driver, "kvdemo.landings()")
        wb.js(driver, "kvdemo.jumpTo(%d)" % ms)
        landed(driver, landings + 1)
    # From the last landing to the show's end the song goes on on the runner's samples.
    last = wb.js(driver, "kvdemo.landedMs()")
    rate = wb.js(driver, "kvdemo.sync().renderRate")
    wb.wait_virtual(driver, "the show's end", lambda: wb.js(driver, "kvdemo.state") == "ended", 30000)
    page = numpy.array(wb.js(driver, "kvdemo.envelope(0)"), dtype=numpy.float64) / (rate * sync.WINDOW_MS / 1000)
    native = runner_power(demo_dir, folder)
    start = int(last // sync.WINDOW_MS) + 10  # past the window the landing shares
    end = min(len(page), len(native)) - 50
    assert end - start > 300, (start, end)
    lag, error, _ = sync.best_lag(page, native, start, end)
    assert abs(lag) * sync.WINDOW_MS <= sync.BLOCK_MS and error < 0.05, (lag, error)
    times = wb.js(driver, "kvdemo.jumpTimes")
    print("jumps landed in %s ms (median %.0f ms), %d processors" % (
        ", ".join("%.0f" % t for t in times), statistics.median(times), len(os.sched_getaffinity(0))))
    assert wb.console_errors(driver) == []


# One value at a time: what the page made of it.
SINGLE_LINKS = [
    ("seed=77", lambda d: wb.wait_for("the seed", lambda: (wb.js(d, "kvdemo.jumpsNow()") or {}).get("seed") == 77)),
    ("sound=speaker", lambda d: wb.wait_for("the speaker chosen", lambda: "Speaker" in wb.text_screen(d))),
    ("tune=2", lambda d: wb.wait_for("the second tune chosen", lambda: "Tandor" in wb.text_screen(d))),
    ("t=12.5", lambda d: wb.wait_for("the landing at 12.5 s", lambda: wb.js(d, "kvdemo.landings()") == 1
                                     and 12500 <= wb.js(d, "kvdemo.landedMs()") < 12550)),
]
BAD_LINK = "seed=abc&sound=organ&tune=9&t=-3&colour=red&%zz"


def check_single_and_bad_links(driver, url):
    for address, check in SINGLE_LINKS:
        open_link(driver, url, address)
        check(driver)
        assert wb.js(driver, "kvdemo.linkNote()") == "", address
    open_link(driver, url, BAD_LINK)
    note = wb.js(driver, "kvdemo.linkNote()")
    assert note and "\n" not in note and all(part in note for part in BAD_LINK.split("&")), note
    # A normal start: the menu with its first choices, and no jump.
    wb.wait_for("the menu", lambda: "SoundBlaster" in wb.text_screen(driver) and "Melody" in wb.text_screen(driver))
    assert wb.js(driver, "kvdemo.landings()") == 0


def main():
    site, demo_dir = sys.argv[1], sys.argv[2]
    with tempfile.TemporaryDirectory(prefix="kv-web-jump-") as folder, wb.served(site) as url, \
            wb.engine("chromium") as (driver, _sound):
        check_link_and_chapters(driver, url, demo_dir, folder)
        check_single_and_bad_links(driver, url)
    print("ok")


if __name__ == "__main__":
    main()
