#!/usr/bin/python3
"""The page on a table of 100 000 symbols, in headless Chromium:
the page takes the whole table, finds the last symbol by the filter, reads
it, sets it, and shows a value another client set. It prints how long the
load and the set took (figures, not bounds: those are the benchmark's).

    web_large_table_test.py BUILD_DIR

Skips (exit 77, with the reason) where Chromium, chromedriver or Selenium
is missing.
"""
import os
import re
import subprocess
import sys
import tempfile
import time
import shutil

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from web_browser_test import (PLCSIM, eventually, shown_value, skip,  # noqa: E402
                              start_browser, stop_processes)
from selenium.webdriver.common.by import By  # noqa: E402

SYMBOLS = 100000
LAST = f"P.l{(SYMBOLS - 1) // 1000}.u{(SYMBOLS - 1) // 10 % 100}.n{(SYMBOLS - 1) % 10}"


def write_symbols(path):
    with open(path, "w") as out:
        for i in range(SYMBOLS):
            # Short names: the table stays within what a symbol file may hold.
            out.write(f"P.l{i // 1000}.u{i // 10 % 100}.n{i % 10} : DINT := {i};\n")


def main():
    folder = tempfile.mkdtemp(prefix="kivlarge_")
    os.chmod(folder, 0o700)
    socket_path = os.path.join(folder, "sock")
    symbols = os.path.join(folder, "large.symbols")
    write_symbols(symbols)
    processes = []
    browser = None
    try:
        processes.append(subprocess.Popen([PLCSIM, "serve", "--socket", socket_path,
                                           "--symbols", symbols], stderr=subprocess.DEVNULL))
        eventually(lambda: os.path.exists(socket_path), "the router serves")
        web = subprocess.Popen([PLCSIM, "web", "--socket", socket_path], stdout=subprocess.PIPE,
                               text=True)
        processes.append(web)
        address = re.search(r"http://\S+", web.stdout.readline()).group(0)

        browser = start_browser(os.path.join(folder, "profile"))
        began = time.monotonic()
        browser.get(address)
        eventually(lambda: browser.find_element(By.ID, "symbols-more").text ==
                   f"{SYMBOLS} symbols", "the whole table taken", timeout=60)
        loaded = time.monotonic() - began
        drawn = browser.execute_script("return document.querySelectorAll('#symbol-rows tr').length")
        assert drawn < 200, f"{drawn} lines drawn: only those in view should be"
        print(f"the page took {SYMBOLS} symbols in {loaded:.2f} s, drawing {drawn} lines",
              flush=True)

        # What a keystroke in the filter and a scroll of the table cost the
        # page, from the event to the table drawn anew.
        filtered_ms = browser.execute_script(
            "const box = document.getElementById('symbol-filter');"
            "const t = performance.now(); box.value = 'u9';"
            "box.dispatchEvent(new Event('input')); const ms = performance.now() - t;"
            "box.value = ''; box.dispatchEvent(new Event('input')); return ms;")
        scrolled_ms = browser.execute_script(
            "const box = document.getElementById('symbols-box');"
            "const t = performance.now(); box.scrollTop = box.scrollHeight / 2;"
            "box.dispatchEvent(new Event('scroll')); pageProbe.draw_rows();"
            "return performance.now() - t;")
        # Wherever the table is scrolled to, its columns keep their widths
        # and the group of the lines in view stands above them.
        widths = "return [...document.querySelectorAll('#symbols th')].map((th) => th.offsetWidth)"
        first = browser.execute_script(widths)
        for share in (0.0, 0.25, 0.5, 0.999):
            browser.execute_script(
                "const box = document.getElementById('symbols-box');"
                "box.scrollTop = (box.scrollHeight - box.clientHeight) * arguments[0];"
                "pageProbe.draw_rows()", share)
            assert browser.execute_script(widths) == first, f"the columns' widths moved at {share}"
            path = browser.find_element(By.ID, "symbols-path").text
            assert share == 0.0 or path.startswith("in P"), f"no group above the lines: {path!r}"
        print(f"a keystroke in the filter took the page {filtered_ms:.1f} ms, "
              f"a scroll {scrolled_ms:.1f} ms", flush=True)

        box = browser.find_element(By.ID, "symbol-filter")
        box.send_keys(LAST.lower())
        eventually(lambda: shown_value(browser, LAST) == str(SYMBOLS - 1),
                   "the last symbol found by the filter, and read")
        row = browser.find_element(By.CSS_SELECTOR, f'#symbol-rows tr[data-name="{LAST}"]')
        row.find_element(By.CSS_SELECTOR, "input.set-value").send_keys("-7")
        began = time.monotonic()
        row.find_element(By.CSS_SELECTOR, "button.set-button").click()
        eventually(lambda: shown_value(browser, LAST) == "-7", "the set shown")
        print(f"the last symbol set from the page, shown in {time.monotonic() - began:.2f} s",
              flush=True)

        subprocess.run([PLCSIM, "set", LAST, "12345", "--socket", socket_path], check=True)
        began = time.monotonic()
        eventually(lambda: shown_value(browser, LAST) == "12345", "another client's set shown")
        print(f"a plcsim set shown on the page in {time.monotonic() - began:.2f} s", flush=True)
    finally:
        if browser:
            browser.quit()
        stop_processes(processes)
        shutil.rmtree(folder, ignore_errors=True)
    print("the page on 100 000 symbols: every step passed")


if __name__ == "__main__":
    main()
