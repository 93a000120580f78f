"""Measures the web page: the site's size (raw and gzip), page load to first
frame, and at each processor throttle (Chromium's, through DevTools, from
F1 on): the sound output's empty render quanta from the music's start
through 10 s of plasma, how far the picture lay behind the heard sound at
most, and the page's main-thread time and frames during the plasma, in
headless chromium. Prints the figures with the machine's load and
processors; asserts nothing, but fails loudly when a step does.
  web-bench.py SITE   (KV_BENCH_SIZE=WxH, KV_BENCH_VIEW=crt for the CRT view,
                       KV_BENCH_THROTTLES=1,4,8)"""
import gzip
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))
import web_browser as wb  # noqa: E402

PLASMA_SAMPLE_S = 10
SIZE = tuple(int(v) for v in os.environ.get("KV_BENCH_SIZE", "1280x960").split("x"))
VIEW = os.environ.get("KV_BENCH_VIEW", "sharp")
THROTTLES = [float(v) for v in os.environ.get("KV_BENCH_THROTTLES", "1,4,8").split(",")]


def sizes(site):
    groups = {}
    for folder, _, files in os.walk(site):
        for name in files:
            path = os.path.join(folder, name)
            data = open(path, "rb").read()
            kind = "data" if os.sep + "data" in path[len(site):] else os.path.splitext(name)[1].lstrip(".")
            raw, packed = groups.get(kind, (0, 0))
            groups[kind] = (raw + len(data), packed + len(gzip.compress(data, 9)))
    return groups


def task_seconds(driver):
    metrics = driver.execute_cdp_cmd("Performance.getMetrics", {})["metrics"]
    return {m["name"]: m["value"] for m in metrics}["TaskDuration"]


def main():
    site = sys.argv[1]
    groups = sizes(site)
    for kind, (raw, packed) in sorted(groups.items()):
        print("%-6s %9d bytes raw %9d gzip" % (kind, raw, packed))
    print("all    %9d bytes raw %9d gzip" % (sum(r for r, _ in groups.values()), sum(p for _, p in groups.values())))

    print("load %.2f %.2f %.2f, %d processors for this process" % (*os.getloadavg(), len(os.sched_getaffinity(0))))
    with wb.served(site) as url:
        for throttle in THROTTLES:
            run(url, throttle)


def run(url, throttle):
    with wb.browser(*SIZE) as driver:
        driver.execute_cdp_cmd("Performance.enable", {})
        driver.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument",
                               {"source": "localStorage.setItem('kvdemo.view', '%s');" % VIEW})
        wb.open_page(driver, url)
        print("throttle %gx, view %s" % (throttle, wb.js(driver, "kvdemo.view")))
        wb.wait_for("the first frame", lambda: wb.js(driver, "kvdemo.firstFrameMs") is not None)
        loaded, started, first = wb.js(driver, "[kvdemo.loadedMs, kvdemo.startedMs, kvdemo.firstFrameMs]")
        print("  page load to ready (wasm and data): %.0f ms; click to the first picture on screen: %.0f ms"
              % (loaded, first - started))
        wb.wait_for("the menu", lambda: "Made by Kestrovan" in wb.text_screen(driver))
        wb.wait_for("the sound clock", lambda: wb.js(driver, "kvdemo.sync().soundClock"))
        wb.press(driver, "F1", "F1")
        driver.execute_cdp_cmd("Emulation.setCPUThrottlingRate", {"rate": throttle})
        wb.wait_timeline(driver, "player start", 120)
        before_music = wb.js(driver, "kvdemo.underruns")
        wb.wait_for("the sound", lambda: wb.js(driver, "kvdemo.soundEnergy()") > 0)
        print("  output latency: device %.1f ms + %.0f ms queued" % tuple(
            wb.js(driver, "[kvdemo.outputLatencyMs, kvdemo.queuedMs]")))
        wb.wait_for("the plasma scene", lambda: sum(line.endswith(" keytest 0") for line in wb.timeline(driver)) >= 6,
                    600)
        busy0, wall0 = task_seconds(driver), time.monotonic()
        frames0, gaps0, drawn0, show0 = wb.js(driver, "[kvdemo.animationFrames, kvdemo.longGaps, kvdemo.framesDrawn, "
                                                      "kvdemo.virtualMs()]")
        time.sleep(PLASMA_SAMPLE_S)  # a measurement window, not a wait for a state
        busy1, wall1 = task_seconds(driver), time.monotonic()
        frames1, gaps1, drawn1, show1 = wb.js(driver, "[kvdemo.animationFrames, kvdemo.longGaps, kvdemo.framesDrawn, "
                                                      "kvdemo.virtualMs()]")
        underruns, behind, sync = wb.js(driver, "[kvdemo.underruns, kvdemo.pictureBehindMs, kvdemo.sync()]")
        spread = sorted(wb.js(driver, "kvdemo.pictureBehind"))
        print("  empty render quanta (%.1f ms each) from the music's start through the plasma: %d; the picture "
              "behind the heard sound at most %.1f ms (median %.1f, 99th percentile %.1f of %d frames); the music "
              "skipped %.1f ms against the show's clock"
              % (128000 / wb.js(driver, "kvdemo.sampleRate"), underruns - before_music, behind,
                 spread[len(spread) // 2], spread[int(len(spread) * 0.99)], len(spread), sync["musicDriftMs"]))
        wall = wall1 - wall0
        print("  plasma: main thread busy %.0f %% of %.1f s; %.1f animation frames/s, %d late (> 25 ms), "
              "%.1f VGA frames drawn/s; the show moved %.1f s" % (
                  100 * (busy1 - busy0) / wall, wall, (frames1 - frames0) / wall, gaps1 - gaps0,
                  (drawn1 - drawn0) / wall, (show1 - show0) / 1000))


if __name__ == "__main__":
    main()
