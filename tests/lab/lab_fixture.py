"""The real tarnwickd on the simulated board, with the lab's own programs
(Mosquitto, pdudaemon) around it, for tests that drive it with labgrid and
pdudaemon as Debian ships them. Run inside a network namespace of the test's
own (in_own_network.sh): the fixed ports those programs know (1883, 16421)
meet nothing else there."""

import os
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import unittest

TARNWICKD = os.environ.get("TARNWICKD", "tarnwickd")
TARNWICK_CTL = os.environ.get("TARNWICK_CTL", "tarnwick-ctl")
SOURCE = os.environ.get("TARNWICK_SOURCE", os.path.join(os.path.dirname(__file__), "..", ".."))
EXAMPLES = os.path.join(SOURCE, "packaging", "examples")
HTTP_PORT = 8080  # the port of the example files
DATA_REGISTER = "0x0378"


def example(name):
    with open(os.path.join(EXAMPLES, name), encoding="utf-8") as file:
        return file.read()


def readme():
    with open(os.path.join(SOURCE, "README.md"), encoding="utf-8") as file:
        return file.read()


def wait_until(condition, what, seconds=10.0):
    """Polls `condition` until it holds; fails after `seconds`."""
    deadline = time.monotonic() + seconds
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError("gave up waiting until " + what)
        time.sleep(0.02)


def accepts(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=1):
            return True
    except OSError:
        return False


class LabTest(unittest.TestCase):
    """A folder with a simulated board; every child it starts is killed at
    the end, whatever the test did."""

    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="tarnwick-lab-")
        self.addCleanup(shutil.rmtree, self.folder, True)
        self.children = []
        self.addCleanup(self._end_children)
        self.board_file = self.path("board")
        self.trace_file = self.path("trace")
        self.socket_folder = self.path("run")
        os.mkdir(self.socket_folder)
        self.write("board.conf", "")
        # Empty: the machine's own /etc/tarnwick must not reach the test.
        self.write("tarnwickd.conf", "")
        bin_folder = self.path("bin")
        os.mkdir(bin_folder)
        os.symlink(os.path.abspath(TARNWICK_CTL), os.path.join(bin_folder, "tarnwick-ctl"))
        # What tarnwick-ctl finds wherever it runs: the test's service, the
        # test's board, never the machine's.
        self.environment = dict(
            os.environ,
            PATH=bin_folder + os.pathsep + os.environ.get("PATH", "/usr/bin:/bin"),
            LPTIO_DRIVER="sim",
            LPTIO_SIM_FILE=self.board_file,
            TARNWICK_BOARD_CONFIG=self.path("board.conf"),
            TARNWICK_SOCKET_DIR=self.socket_folder,
        )

    def path(self, name):
        return os.path.join(self.folder, name)

    def write(self, name, text):
        with open(self.path(name), "w", encoding="utf-8") as file:
            file.write(text)
        return self.path(name)

    def read(self, name):
        try:
            with open(self.path(name), encoding="utf-8", errors="replace") as file:
                return file.read()
        except FileNotFoundError:
            return ""

    def start(self, name, words, environment=None):
        """Starts `words` with stdout and stderr in name.out and name.err."""
        with open(self.path(name + ".out"), "wb") as out, open(self.path(name + ".err"), "wb") as err:
            child = subprocess.Popen(words, stdout=out, stderr=err, stdin=subprocess.DEVNULL,
                                     env=environment or self.environment, start_new_session=True)
        self.children.append(child)
        return child

    def _end_children(self):
        for child in reversed(self.children):
            if child.poll() is None:
                os.killpg(child.pid, signal.SIGTERM)
                try:
                    child.wait(timeout=5)
                except subprocess.TimeoutExpired:
                    os.killpg(child.pid, signal.SIGKILL)
                    child.wait(timeout=5)

    def start_tarnwickd(self, config):
        """tarnwickd for $378 with `config` as its tarnwickd.conf, traced;
        returns once its control socket answers."""
        self.write("tarnwickd.conf", config)
        environment = dict(self.environment, LPTIO_TRACE=self.trace_file)
        self.tarnwickd = self.start("tarnwickd", [TARNWICKD, "--config", self.path("tarnwickd.conf"),
                                                  "--port", "0x378"], environment)
        socket_path = os.path.join(self.socket_folder, "378.sock")

        def answers():
            self.assertIsNone(self.tarnwickd.poll(), "tarnwickd ended: " + self.read("tarnwickd.err"))
            probe = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            try:
                probe.connect(socket_path)
                return True
            except OSError:
                return False
            finally:
                probe.close()

        wait_until(answers, "tarnwickd answers on " + socket_path)

    def start_broker(self, extra=""):
        """Mosquitto on 127.0.0.1:1883, where labgrid 0.4.1 looks for it."""
        config = self.write("mosquitto.conf",
                            "listener 1883 127.0.0.1\npersistence false\nuser root\n" + extra)
        self.start("mosquitto", ["/usr/sbin/mosquitto", "-c", config])
        wait_until(lambda: accepts(1883), "the broker takes connections")

    def data_writes(self):
        """(seconds since the trace began, byte) of each write to the data
        register."""
        writes = []
        with open(self.trace_file, encoding="ascii") as trace:
            for line in trace:
                words = line.split()
                if len(words) == 4 and words[1] == "W" and words[2] == DATA_REGISTER:
                    writes.append((int(words[0]) / 1e6, int(words[3], 16)))
        return writes

    def bytes_latched(self):
        """The bytes written to the data register, each change once."""
        latched = []
        for _, byte in self.data_writes():
            if not latched or latched[-1] != byte:
                latched.append(byte)
        return latched

    def relay_byte(self):
        writes = self.data_writes()
        return writes[-1][1] if writes else None

    def mark(self):
        """How many data writes there are so far, for latched_since."""
        return len(self.data_writes())

    def latched_since(self, mark):
        return [byte for _, byte in self.data_writes()[mark:]]


def require_programs(paths):
    """Ends the run as skipped (77) when one of `paths` is not there."""
    missing = [path for path in paths if not os.access(path, os.X_OK)]
    if missing:
        print("not installed: " + ", ".join(missing) + " (tools/install-deps.sh test)")
        raise SystemExit(77)
