#!/usr/bin/python3
"""The page in a real browser."""

import json
import shutil
import signal
import tempfile
import time

from service_rig import ServiceTest, household, main, password_settings, skip, wait_for

try:
    from selenium import webdriver
    from selenium.webdriver.common.by import By
    from selenium.webdriver.common.keys import Keys
except ImportError:
    skip("python3-selenium is not installed")

HOSTILE = ["<script>window.ran=1</script>", "<img src=x onerror=window.ran=2>", "\" onfocus=window.ran=3 x=\"",
           "'><svg/onload=window.ran=4>", "\u202egnp.exe", "n" * 31, "{{window.ran=5}}"]


def address(service, rest=""):
    return f"http://127.0.0.1:{service.port}/{rest}"


class PageTest(ServiceTest):
    @classmethod
    def setUpClass(cls):
        options = webdriver.ChromeOptions()
        options.binary_location = shutil.which("chromium")
        cls.profile = tempfile.mkdtemp()
        for argument in ("--headless=new", "--no-sandbox", "--disable-dev-shm-usage", "--no-first-run",
                         "--disable-background-networking", "--disable-component-update", "--disable-sync",
                         "--window-size=1280,1000", "--user-data-dir=" + cls.profile):
            options.add_argument(argument)
        options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
        service = webdriver.chrome.service.Service(shutil.which("chromedriver"))
        cls.browser = webdriver.Chrome(options=options, service=service)

    @classmethod
    def tearDownClass(cls):
        cls.browser.quit()
        shutil.rmtree(cls.profile, ignore_errors=True)

    def setUp(self):
        self.browser.get("about:blank")
        self.browser.get_log("browser")  # what the page of the test before complained of at its end

    def open(self, address):
        self.browser.get(address)
        wait_for(lambda: self.browser.find_elements(By.CSS_SELECTOR, "body.drawn"), "the page is drawn")

    def find(self, selector):
        return self.browser.find_element(By.CSS_SELECTOR, selector)

    def total(self):
        return int(self.browser.execute_script("return document.querySelector('#total-both data')?.value ?? -1"))

    def names(self):
        return self.browser.execute_script(
            "return [...document.querySelectorAll('#table tbody bdi')].map(name => name.textContent)")

    def press(self, text):
        self.browser.find_element(By.LINK_TEXT, text).click()

    def assert_clean(self):
        complaints = [entry["message"] for entry in self.browser.get_log("browser")]
        self.assertEqual(complaints, [])

    def test_totals_are_those_of_show_and_a_view_can_be_kept(self):
        service = self.service(household()).sampled()
        self.open(address(service))
        told = service.show()["total"]
        wait_for(lambda: self.total() == told["down"] + told["up"], "the total that show tells")
        self.assertEqual(self.names()[::2], ["tv", "phone", "laptop"])

        self.press("tv")
        wait_for(lambda: "YouTube" in self.names(), "the device's applications")
        told = service.show("--device", "tv")["total"]
        wait_for(lambda: self.total() == told["down"] + told["up"], "the device's total")
        self.press("Year")
        wait_for(lambda: self.find("#title").text == "The last 12 months", "the year")
        kept = self.browser.current_url
        self.assertIn("device=02%3A00%3A5e%3A00%3A00%3A12", kept)

        self.browser.get("about:blank")
        self.open(kept)
        self.assertEqual(self.find("#filters").text.split("\n")[0], "tv")
        self.assertEqual(self.find("nav [aria-current]").text, "Year")
        wait_for(lambda: self.total() == told["down"] + told["up"], "the kept view's total")
        self.find("#filters a").click()
        wait_for(lambda: "laptop" in self.names(), "all devices without the filter")
        self.browser.back()
        wait_for(lambda: "YouTube" in self.names(), "the view before")
        self.assert_clean()

    def test_a_new_sample_arrives_by_itself_and_a_lost_service_is_told(self):
        service = self.service(household(grows=True)).sampled()
        self.open(address(service, "?range=now"))
        first = self.find("#sampled-text").text
        wait_for(lambda: self.find("#sampled-text").text != first, "a later sample")
        wait_for(lambda: float(self.find("#now-down").text.split()[0]) > 1, "a rate")
        before = self.total()
        wait_for(lambda: self.total() > before, "a larger total", 25)
        service.engine.kill()
        wait_for(lambda: "no sample since" in self.find("#notice").text, "a word about the lost engine")
        service.process.send_signal(signal.SIGSTOP)
        self.addCleanup(service.process.send_signal, signal.SIGCONT)
        self.browser.execute_script("window.fetch = () => Promise.reject(new Error('gone'))")
        wait_for(lambda: "gone" in self.find("#notice").text, "a word about the lost service")
        self.assertGreater(self.total(), 0)

    def test_every_device_can_be_sorted_and_reached_by_keyboard(self):
        service = self.service(household(), settings=password_settings()).sampled()
        self.open(f"http://me:correct%20horse@127.0.0.1:{service.port}/")
        wait_for(lambda: len(self.names()) >= 3, "the devices")
        self.find("#table th.name a").send_keys(Keys.ENTER)
        wait_for(lambda: self.names()[::2] == ["laptop", "phone", "tv"], "devices by name")
        self.assertEqual(self.find("th[aria-sort]").get_attribute("aria-sort"), "ascending")
        self.assertEqual(self.browser.switch_to.active_element.text.strip(), "▲Device")
        self.find("#chart-data summary").send_keys(Keys.ENTER)
        table = self.browser.execute_script(
            "return [...document.querySelectorAll('#chart-table tbody td')].map(cell => cell.textContent)")
        self.assertTrue(any(cell not in ("0", "0.00 MiB") for cell in table), table)
        self.assertIn("most: tv", self.find("#chart").get_attribute("aria-label"))

        # An application that stands in two categories is one row.
        self.browser.execute_script("""const real = window.fetch;
            window.fetch = async path => {
              const answer = await (await real(path)).json();
              if (answer.rows?.[0]?.application) answer.rows.push({...answer.rows[0], category: "Else"});
              return {ok: true, json: async () => answer};
            }""")
        self.press("Application")
        wait_for(lambda: "YouTube" in self.names(), "the applications")
        self.assertEqual([self.names().count(name) for name in ("DNS", "YouTube")], [1, 1])

    def test_hostile_names_are_texts_and_fit_a_telephone(self):
        service = self.service(household(HOSTILE + [f"a-device-with-a-long-name-{at}" for at in range(40)])).sampled()
        self.browser.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", {
            "width": 390, "height": 844, "deviceScaleFactor": 1, "mobile": True})
        self.addCleanup(self.browser.execute_cdp_cmd, "Emulation.clearDeviceMetricsOverride", {})
        for view in ("", "?range=now", "?range=year&by=application"):
            self.open(address(service, view))
            time.sleep(0.5)
            self.assertLessEqual(self.browser.execute_script("return document.documentElement.scrollWidth"), 390)
            self.assertIsNone(self.browser.execute_script("return window.ran ?? null"))
        self.open(address(service))
        wait_for(lambda: HOSTILE[0] in self.names(), "the first hostile name as a text")
        self.assert_clean()

    def test_a_first_start_shows_something_true_within_ten_seconds(self):
        began = time.monotonic()
        ahead = time.gmtime().tm_hour >= 10  # a zone in which it is another day than in UTC
        service = self.service(None, zone="Etc/GMT-14" if ahead else "Etc/GMT+12")
        self.open(address(service))
        self.assertIn("The engine does not answer.", self.find("aside").text)
        self.assertIn("None in the last 7 days.", self.find("aside").text)
        self.assertEqual(self.find("#total-both").text, "0 B")
        shown = json.loads(service.get("/" + self.find("#json").get_dom_attribute("href"))[1])
        self.assertEqual(shown["from"][:10], shown["generated"][:10], "today is the gateway's")
        self.assertLess(time.monotonic() - began, 10)
        self.assert_clean()


if __name__ == "__main__":
    main("chromium", "chromedriver")
