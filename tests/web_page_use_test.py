#!/usr/bin/python3
"""The page as a user meets it, in headless Chromium: on a phone's
width, with the router stopped and started under it, with its faults
cancelled, its plot read and its trace exported.

    web_page_use_test.py BUILD_DIR

Skips (exit 77, with the reason) where Chromium, chromedriver or Selenium
is missing (as web_browser_test.py, whose helpers it uses).
"""
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import web_browser_test as page  # noqa: E402  (skips where the browser is missing)
from selenium.webdriver.common.action_chains import ActionChains  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402

PLCSIM = page.PLCSIM
eventually = page.eventually
NAME = "MAIN.PLCVar"
SHOTS = os.environ.get("WEB_PAGE_SHOTS")  # a folder to keep screenshots in, if given


def post(origin, token, path, body):
    request = urllib.request.Request(origin + path.lstrip("/"), data=json.dumps(body).encode(),
                                     method="POST",
                                     headers={"Authorization": "Bearer " + token,
                                              "Content-Type": "application/json"})
    with urllib.request.urlopen(request, timeout=10) as answer:
        return json.load(answer)


def shot(browser, name):
    if SHOTS:
        browser.save_screenshot(os.path.join(SHOTS, name + ".png"))


def at_width(browser, width):
    """The page on a phone's screen of width px. A page wider than the
    screen widens a phone's layout past it (innerWidth) as well."""
    browser.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                            {"width": width, "height": 800, "deviceScaleFactor": 1,
                             "mobile": True})
    sizes = lambda: browser.execute_script(  # noqa: E731
        "return [document.documentElement.scrollWidth, innerWidth]")
    try:
        eventually(lambda: sizes()[0] <= width and sizes()[1] == width, "", timeout=3)
    except AssertionError:
        pass
    wide, inner = sizes()
    assert wide <= width and inner == width, \
        f"at {width} px the page is {max(wide, inner)} px wide: it scrolls sideways"


def check_phone_width(browser, width):
    """No sideways scroll of the page itself, and every Set drawn can be
    brought into view and clicked there."""
    at_width(browser, width)
    shot(browser, f"phone-{width}")
    # Every symbol's Set, the table scrolled through (it draws only the
    # lines in view): brought into view, it is on the screen and the
    # element a tap there hits.
    reachable = browser.execute_async_script("""
        const done = arguments[arguments.length - 1];
        const frame = () => new Promise((resolve) => requestAnimationFrame(() => resolve()));
        const box = document.getElementById('symbols-box');
        const seen = new Map();
        (async () => {
          for (let top = 0; ; top += box.clientHeight / 2) {
            box.scrollTop = top;
            await frame();
            await frame();
            for (const button of document.querySelectorAll('#symbol-rows button.set-button')) {
              const name = button.closest('tr').dataset.name;
              if (seen.get(name)) {
                continue;
              }
              button.scrollIntoView({block: 'center', inline: 'center'});
              const r = button.getBoundingClientRect();
              const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
              seen.set(name, r.left >= 0 && r.right <= innerWidth && r.width > 0 &&
                             (hit === button || button.contains(hit)));
            }
            // Each scrollIntoView scrolled the box too: on from where it was.
            if (top >= box.scrollHeight - box.clientHeight) {
              break;
            }
          }
          box.scrollTop = 0;
          window.scrollTo(0, 0);
          done([...seen]);
        })();""")
    # Every name of the table, as the page's API gives it.
    names = set(browser.execute_async_script("""
        const done = arguments[arguments.length - 1];
        const token = sessionStorage.getItem('plcsim-web-token');
        fetch('/api/symbols?first=0&count=5000', {headers: {Authorization: 'Bearer ' + token}})
            .then((r) => r.json()).then((t) => done(t.symbols.map((s) => s.name)));"""))
    unseen = names - {name for name, _ in reachable}
    assert not unseen, f"at {width} px a Set never drawn: {sorted(unseen)}"
    assert reachable, "Set buttons drawn"
    missed = [name for name, ok in reachable if not ok]
    assert not missed, f"at {width} px Set out of reach for {missed}"
    # One click for real: a Set reached on the phone sets the value.
    def set_there():
        # Found again each try: the table draws its lines anew as it scrolls.
        row = browser.find_elements(By.CSS_SELECTOR,
                                    '#symbol-rows tr[data-name="MAIN.iSetpoint"]')
        if not row:
            return False  # not drawn yet, the box back at its top
        row = row[0]
        browser.execute_script("arguments[0].scrollIntoView({block: 'center'})", row)
        field = row.find_element(By.CSS_SELECTOR, "input.set-value")
        field.clear()
        field.send_keys(str(width))
        row.find_element(By.CSS_SELECTOR, "button.set-button").click()
        return True
    eventually(set_there, f"the Set of MAIN.iSetpoint clicked at {width} px")
    eventually(lambda: browser.find_element(By.ID, "set-said").text ==
               f"MAIN.iSetpoint: set to {width}", f"set from the phone's width {width}")
    # On a phone Set stands on the screen beside the value, the box not
    # scrolled sideways (Force and what follows may lie beyond).
    beside = browser.execute_script("""
        const box = document.getElementById('symbols-box');
        box.scrollLeft = 0;
        const edge = box.getBoundingClientRect().right;
        return [...box.querySelectorAll('button.set-button')].map(
            (b) => [b.closest('tr').dataset.name, b.getBoundingClientRect().right <= edge]);""")
    cut = [name for name, ok in beside if not ok]
    assert beside and not cut, f"at {width} px Set off the box's edge for {cut}"
    print(f"at {width} px: no sideways scroll, {len(reachable)} Set buttons reached", flush=True)


# Every element of each drawn line of the table, and the line's box: a
# line whose part lies past the box's right edge, and what lies there.
LINES_PAST_THEIR_BOX = """
    const box = document.getElementById('symbols-box').getBoundingClientRect();
    return [...document.querySelectorAll('#symbol-rows tr:not(.spacer)')].flatMap((tr) =>
        [...tr.querySelectorAll('*')].filter((e) => {
          const r = e.getBoundingClientRect();
          return r.width > 0 && r.right > box.right + 0.5;
        }).map((e) => (tr.dataset.name || tr.textContent) + ': ' + e.className));"""


def loads_clean(browser, width, loads):
    """The page loaded again and again at width px: no line of the table
    past its box, nothing in the console."""
    at_width(browser, width)
    # Each page's errors and console errors, kept from before its own
    # scripts run.
    browser.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument", {"source": """
        if (!window.pageErrors) {  // once, however often it is given
          window.pageErrors = [];
          addEventListener('error', (e) => pageErrors.push(e.message));
          addEventListener('unhandledrejection', (e) => pageErrors.push(String(e.reason)));
          const said = console.error.bind(console);
          console.error = (...words) => { pageErrors.push(words.join(' ')); said(...words); };
        }"""})
    for load in range(loads):
        # Loaded anew (an address that differs only in its fragment would
        # not load the page again): the token is in the tab's storage.
        browser.execute_script("window.loadedBefore = true")
        browser.refresh()
        assert not browser.execute_script("return window.loadedBefore"), "the page loaded anew"
        eventually(lambda: page.shown_value(browser, NAME), f"load {load}: the values shown")
        eventually(lambda: browser.find_element(By.ID, "symbols-more").text, "the table counted")
        past = browser.execute_script(LINES_PAST_THEIR_BOX)
        assert not past, f"at {width} px, load {load}: past the table's edge: {past[:10]}"
        said = browser.execute_script("return window.pageErrors")
        assert not said, f"at {width} px, load {load}: the console says {said}"
    print(f"at {width} px: {loads} loads, every line in its box, the console clean", flush=True)


def reaches_every_part(browser, origin, token):
    """An array's element found by the filter, plotted and set; each
    structure one line that folds what it holds; a value read whole; the
    columns as wide whatever is in view; what the lines lie in above them."""
    row_of = lambda name: browser.find_elements(  # noqa: E731
        By.CSS_SELECTOR, f'#symbol-rows tr[data-name="{name}"]')
    element = "MAIN.aLevels[3]"
    box = browser.find_element(By.ID, "symbol-filter")
    box.clear()
    box.send_keys("alevels[3]")
    eventually(lambda: page.shown_value(browser, element) == "40", "the element found and read")
    row_of(element)[0].find_element(By.CSS_SELECTOR, "input.pick").click()
    eventually(lambda: browser.execute_script(
        f"return pageProbe.samples('{element}').length") > 0, "the element plotted")
    row = row_of(element)[0]
    row.find_element(By.CSS_SELECTOR, "input.set-value").send_keys("41")
    row.find_element(By.CSS_SELECTOR, "button.set-button").click()
    eventually(lambda: browser.find_element(By.ID, "set-said").text == f"{element}: set to 41",
               "the element set")
    assert page.api(origin, token, "/api/symbols?first=0&count=5000")["symbols"][9]["value"] \
        == "10, 20, 30, 41, 50"
    eventually(lambda: page.shown_value(browser, "MAIN.aLevels") == "10, 20, 30, 41, 50",
               "the array shows its element's new value")
    row_of(element)[0].find_element(By.CSS_SELECTOR, "input.pick").click()
    box.clear()
    box.send_keys(" ")  # an input event: every line again
    box.clear()
    eventually(lambda: row_of("MAIN.stMotor"), "the whole table again")
    groups = [g.text for g in browser.find_elements(By.CSS_SELECTOR, "#symbol-rows tr.group")]
    assert not [g for g in groups if "stMotor" in g or "aMotors" in g], \
        f"a structure shown twice, as a group too: {groups}"
    # An array of structures folds as a whole, its elements under it.
    box.send_keys("main.amotors")
    eventually(lambda: row_of("MAIN.aMotors"), "the array of structures")
    fold = row_of("MAIN.aMotors")[0].find_element(By.CSS_SELECTOR, "button.fold")
    fold.click()
    eventually(lambda: not row_of("MAIN.aMotors[1]"), "the array folded, its elements with it")
    row_of("MAIN.aMotors")[0].find_element(By.CSS_SELECTOR, "button.fold").click()
    eventually(lambda: row_of("MAIN.aMotors[1]"), "the array unfolded")
    # A value read whole, however long.
    whole = [s["value"] for s in page.api(origin, token, "/api/symbols?first=0&count=5000")["symbols"]
             if s["name"] == "MAIN.aMotors"][0]
    row_of("MAIN.aMotors")[0].find_element(By.CSS_SELECTOR, "button.name-button").click()
    eventually(lambda: browser.find_element(By.ID, "detail-value").text == whole,
               "the value read whole in the symbol's detail")
    # The columns keep their widths as the table scrolls; what the lines
    # in view lie in stands above them.
    box.clear()
    box.send_keys(" ")
    box.clear()
    eventually(lambda: row_of("MAIN.PLCVar"), "the whole table again")
    widths = "return [...document.querySelectorAll('#symbols th')].map((th) => th.offsetWidth)"
    before = browser.execute_script(widths)
    paths = set()
    for top in range(0, 2000, 150):
        browser.execute_script(
            "document.getElementById('symbols-box').scrollTop = arguments[0];"
            "pageProbe.draw_rows()", top)
        assert browser.execute_script(widths) == before, f"the columns' widths changed at {top}"
        paths.add(browser.find_element(By.ID, "symbols-path").text)
    assert any(p.startswith("in MAIN") for p in paths), f"no path above the lines: {paths}"
    print("an element found, plotted and set; structures once, folded whole; "
          f"the columns fixed; above the lines: {sorted(paths)[-1]!r}", flush=True)


def exported(browser, button_id):
    """What the trace's export button hands the browser to save."""
    browser.execute_script("""
        window.exportedBlob = null;
        if (!window.realCreateObjectURL) {
          window.realCreateObjectURL = URL.createObjectURL;
          URL.createObjectURL = (blob) => { window.exportedBlob = blob;
                                            return window.realCreateObjectURL(blob); };
        }""")
    browser.find_element(By.ID, button_id).click()
    return browser.execute_async_script(
        "const done = arguments[0]; window.exportedBlob.text().then(done);")


def client_options(browser):
    return [o.get_attribute("value")
            for o in browser.find_elements(By.CSS_SELECTOR, "#trace-client option")][1:]


def main():
    folder = tempfile.mkdtemp(prefix="kivwebuse_")
    os.chmod(folder, 0o700)
    socket_path = os.path.join(folder, "sock")
    processes = []
    browser = None

    try:
        root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
        symbols = os.path.join(root, "plcsim", "workbench.symbols")
        router = subprocess.Popen([PLCSIM, "serve", "--socket", socket_path, "--cycle-ms", "500",
                                   "--symbols", symbols], stderr=subprocess.DEVNULL)
        processes.append(router)
        eventually(lambda: os.path.exists(socket_path), "the router serves")
        web = subprocess.Popen([PLCSIM, "web", "--socket", socket_path], stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL, text=True)
        processes.append(web)
        match = re.search(r"((http://127\.0\.0\.1:\d+/)#token=([0-9a-f]{64}))",
                          web.stdout.readline())
        address, origin, token = match.groups()

        # No 404 on load: the favicon is linked and served.
        with urllib.request.urlopen(origin + "favicon.ico", timeout=10) as answer:
            assert answer.status == 200 and answer.headers["Content-Type"] == "image/svg+xml"
        browser = page.start_browser(os.path.join(folder, "profile"))
        browser.get(address)
        eventually(lambda: page.shown_value(browser, NAME), "the page shows the values")
        icon = browser.execute_script(
            "const l = document.querySelector('link[rel=icon]'); return l ? l.href : null")
        assert icon, "the page links its icon"
        with urllib.request.urlopen(icon, timeout=10) as answer:
            assert answer.status == 200
        statuses = browser.execute_script(
            "return performance.getEntriesByType('resource').concat("
            "performance.getEntriesByType('navigation')).map(e => [e.name, e.responseStatus])")
        bad = [(name, status) for name, status in statuses if status and status >= 400]
        assert not bad, f"answers of 400 and over on load: {bad}"
        print("no 404 on load: the icon linked and served,", len(statuses), "files loaded",
              flush=True)

        # A value counting every 500 ms is marked at its change, not for ever.
        lit = []
        for _ in range(60):
            lit.append("changed" in (page.value_cell(browser, NAME).get_attribute("class") or ""))
            time.sleep(0.05)
        assert any(lit), "a change is marked"
        assert lit.count(False) >= 10, f"a value counting up stays lit: {lit}"
        print(f"a counting value lit in {lit.count(True)} of {len(lit)} looks", flush=True)

        # The plot: a readout under the pointer, pause and go on, a scale each.
        browser.find_element(By.CSS_SELECTOR, f'#symbol-rows tr[data-name="{NAME}"] input.pick').click()
        browser.find_element(
            By.CSS_SELECTOR, '#symbol-rows tr[data-name="MAIN.iSetpoint"] input.pick').click()
        time.sleep(2)
        canvas = browser.find_element(By.ID, "plot")
        browser.execute_script("arguments[0].scrollIntoView({block: 'center'})", canvas)
        ActionChains(browser).move_to_element_with_offset(canvas, canvas.size["width"] // 2 - 5,
                                                          0).perform()
        readout = lambda: browser.find_element(By.ID, "plot-readout").text  # noqa: E731
        eventually(lambda: re.search(r"MAIN\.PLCVar \d+, MAIN\.iSetpoint -?\d+", readout()),
                   "every plotted value under the pointer")
        # Clicked by script, so that the pointer stays where it reads.
        pause = browser.find_element(By.ID, "plot-pause")
        browser.execute_script("arguments[0].click()", pause)
        held = readout()
        assert re.search(r"MAIN\.PLCVar \d+", held), held
        time.sleep(1.5)  # three counts: a moving plot would read another value there
        assert readout() == held, f"a paused plot moved: {held!r}, then {readout()!r}"
        browser.execute_script("arguments[0].click()", pause)
        eventually(lambda: readout() != held, "the plot goes on")
        browser.find_element(By.CSS_SELECTOR, '#plot-scale option[value="each"]').click()
        eventually(lambda: all(r.text.strip() for r in
                               browser.find_elements(By.CSS_SELECTOR, "#legend .range")),
                   "each symbol's own range in the legend")
        # Each scale its numbers; a BOOL a band of its own height, apart.
        browser.find_element(
            By.CSS_SELECTOR, '#symbol-rows tr[data-name="MAIN.bRunning"] input.pick').click()
        eventually(lambda: len(browser.execute_script("return pageProbe.lanes()")) == 3,
                   "a lane for each value plotted")
        lanes = browser.execute_script("return pageProbe.lanes()")
        height = canvas.size["height"]
        for lane in lanes:
            assert len(lane["labels"]) >= 2, f"a scale without its numbers: {lane}"
            if lane["name"] == "MAIN.bRunning":
                assert lane["bottom"] - lane["top"] < height / 5, f"a BOOL fills the plot: {lane}"
        spans = sorted((lane["top"], lane["bottom"]) for lane in lanes)
        assert all(a[1] <= b[0] for a, b in zip(spans, spans[1:])), f"lanes overlap: {lanes}"
        browser.find_element(
            By.CSS_SELECTOR, '#symbol-rows tr[data-name="MAIN.bRunning"] input.pick').click()
        print("the plot read under the pointer:", held, flush=True)

        # Faults cancelled from the page; a result goes once it no longer holds.
        for field_id, text in (("fail-group", "0xF005"), ("fail-status", "1808"),
                               ("fail-count", "5")):
            box = browser.find_element(By.ID, field_id)
            box.clear()
            box.send_keys(text)
        browser.find_element(By.ID, "fail-button").click()
        result = lambda id: browser.find_element(By.ID, id).text  # noqa: E731
        eventually(lambda: result("fail-result").startswith("the next 5"), "the failure's result")
        post(origin, token, "/api/fail", {"group": "0xF005", "status": 1808, "count": 0})
        eventually(lambda: result("fail-result") == "", "a result gone once cancelled elsewhere")
        browser.find_element(By.ID, "fail-button").click()
        browser.find_element(By.ID, "delay-button").click()
        eventually(lambda: len(browser.find_elements(By.CSS_SELECTOR, "#pending button.cancel")) == 2,
                   "a cancel beside each pending fault")
        # Through polls of the status that bring nothing new, nothing
        # pending nor any field of the table is drawn anew: a field keeps
        # its focus, and a press held over several polls is one click.
        browser.execute_script("""
            window.statusPolls = 0;
            new PerformanceObserver((list) => {
              window.statusPolls += list.getEntries().filter(
                  (e) => e.name.endsWith('/api/status')).length;
            }).observe({type: 'resource'});
            window.redrawn = [];
            const watch = (node) => new MutationObserver((changes) => {
              for (const c of changes) {
                // A value's text changes; no element may go.
                window.redrawn.push(...[...c.removedNodes].filter((n) => n.nodeType === 1)
                                        .map((n) => n.outerHTML));
              }
            }).observe(node, {childList: true, subtree: true});
            watch(document.getElementById('pending'));
            watch(document.getElementById('symbol-rows'));""")
        polls = lambda: browser.execute_script("return window.statusPolls")  # noqa: E731
        field = browser.find_element(
            By.CSS_SELECTOR, '#symbol-rows tr[data-name="MAIN.iSetpoint"] input.set-value')
        browser.execute_script("arguments[0].focus()", field)
        since = polls()
        eventually(lambda: polls() >= since + 3, "three polls of the status")
        assert browser.execute_script("return document.activeElement === arguments[0]", field), \
            "a field of the table kept its focus through the polls"
        cancel = browser.find_element(By.CSS_SELECTOR, "#pending .pending-failure button.cancel")
        ActionChains(browser).click_and_hold(cancel).perform()
        since = polls()
        eventually(lambda: polls() >= since + 2, "two polls of the status while the press is held")
        redrawn = browser.execute_script("return window.redrawn")
        assert not redrawn, f"drawn anew while nothing changed: {redrawn}"
        ActionChains(browser).release(cancel).perform()
        eventually(lambda: not browser.find_elements(By.CSS_SELECTOR, "#pending .pending-failure"),
                   "the failure cancelled")
        assert page.api(origin, token, "/api/status")["failures"] == []
        assert "cancelled" in result("fail-result")
        browser.find_element(By.CSS_SELECTOR, "#pending .pending-delay button.cancel").click()
        eventually(lambda: "nothing pending" in browser.find_element(By.ID, "pending").text,
                   "the delay cancelled")
        assert page.api(origin, token, "/api/status")["delays"] == []
        print("a pending failure and delay cancelled from the page", flush=True)

        # The trace: export as plcsim trace --json prints, as text; clear.
        tracer = subprocess.Popen([PLCSIM, "trace", "--json", "--socket", socket_path],
                                  stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        processes.append(tracer)
        time.sleep(0.5)  # the tracer subscribed
        assert page.markup_request(socket_path, NAME) == 0
        eventually(lambda: any("(handle by name)" in text for text, _ in page.trace_lines(browser)),
                   "the request in the page's trace")
        lines = exported(browser, "trace-export-json").splitlines()
        assert lines, "the export holds the lines kept"
        events = [json.loads(line) for line in lines]
        for event in events:
            assert {"time", "pid", "port", "event"} <= event.keys(), event
        ours = [line for line, e in zip(lines, events) if e.get("group") == 0xF003]
        assert ours, "the handle's request exported"
        printed = []
        deadline = time.monotonic() + page.WAIT
        while ours[-1] not in printed and time.monotonic() < deadline:
            printed.append(tracer.stdout.readline().rstrip("\n"))
        assert ours[-1] in printed, f"{ours[-1]} is no line plcsim trace --json printed: {printed}"
        text = exported(browser, "trace-export-text").splitlines()
        assert len(text) == len(lines) and any(f"= {NAME}" in t for t in text), text[-3:]
        shown = [t for t, _ in page.trace_lines(browser)]
        assert all(s in text for s in shown), "the text exported as the page shows it"
        assert client_options(browser), "the trace's clients listed"
        browser.find_element(By.ID, "trace-clear").click()
        eventually(lambda: not page.trace_lines(browser), "the trace cleared")
        # The hand client has gone and no kept line names it: not listed.
        gone = [c for c in client_options(browser)
                if c in {f'{e["pid"]}:{e["port"]}' for e in events if e.get("group") == 0xF003}]
        assert not gone, f"a client gone and in no line kept still listed: {gone}"
        assert exported(browser, "trace-export-json") == "", "nothing kept after a clear"
        print(f"the trace exported {len(lines)} lines as plcsim trace --json prints them, "
              "then cleared", flush=True)

        # A new page starts with the last 200 lines the router traced, none
        # of them told as lost: it missed nothing.
        for _ in range(80):
            assert page.markup_request(socket_path, NAME) == 0
        browser.switch_to.new_window("tab")
        browser.get(address)
        eventually(lambda: len(page.trace_lines(browser)) >= 200, "200 lines in a new page")
        lost = browser.find_element(By.ID, "trace-lost").text
        assert lost == "lines lost: 0", f"a new page said {lost!r}"
        print(f"a new page started with {len(page.trace_lines(browser))} lines, {lost}", flush=True)
        browser.close()
        browser.switch_to.window(browser.window_handles[0])

        # The router stops under the page: all it showed is old at once.
        row = browser.find_element(By.CSS_SELECTOR, f'#symbol-rows tr[data-name="{NAME}"]')
        router.send_signal(signal.SIGTERM)
        router.wait(timeout=10)
        eventually(lambda: "down" in browser.find_element(By.ID, "router-state").get_attribute("class"),
                   "the banner says the router is gone")
        eventually(lambda: browser.execute_script("return document.body.classList.contains('old')"),
                   "the page marks its data old")
        assert browser.find_element(By.ID, "ports").text == "–"
        assert browser.find_element(By.ID, "handles").text == "–"
        colours = browser.execute_script(
            "const v = arguments[0].querySelector('td.value'); return getComputedStyle(v).color",
            row)
        assert colours in ("rgb(138, 146, 156)", "rgb(119, 129, 140)"), f"value not greyed: {colours}"
        assert browser.execute_script(
            f"return pageProbe.samples('{NAME}').some(([, v]) => v === null)"), "a gap in the plot"
        row.find_element(By.CSS_SELECTOR, "input.set-value").send_keys("3")
        row.find_element(By.CSS_SELECTOR, "button.set-button").click()
        eventually(lambda: "no router" in row.find_element(By.CSS_SELECTOR, ".refusal").text,
                   "the set refused for want of a router")
        browser.find_element(By.ID, "fail-button").click()
        eventually(lambda: "no router" in result("fail-result"), "the failure refused likewise")
        shot(browser, "router-gone")
        print("the router gone: values greyed, clients –, a gap in the plot", flush=True)

        router = subprocess.Popen([PLCSIM, "serve", "--socket", socket_path, "--cycle-ms", "500",
                                   "--symbols", symbols], stderr=subprocess.DEVNULL)
        processes.append(router)
        eventually(lambda: "up" in browser.find_element(By.ID, "router-state").get_attribute("class"),
                   "the page finds the new router")
        row = browser.find_element(By.CSS_SELECTOR, f'#symbol-rows tr[data-name="{NAME}"]')
        eventually(lambda: row.find_element(By.CSS_SELECTOR, ".refusal").text == "",
                   "the set's stale refusal cleared")
        assert result("fail-result") == "", "the failure's stale refusal cleared"
        assert not browser.execute_script("return document.body.classList.contains('old')")
        eventually(lambda: browser.find_element(By.ID, "ports").text != "–", "clients counted again")
        print("the router back: every stale message cleared", flush=True)

        # A request of a client, again until the trace has one: plcsim web
        # reads the new router's trace only once it has found it.
        def a_line_traced():
            assert page.markup_request(socket_path, NAME) == 0
            time.sleep(0.5)
            return page.trace_lines(browser)
        eventually(a_line_traced, "lines in the trace again")
        for width in (360, 390):
            check_phone_width(browser, width)
        for width in (360, 390, 1280):
            loads_clean(browser, width, 10 if width == 360 else 2)
        reaches_every_part(browser, origin, token)
    finally:
        if browser:
            browser.quit()
        page.stop_processes(processes)
        shutil.rmtree(folder, ignore_errors=True)
    print("the page in use: every step passed")


if __name__ == "__main__":
    main()
