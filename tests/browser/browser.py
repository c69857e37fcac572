"""A headless Chromium for tests and benchmarks of the pages asmrep writes.

Starts Debian's chromium through chromedriver (python3-selenium), with a
user-data folder of its own that goes with the session, no background
networking and no first-run work; --no-sandbox only when running as root,
where Chromium's sandbox cannot start. Collects the console's errors and
every request the page made beyond its own file, so that a test can say
the page loaded cleanly and fetched nothing.

    with Browser() as browser:
        browser.open("/tmp/report.html")
        browser.wait_for("body[data-state=ready]")
        assert browser.console_errors() == []

Programs that find no chromium or chromedriver get BrowserMissing, whose
message says what to install; tests turn it into a skip (exit 77).
"""

import json
import os
import pathlib
import shutil
import tempfile
import time

SKIP = 77


class BrowserMissing(Exception):
    pass


def _find(names, places=()):
    for name in names:
        found = shutil.which(name)
        if found:
            return found
    for place in places:
        if os.access(place, os.X_OK):
            return place
    return None


class Browser:
    """One Chromium session; open several pages in it one after another."""

    def __init__(self, width=1280, height=900):
        try:
            from selenium import webdriver
            from selenium.webdriver.chrome.service import Service
        except ImportError as error:
            raise BrowserMissing("python3-selenium is not installed (%s)" % error)
        chromium = _find(["chromium", "chromium-browser"], ["/usr/lib/chromium/chromium"])
        driver = _find(["chromedriver"], ["/usr/lib/chromium/chromedriver"])
        if chromium is None or driver is None:
            raise BrowserMissing("chromium and chromedriver are needed (Debian: chromium chromium-driver)")
        self._profile = tempfile.mkdtemp(prefix="asmrep-chromium-")
        options = webdriver.ChromeOptions()
        options.binary_location = chromium
        for argument in ("--headless", "--disable-gpu", "--disable-background-networking", "--no-first-run",
                         "--no-default-browser-check", "--disable-extensions", "--disable-sync",
                         "--disable-component-update", "--disable-dev-shm-usage",
                         "--user-data-dir=" + self._profile, "--window-size=%d,%d" % (width, height)):
            options.add_argument(argument)
        if hasattr(os, "geteuid") and os.geteuid() == 0:
            options.add_argument("--no-sandbox")
        options.set_capability("goog:loggingPrefs", {"browser": "ALL", "performance": "ALL"})
        try:
            self.driver = webdriver.Chrome(service=Service(executable_path=driver), options=options)
        except Exception:
            shutil.rmtree(self._profile, ignore_errors=True)
            raise
        self._page = None

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.close()

    def close(self):
        if self.driver is not None:
            self.driver.quit()
            self.driver = None
        shutil.rmtree(self._profile, ignore_errors=True)

    def open(self, path):
        """Loads a file from disk; forgets what earlier pages logged."""
        self.console_errors()
        self.requests()
        self._page = pathlib.Path(path).resolve().as_uri()
        self.driver.get(self._page)

    def viewport(self, width, height):
        """Makes the page's viewport exactly width x height CSS pixels (the
        window's size would include whatever the browser draws around it)."""
        self.driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                                    {"width": width, "height": height, "deviceScaleFactor": 1, "mobile": False})

    def wait_for(self, css, timeout=20):
        """The first element `css` selects, once there is one."""
        from selenium.webdriver.common.by import By
        end = time.monotonic() + timeout
        while True:
            found = self.driver.find_elements(By.CSS_SELECTOR, css)
            if found:
                return found[0]
            if time.monotonic() > end:
                raise TimeoutError("no element %s after %s s" % (css, timeout))
            time.sleep(0.02)

    def drawn(self, frames=2):
        """Returns once the page has drawn `frames` frames after what was done
        to it so far. Rows the page leaves to the browser to draw when they
        come into view (content-visibility) have no rendered text until a
        frame has laid them out, and a click's scrolling is drawn only then."""
        self.driver.set_script_timeout(20)
        self.driver.execute_async_script(
            "const done = arguments[arguments.length - 1];"
            "let left = arguments[0];"
            "const next = () => (--left < 0 ? done() : requestAnimationFrame(next));"
            "next();", frames)

    def until(self, probe, holds, timeout=10):
        """probe()'s value once holds(value) is true, or its last value after
        `timeout` seconds: for what a page does after an event rather than
        within its handler (a details element's toggle, a draw)."""
        end = time.monotonic() + timeout
        while True:
            value = probe()
            if holds(value) or time.monotonic() > end:
                return value
            time.sleep(0.02)

    def find(self, css):
        from selenium.webdriver.common.by import By
        return self.driver.find_element(By.CSS_SELECTOR, css)

    def find_all(self, css):
        from selenium.webdriver.common.by import By
        return self.driver.find_elements(By.CSS_SELECTOR, css)

    def script(self, code, *arguments):
        return self.driver.execute_script(code, *arguments)

    def console_errors(self):
        """Console messages of level SEVERE since the last call: script
        errors, refused loads (a Content-Security-Policy refusal included)."""
        return [entry["message"] for entry in self.driver.get_log("browser") if entry["level"] == "SEVERE"]

    def requests(self):
        """URLs the pages requested since the last call, besides the page's
        own file."""
        urls = []
        for entry in self.driver.get_log("performance"):
            message = json.loads(entry["message"])["message"]
            if message.get("method") != "Network.requestWillBeSent":
                continue
            # Chromium's own pages (its new-tab page) log requests too.
            params = message["params"]
            url = params["request"]["url"]
            if params.get("documentURL") == self._page and url != self._page:
                urls.append(url)
        return urls
