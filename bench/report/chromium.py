"""Headless Chromium through Selenium, for the report page's benchmark and
screenshot: Debian's chromium, chromium-driver and python3-selenium, run
with /usr/bin/python3 (the interpreter those packages install into).

Beside the browser tests' harness (tests/browser/browser.py) this one
records no DevTools performance log, which would cost the page time while
it is measured, gives the page an exact viewport for a screenshot of a
fixed size, and reports the JavaScript heap exactly
(--enable-precise-memory-info). Each browser gets a profile folder of its
own, removed when it quits, so no run sees another's cache or storage.
"""
import os
import shutil
import sys
import tempfile

try:
    from selenium import webdriver
    from selenium.webdriver.chrome.options import Options
    from selenium.webdriver.chrome.service import Service
except ImportError:
    sys.exit("%s: Selenium is missing: apt-get install chromium chromium-driver python3-selenium, and run the script "
             "with /usr/bin/python3" % os.path.basename(sys.argv[0]))

CHROMIUM = "/usr/bin/chromium"
DRIVER = "/usr/bin/chromedriver"


class Browser:
    """One headless Chromium window of a fixed size; use in a with block."""

    def __init__(self, width=1280, height=900, scale=1.0):
        for path in (CHROMIUM, DRIVER):
            if not os.access(path, os.X_OK):
                sys.exit("%s: %s is missing: apt-get install chromium chromium-driver" %
                         (os.path.basename(sys.argv[0]), path))
        self.profile = tempfile.mkdtemp(prefix="asmrep-chromium-")
        options = Options()
        options.binary_location = CHROMIUM
        for arg in ("--headless=new", "--disable-gpu", "--disable-dev-shm-usage", "--no-first-run",
                    "--no-default-browser-check", "--disable-extensions", "--disable-background-networking",
                    "--disable-sync", "--disable-component-update",
                    "--user-data-dir=%s" % self.profile, "--window-size=%d,%d" % (width, height),
                    "--force-device-scale-factor=%g" % scale, "--hide-scrollbars", "--lang=en-US",
                    "--enable-precise-memory-info"):
            options.add_argument(arg)
        # Chromium's sandbox cannot start as root.
        if os.geteuid() == 0:
            options.add_argument("--no-sandbox")
        options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
        try:
            self.driver = webdriver.Chrome(service=Service(DRIVER), options=options)
        except Exception:
            shutil.rmtree(self.profile, ignore_errors=True)
            raise
        # The window size is the outer size; make the page's viewport exact.
        inner = self.driver.execute_script("return [window.innerWidth, window.innerHeight]")
        if inner != [width, height]:
            outer = self.driver.get_window_size()
            self.driver.set_window_size(outer["width"] + width - inner[0], outer["height"] + height - inner[1])

    @property
    def version(self):
        return self.driver.capabilities.get("browserVersion", "?")

    def console_errors(self):
        return [e["message"] for e in self.driver.get_log("browser") if e.get("level") == "SEVERE"]

    def close(self):
        try:
            self.driver.quit()
        finally:
            shutil.rmtree(self.profile, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
