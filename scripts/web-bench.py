"""Measures the web page in a browser engine that plays into a sound server's
null sink (as the page's show tests run them): the site's size (raw and
gzip), page load to first frame, and at each processor throttle (Chromium's,
through DevTools, from F1 on; the other engines run unthrottled): the sound
output's empty render quanta from the music's start through 10 s of plasma,
how far the sound heard lay past the moment of each picture drawn, the
animation frames and VGA frames drawn during the plasma, the page thread's
busy share, and the output latency (the context's and the sound server's).
Prints the figures with the machine's load and processors; asserts nothing,
but fails loudly when a step does.
  web-bench.py SITE             the demo's page
  web-bench.py --empty          an empty page's animation frames, as a bound
                                of what the engine gives any page
Environment: KV_BENCH_ENGINE=chromium|firefox|webkit, KV_BENCH_SIZE=WxH,
KV_BENCH_VIEW=crt for the CRT view, KV_BENCH_THROTTLES=1,4,8 (Chromium only).
The engine's process gets this process's environment (WebKitGTK's
WEBKIT_DISABLE_COMPOSITING_MODE and the like)."""
import gzip
import os
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))
import web_browser as wb  # noqa: E402

PLASMA_SAMPLE_S = 10
EMPTY_SAMPLE_S = 5
ENGINE = os.environ.get("KV_BENCH_ENGINE", "chromium")
SIZE = tuple(int(v) for v in os.environ.get("KV_BENCH_SIZE", "1280x960").split("x"))
VIEW = os.environ.get("KV_BENCH_VIEW", "sharp")
THROTTLES = [float(v) for v in os.environ.get("KV_BENCH_THROTTLES", "1,4,8").split(",")] if ENGINE == "chromium" \
    else [1.0]
# A page that only counts its animation frames and paints a full-size canvas
# at each: one colour, or (KV_BENCH_EMPTY_DRAW=1) a 320x200 picture the way the
# demo's page draws its sharp view (put, widened by whole pixels, smoothed).
EMPTY_PAGE = """<!doctype html><html><body style="margin:0;background:#000">
<canvas id="c" style="width:100vw;height:100vh;display:block"></canvas><script>
window.frames_ = 0; window.paintMs = 0;
const asDemo = %s;
const c = document.getElementById('c'), g = c.getContext('2d', { alpha: false, willReadFrequently: asDemo === 3 });
const source = document.createElement('canvas'), wide = document.createElement('canvas');
source.width = 320; source.height = 200; wide.width = 1280; wide.height = 800;
const picture = new ImageData(320, 200);
function tick(now) {
  const began = performance.now();
  if (c.width !== innerWidth || c.height !== innerHeight) { c.width = innerWidth; c.height = innerHeight; }
  if (asDemo) {
    for (let i = 0; i < picture.data.length; i += 4) picture.data[i] = picture.data[i + 1] = (i + frames_) & 255;
    source.getContext('2d', { willReadFrequently: asDemo >= 2 }).putImageData(picture, 0, 0);
    const w = wide.getContext('2d', { alpha: false, willReadFrequently: asDemo >= 2 });
    w.imageSmoothingEnabled = false;
    w.drawImage(source, 0, 0, wide.width, wide.height);
    g.imageSmoothingEnabled = true;
    g.imageSmoothingQuality = 'low';
    g.drawImage(wide, 0, 0, c.width, c.height);
  } else {
    g.fillStyle = frames_ & 1 ? '#123' : '#321';
    g.fillRect(0, 0, c.width, c.height);
  }
  ++frames_;
  paintMs += performance.now() - began;
  requestAnimationFrame(tick);
}
requestAnimationFrame(tick);
</script></body></html>"""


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
    """The page thread's busy seconds as Chromium counts them, or None elsewhere."""
    if not hasattr(driver, "execute_cdp_cmd"):
        return None
    metrics = driver.execute_cdp_cmd("Performance.getMetrics", {})["metrics"]
    return {m["name"]: m["value"] for m in metrics}["TaskDuration"]


def main():
    print("engine %s; load %.2f %.2f %.2f, %d processors for this process"
          % (ENGINE, *os.getloadavg(), len(os.sched_getaffinity(0))))
    for name in ("WEBKIT_DISABLE_COMPOSITING_MODE", "WEBKIT_DISABLE_DMABUF_RENDERER", "LIBGL_ALWAYS_SOFTWARE",
                 "GDK_BACKEND"):
        if name in os.environ:
            print("  %s=%s" % (name, os.environ[name]))
    if sys.argv[1] == "--empty":
        with tempfile.TemporaryDirectory() as site:
            with open(os.path.join(site, "index.html"), "w") as page:
                page.write(EMPTY_PAGE % int(os.environ.get("KV_BENCH_EMPTY_DRAW", "0")))
            with wb.served(site) as url:
                empty(url)
        return
    site = sys.argv[1]
    groups = sizes(site)
    for kind, (raw, packed) in sorted(groups.items()):
        print("%-6s %9d bytes raw %9d gzip" % (kind, raw, packed))
    print("all    %9d bytes raw %9d gzip" % (sum(r for r, _ in groups.values()), sum(p for _, p in groups.values())))
    with wb.served(site) as url:
        for throttle in THROTTLES:
            run(url, throttle)


def empty(url):
    with wb.engine(ENGINE, *SIZE) as (driver, _):
        driver.get(url + "index.html")
        wb.wait_for("the first animation frames", lambda: wb.js(driver, "window.frames_") > 10, wb.LOAD_DEADLINE_S)
        frames0, paint0, wall0 = *wb.js(driver, "[frames_, paintMs]"), time.monotonic()
        time.sleep(EMPTY_SAMPLE_S)  # a measurement window, not a wait for a state
        frames1, paint1, wall1 = *wb.js(driver, "[frames_, paintMs]"), time.monotonic()
        wall = wall1 - wall0
        kind = {"1": " drawing as the demo's page", "2": " drawing as the demo's page, its canvases in memory",
                "3": " drawing as the demo's page, all canvases in memory"}.get(
            os.environ.get("KV_BENCH_EMPTY_DRAW", "0"), "")
        print("  empty page at %dx%d%s: %.1f animation frames/s, its painting %.0f %% of the time"
              % (*wb.js(driver, "[innerWidth, innerHeight]"), kind, (frames1 - frames0) / wall,
                 100 * (paint1 - paint0) / 1000 / wall))


def percentile(values, share):
    return values[min(len(values) - 1, int(len(values) * share))] if values else float("nan")


def run(url, throttle):
    with wb.engine(ENGINE, *SIZE) as (driver, sound):
        cdp = hasattr(driver, "execute_cdp_cmd")
        if cdp:
            driver.execute_cdp_cmd("Performance.enable", {})
        driver.get(url + "index.html")
        wb.js(driver, "(localStorage.setItem('kvdemo.view', '%s'), 1)" % VIEW)
        wb.open_page(driver, url)
        print("throttle %gx, view %s, page %s, load %.1f" % (throttle, wb.js(driver, "kvdemo.view"),
                                                           "x".join(map(str, wb.js(driver, "[innerWidth, innerHeight]"))),
                                                           os.getloadavg()[0]))
        wb.wait_for("the first frame", lambda: wb.js(driver, "kvdemo.firstFrameMs") is not None)
        loaded, started, first = wb.js(driver, "[kvdemo.loadedMs, kvdemo.startedMs, kvdemo.firstFrameMs]")
        print("  navigation to ready (wasm and data): %.0f ms; click to the first picture on screen: %.0f ms"
              % (loaded, first - started))
        wb.wait_for("the menu", lambda: "Made by Kestrovan" in wb.text_screen(driver))
        wb.wait_for("the sound clock", lambda: wb.js(driver, "kvdemo.sync().soundClock"))
        wb.press(driver, "F1", "F1")
        if throttle != 1:
            driver.execute_cdp_cmd("Emulation.setCPUThrottlingRate", {"rate": throttle})
        wb.wait_timeline(driver, "player start", 120)
        before_music = wb.js(driver, "kvdemo.underruns")
        wb.wait_for("the sound", lambda: wb.js(driver, "kvdemo.soundEnergy()") > 0)
        wb.wait_for("the plasma scene", lambda: sum(line.endswith(" keytest 0") for line in wb.timeline(driver)) >= 6,
                    600)
        print("  output latency: context %.1f ms (at %d Hz), queued in the sound server %s ms, + %.0f ms queue"
              % (*wb.js(driver, "[kvdemo.outputLatencyMs, kvdemo.sampleRate]"), sound.queued_ms(),
                 wb.js(driver, "kvdemo.queuedMs")))
        probe = ("[kvdemo.animationFrames, kvdemo.longGaps, kvdemo.framesDrawn, kvdemo.virtualMs(), "
                 "kvdemo.pageWorkMs, kvdemo.framesSkipped, kvdemo.pictureBehind.length]")
        busy0, wall0 = task_seconds(driver), time.monotonic()
        frames0, gaps0, drawn0, show0, work0, skipped0, behind0 = wb.js(driver, probe)
        time.sleep(PLASMA_SAMPLE_S)  # a measurement window, not a wait for a state
        busy1, wall1 = task_seconds(driver), time.monotonic()
        frames1, gaps1, drawn1, show1, work1, skipped1, behind1 = wb.js(driver, probe)
        underruns, most, sync, longest = wb.js(driver, "[kvdemo.underruns, kvdemo.pictureBehindMs, kvdemo.sync(), "
                                                       "kvdemo.longestGapMs]")
        every, moments = wb.js(driver, "[kvdemo.pictureBehind, kvdemo.pictureMoments]")
        worst = sorted(zip(map(abs, every), moments), reverse=True)[:6]
        spread, plasma = sorted(map(abs, every)), sorted(map(abs, every[behind0:behind1]))
        print("  empty render quanta (%.1f ms each) from the music's start through the plasma: %d; the music "
              "skipped %.1f ms against the show's clock" % (128000 / wb.js(driver, "kvdemo.sampleRate"),
                                                            underruns - before_music, sync["musicDriftMs"]))
        print("  the heard sound against the picture drawn, from the first picture: median %.1f, 99th percentile "
              "%.1f, most %.1f ms apart of %d frames (from %.1f to %.1f ms past it); in the plasma %.1f, %.1f, %.1f ms"
              % (percentile(spread, 0.5), percentile(spread, 0.99), most, len(spread), min(every), max(every),
                 percentile(plasma, 0.5), percentile(plasma, 0.99), plasma[-1] if plasma else float("nan")))
        print("  the most, at the frames' moments: " + ", ".join("%.1f ms at %.2f s" % (b, m / 1000) for b, m in worst))
        leads = sorted(wb.js(driver, "kvdemo.frameLeads"))
        print("  frames came to the page ahead of their moment by: least %.1f, 1st percentile %.1f, median %.1f ms; "
              "%d of %d too late" % (leads[0], percentile(leads, 0.01), percentile(leads, 0.5),
                                     sum(lead < 0 for lead in leads), len(leads)))
        wall = wall1 - wall0
        busy = "%.0f %%" % (100 * (busy1 - busy0) / wall) if busy0 is not None else "not told"
        print("  plasma: page thread busy %s, the page's own handlers %.0f %% of %.1f s; %.1f animation frames/s, "
              "%d late (> 25 ms), longest gap %.0f ms from the start; %.1f VGA frames drawn/s, %.1f skipped/s; "
              "the show moved %.1f s" % (
                  busy, 100 * (work1 - work0) / 1000 / wall, wall, (frames1 - frames0) / wall, gaps1 - gaps0,
                  longest, (drawn1 - drawn0) / wall, (skipped1 - skipped0) / wall, (show1 - show0) / 1000))
        if cdp and throttle != 1:
            driver.execute_cdp_cmd("Emulation.setCPUThrottlingRate", {"rate": 1})


if __name__ == "__main__":
    main()
