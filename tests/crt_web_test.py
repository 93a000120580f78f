#!/usr/bin/python3
"""The page's CRT view (src/frontend/web/crt_view.js with the generated
crt_shader.js) in headless chromium with WebGL 2 on SwiftShader: a slideshow
picture drawn at 1600x1200 equals kvdemo-capture's --view crt PNG of it, has
its scanlines with the dip inside each line, is the sharp view at 320x240,
a canvas without WebGL 2 gives no view, and the choice of view is kept in
local storage (sharp when nothing is stored).

Usage: crt_web_test.py DEMO_DIR SHADER_JS WORK_DIR
"""
import http.server
import json
import os
import shutil
import signal
import subprocess
import sys
import threading

here = os.path.dirname(os.path.abspath(__file__))
demo_dir, shader_js, work = (os.path.abspath(a) for a in sys.argv[1:4])
DEADLINE_S = 180  # for chromium to start and answer on a busy machine

failures = []


def fail(message):
    print("FAIL:", message, file=sys.stderr)
    failures.append(message)


def runner_pngs():
    common = ["./kvdemo-capture", "--seed", "1", "--keys", "2500:F1", "--until", "23500"]
    for extra, name in ([], "picture.png"), (["--view", "crt", "--video-size", "1600x1200"], "picture_crt.png"), \
            (["--view", "crt", "--video-size", "320x240"], "picture_crt_small.png"):
        subprocess.run([*common, *extra, "--png-at", f"23000:{work}/{name}"], cwd=demo_dir, capture_output=True,
                       timeout=300)


def serve():
    answer = {}
    got = threading.Event()

    class Handler(http.server.SimpleHTTPRequestHandler):
        def __init__(self, *args, **kwargs):
            super().__init__(*args, directory=work, **kwargs)

        def do_POST(self):
            body = self.rfile.read(int(self.headers.get("Content-Length", 0)))
            answer.update(json.loads(body or b"{}"))
            self.send_response(204)
            self.end_headers()
            got.set()

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server, answer, got


def main():
    if os.path.exists(work):
        shutil.rmtree(work)
    os.makedirs(work)
    runner_pngs()
    shutil.copy(os.path.join(here, "..", "src", "frontend", "web", "crt_view.js"), work)
    shutil.copy(shader_js, work)
    shutil.copy(os.path.join(here, "web", "crt_view_page.html"), work)
    server, answer, got = serve()
    url = f"http://127.0.0.1:{server.server_address[1]}/crt_view_page.html"
    browser = subprocess.Popen(
        ["chromium", "--headless=new", "--no-sandbox", "--no-first-run", "--use-angle=swiftshader",
         "--enable-unsafe-swiftshader", "--ignore-gpu-blocklist", f"--user-data-dir={work}/profile", url],
        stdout=subprocess.DEVNULL, stderr=open(f"{work}/chromium.err", "w"), start_new_session=True)
    try:
        if not got.wait(DEADLINE_S):
            fail("the page never answered")
    finally:
        os.killpg(browser.pid, signal.SIGKILL)
        browser.wait()
        server.shutdown()
    print("page:", json.dumps(answer))
    if not answer.get("webgl2"):
        fail(f"no WebGL 2 view: {answer.get('error')}")
    else:
        big, small, phases = answer["big"], answer["small"], answer["phases"]
        if big["meanDiff"] > 2.0 or big["shareOver24"] > 0.001:
            fail(f"1600x1200: the page differs from the runner's CRT PNG: {big}")
        centre, gap = phases["byPhase"][1], phases["byPhase"][0]
        if not gap < 0.85 * centre:
            fail(f"no scanline gaps at the 400-line pitch: {phases}")
        if not phases["inner"] < 0.85 * centre:
            fail(f"no dip between the two scanlines of a line of mode 0x13: {phases}")
        if small["meanDiff"] > 2.0:
            fail(f"320x240: the page is not the runner's sharp view: {small}")
        if not answer["fallback"]["isNull"] or answer["fallback"]["error"] != "no WebGL 2":
            fail(f"a canvas without WebGL 2 still gave a view: {answer['fallback']}")
        if answer["stored"] != ["sharp", "crt"]:
            fail(f"the view's choice in local storage: {answer['stored']} (a fresh profile, then crt stored)")
    if failures:
        sys.exit(1)
    print("crt web test: ok")


if __name__ == "__main__":
    main()
