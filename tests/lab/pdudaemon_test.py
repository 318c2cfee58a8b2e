"""pdudaemon, with the README's configuration (localcmdline running
tarnwick-ctl), switches relays of the real tarnwickd: through its TCP
listener with pduclient, as LAVA does, and through its HTTP listener with
curl. Run by in_own_network.sh."""

import json
import subprocess
import sys
import time
import unittest

import lab_fixture
from lab_fixture import LabTest, accepts, example, readme, wait_until

PDU_PORT = 16421  # the only one pduclient knows


def pduclient(command, relay, delay=None):
    words = ["/usr/bin/pduclient", "--daemon", "127.0.0.1", "--hostname", "bench-07",
             "--port", str(relay), "--command", command]
    if delay is not None:
        words += ["--delay", str(delay)]
    return subprocess.run(words, capture_output=True, text=True, timeout=60)


def curl(command, relay, delay=None):
    url = f"http://127.0.0.1:{PDU_PORT}/power/control/{command}?hostname=bench-07&port={relay}"
    if delay is not None:
        url += f"&delay={delay}"
    return subprocess.run(["curl", "--silent", "--show-error", "--fail", "--max-time", "60", url],
                          capture_output=True, text=True, timeout=70)


class PdudaemonDrivesTarnwickd(LabTest):
    def setUp(self):
        super().setUp()
        self.start_tarnwickd("")

    def start_pdudaemon(self, listener):
        """pdudaemon on the README's pdudaemon.conf, with `listener`."""
        conf = self.write("pdudaemon.conf", example("pdudaemon-tarnwick.conf"))
        self.pdudaemon = self.start("pdudaemon-" + listener,
                                    ["/usr/bin/python3", "/usr/sbin/pdudaemon", "--conf", conf,
                                     "--logfile", "-", "--listener", listener])
        wait_until(lambda: self.pdudaemon.poll() is None and accepts(PDU_PORT),
                   "pdudaemon listens on " + str(PDU_PORT))

    def test_the_readme_quotes_the_configuration_the_test_runs(self):
        conf = example("pdudaemon-tarnwick.conf")
        json.loads(conf)
        self.assertTrue(conf in readme(), "README.md does not quote pdudaemon-tarnwick.conf as it is")

    def test_on_off_and_reboot_through_each_listener(self):
        for listener, client in (("tcp", pduclient), ("http", curl)):
            with self.subTest(listener=listener):
                self.start_pdudaemon(listener)
                mark = self.mark()
                for command, delay, latched in (("on", None, [0x02]), ("reboot", 1, [0x00, 0x02]),
                                                ("off", None, [0x00])):
                    before = self.mark()
                    sent = time.monotonic()
                    answer = client(command, 2, delay)
                    self.assertEqual(answer.returncode, 0, f"{command}: {answer.stdout}{answer.stderr}")
                    # pdudaemon answers once the commands ran, the reboot's
                    # wait included.
                    self.assertEqual(self.latched_since(before), latched, command)
                    if command == "reboot":
                        (off_time, _), (on_time, _) = self.data_writes()[before:]
                        self.assertGreaterEqual(on_time - off_time, 1.0, "the reboot's delay")
                        self.assertGreaterEqual(time.monotonic() - sent, 1.0)
                self.assertEqual(self.latched_since(mark), [0x02, 0x00, 0x02, 0x00])
                self.pdudaemon.terminate()
                self.pdudaemon.wait(timeout=10)
                wait_until(lambda: not accepts(PDU_PORT), "pdudaemon's port is free")

    def test_a_failing_ctl_is_acknowledged_and_shows_on_pdudaemons_standard_error(self):
        self.start_pdudaemon("tcp")
        mark = self.mark()
        # Relay 9 does not exist: ctl refuses it with exit 2, which
        # localcmdline does not look at.
        answer = pduclient("on", 9)
        self.assertEqual(answer.returncode, 0, answer.stdout)
        self.assertIn("Command sent successfully", answer.stdout)
        said = "tarnwick-ctl: relays are numbered 1 to 8, not '9'"
        wait_until(lambda: said in self.read("pdudaemon-tcp.err"),
                   "ctl's error reaches pdudaemon's standard error")
        self.assertEqual(self.latched_since(mark), [])


if __name__ == "__main__":
    try:
        import pdudaemon  # noqa: F401
    except ImportError:
        print("pdudaemon is not installed (apt-get install pdudaemon pdudaemon-client)")
        sys.exit(77)
    lab_fixture.require_programs(["/usr/bin/pduclient", "/usr/sbin/mosquitto"])
    unittest.main(verbosity=2)
