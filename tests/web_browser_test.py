#!/usr/bin/python3
"""The page in a real browser: headless Chromium driven through
chromedriver by Selenium, beside variable-monitor in a pty, all against a
router of the test's own.

    web_browser_test.py BUILD_DIR

Skips (exit 77, with the reason) where Chromium, chromedriver or Selenium
is missing.
"""
import http.server
import json
import os
import pty
import re
import select
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

SKIPPED = 77


def skip(reason):
    # As GoogleTest reports a skip, so scripts/skipped-tests counts it.
    print(f"{__file__}:0: Skipped\n{reason}", flush=True)
    sys.exit(SKIPPED)


def find_browser():
    for name in ("chromium", "chromium-browser"):
        path = shutil.which(name)
        if path:
            return path
    return None


BROWSER = find_browser()
DRIVER = shutil.which("chromedriver")
if BROWSER is None:
    skip("Chromium is not installed (chromium): the page's browser test is not run")
if DRIVER is None:
    skip("chromedriver is not installed (chromium-driver): the page's browser test is not run")
try:
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.by import By
    from selenium.common.exceptions import StaleElementReferenceException
except ImportError:
    skip("Selenium is not installed (python3-selenium): the page's browser test is not run")

BUILD = os.path.abspath(sys.argv[1])
PLCSIM = os.path.join(BUILD, "bin", "plcsim")
MONITOR = os.path.join(BUILD, "bin", "variable-monitor")
WAIT = 15.0


def eventually(condition, what, timeout=WAIT):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            value = condition()
        except StaleElementReferenceException:  # the page redrew it meanwhile
            value = None
        if value:
            return value
        time.sleep(0.05)
    raise AssertionError(f"in {timeout:.0f} s, never: {what}")


class Program:
    """variable-monitor in a pty of its own, as in a terminal window."""

    def __init__(self, env):
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            os.execve(MONITOR, [MONITOR], env)
        self.screen = ""

    def read(self):
        while select.select([self.fd], [], [], 0)[0]:
            try:
                chunk = os.read(self.fd, 4096)
            except OSError:
                break
            if not chunk:
                break
            self.screen += chunk.decode(errors="replace")
        return self.screen

    def type(self, keys):
        os.write(self.fd, keys.encode())

    def wait_for(self, text, count=1):
        eventually(lambda: self.read().count(text) >= count, f"the program shows {text!r}")

    def stop(self):
        try:
            self.type("q")
            deadline = time.monotonic() + 5
            while time.monotonic() < deadline:
                if os.waitpid(self.pid, os.WNOHANG)[0] != 0:
                    return
                time.sleep(0.05)
            os.kill(self.pid, signal.SIGKILL)
            os.waitpid(self.pid, 0)
        except (OSError, ChildProcessError):
            pass


def stop_processes(processes):
    """Ends each process started, the last first, as a user's SIGTERM does,
    and kills one that does not end within 10 s."""
    for p in reversed(processes):
        if p.poll() is None:
            p.send_signal(signal.SIGTERM)
            try:
                p.wait(timeout=10)
            except subprocess.TimeoutExpired:
                p.kill()


def start_browser(profile):
    options = webdriver.ChromeOptions()
    options.binary_location = BROWSER
    for argument in ("--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                     "--disable-background-networking", "--disable-component-update",
                     "--disable-sync", "--window-size=1400,1800",
                     f"--user-data-dir={profile}"):
        options.add_argument(argument)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")  # Chromium's sandbox refuses to run as root
    return webdriver.Chrome(service=Service(DRIVER), options=options)


def value_cell(browser, name):
    rows = browser.find_elements(By.CSS_SELECTOR, f'#symbol-rows tr[data-name="{name}"]')
    return rows[0].find_element(By.CSS_SELECTOR, "td.value") if rows else None


def shown_value(browser, name):
    cell = value_cell(browser, name)
    return cell.text if cell else None


def trace_lines(browser):
    """The trace's lines as the page shows them, each with its symbol's
    name where it marks one, read in one go as the page redraws often."""
    return browser.execute_script(
        "return [...document.querySelectorAll('#trace li')].map(li => "
        "[li.textContent, li.querySelector('.symbol') ? li.querySelector('.symbol').textContent : ''])")


def markup_request(socket_path, name):
    """A client asks the router for a handle by a name that is markup,
    speaking the wire by hand (wire/frame.h): a library of a sanitized
    build cannot be loaded into this interpreter."""
    def frame(kind, sequence, payload):
        return struct.pack("<HHII", 0x4B56, kind, sequence, len(payload)) + payload

    def answer(connection):
        header = b""
        while len(header) < 12:
            header += connection.recv(12 - len(header))
        length = struct.unpack("<HHII", header)[3]
        payload = b""
        while len(payload) < length:
            payload += connection.recv(length - len(payload))
        return struct.unpack("<i", payload[:4])[0]

    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as connection:
        connection.connect(socket_path)
        connection.sendall(frame(1, 1, b""))  # open a port
        assert answer(connection) == 0
        written = name.encode() + b"\0"
        request = bytes([127, 0, 0, 1, 1, 1]) + struct.pack("<HIII", 801, 0xF003, 0, 4) + written
        connection.sendall(frame(3, 2, request))
        return answer(connection)


# A page another user (or another program) serves on another port of this
# host, opened by the user: it tries to read and to change plcsim web
# by every way a page has, and writes what it got into window.results.
HOSTILE_PAGE = """<!DOCTYPE html><title>another port</title>
<a id="link" href="SERVER/">plcsim web</a>
<script>
const target = 'SERVER';
const body = '{"group": 61445, "status": 1808, "count": 1}';
const results = {};
async function attempt(name, request) {
  try {
    const response = await request();
    results[name] = 'status ' + response.status + ': ' + (await response.text()).slice(0, 80);
  } catch (error) {
    results[name] = 'failed';
  }
}
(async () => {
  await attempt('read', () => fetch(target + '/api/status', {credentials: 'include'}));
  await attempt('read opaque', () => fetch(target + '/api/status',
                                           {mode: 'no-cors', credentials: 'include'}));
  await attempt('change as text', () => fetch(target + '/api/fail', {
      method: 'POST', mode: 'no-cors', credentials: 'include',
      headers: {'Content-Type': 'text/plain'}, body}));
  await attempt('change as JSON', () => fetch(target + '/api/fail', {
      method: 'POST', credentials: 'include',
      headers: {'Content-Type': 'application/json'}, body}));
  await attempt('trace', () => fetch(target + '/api/trace', {credentials: 'include'}));
  const frame = document.createElement('iframe');
  frame.src = target + '/';
  document.body.append(frame);
  await new Promise((resolve) => { frame.onload = resolve; setTimeout(resolve, 2000); });
  try {
    results['frame'] = frame.contentDocument ? 'read: ' + frame.contentDocument.title : 'no access';
  } catch (error) {
    results['frame'] = 'no access';
  }
  window.results = results;
})();
</script>"""


class HostilePage:
    """HOSTILE_PAGE served on a port of its own, every request's headers kept."""

    def __init__(self, server):
        page = HOSTILE_PAGE.replace("SERVER", server).encode()
        seen = self.seen = []

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                seen.append(dict(self.headers))
                self.send_response(200)
                self.send_header("Content-Type", "text/html; charset=utf-8")
                self.end_headers()
                self.wfile.write(page)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.address = f"http://127.0.0.1:{self.server.server_address[1]}/"
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def stop(self):
        self.server.shutdown()


def api(address, token, path):
    """GET path of the API as a script of the owner's, with the token."""
    request = urllib.request.Request(address + path.lstrip("/"),
                                     headers={"Authorization": "Bearer " + token})
    with urllib.request.urlopen(request, timeout=10) as answer:
        return json.load(answer)


class Session:
    """What the steps share: the router, plcsim web, the browser and the
    program, each stopped at the end however the steps went."""

    def __init__(self):
        self.folder = tempfile.mkdtemp(prefix="kivweb_")
        os.chmod(self.folder, 0o700)
        self.socket_path = os.path.join(self.folder, "sock")
        self.env = dict(os.environ, KIV_ROUTER_SOCKET=self.socket_path)
        self.env.pop("LD_LIBRARY_PATH", None)
        self.processes = []
        self.processes_to_stop = []
        self.program = None
        self.browser = None
        self.router = None
        self.address = self.origin = self.token = None

    def start_router(self, log):
        self.router = subprocess.Popen(
            [PLCSIM, "serve", "--socket", self.socket_path, "--cycle-ms", "2000"], stderr=log)
        self.processes.append(self.router)

    def symbol_row(self, name):
        return self.browser.find_element(By.CSS_SELECTOR, f'#symbol-rows tr[data-name="{name}"]')

    def close(self):
        if self.program:
            self.program.stop()
        if self.browser:
            self.browser.quit()
        for p in self.processes_to_stop:
            p.stop()
        stop_processes(self.processes)
        shutil.rmtree(self.folder, ignore_errors=True)


def router_state_up(s):
    return "up" in s.browser.find_element(By.ID, "router-state").get_attribute("class")


def opens_by_its_address(s):
    s.start_router(open(os.path.join(s.folder, "router.log"), "w"))
    eventually(lambda: os.path.exists(s.socket_path), "the router serves")
    web = subprocess.Popen([PLCSIM, "web", "--socket", s.socket_path], stdout=subprocess.PIPE,
                           text=True)
    s.processes.append(web)
    line = web.stdout.readline()
    match = re.fullmatch(
        r"plcsim: page at ((http://127\.0\.0\.1:\d+/)#token=([0-9a-f]{64}))\n", line)
    assert match, f"plcsim web printed {line!r}"
    s.address, s.origin, s.token = match.groups()
    s.browser = start_browser(os.path.join(s.folder, "profile"))
    s.browser.get(s.address)
    eventually(lambda: router_state_up(s), "the page finds the router")
    assert "token" not in s.browser.current_url, "the token leaves the address bar"
    assert s.browser.get_cookies() == [], f"no cookie: {s.browser.get_cookies()}"
    s.browser.refresh()
    eventually(lambda: shown_value(s.browser, "MAIN.PLCVar"), "a reload of the tab works on")
    assert "token" not in s.browser.current_url
    print("the page opened by its address, without a cookie, and again on a reload", flush=True)


def follows_the_count(s):
    # The variable counts up under --cycle-ms, and the page follows it.
    first = int(eventually(lambda: shown_value(s.browser, "MAIN.PLCVar"), "the variable shown"))
    eventually(lambda: int(shown_value(s.browser, "MAIN.PLCVar")) >= first + 2,
               "the variable counts up on the page")
    print("the page shows MAIN.PLCVar counting up from", first, flush=True)


def sets_what_the_program_reads(s):
    s.program = Program(s.env)
    s.program.wait_for("Value: ")
    # Set to 12 from the page: the program reads it and resets it to 0,
    # which the page then shows. The count goes on meanwhile, however
    # slowly this machine runs the page, the program and the router:
    # the program reads 12 or what the count made of it since, anything
    # above 10, and the page shows the reset and the count from there,
    # values far below 12, for the next twenty seconds.
    row = s.symbol_row("MAIN.PLCVar")
    row.find_element(By.CSS_SELECTOR, "input.set-value").send_keys("12")
    row.find_element(By.CSS_SELECTOR, "button.set-button").click()
    eventually(lambda: row.find_element(By.CSS_SELECTOR, ".refusal").text == "set to 12",
               "the page says the value was set")
    reads = s.program.read().count("Value: ")
    s.program.type("\r")
    s.program.wait_for("Value: ", count=reads + 1)
    read = int(re.findall(r"Value: (\d+)", s.program.read())[-1])
    assert read >= 12, f"the program read {read}, not the 12 set"
    eventually(lambda: int(shown_value(s.browser, "MAIN.PLCVar")) < 12,
               "the page shows the program's reset")
    print(f"set to 12 in the page; the program read {read} and the page showed its reset",
          flush=True)


def refuses_a_value_beside_its_field(s):
    # A value that is no value of the type is refused beside the field.
    row = s.symbol_row("MAIN.PLCVar")
    row.find_element(By.CSS_SELECTOR, "input.set-value").send_keys("-1")
    row.find_element(By.CSS_SELECTOR, "button.set-button").click()
    eventually(lambda: "out of range for UDINT" in
               row.find_element(By.CSS_SELECTOR, ".refusal").text, "the refusal in words")
    # Under the table, the refusal names the symbol once.
    said = s.browser.find_element(By.ID, "set-said").text
    assert said.count("MAIN.PLCVar") == 1 and "out of range" in said, said


def fails_the_programs_next_read(s):
    # A failure injected from the page: the program's next read fails.
    for field_id, text in (("fail-group", "0xF005"), ("fail-status", "1808"),
                           ("fail-count", "1")):
        box = s.browser.find_element(By.ID, field_id)
        box.clear()
        box.send_keys(text)
    s.browser.find_element(By.ID, "fail-button").click()
    eventually(lambda: "status 1808" in s.browser.find_element(By.ID, "pending").text,
               "the page shows the failure pending")
    s.program.type("\r")
    s.program.wait_for("Error: KivSyncReadReq: 1808")
    print("a failure injected in the page: the program printed Error: KivSyncReadReq: 1808",
          flush=True)


def traces_the_program_with_its_symbol_marked(s):
    # The program's requests in the page's trace, its variable named.
    def traced(group_text):
        return any(group_text in text and symbol == "MAIN.PLCVar"
                   for text, symbol in trace_lines(s.browser))
    eventually(lambda: traced("(value by handle)"), "the program's reads in the trace")
    eventually(lambda: traced("(handle by name)"), "the program's handle in the trace")
    eventually(lambda: any("-> 1808" in text for text, _ in trace_lines(s.browser)),
               "the failed read in the trace")
    print("the trace shows the program's requests with MAIN.PLCVar named", flush=True)


def shows_markup_as_text(s):
    # A name that is markup shows as text and runs nothing (each within
    # the 64 bytes the trace shows of what is written).
    for markup in ("<img src=x onerror=\"document.title='pwned'\">",
                   "<script>document.title='pwned'</script>"):
        assert markup_request(s.socket_path, markup) == 7012
        eventually(lambda: any(markup in text for text, _ in trace_lines(s.browser)),
                   f"the markup {markup} shown as the text it is")
    assert not s.browser.find_elements(By.CSS_SELECTOR, "#trace img, #trace script")
    assert s.browser.title != "pwned", "no script of a client ran"
    print("a name of markup in the trace stays text", flush=True)


def gives_another_port_nothing(s):
    # A page of another port of this host, opened in the same browser,
    # reads nothing and changes nothing: no cookie to borrow, its
    # requests refused for where they come from, the token in no
    # request a browser makes by itself.
    hostile = HostilePage(s.origin.rstrip("/"))
    s.processes_to_stop.append(hostile)
    s.browser.switch_to.new_window("tab")
    s.browser.get(hostile.address)
    results = eventually(lambda: s.browser.execute_script("return window.results"),
                         "the other port's page tried everything")
    for name, result in results.items():
        assert result in ("failed", "status 0: ", "no access"), f"{name}: {result}"
    assert api(s.origin, s.token, "/api/status")["failures"] == [], "nothing was changed"
    for headers in hostile.seen:
        assert s.token not in json.dumps(headers), f"the token reached the other port: {headers}"
    s.browser.find_element(By.ID, "link").click()  # the user follows its link
    eventually(lambda: len(s.browser.window_handles) >= 2, "the link followed")
    assert s.token not in s.browser.page_source
    s.browser.close()
    s.browser.switch_to.window(s.browser.window_handles[0])
    print("a page of another port read nothing and changed nothing:",
          ", ".join(f"{k} {v}" for k, v in results.items()), flush=True)


def carries_on_with_the_next_router(s):
    # The router goes away: the page says so, and goes on with the next one.
    s.router.send_signal(signal.SIGTERM)
    s.router.wait(timeout=10)
    eventually(lambda: "No router" in s.browser.find_element(By.ID, "router-state").text,
               "the page says the router is gone")
    s.start_router(subprocess.DEVNULL)
    eventually(lambda: router_state_up(s), "the page finds the new router")
    print("the page said the router had gone, and carried on with the next", flush=True)


# The steps in order, each on what the ones before it left; a failure
# names its step.
STEPS = [
    ("the page opens by its address", opens_by_its_address),
    ("the page follows the count", follows_the_count),
    ("a value set in the page is what the program reads", sets_what_the_program_reads),
    ("a value that is none is refused beside its field", refuses_a_value_beside_its_field),
    ("a failure set in the page fails the program's read", fails_the_programs_next_read),
    ("the trace shows the program's requests, its symbol marked",
     traces_the_program_with_its_symbol_marked),
    ("markup in the trace stays text", shows_markup_as_text),
    ("a page of another port reads and changes nothing", gives_another_port_nothing),
    ("the page carries on with the next router", carries_on_with_the_next_router),
]


def main():
    session = Session()
    try:
        for name, step in STEPS:
            print(f"step: {name}", flush=True)
            try:
                step(session)
            except Exception as failure:
                print(f"the step '{name}' failed: {failure}", file=sys.stderr, flush=True)
                raise
    finally:
        session.close()
    print("the page in Chromium: every step passed")


if __name__ == "__main__":
    main()
