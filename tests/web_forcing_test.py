#!/usr/bin/python3
"""The PLC program's marks on plcsim web page, in headless Chromium: a
constant shown as one and its fields shut, a moving value's behaviour
shown, and a value forced from the page, held against a client's set, and
let go again.

    web_forcing_test.py BUILD_DIR SYMBOL_FILE

Skips (exit 77, with the reason) where Chromium, chromedriver or Selenium
is missing.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from web_browser_test import (PLCSIM, eventually, shown_value, start_browser,  # noqa: E402
                              stop_processes)
from selenium.webdriver.common.by import By  # noqa: E402

SYMBOLS = os.path.abspath(sys.argv[2])


def row_of(browser, name):
    box = browser.find_element(By.ID, "symbol-filter")
    box.clear()
    box.send_keys(name)
    return eventually(lambda: browser.find_elements(
        By.CSS_SELECTOR, f'#symbol-rows tr[data-name="{name}"]'), f"the row of {name}")[0]


def main():
    folder = tempfile.mkdtemp(prefix="kivforce_")
    os.chmod(folder, 0o700)
    socket_path = os.path.join(folder, "sock")
    processes = []
    browser = None
    try:
        processes.append(subprocess.Popen([PLCSIM, "serve", "--socket", socket_path,
                                           "--symbols", SYMBOLS], stderr=subprocess.DEVNULL))
        eventually(lambda: os.path.exists(socket_path), "the router serves")
        web = subprocess.Popen([PLCSIM, "web", "--socket", socket_path], stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL, text=True)
        processes.append(web)
        address = re.search(r"http://\S+", web.stdout.readline()).group(0)
        browser = start_browser(os.path.join(folder, "profile"))
        browser.get(address)

        row = row_of(browser, "MAIN.nMaxSpeed")
        assert "constant" in row.find_element(By.CSS_SELECTOR, "td.type").text
        for control in row.find_elements(By.CSS_SELECTOR, "td.set input, td.set button"):
            assert not control.is_enabled(), "a constant's fields take nothing"
        print("a constant is shown as one, its fields shut", flush=True)

        row = row_of(browser, "MAIN.fTemp")
        assert "sine 18..22" in row.find_element(By.CSS_SELECTOR, "td.type").text
        print("a moving value shows its behaviour", flush=True)

        name = "MAIN.iSetpoint"
        row = row_of(browser, name)
        row.find_element(By.CSS_SELECTOR, "input.set-value").send_keys("55")
        row.find_element(By.CSS_SELECTOR, "button.force-button").click()
        eventually(lambda: "forced" in row_of(browser, name).find_element(
            By.CSS_SELECTOR, "td.value").get_attribute("class"), "the value marked forced")
        # What was said under the table of an earlier action goes.
        eventually(lambda: browser.find_element(By.ID, "set-said").text ==
                   f"{name}: forced at 55", "the force's result under the table")
        subprocess.run([PLCSIM, "set", name, "1", "--socket", socket_path], check=True)
        status = subprocess.run([PLCSIM, "get", name, "--socket", socket_path], check=True,
                                capture_output=True, text=True).stdout.strip()
        assert status == "55", f"the force holds against a set: {status}"
        eventually(lambda: shown_value(browser, name) == "55", "the page shows the forced value")
        row_of(browser, name).find_element(By.CSS_SELECTOR, "button.unforce-button").click()
        eventually(lambda: "forced" not in row_of(browser, name).find_element(
            By.CSS_SELECTOR, "td.value").get_attribute("class"), "the mark gone once let go")
        subprocess.run([PLCSIM, "set", name, "2", "--socket", socket_path], check=True)
        eventually(lambda: shown_value(browser, name) == "2", "a set holds again")
        print("forced from the page, held against a set, let go from the page", flush=True)

        # A structure that holds a forced member is marked, naming it;
        # the mark goes with the force.
        member = "MAIN.stMotor.bOn"
        subprocess.run([PLCSIM, "force", member, "FALSE", "--socket", socket_path], check=True)
        whole = lambda: row_of(browser, "MAIN.stMotor").find_element(  # noqa: E731
            By.CSS_SELECTOR, "td.value")
        eventually(lambda: "forced-within" in whole().get_attribute("class") and
                   member in whole().get_attribute("title"), "the structure marked")
        subprocess.run([PLCSIM, "unforce", member, "--socket", socket_path], check=True)
        eventually(lambda: "forced" not in whole().get_attribute("class"),
                   "the structure's mark gone with the force")
        print("a structure with a forced member marked as such", flush=True)
    finally:
        if browser:
            browser.quit()
        stop_processes(processes)
        shutil.rmtree(folder, ignore_errors=True)
    print("the PLC program's marks on the page: every step passed")


if __name__ == "__main__":
    main()
