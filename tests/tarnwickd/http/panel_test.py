"""The web panel in Debian's headless Chromium, driven through chromedriver
by Debian's python3-selenium, against a real tarnwickd on the simulated
board. With TARNWICK_SCREENSHOTS=FOLDER it saves the panel at desktop and
phone width there."""

import os
import unittest

from selenium import webdriver
from selenium.webdriver.chrome.service import Service as DriverService
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import WebDriverWait

from service import Service, curl, eventually, post_json

PROFILE = ("board-name = Bench 7\nrelay.1 = DUT power\nrelay.3 = Bench PSU\nrelay.6 = Fan\n"
           "relay.8 = Logic analyser\npulse.3 = 500ms\npulse.6 = 1.5s\ncycle.1 = 2min\n"
           "cycle.6 = 300ms\n")


def browser():
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for argument in ("--headless=new", "--no-sandbox", "--disable-gpu",
                     "--disable-dev-shm-usage", "--no-first-run", "--window-size=1100,760"):
        options.add_argument(argument)
    return webdriver.Chrome(service=DriverService("/usr/bin/chromedriver"), options=options)


class PanelCase(unittest.TestCase):
    """One browser for a class's tests; each test has a service of its own."""

    profile = PROFILE

    @classmethod
    def setUpClass(cls):
        cls.driver = browser()

    @classmethod
    def tearDownClass(cls):
        cls.driver.quit()

    def setUp(self):
        self.service = Service()
        self.addCleanup(self.service.close)
        self.service.write("board.conf", self.profile)
        self.service.start()

    def open_panel(self):
        self.driver.get(self.service.url("/"))
        self.wait_for(lambda: self.link() == "live")

    def wait_for(self, condition, timeout=5):
        WebDriverWait(self.driver, timeout, poll_frequency=0.05).until(lambda _: condition())

    def link(self):
        return self.driver.find_element(By.ID, "link").text

    def pressed(self):
        return [self.driver.find_element(By.ID, f"relay-{relay}").get_attribute("aria-pressed")
                == "true" for relay in range(1, 9)]

    def element(self, id):
        return self.driver.find_element(By.ID, id)

    def confirm_all(self, on, answer):
        """All on or All off, answered in the page's confirm step by a click
        on "yes" or "no", or by Escape."""
        self.element("all-on" if on else "all-off").click()
        dialog = self.element("confirm")
        self.wait_for(dialog.is_displayed)
        self.assertEqual(self.element("confirm-question").text,
                         f"Switch all eight relays {'on' if on else 'off'}?")
        if answer == "escape":
            self.driver.switch_to.active_element.send_keys(Keys.ESCAPE)
        else:
            self.element(f"confirm-{answer}").click()
        self.wait_for(lambda: not dialog.is_displayed())


class Panel(PanelCase):
    def test_shows_the_board_then_a_click_on_tile_3_latches_0x04(self):
        post_json(self.service.url("/api/v1/byte"), {"byte": 0x21}, "PUT")
        self.open_panel()
        self.assertEqual(self.driver.title, "Bench 7 · Tarnwick relays")
        self.assertEqual(self.element("board").text, "Bench 7")
        self.assertEqual(self.pressed(), [True, False, False, False, False, True, False, False])
        tile = self.element("relay-3")
        number = tile.find_element(By.CLASS_NAME, "number")
        name = tile.find_element(By.CLASS_NAME, "name")
        self.assertEqual((number.text, name.text), ("3", "Bench PSU"))
        # Beside it: on the same line, before the name.
        self.assertLessEqual(number.rect["x"] + number.rect["width"], name.rect["x"])
        self.assertLess(abs(number.rect["y"] - name.rect["y"]), name.rect["height"])
        self.assertIn("Relay 2", self.element("relay-2").text)
        # The state is heard once, from aria-pressed; the label stays as it is.
        self.assertEqual(tile.get_attribute("aria-label"), "Relay 3, Bench PSU")
        self.assertEqual(self.element("relay-2").get_attribute("aria-label"), "Relay 2")
        tile.click()
        self.assertTrue(eventually(lambda: self.service.data_writes() == [0x21, 0x25], 3))
        self.wait_for(lambda: self.pressed()[2])
        self.assertIn("on", tile.text)
        self.assertEqual(tile.get_attribute("aria-label"), "Relay 3, Bench PSU")

    def test_pulse_and_cycle_buttons_say_their_length(self):
        self.open_panel()
        for relay, pulse, cycle in ((1, "Pulse 1 s", "Cycle 2 min"),
                                    (3, "Pulse 500 ms", "Cycle 5 s"),
                                    (6, "Pulse 1.5 s", "Cycle 300 ms")):
            with self.subTest(relay=relay):
                self.assertEqual(self.element(f"pulse-{relay}").text, pulse)
                self.assertEqual(self.element(f"cycle-{relay}").text, cycle)
        self.assertEqual(self.element("cycle-3").get_attribute("aria-label"),
                         "Cycle 5 s, Relay 3, Bench PSU")

    def test_a_cycle_button_switches_its_relay_off_then_on(self):
        post_json(self.service.url("/api/v1/byte"), {"byte": 0x21}, "PUT")
        self.open_panel()
        self.element("cycle-6").click()
        self.assertTrue(eventually(lambda: self.service.data_writes() == [0x21, 0x01, 0x21], 3),
                        self.service.data_writes())
        # From off it ends on too, where a pulse would end off.
        self.element("relay-6").click()
        self.wait_for(lambda: not self.pressed()[5])
        self.element("cycle-6").click()
        self.assertTrue(eventually(lambda: self.service.data_writes()[3:] == [0x01, 0x01, 0x21], 3),
                        self.service.data_writes())
        self.wait_for(lambda: self.pressed()[5])

    def test_all_on_and_all_off_switch_only_once_confirmed(self):
        self.open_panel()
        self.confirm_all(True, "no")
        # A later switch that arrives shows that the cancelled one sent nothing.
        self.element("relay-2").click()
        self.assertTrue(eventually(lambda: self.service.data_writes() == [0x02], 3),
                        self.service.data_writes())
        self.confirm_all(True, "yes")
        self.wait_for(lambda: all(self.pressed()))
        # Escape after a "yes" must not take that answer again.
        self.confirm_all(False, "escape")
        self.element("relay-1").click()
        self.wait_for(lambda: not self.pressed()[0])
        self.assertEqual(self.service.data_writes(), [0x02, 0xFF, 0xFE])
        self.assertEqual(self.driver.switch_to.active_element.get_attribute("id"), "relay-1")

    def test_a_change_by_tarnwick_ctl_shows_without_reload(self):
        self.open_panel()
        self.driver.execute_script("window.notReloaded = true")
        self.service.ctl("--quiet", "on", "8")
        self.wait_for(lambda: self.pressed()[7], timeout=1)
        self.assertTrue(self.driver.execute_script("return window.notReloaded === true"))

    def test_keyboard_alone_switches_all_and_a_tile(self):
        self.open_panel()
        body = self.driver.find_element(By.TAG_NAME, "body")
        body.send_keys(Keys.TAB)  # All on: the first control
        self.assertEqual(self.driver.switch_to.active_element.get_attribute("id"), "all-on")
        self.driver.switch_to.active_element.send_keys(Keys.ENTER)
        # The confirm step starts on Cancel; its "yes" is one Tab on.
        self.wait_for(lambda: self.driver.switch_to.active_element.get_attribute("id")
                      == "confirm-no")
        self.driver.switch_to.active_element.send_keys(Keys.TAB)
        self.assertEqual(self.driver.switch_to.active_element.get_attribute("id"), "confirm-yes")
        self.driver.switch_to.active_element.send_keys(Keys.ENTER)
        self.wait_for(lambda: all(self.pressed()))
        # Back on All on, where the keyboard was.
        active = self.driver.switch_to.active_element
        self.assertEqual(active.get_attribute("id"), "all-on")
        active.send_keys(Keys.TAB)
        active = self.driver.switch_to.active_element
        active.send_keys(Keys.TAB)  # past All off to tile 1
        self.assertEqual(self.driver.switch_to.active_element.get_attribute("id"), "relay-1")
        self.driver.switch_to.active_element.send_keys(Keys.SPACE)
        self.wait_for(lambda: not self.pressed()[0])
        self.assertEqual(self.service.data_writes(), [0xFF, 0xFE])

    def test_a_pulse_button_pulses_its_relay(self):
        self.open_panel()
        self.driver.find_element(By.ID, "pulse-6").click()
        self.assertTrue(eventually(lambda: self.service.data_writes() == [0x20, 0x00], 3))
        self.wait_for(lambda: not any(self.pressed()))

    def test_a_stopped_service_shows_disconnected_and_comes_back_live(self):
        post_json(self.service.url("/api/v1/byte"), {"byte": 0x01}, "PUT")
        self.open_panel()
        self.service.stop()
        self.wait_for(lambda: self.link() == "disconnected")
        self.assertTrue(self.driver.find_element(By.ID, "banner").is_displayed())
        self.assertFalse(self.driver.find_element(By.ID, "relay-1").is_enabled())
        # Another program changed the board meanwhile: the page shows the new state.
        restarted = Service(listen=self.service.listen)
        self.addCleanup(restarted.close)
        restarted.folder_board = restarted.path("board")
        restarted.write("board.conf", PROFILE)
        restarted.extra += ["--start-state", "$80"]
        restarted.start()
        self.wait_for(lambda: self.link() == "live", timeout=10)
        self.assertEqual(self.pressed(), [False] * 7 + [True])
        self.assertFalse(self.driver.find_element(By.ID, "banner").is_displayed())

    def test_fits_a_phone_and_saves_the_screenshots(self):
        post_json(self.service.url("/api/v1/byte"), {"byte": 0x25}, "PUT")
        folder = os.environ.get("TARNWICK_SCREENSHOTS")
        try:
            for name, width, height in (("desktop", 1100, 760), ("phone", 390, 844)):
                self.driver.set_window_size(width, height)
                self.open_panel()
                overflow = self.driver.execute_script(
                    "return document.documentElement.scrollWidth - window.innerWidth")
                self.assertLessEqual(overflow, 0, name)
                if folder:
                    self.driver.save_screenshot(os.path.join(folder, f"http-panel-{name}.png"))
        finally:
            self.driver.set_window_size(1100, 760)


class PanelRules(PanelCase):
    # The board's name is text, never markup.
    profile = ('board-name = <b id="bold">Lab</b> & "7"\nrelay.1 = DUT power\nlock.3 = rewiring\n'
               "max-on.5 = 90s\n")

    def tile(self, relay):
        return self.driver.find_element(By.ID, f"relay-{relay}")

    def detail(self, relay):
        return self.driver.find_element(By.ID, f"detail-{relay}").text

    def hold(self, relay, source):
        answer = post_json(self.service.url("/api/v1/commands"),
                           {"command": "hold", "relay": relay, "on": True, "lease_ms": 60000},
                           extra=["--interface", source])
        self.assertEqual(answer.status, 200, answer.body)

    def test_locks_and_holds_of_others_disable_their_switch_with_the_reason(self):
        self.open_panel()
        self.assertFalse(self.tile(3).is_enabled())
        self.assertFalse(self.driver.find_element(By.ID, "pulse-3").is_enabled())
        self.assertFalse(self.driver.find_element(By.ID, "cycle-3").is_enabled())
        self.assertEqual(self.tile(3).get_attribute("title"), "Locked: rewiring")
        self.assertIn("rewiring", self.detail(3))
        self.assertTrue(self.tile(2).is_enabled())

        # Another address is another caller; this page's own address is the page.
        self.hold(2, "127.0.0.2")
        self.wait_for(lambda: not self.tile(2).is_enabled())
        self.assertEqual(self.tile(2).get_attribute("title"), "Held by http from 127.0.0.2")
        self.assertTrue(self.pressed()[1])
        self.hold(4, "127.0.0.1")
        self.wait_for(lambda: self.detail(4) == "Held by you")
        self.assertTrue(self.tile(4).is_enabled())

        # A lock latches nothing: it still shows without a reload.
        self.service.ctl("--quiet", "lock", "7", "fan", "removed")
        self.wait_for(lambda: not self.tile(7).is_enabled(), timeout=3)
        self.assertEqual(self.tile(7).get_attribute("title"), "Locked: fan removed")

    def test_the_board_name_is_text_in_the_title_and_the_heading(self):
        self.open_panel()
        name = '<b id="bold">Lab</b> & "7"'
        self.assertEqual(self.element("board").text, name)
        self.assertEqual(self.driver.title, name + " · Tarnwick relays")
        self.assertEqual(self.driver.find_elements(By.ID, "bold"), [])

    def test_a_refused_click_shows_why_and_the_maximum_on_time_counts_down(self):
        self.open_panel()
        writes = self.service.data_writes()
        self.confirm_all(True, "yes")  # relay 3 is locked: a 409 with the lock's reason
        message = self.driver.find_element(By.ID, "message")
        self.wait_for(lambda: "rewiring" in message.text)
        self.assertTrue(message.text.startswith("Not done: "), message.text)
        self.assertEqual(self.service.data_writes(), writes)

        self.tile(5).click()
        self.wait_for(lambda: self.pressed()[4])
        self.wait_for(lambda: self.detail(5) in ("off in 90 s", "off in 89 s"))
        first = self.detail(5)
        self.wait_for(lambda: self.detail(5) != first, timeout=3)
        self.assertRegex(self.detail(5), r"^off in 8\d s$")
        self.assertEqual(curl(self.service.url("/relay/5/value")).body, "1")


if __name__ == "__main__":
    unittest.main()
