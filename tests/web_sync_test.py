"""Sound and picture held together in headless chromium through a show with
five long tasks of 150 ms on the page's thread during the title and the
processor throttled 4x through the plasma: the music the page rendered, as
energy per 10 ms of the show's clock, lies on the runner's WAV without a
shift (at the show's start, across the stalls and at the fade-out), the
music never skipped against the clock, and the fade's volumes are the
runner's. The pictures, drawn in a worker of their own (off the stalled and
throttled page thread), lie within one render block of the sound heard as
they are drawn, from the first picture through the throttled plasma, where
every VGA frame changes.
  web_sync_test.py SITE DEMO_DIR"""
import os
import subprocess
import sys
import tempfile
import wave

import numpy

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import web_browser as wb  # noqa: E402
import web_show_test as show  # noqa: E402

F1_MS = 2500
WINDOW_MS = 10  # the page's envelope windows
# The page renders the program's sound up to its own time at each frame:
# one render block is one VGA frame's sound.
BLOCK_MS = 1000 / 70.086
SHOW_DEADLINE_S = 300  # the show is 78 s; throttled, it runs slower
# Of the frames drawn from the first picture through the throttled plasma, at
# least this share within one block of the heard sound, and none further off
# than the few blocks a busy machine may hold a worker's animation frame back
# (on two busy cores: 99.9 %, at most 33 ms; drawn on the page's thread it
# was 185 ms at 4x).
IN_STEP_SHARE = 0.97
MOST_APART_MS = 4 * BLOCK_MS
LONG_TASKS = """
var left = 5;
(function stall() {
  var end = performance.now() + 150;
  while (performance.now() < end) {}
  if (--left > 0) setTimeout(stall, 400);
})();
return 1;"""


def runner(demo_dir, folder):
    """The runner's WAV as mean power per 10 ms, and its timeline."""
    wav, lines = os.path.join(folder, "show.wav"), os.path.join(folder, "show.timeline")
    run = subprocess.run([os.path.join(demo_dir, "kvdemo-capture"), "--keys", "%d:F1" % F1_MS, "--wav", wav,
                          "--timeline", lines], cwd=demo_dir, capture_output=True, text=True, timeout=120)
    assert run.returncode == 0, run.stderr
    return wav_power(wav), open(lines).read().splitlines()


def wav_power(path):
    """A WAV's mean power per envelope window."""
    with wave.open(path) as w:
        rate, frames = w.getframerate(), w.getnframes()
        samples = numpy.frombuffer(w.readframes(frames), dtype="<i2").astype(numpy.float64) / 32768
    power = (samples.reshape(-1, 2) ** 2).sum(axis=1)
    per = rate * WINDOW_MS // 1000
    n = len(power) // per
    return power[:n * per].reshape(n, per).mean(axis=1)


def event_ms(lines, event):
    return next(float(line.split(" ", 1)[0]) for line in lines if line.split(" ", 1)[1] == event)


def best_lag(page, native, start, end, most=40):
    """The shift (in windows) of the page's envelope against the runner's over [start, end) that fits best."""
    a = numpy.log10(page[start:end] + 1e-9)
    errors = {lag: numpy.abs(a - numpy.log10(native[start + lag:end + lag] + 1e-9)).mean()
              for lag in range(-most, most + 1)}
    lag = min(errors, key=errors.get)
    return lag, errors[lag], errors[0]


def main():
    site, demo_dir = sys.argv[1], sys.argv[2]
    with tempfile.TemporaryDirectory() as folder:
        native, native_lines = runner(demo_dir, folder)
    native_volumes, _ = show.fade_of(native_lines)
    with wb.served(site) as url, wb.browser() as driver:
        wb.open_page(driver, url)
        wb.wait_for("the menu", lambda: "Made by Kestrovan" in wb.text_screen(driver))
        wb.wait_for("the sound clock", lambda: wb.js(driver, "kvdemo.sync().soundClock"))
        sync = wb.js(driver, "kvdemo.sync()")
        assert sync["renderRate"] == sync["contextRate"], sync
        wb.press(driver, "F1", "F1")
        wb.wait_timeline(driver, "player start")
        wb.wait_timeline(driver, "open wubbular.kvg")
        driver.execute_script(LONG_TASKS)
        wb.wait_for("the plasma scene", lambda: sum(line.endswith(" keytest 0") for line in wb.timeline(driver)) >= 6,
                    SHOW_DEADLINE_S)
        driver.execute_cdp_cmd("Emulation.setCPUThrottlingRate", {"rate": 4})
        plasma_ms, drawn_from = wb.js(driver, "[kvdemo.virtualMs(), kvdemo.pictureBehind.length]")
        wb.wait_for("10 s of throttled plasma", lambda: wb.js(driver, "kvdemo.virtualMs()") > plasma_ms + 10000,
                    SHOW_DEADLINE_S)
        driver.execute_cdp_cmd("Emulation.setCPUThrottlingRate", {"rate": 1})
        behind, drawing = wb.js(driver, "[kvdemo.pictureBehind, kvdemo.drawing]")
        apart = sorted(abs(ms) for ms in behind[drawn_from:])
        whole = sorted(abs(ms) for ms in behind)
        wb.wait_for("the show's end", lambda: wb.js(driver, "kvdemo.state") == "ended", SHOW_DEADLINE_S, 0.5)
        assert wb.js(driver, "kvdemo.status") == 0
        lines = wb.timeline(driver)
        page = numpy.array(wb.js(driver, "kvdemo.envelope(0)"), dtype=numpy.float64)
        drift = wb.js(driver, "kvdemo.sync().musicDriftMs")
        rate = wb.js(driver, "kvdemo.sampleRate")
        print("underruns %d, music drift %.1f ms" % (wb.js(driver, "kvdemo.underruns"), drift))
    # The page's windows of 10 ms hold rate / 100 samples each: to mean power.
    page /= rate * WINDOW_MS / 1000
    # The show's clock is the runner's from F1 on: both envelopes from the player's start.
    offset = round((event_ms(lines, "player start") - event_ms(native_lines, "player start")) / WINDOW_MS)
    assert drift <= BLOCK_MS, "the music skipped %.1f ms against the show's clock" % drift
    assert len(apart) >= 10, "%d frames drawn in 10 s of throttled plasma" % len(apart)
    in_step = sum(ms <= BLOCK_MS for ms in apart) / len(apart)
    print("throttled plasma: %d frames drawn, %.0f %% within a block of the heard sound, median %.1f ms, most %.1f ms"
          % (len(apart), 100 * in_step, apart[len(apart) // 2], apart[-1]))
    assert in_step >= IN_STEP_SHARE, "only %.0f %% of the pictures within a block of the sound" % (100 * in_step)
    assert drawing == "worker", "chromium drew on the page's thread"
    whole_in_step = sum(ms <= BLOCK_MS for ms in whole) / len(whole)
    print("from the first picture through the plasma: %d frames, %.1f %% within a block, 99th percentile %.1f ms, "
          "most %.1f ms" % (len(whole), 100 * whole_in_step, whole[int(len(whole) * 0.99)], whole[-1]))
    assert whole_in_step >= IN_STEP_SHARE, "only %.1f %% of the show's pictures within a block" % (100 * whole_in_step)
    assert whole[-1] <= MOST_APART_MS, "a picture %.1f ms off the sound heard" % whole[-1]
    volumes, _ = show.fade_of(lines)
    assert volumes == native_volumes, volumes
    fade_ms = next(float(line.split()[0]) for line in native_lines
                   if " player volume " in line and not line.endswith(" 64"))
    # Page window i + offset is the runner's window i.
    page = page[offset:] if offset >= 0 else numpy.concatenate([numpy.zeros(-offset), page])
    start = round(event_ms(native_lines, "player start") / WINDOW_MS) + 100
    fade = round(fade_ms / WINDOW_MS)
    end = min(len(native), len(page)) - 50
    for name, (a, b) in (("the title", (start, start + 1500)), ("the whole show", (start, end)),
                         ("the fade-out", (fade - 100, end))):
        lag, error, error_at_0 = best_lag(page, native, a, b)
        print("%s: best shift %d ms (mean log error %.3f, at 0: %.3f)" % (name, lag * WINDOW_MS, error, error_at_0))
        assert abs(lag) * WINDOW_MS <= BLOCK_MS, "%s: the music lies %d ms off the runner's" % (name, lag * WINDOW_MS)
    print("web sync: the music on the runner's samples through long tasks and a 4x throttle; the fade as native")


if __name__ == "__main__":
    main()
