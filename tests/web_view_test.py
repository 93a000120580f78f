"""The page's choice of view: sharp by default, the CRT view once chosen and
still after a reload, drawn with the scanlines of mode 0x13; clicking the
choice starts nothing and the demo's keys still reach it; without WebGL 2
the page says so in one line and stays sharp. Where the engine cannot hand
a canvas to a worker, the page's thread draws both views itself.
  web_view_test.py SITE DEMO_DIR"""
import io
import os
import sys

import numpy
from PIL import Image

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import web_browser as wb  # noqa: E402
import web_faults_test as faults  # noqa: E402
import web_show_test as show  # noqa: E402

W, H = 1600, 1200  # 3 rows per scanline of the 400, 6 per line of mode 0x13
MENU_MAGENTA = (170, 0, 170)


def view(driver):
    return wb.js(driver, "[kvdemo.chosenView, kvdemo.view, !document.getElementById(kvdemo.view).hidden]")


def choose(driver, name):
    driver.find_element("css selector", "#view button[data-view=%s]" % name).click()


def screenshot(driver):
    return numpy.asarray(Image.open(io.BytesIO(driver.get_screenshot_as_png())).convert("RGB"), dtype=numpy.float64)


def row_phases(image):
    """Mean brightness of the rows by their place in the 3-row scanline pitch
    (0 between scanlines, 1 on one), and of the rows between the two scanlines
    of a line of mode 0x13; the page's controls at the bottom left out."""
    rows = image[60:H - 60, 60:W - 60].mean(axis=(1, 2))
    return [rows[i::3].mean() for i in range(3)], rows[3::6].mean()


def title_picture(driver):
    # F1 to the title picture is under 6 s of the page's time.
    wb.wait_virtual(driver, "'open wubbular.kvg' in the timeline",
                    lambda: wb.in_timeline(driver, "open wubbular.kvg"), 60000)
    wb.wait_virtual(driver, "the title picture", lambda: wb.js(driver, "kvdemo.frameSize()") == [320, 200]
                    and numpy.asarray(show.frame_image(driver)).mean() > 10, 30000)


def crt_chosen(driver, url):
    driver.get(url + "index.html")
    wb.wait_for("the page to load", lambda: wb.js(driver, "kvdemo.state") == "ready", wb.LOAD_DEADLINE_S)
    assert view(driver) == ["sharp", "sharp", True], view(driver)
    choose(driver, "crt")
    assert view(driver) == ["crt", "crt", True], view(driver)
    assert wb.js(driver, "kvdemo.state") == "ready", "a click on the choice started the demo"
    # Kept over a reload.
    wb.open_page(driver, url)
    assert view(driver) == ["crt", "crt", True], view(driver)
    # Drawn in software, the CRT view may hold the page's clock back on a
    # busy machine: the waits from here on are on the page's time.
    wb.wait_virtual(driver, "the menu", lambda: "Made by Kestrovan" in wb.text_screen(driver), 10000)

    # The keys stay the demo's after a click on the choice, which stops nothing.
    choose(driver, "sharp")
    choose(driver, "crt")
    row = faults.marked_row(driver)
    wb.press(driver, "ArrowDown", "ArrowDown")
    wb.wait_virtual(driver, "Down to move the menu's mark", lambda: faults.marked_row(driver) not in (None, row), 5000)
    before = wb.text_screen(driver)
    wb.press(driver, "Space", " ")
    wb.wait_virtual(driver, "Space to change the marked line", lambda: wb.text_screen(driver) != before, 5000)
    assert wb.js(driver, "kvdemo.state") == "running"
    wb.press(driver, "F1", "F1")
    title_picture(driver)

    (gap, centre, _), inner = wb.wait_virtual(
        driver, "the title picture in the CRT view",
        lambda: (lambda p: p if p[0][1] > 10 and p[0][0] < 0.85 * p[0][1] else None)(row_phases(screenshot(driver))),
        5000)
    print("crt: rows between scanlines %.1f, on them %.1f, between the two of a line %.1f" % (gap, centre, inner))
    assert inner < 0.85 * centre, "no dip between the two scanlines of a line: %.1f vs %.1f" % (inner, centre)
    # And the sharp view of the same picture has none.
    choose(driver, "sharp")
    assert view(driver) == ["sharp", "sharp", True], view(driver)
    (gap, centre, _), _ = wb.wait_virtual(
        driver, "the title picture in the sharp view",
        lambda: (lambda p: p if p[0][1] > 10 and p[0][0] > 0.95 * p[0][1] else None)(row_phases(screenshot(driver))),
        5000)
    print("sharp: rows between scanlines %.1f, on them %.1f" % (gap, centre))
    assert wb.js(driver, "kvdemo.state") == "running"
    errors = wb.console_errors(driver)
    assert not errors, errors


def without_webgl2(url):
    with wb.browser(W, H, extra_args=["--disable-webgl"]) as driver:
        driver.get(url + "index.html")
        wb.wait_for("the page to load", lambda: wb.js(driver, "kvdemo.state") == "ready", wb.LOAD_DEADLINE_S)
        choose(driver, "crt")
        assert view(driver) == ["crt", "sharp", True], view(driver)
        note = driver.find_element("id", "note")
        assert note.is_displayed() and note.text == "No WebGL 2 in this browser: the picture stays sharp.", note.text
        assert note.size["height"] < 2 * 14, "the note takes more than one line: %r" % note.size
        driver.find_element("id", "screen").click()
        wb.wait_for("the sharp menu", lambda: tuple(int(c) for c in screenshot(driver)[H // 2, W * 3 // 100])
                    == MENU_MAGENTA)
        assert not wb.console_errors(driver), wb.console_errors(driver)


def on_page_thread(url):
    """Without transferControlToOffscreen the page draws on its own thread: the
    sharp menu, then the CRT view of the same screen, and the picture hooks."""
    with wb.browser(W, H) as driver:
        driver.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument",
                               {"source": "delete HTMLCanvasElement.prototype.transferControlToOffscreen;"})
        driver.get(url + "index.html")
        wb.wait_for("the page to load", lambda: wb.js(driver, "kvdemo.state") == "ready", wb.LOAD_DEADLINE_S)
        assert wb.js(driver, "kvdemo.drawing") == "page", wb.js(driver, "kvdemo.drawing")
        driver.find_element("id", "screen").click()
        wb.wait_virtual(driver, "the menu", lambda: "Made by Kestrovan" in wb.text_screen(driver), 10000)
        wb.wait_for("the sharp menu", lambda: tuple(int(c) for c in screenshot(driver)[H // 2, W * 3 // 100])
                    == MENU_MAGENTA)
        assert wb.js(driver, "kvdemo.frameSize()") == [720, 400], wb.js(driver, "kvdemo.frameSize()")
        menu = numpy.asarray(show.frame_image(driver))
        assert menu.shape == (400, 720, 3) and tuple(menu[200, 10]) == MENU_MAGENTA, menu.shape
        choose(driver, "crt")
        assert view(driver) == ["crt", "crt", True], view(driver)
        wb.wait_for("the CRT view's scanlines", lambda: (lambda p: p[0][1] > 10 and p[0][0] < 0.85 * p[0][1])(
            row_phases(screenshot(driver))))
        assert not wb.console_errors(driver), wb.console_errors(driver)


def main():
    site = sys.argv[1]
    with wb.served(site) as url:
        with wb.browser(W, H) as driver:
            crt_chosen(driver, url)
        without_webgl2(url)
        on_page_thread(url)
    print("web view: the CRT view chosen, kept and drawn with its scanlines; sharp without WebGL 2; "
          "both drawn on the page's thread where no canvas hands over")


if __name__ == "__main__":
    main()
