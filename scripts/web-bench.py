"""Measures the web page: the site's size (raw and gzip), page load to first
frame, and the page's main-thread time and dropped animation frames during
the plasma, in headless chromium. Prints the figures; asserts nothing.
  web-bench.py SITE   (KV_BENCH_SIZE=WxH, KV_BENCH_VIEW=crt for the CRT view)"""
import gzip
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))
import web_browser as wb  # noqa: E402

PLASMA_SAMPLE_S = 10
SIZE = tuple(int(v) for v in os.environ.get("KV_BENCH_SIZE", "1280x960").split("x"))
VIEW = os.environ.get("KV_BENCH_VIEW", "sharp")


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

    with wb.served(site) as url, wb.browser(*SIZE) as driver:
        driver.execute_cdp_cmd("Performance.enable", {})
        driver.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument",
                               {"source": "localStorage.setItem('kvdemo.view', '%s');" % VIEW})
        wb.open_page(driver, url)
        print("view: %s" % wb.js(driver, "kvdemo.view"))
        loaded, started, first = wb.js(driver, "[kvdemo.loadedMs, kvdemo.startedMs, kvdemo.firstFrameMs]")
        wb.wait_for("the first frame", lambda: wb.js(driver, "kvdemo.firstFrameMs") is not None)
        first = wb.js(driver, "kvdemo.firstFrameMs")
        print("page load to ready (wasm and data): %.0f ms; start to first frame: %.0f ms; load to first frame "
              "less the click: %.0f ms" % (loaded, first - started, loaded + first - started))
        wb.wait_for("the menu", lambda: "Made by Kestrovan" in wb.text_screen(driver))
        wb.press(driver, "F1", "F1")
        wb.wait_timeline(driver, "player start")
        before_music = wb.js(driver, "kvdemo.underruns")
        wb.wait_for("the sound", lambda: wb.js(driver, "kvdemo.soundEnergy()") > 0)
        print("output latency: device %.1f ms + %.0f ms queued" % tuple(wb.js(driver, "[kvdemo.outputLatencyMs, kvdemo.queuedMs]")))
        wb.wait_for("the plasma scene", lambda: sum(line.endswith(" keytest 0") for line in wb.timeline(driver)) >= 6,
                    120)
        before_plasma = wb.js(driver, "kvdemo.underruns")
        busy0, wall0 = task_seconds(driver), time.monotonic()
        frames0, gaps0, drawn0 = wb.js(driver, "[kvdemo.animationFrames, kvdemo.longGaps, kvdemo.framesDrawn]")
        time.sleep(PLASMA_SAMPLE_S)  # a measurement window, not a wait for a state
        busy1, wall1 = task_seconds(driver), time.monotonic()
        frames1, gaps1, drawn1 = wb.js(driver, "[kvdemo.animationFrames, kvdemo.longGaps, kvdemo.framesDrawn]")
        print("sound output underruns (render quanta of %.1f ms): %d before the music, %d from its start to the "
              "plasma, %d in the plasma's %d s" % (128000 / wb.js(driver, "kvdemo.sampleRate"), before_music,
                                                  before_plasma - before_music,
                                                  wb.js(driver, "kvdemo.underruns") - before_plasma, PLASMA_SAMPLE_S))
        wall = wall1 - wall0
        print("plasma: main thread busy %.0f %% of %.1f s; %.1f animation frames/s, %d late (> 25 ms), "
              "%.1f VGA frames drawn/s" % (100 * (busy1 - busy0) / wall, wall, (frames1 - frames0) / wall,
                                          gaps1 - gaps0, (drawn1 - drawn0) / wall))


if __name__ == "__main__":
    main()
