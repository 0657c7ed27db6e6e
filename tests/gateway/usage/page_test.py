#!/usr/bin/python3
"""The page in a real browser, and the service behind it under bad callers.

usage: page_test.py TRAFFIC_USAGE IDPFWD SHIM [unittest's own arguments]

Each test starts an engine that plays a scenario and a service that samples it, in a mount namespace
with a /tmp of its own. Ends with 77 when the machine lacks what this needs.
"""

import base64
import concurrent.futures
import http.client
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

try:
    from selenium import webdriver
    from selenium.webdriver.common.by import By
    from selenium.webdriver.common.keys import Keys
except ImportError:
    print("skipped: python3-selenium is not installed")
    sys.exit(77)

TRAFFIC_USAGE, IDPFWD, SHIM = (os.path.abspath(path) for path in sys.argv[1:4])
PASSWORD = "correct horse"
HOSTILE = ["<script>window.ran=1</script>", "<img src=x onerror=window.ran=2>", "\" onfocus=window.ran=3 x=\"",
           "'><svg/onload=window.ran=4>", "\u202egnp.exe", "n" * 31, "{{window.ran=5}}"]


def missing():
    for program in ("chromium", "chromedriver", "unshare"):
        if shutil.which(program) is None:
            return f"{program} is not installed"
    made = subprocess.run(unshared("true"), capture_output=True, check=False)
    return "" if made.returncode == 0 else "no mount namespace of its own is allowed here"


def unshared(command):
    user = [] if os.geteuid() == 0 else ["--user", "--map-root-user"]
    return ["unshare", *user, "--mount", "--propagation", "private", "sh", "-c",
            "mount -t tmpfs none /tmp && mkdir /tmp/trend && " + command]


def hashed(password):
    return subprocess.run(["openssl", "passwd", "-6", password], capture_output=True, text=True, check=True).stdout.strip()


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def wait_for(condition, what, seconds=15):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        value = condition()
        if value:
            return value
        time.sleep(0.05)
    raise AssertionError(f"not within {seconds} s: {what}")


def household(names=("laptop", "phone", "tv"), grows=False):
    users = {name: {"mac": f"02:00:5e:00:00:{16 + at:02x}"} for at, name in enumerate(names)}
    rows = [{"user": name, "app": app, "down": 1000003 * (at + 1), "up": 20011 * (at + 1)}
            for at, name in enumerate(names) for app in ("YouTube", "DNS")]
    steps = [{"users": users, "set": rows}]
    if grows:
        steps.append({"at": 1, "repeat": {"times": 600, "every": 0.5}, "add": rows[:2]})
    return {"categories": {"1": "Media", "2": "Network"}, "steps": steps,
            "applications": {"YouTube": {"category": 1, "id": 1, "behaviour": 0},
                             "DNS": {"category": 2, "id": 2, "behaviour": 0}}}


class Service:
    """An engine and the service; ends both when it is closed."""

    def __init__(self, scenario, settings=None, default_address=False, zone="Europe/Berlin"):
        self.zone = zone
        # Not in /tmp: the programs see no other than their own.
        self.folder = tempfile.mkdtemp(prefix="page-", dir=os.path.dirname(TRAFFIC_USAGE))
        self.port = None if default_address else free_port()
        self.settings = os.path.join(self.folder, "settings.json")
        if settings:
            with open(self.settings, "w", encoding="utf-8") as file:
                json.dump(settings, file)
        with open(os.path.join(self.folder, "scenario.json"), "w", encoding="utf-8") as file:
            json.dump(scenario, file)
        self.start(with_engine=scenario is not None)

    def start(self, with_engine):
        engine = "" if not with_engine else (
            f"{IDPFWD} --scenario {self.folder}/scenario.json --databases /tmp/trend >/dev/null & ")
        serve = (f"LD_PRELOAD={self.preloaded()} exec {TRAFFIC_USAGE} serve --instance br0 --every 1"
                 f" --state {self.folder}/state --runtime {self.folder}/run"
                 f" --settings {self.settings}"
                 + (f" --listen 127.0.0.1:{self.port}" if self.port else ""))
        environment = dict(os.environ, IDPFWD_SOCKET=f"{self.folder}/idpfw", TZ=self.zone,
                           ASAN_OPTIONS="quarantine_size_mb=1:verify_asan_link_order=0:detect_leaks=0")
        with open(os.path.join(self.folder, "log"), "ab") as log:
            self.process = subprocess.Popen(unshared(engine + serve), env=environment, stdout=log,
                                            stderr=log, start_new_session=True)
        wait_for(self.answers, "an answer of the service", 30)

    @staticmethod
    def preloaded():
        linked = subprocess.run(["ldd", TRAFFIC_USAGE], capture_output=True, text=True, check=True)
        sanitizers = [word for word in linked.stdout.split() if word.startswith("/") and "libasan" in word]
        return ":".join(sanitizers + [SHIM])

    def answers(self):
        if self.process.poll() is not None:
            with open(os.path.join(self.folder, "log"), encoding="utf-8", errors="replace") as log:
                raise AssertionError("the service ended: " + log.read()[-2000:])
        if self.port is None:
            return os.path.exists(f"{self.folder}/run/api.sock")
        try:
            with socket.create_connection(("127.0.0.1", self.port), 1):
                return True
        except OSError:
            return False

    def sampled(self):
        wait_for(lambda: self.show()["total"]["down"] > 0, "a first sample")
        return self

    def show(self, *arguments):
        shown = subprocess.run([TRAFFIC_USAGE, "show", "--format", "json", "--state", f"{self.folder}/state",
                                "--runtime", f"{self.folder}/run", *arguments],
                               capture_output=True, text=True, check=True, env=dict(os.environ, TZ=self.zone))
        return json.loads(shown.stdout)

    def get(self, path, **headers):
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=20)
        connection.request("GET", path, headers=headers)
        reply = connection.getresponse()
        body = reply.read()
        connection.close()
        return reply.status, body

    def address(self, rest=""):
        return f"http://127.0.0.1:{self.port}/{rest}"

    def last_sample(self):
        return self.show()["state"]["last_sample"]

    def resident(self):
        with open(f"/proc/{self.process.pid}/status", encoding="ascii") as status:
            return next(int(line.split()[1]) for line in status if line.startswith("VmRSS"))

    def close(self):
        os.killpg(self.process.pid, signal.SIGTERM)
        self.process.wait(20)
        shutil.rmtree(self.folder)


class ServiceTest(unittest.TestCase):
    def service(self, *arguments, **named):
        made = Service(*arguments, **named)
        self.addCleanup(made.close)
        return made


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
        self.open(service.address())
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
        self.open(service.address("?range=now"))
        first = self.find("#sampled-text").text
        wait_for(lambda: self.find("#sampled-text").text != first, "a later sample")
        wait_for(lambda: float(self.find("#now-down").text.split()[0]) > 1, "a rate")
        before = self.total()
        wait_for(lambda: self.total() > before, "a larger total", 25)
        with open(f"/proc/{service.process.pid}/task/{service.process.pid}/children", encoding="ascii") as engine:
            os.kill(int(engine.read()), signal.SIGKILL)
        wait_for(lambda: "no sample since" in self.find("#notice").text, "a word about the lost engine")
        os.kill(service.process.pid, signal.SIGSTOP)
        self.addCleanup(os.kill, service.process.pid, signal.SIGCONT)
        self.browser.execute_script("window.fetch = () => Promise.reject(new Error('gone'))")
        wait_for(lambda: "gone" in self.find("#notice").text, "a word about the lost service")
        self.assertGreater(self.total(), 0)

    def test_every_device_can_be_sorted_and_reached_by_keyboard(self):
        service = self.service(household()).sampled()
        self.open(service.address())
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

    def test_hostile_names_are_texts_and_fit_a_telephone(self):
        service = self.service(household(HOSTILE + [f"a-device-with-a-long-name-{at}" for at in range(40)])).sampled()
        self.browser.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", {
            "width": 390, "height": 844, "deviceScaleFactor": 1, "mobile": True})
        self.addCleanup(self.browser.execute_cdp_cmd, "Emulation.clearDeviceMetricsOverride", {})
        for view in ("", "?range=now", "?range=year&by=application"):
            self.open(service.address(view))
            time.sleep(0.5)
            self.assertLessEqual(self.browser.execute_script("return document.documentElement.scrollWidth"), 390)
            self.assertIsNone(self.browser.execute_script("return window.ran ?? null"))
        self.open(service.address())
        wait_for(lambda: HOSTILE[0] in self.names(), "the first hostile name as a text")
        self.assert_clean()

    def test_a_first_start_shows_something_true_within_ten_seconds(self):
        began = time.monotonic()
        ahead = time.gmtime().tm_hour >= 10  # a zone in which it is another day than in UTC
        service = self.service(None, zone="Etc/GMT-14" if ahead else "Etc/GMT+12")
        self.open(service.address())
        self.assertIn("The engine does not answer.", self.find("aside").text)
        self.assertIn("None in the last 7 days.", self.find("aside").text)
        self.assertEqual(self.find("#total-both").text, "0 B")
        shown = json.loads(service.get("/" + self.find("#json").get_dom_attribute("href"))[1])
        self.assertEqual(shown["from"][:10], shown["generated"][:10], "today is the gateway's")
        self.assertLess(time.monotonic() - began, 10)
        self.assert_clean()

    def test_without_the_password_nothing_is_shown(self):
        service = self.service(household(), settings={"password": hashed(PASSWORD)})
        self.assertEqual(service.get("/")[0], 401)
        self.assertEqual(service.get("/api/v1/usage")[0], 401)
        self.assertEqual(service.get("/metrics")[0], 401)
        self.open(f"http://me:correct%20horse@127.0.0.1:{service.port}/")
        wait_for(lambda: "tv" in self.names(), "the devices, with the password")


class OthersTest(ServiceTest):
    def test_an_instance_whose_default_address_is_taken_counts_without_a_page(self):
        with socket.socket() as other:
            other.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            try:
                other.bind(("127.0.0.1", 8080))
                other.listen()
            except OSError:
                pass  # it is taken already
            service = self.service(household(), default_address=True).sampled()
            with open(f"{service.folder}/log", encoding="utf-8") as log:
                self.assertIn("there is no page: choose an address", log.read())

    def test_the_metrics_sum_up_to_what_show_tells(self):
        service = self.service(household()).sampled()
        told = service.show()["total"]
        series = re.findall(rb"^traffic_usage_bytes_total{.*} (\d+)$", service.get("/metrics")[1], re.MULTILINE)
        self.assertEqual(sum(map(int, series)), told["down"] + told["up"])

    def test_messages_reach_a_broker_and_the_end_is_told(self):
        if shutil.which("mosquitto") is None or shutil.which("mosquitto_sub") is None:
            self.skipTest("mosquitto and mosquitto-clients are not installed")
        port = free_port()
        broker = subprocess.Popen(["mosquitto", "-p", str(port)], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(broker.wait)
        self.addCleanup(broker.terminate)
        service = self.service(household(), settings={"messages": {"host": "127.0.0.1", "port": port}}).sampled()

        def heard(topic):
            read = subprocess.run(["mosquitto_sub", "-p", str(port), "-t", topic, "-C", "1", "-W", "2"],
                                  capture_output=True, text=True, check=False)
            return read.stdout.strip()
        wait_for(lambda: heard("traffic-usage/br0/status") == "online", "the status", 30)
        announced = json.loads(wait_for(lambda: heard("homeassistant/sensor/+/down/config"), "a sensor"))
        self.assertEqual(announced["availability_topic"], "traffic-usage/br0/status")
        self.assertIn("down", json.loads(heard(announced["state_topic"])))
        os.kill(service.process.pid, signal.SIGKILL)
        wait_for(lambda: heard("traffic-usage/br0/status") == "offline", "the will")

    def test_bad_callers_stop_neither_sampling_nor_others(self):
        service = self.service(household(grows=True), settings={"password": hashed(PASSWORD)}).sampled()
        right = {"Authorization": "Basic " + base64.b64encode(b"me:" + PASSWORD.encode()).decode()}
        self.assertEqual(service.get("/api/v1/now", **right)[0], 200)

        def storm():
            slow = [socket.create_connection(("127.0.0.1", service.port)) for _ in range(40)]
            for at, connection in enumerate(slow):
                connection.sendall(b"GET / HT" if at % 2 else b"")
            wrong = [dict(right, Host="evil.example"), {"X": "y" * 60000}, {"Authorization": "Basic bWU6bm8="}]
            asked = 8 * wrong[:2] + wrong[2:] + (1000 - 17) * [right]
            with concurrent.futures.ThreadPoolExecutor(50) as pool:
                replies = list(pool.map(lambda headers: self.status(service, headers), asked))
            for connection in slow:
                connection.close()
            return replies
        before = service.last_sample()
        replies = storm()
        self.assertEqual([replies.count(status) for status in (200, 401, 403)], [983, 1, 8])
        wait_for(lambda: service.last_sample() > before, "a sample after the storm", 5)
        resident = service.resident()
        for _ in range(3):
            storm()
        self.assertLess(service.resident() - resident, 4096, "KiB more after three more storms")

    @staticmethod
    def status(service, headers):
        try:
            return service.get("/api/v1/now", **headers)[0]
        except (OSError, http.client.HTTPException):
            return 0


if __name__ == "__main__":
    reason = missing()
    if reason:
        print("skipped: " + reason)
        sys.exit(77)
    unittest.main(argv=[sys.argv[0], *sys.argv[4:]], verbosity=2)
