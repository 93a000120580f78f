"""The page in a browser engine (headless chromium by default, firefox or
webkit), as a visitor sees it: the boot line, then the menu (the same picture
as kvdemo-capture's, pixel for pixel at the frame's size and cell for cell on
the scaled screen), keys in the menu, F1, the title picture, sound, the plasma
moving, and the music's fade-out at the end step for step as native; no
console error on the way (where the engine's driver tells them). The browser
plays into a sound server's null sink, and what it heard must hold the music.
The run's figures (empty render quanta, frames per second in the plasma at
1280x960, load times, output latency) are printed, not asserted.
  web_show_test.py SITE DEMO_DIR [chromium|firefox|webkit]"""
import base64
import hashlib
import io
import os
import subprocess
import sys
import tempfile
import time

import numpy
from PIL import Image

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import web_browser as wb  # noqa: E402

# The menu is up, waiting for a key, at this moment; Esc later ends the run.
MENU_MS = 3000
ESC_MS = 4000
SHOW_VIRTUAL_MS = 120000  # F1 to the plasma is 41 s of show, to the end 78 s
# The sound renders a little ahead of the program's clock, so the page's
# volume events may come that much off the runner's.
FADE_SPAN_SLACK_MS = 60
# The scaled screen's cells may differ from the scaled capture only by the
# smoothing filter's rounding, far below what another character makes.
CELL_TOLERANCE = 6
# Heard through the sound server: at least this much of the 75 s of music,
# however often a busy machine leaves the output without sound.
HEARD_MIN_S = 10
# The window over which the plasma's frame rate is counted.
PLASMA_COUNT_S = 4


def frame_image(driver):
    url = wb.js(driver, "kvdemo.framePNG()")
    assert url and url.startswith("data:image/png;base64,"), url
    return Image.open(io.BytesIO(base64.b64decode(url.split(",", 1)[1]))).convert("RGB")


def capture_menu(demo_dir, folder):
    png = os.path.join(folder, "menu.png")
    run = subprocess.run([os.path.join(demo_dir, "kvdemo-capture"), "--keys", "%d:Esc" % ESC_MS,
                          "--png-at", "%d:%s" % (MENU_MS, png)],
                         cwd=demo_dir, capture_output=True, text=True, timeout=120)
    assert run.returncode == 0, run.stderr
    return Image.open(png).convert("RGB")


def capture_fade(demo_dir, folder):
    """The volumes the player renders through the show's fade-out, with their times."""
    path = os.path.join(folder, "show.timeline")
    run = subprocess.run([os.path.join(demo_dir, "kvdemo-capture"), "--keys", "2500:F1", "--timeline", path],
                         cwd=demo_dir, capture_output=True, text=True, timeout=120)
    assert run.returncode == 0, run.stderr
    return fade_of(open(path).read().splitlines())


def fade_of(lines):
    steps = [(float(line.split()[0]), int(line.split()[3])) for line in lines if " player volume " in line]
    return [volume for _, volume in steps], steps[-1][0] - steps[1][0]


def cell_means(image, width, height):
    """Mean colour of each of the 80x25 cells of a picture shown at width x height."""
    a = numpy.asarray(image, dtype=numpy.float64)
    xs = numpy.linspace(0, width, 81).round().astype(int)
    ys = numpy.linspace(0, height, 26).round().astype(int)
    return numpy.array([[a[ys[r]:ys[r + 1], xs[c]:xs[c + 1]].mean(axis=(0, 1)) for c in range(80)]
                        for r in range(25)])


def check_menu_picture(driver, expected):
    # The frame the page draws from, exactly as the headless runner's.
    got = wb.wait_for("the menu's frame to equal the capture",
                      lambda: (lambda f: f if f.tobytes() == expected.tobytes() else None)(frame_image(driver)), 10)
    assert got.size == (720, 400)
    # What the visitor sees: 720x400 widened by whole pixels to 720x800, then
    # smoothly to the 4:3 screen of 720x540.
    shot = Image.open(io.BytesIO(driver.get_screenshot_as_png())).convert("RGB")
    assert shot.size == (720, 540), shot.size
    scaled = expected.resize((720, 800), Image.NEAREST).resize((720, 540), Image.BILINEAR)
    diff = numpy.abs(cell_means(shot, 720, 540) - cell_means(scaled, 720, 540))
    worst = numpy.unravel_index(diff.max(axis=2).argmax(), diff.shape[:2])
    assert diff.max() <= CELL_TOLERANCE, "cell %s differs by %.1f" % (worst, diff.max())


def check_bars_and_no_scrolling(driver):
    wb.set_viewport(driver, 1000, 540)
    wb.wait_for("the canvas to follow the page's size", lambda: wb.js(driver, "kvdemo.outputSize()[0]") == 1000)
    # The picture is drawn again at the new size with the next frame it gets:
    # until then a browser may show the old one stretched.
    def drawn():
        a = numpy.asarray(Image.open(io.BytesIO(driver.get_screenshot_as_png())).convert("RGB"))
        return a.shape[:2] == (540, 1000) and a[:, :140].max() == 0 and a[:, 861:].max() == 0 and a[:, 140:860].max() > 0
    wb.wait_for("the wider screen drawn with black bars beside the 4:3 picture", drawn)
    assert wb.js(driver, "document.documentElement.scrollWidth <= innerWidth && "
                         "document.documentElement.scrollHeight <= innerHeight")
    wb.set_viewport(driver, 720, 540)


def device_line(driver):
    lines = [line for line in wb.text_screen(driver).splitlines() if "Sounddevice" in line]
    return lines[0].split(":", 1)[1].strip() if lines else None


def frame_digest(driver):
    return hashlib.sha1(frame_image(driver).tobytes()).hexdigest()


def plasma_rate(driver):
    """Frames drawn and animation frames per second at 1280x960, counted over
    a few seconds of the plasma (a figure, not a check)."""
    wb.set_viewport(driver, 1280, 960)
    wb.wait_for("the canvas to follow the page's size", lambda: wb.js(driver, "kvdemo.outputSize()[0]") == 1280)
    start, (drawn, frames) = time.monotonic(), wb.js(driver, "[kvdemo.framesDrawn, kvdemo.animationFrames]")
    wb.wait_for("the count's window", lambda: time.monotonic() - start >= PLASMA_COUNT_S, PLASMA_COUNT_S + 5, 0.25)
    elapsed, (drawn2, frames2) = time.monotonic() - start, wb.js(driver, "[kvdemo.framesDrawn, kvdemo.animationFrames]")
    wb.set_viewport(driver, 720, 540)
    return (drawn2 - drawn) / elapsed, (frames2 - frames) / elapsed


def main():
    site, demo_dir = sys.argv[1], sys.argv[2]
    engine = sys.argv[3] if len(sys.argv) > 3 else "chromium"
    with tempfile.TemporaryDirectory() as folder:
        expected_menu = capture_menu(demo_dir, folder)
        expected_volumes, expected_span = capture_fade(demo_dir, folder)
    with wb.served(site) as url, wb.engine(engine) as (driver, sound):
        sound.record()
        wb.open_page(driver, url)
        wb.wait_for("the boot line", lambda: "Kestrovan Init." in wb.text_screen(driver))
        wb.wait_for("the menu", lambda: "Made by Kestrovan" in wb.text_screen(driver))
        # The screenshots are of the picture alone, without the page's controls.
        wb.js(driver, "(document.getElementById('controls').style.visibility = 'hidden', 1)")
        check_menu_picture(driver, expected_menu)
        check_bars_and_no_scrolling(driver)
        wb.js(driver, "(document.getElementById('controls').style.visibility = '', 1)")

        # Space steps through the devices and comes round again.
        assert device_line(driver) == "SoundBlaster"
        wb.press(driver, "Space", " ")
        wb.wait_for("Space to change the device line", lambda: device_line(driver) not in (None, "SoundBlaster"))
        for _ in range(8):
            if device_line(driver) == "SoundBlaster":
                break
            before = device_line(driver)
            wb.press(driver, "Space", " ")
            wb.wait_for("the device line to change", lambda: device_line(driver) != before)
        assert device_line(driver) == "SoundBlaster"
        assert wb.js(driver, "window.scrollY") == 0

        wb.press(driver, "F1", "F1")
        wb.wait_timeline(driver, "player start")
        empty_at_start = wb.js(driver, "kvdemo.underruns")
        wb.wait_for("the sound output to render sound", lambda: wb.js(driver, "kvdemo.soundEnergy()") > 1.0)
        assert wb.js(driver, "kvdemo.sound") == "on"
        wb.wait_timeline(driver, "open wubbular.kvg")
        wb.wait_for("the title picture", lambda: wb.js(driver, "kvdemo.frameSize()") == [320, 200]
                    and numpy.asarray(frame_image(driver)).mean() > 10)

        # The plasma scene follows the title's last key test.
        wb.wait_virtual(driver, "the plasma scene",
                        lambda: sum(line.endswith(" keytest 0") for line in wb.timeline(driver)) >= 6,
                        SHOW_VIRTUAL_MS)
        seen = set()

        def moved():
            seen.add(frame_digest(driver))
            return len(seen) >= 4
        wb.wait_for("the plasma to move", moved, 20, 0.2)
        assert wb.js(driver, "kvdemo.state") == "running", wb.js(driver, "kvdemo.error")
        latency_ms = wb.js(driver, "kvdemo.outputLatencyMs")
        server_ms = sound.queued_ms()
        drawn_rate, animation_rate = plasma_rate(driver)

        # The show's end: the music fades out step for step as native, and the
        # page keeps the text screen the demo ends on.
        wb.wait_virtual(driver, "the show's end", lambda: wb.js(driver, "kvdemo.state") == "ended",
                        SHOW_VIRTUAL_MS, poll_s=0.5)
        assert wb.js(driver, "kvdemo.status") == 0
        volumes, span = fade_of(wb.timeline(driver))
        assert volumes == expected_volumes, volumes
        assert abs(span - expected_span) <= FADE_SPAN_SLACK_MS, (span, expected_span)
        assert wb.js(driver, "kvdemo.frameSize()") == [720, 400]

        errors = wb.console_errors(driver)
        assert not errors, errors
        figures = wb.js(driver, "[kvdemo.underruns, kvdemo.loadedMs, kvdemo.firstFrameMs, "
                                "kvdemo.firstFrameMs - kvdemo.startedMs, kvdemo.sampleRate]")
        heard_s, gaps = wb.heard_figures(sound.heard())
        assert heard_s >= HEARD_MIN_S, "the sound server heard %.1f s of the music" % heard_s
    print("web show in %s: boot line, menu, keys, title picture, sound, plasma and the end as native" % engine)
    print("figures: empty render quanta after the music started %d; plasma at 1280x960 %.1f frames drawn/s, "
          "%.1f animation frames/s; after navigation ready at %.0f ms, first frame at %.0f ms (%.0f ms after "
          "the click); output latency %.1f ms at %d Hz" % (figures[0] - empty_at_start, drawn_rate, animation_rate,
                                                          figures[1], figures[2], figures[3], latency_ms, figures[4]))
    print("figures: heard through the null sink %.1f s of sound, %d silent gaps of 10 ms or more; "
          "queued in the sound server %s ms" % (heard_s, gaps, server_ms))


if __name__ == "__main__":
    main()
