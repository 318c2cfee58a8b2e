"""labgrid, as Debian ships it, switches relay 2 of the real tarnwickd with
the README's environment file (packaging/examples/labgrid-tarnwick.yaml):
its rest power driver over HTTP, its MQTT (Tasmota) driver over a real
Mosquitto, and its pdudaemon driver through a real pdudaemon. Run by
in_own_network.sh: labgrid 0.4.1's MQTT code knows only port 1883."""

import os
import subprocess
import sys
import time
import unittest

import lab_fixture
from lab_fixture import LabTest, accepts, example, readme, wait_until

ENVIRONMENT_FILE = os.path.join(lab_fixture.EXAMPLES, "labgrid-tarnwick.yaml")
TOKEN = "4f1c0e27b9a8d6c5e3f2a1b0c9d8e7f6"
PASSWORD = "relay-two-for-labgrid"
RELAY_2 = 0x02


class LabgridTest(LabTest):
    def labgrid_environment(self, secret):
        """labgrid's Environment on the example file, its LG_ variables set."""
        from labgrid import Environment

        for name, value in (("LG_TARNWICK_HOST", "127.0.0.1"), ("LG_TARNWICK_SECRET", secret),
                            ("LG_MQTT_BROKER", "127.0.0.1"), ("LG_PDUDAEMON_HOST", "127.0.0.1")):
            os.environ[name] = value
        environment = Environment(config_file=ENVIRONMENT_FILE)
        self.addCleanup(environment.cleanup)
        return environment

    def tarnwickd_said(self):
        return self.read("tarnwickd.out") + self.read("tarnwickd.err")

    def check_on_get_off_cycle(self, power, delay, reads_state=True, settle=lambda byte: None):
        """on, get, off, get and cycle of `power`, each on the trace, the
        cycle off for at least `delay` s; `settle` waits for a command the
        driver does not wait for. pdudaemon's driver reads no state."""
        mark = self.mark()
        power.on()
        settle(RELAY_2)
        self.assertEqual(self.relay_byte(), RELAY_2)
        self.assertIs(power.get(), True if reads_state else None)
        power.off()
        settle(0)
        self.assertEqual(self.relay_byte(), 0)
        self.assertIs(power.get(), False if reads_state else None)
        before = self.mark()
        power.cycle()
        settle(RELAY_2)
        cycle = self.data_writes()[before:]
        self.assertEqual([byte for _, byte in cycle], [0, RELAY_2])
        self.assertGreaterEqual(cycle[1][0] - cycle[0][0], delay, "the cycle's time off")
        self.assertEqual(self.latched_since(mark), [RELAY_2, 0, 0, RELAY_2])


class EnvironmentFile(unittest.TestCase):
    def test_the_readme_quotes_the_environment_file_the_tests_run(self):
        self.assertTrue(example("labgrid-tarnwick.yaml") in readme(),
                        "README.md does not quote labgrid-tarnwick.yaml as it is")

    def test_the_readme_quotes_the_acl_lines_the_broker_runs_with(self):
        self.assertTrue(example("labgrid-anonymous.acl") in readme(),
                        "README.md does not quote labgrid-anonymous.acl as it is")


class RestPowerDriver(LabgridTest):
    def setUp(self):
        super().setUp()
        self.write("http.tokens", f"labgrid-ci:{TOKEN}:operator:2\n")
        hashed = subprocess.run(["openssl", "passwd", "-6", "-stdin"], input=PASSWORD,
                                capture_output=True, text=True, check=True).stdout.strip()
        self.write("http.users", f"labgrid:{hashed}:operator:2\n")
        self.start_tarnwickd(f"http-listen = 127.0.0.1:{lab_fixture.HTTP_PORT}\n"
                             f"http-tokens = {self.path('http.tokens')}\n"
                             f"http-users = {self.path('http.users')}\n")
        wait_until(lambda: accepts(lab_fixture.HTTP_PORT), "tarnwickd's HTTP door takes connections")

    def test_a_token_or_a_user_in_the_url_switches_as_its_own_name(self):
        for secret, who in ((TOKEN, "token labgrid-ci"), (PASSWORD, "user labgrid")):
            with self.subTest(who=who):
                power = self.labgrid_environment(secret).get_target("rest").get_driver("NetworkPowerDriver")
                self.check_on_get_off_cycle(power, power.delay)
                self.assertIn(f"http {who} from 127.0.0.1: on 2: latched 0x02", self.tarnwickd_said())

    def test_a_refused_put_passes_in_silence_and_only_get_raises(self):
        import requests

        power = self.labgrid_environment("0" * 32).get_target("rest").get_driver("NetworkPowerDriver")
        mark = self.mark()
        power.on()  # labgrid 0.4.1 does not look at the PUT's 401
        self.assertEqual(self.latched_since(mark), [])
        self.assertIn("http: wrong credentials from 127.0.0.1 for PUT /relay/2/value",
                      self.tarnwickd_said())
        with self.assertRaises(requests.HTTPError):
            power.get()


class TasmotaPowerDriver(LabgridTest):
    def setUp(self):
        super().setUp()
        subprocess.run(["/usr/bin/mosquitto_passwd", "-b", "-c", self.path("passwd"), "tarnwickd",
                        "broker password"], check=True, capture_output=True)
        # The README's ACL: the anonymous lines on top of the service's.
        self.write("acl", example("labgrid-anonymous.acl") + "\n" + example("mosquitto-tarnwick.acl"))
        self.start_broker(f"allow_anonymous true\npassword_file {self.path('passwd')}\n"
                          f"acl_file {self.path('acl')}\n")
        self.write("mqtt.password", "broker password\n")
        self.start_tarnwickd("broker = mqtt://127.0.0.1:1883\nusername = tarnwickd\n"
                             f"password-file = {self.path('mqtt.password')}\nboard = bench-07\n"
                             "availability-online = Online\navailability-offline = Offline\n")

    def settle(self, byte):
        wait_until(lambda: self.relay_byte() == byte, f"the relays are 0x{byte:02X}")

    def test_on_get_off_and_cycle_switch_relay_2_without_a_login(self):
        power = self.labgrid_environment("unused").get_target("mqtt").get_driver("TasmotaPowerDriver")

        # The driver's get() answers the last state it has seen, so it may
        # lag behind a latch by the state's way through the broker.
        def settle(byte):
            self.settle(byte)
            wait_until(lambda: power.get() is bool(byte), "labgrid has the state")

        # Nor does it wait for the state of a command when it had none yet,
        # so the time off may fall short by the latency.
        self.check_on_get_off_cycle(power, power.delay - 0.1, settle=settle)

    def test_without_a_login_no_other_relay_switches(self):
        import paho.mqtt.client as mqtt

        client = mqtt.Client()
        client.connect("127.0.0.1", 1883)
        client.loop_start()
        self.addCleanup(client.loop_stop)
        # In this order from one client: once relay 2 has switched, the
        # broker has passed on or dropped the command for relay 3.
        for topic in ("tarnwick/bench-07/relay/3/set", "tarnwick/bench-07/relay/2/set"):
            client.publish(topic, "ON", qos=1).wait_for_publish(timeout=5)
        self.settle(RELAY_2)
        self.assertEqual(self.bytes_latched(), [RELAY_2])


class PDUDaemonDriver(LabgridTest):
    def setUp(self):
        super().setUp()
        self.start_tarnwickd("")
        conf = self.write("pdudaemon.conf", example("pdudaemon-tarnwick.conf"))
        self.start("pdudaemon", ["/usr/bin/python3", "/usr/sbin/pdudaemon", "--conf", conf,
                                 "--logfile", "-", "--listener", "http"])
        wait_until(lambda: accepts(16421), "pdudaemon listens on 16421", 20)

    def test_on_off_and_cycle_through_pdudaemon(self):
        power = self.labgrid_environment("unused").get_target("pdudaemon").get_driver("PDUDaemonDriver")
        started = time.monotonic()
        self.check_on_get_off_cycle(power, power.delay, reads_state=False)
        # The driver waits for pdudaemon's answer, which comes after ctl ran.
        self.assertGreaterEqual(time.monotonic() - started, power.delay)


if __name__ == "__main__":
    try:
        import labgrid  # noqa: F401
    except ImportError:
        print("labgrid is not installed on Debian's python3 (apt-get install python3-labgrid)")
        sys.exit(77)
    lab_fixture.require_programs(["/usr/sbin/pdudaemon", "/usr/sbin/mosquitto",
                                  "/usr/bin/mosquitto_passwd", "/usr/bin/openssl"])
    unittest.main(verbosity=2)
