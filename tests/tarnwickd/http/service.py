"""tarnwickd as a real process on the simulated board, and curl as its client."""

import json
import os
import queue
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time

TARNWICKD = os.environ.get("TARNWICKD_BINARY", "tarnwickd")
TARNWICK_CTL = os.environ.get("TARNWICK_CTL_BINARY", "tarnwick-ctl")


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def eventually(condition, timeout=10.0):
    """Polls `condition` until it holds; False once `timeout` has passed."""
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() >= deadline:
            return False
        time.sleep(0.02)
    return True


class Service:
    """One tarnwickd serving HTTP on a free loopback port, with its own folder."""

    def __init__(self, extra=(), listen=None, environment=None):
        self.folder = tempfile.mkdtemp(prefix="tarnwickd-http-")
        self.port = free_port()
        self.listen = listen or f"127.0.0.1:{self.port}"
        self.extra = list(extra)
        self.environment = environment or {}
        for name in ("empty.conf", "board.conf"):
            open(self.path(name), "w").close()
        self.process = None

    def path(self, name):
        return os.path.join(self.folder, name)

    def write(self, name, text, mode=0o600):
        with open(self.path(name), "w") as file:
            file.write(text)
        os.chmod(self.path(name), mode)
        return self.path(name)

    def command(self):
        return [TARNWICKD, "--config", self.path("empty.conf"), "--board", "bench",
                "--http-listen", self.listen] + self.extra

    def start(self, wait=True):
        env = dict(os.environ)
        env.update({"LPTIO_DRIVER": "sim", "LPTIO_SIM_FILE": self.path("board"),
                    "LPTIO_TRACE": self.path("trace"),
                    "TARNWICK_BOARD_CONFIG": self.path("board.conf"),
                    "TARNWICK_SOCKET_DIR": self.folder})
        env.update(self.environment)
        self.log_file = open(self.path("log"), "a")
        self.process = subprocess.Popen(self.command(), env=env, stdout=self.log_file,
                                        stderr=subprocess.STDOUT)
        if wait and not eventually(lambda: "serving HTTP" in self.log()):
            raise AssertionError("tarnwickd did not start serving HTTP:\n" + self.log())
        return self

    def ctl(self, *args):
        """Runs tarnwick-ctl beside the service: it goes through the service's socket."""
        env = dict(os.environ)
        env.update({"LPTIO_DRIVER": "sim", "LPTIO_SIM_FILE": self.path("board"),
                    "TARNWICK_BOARD_CONFIG": self.path("board.conf"),
                    "TARNWICK_SOCKET_DIR": self.folder})
        return subprocess.run([TARNWICK_CTL, *args], env=env, capture_output=True, text=True,
                              timeout=10, check=True)

    def run_to_exit(self, timeout=10):
        self.start(wait=False)
        return self.process.wait(timeout)

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            self.process.wait(10)

    def close(self):
        if self.process and self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        if self.process:
            self.log_file.close()
        shutil.rmtree(self.folder, ignore_errors=True)

    def log(self):
        try:
            with open(self.path("log")) as file:
                return file.read()
        except FileNotFoundError:
            return ""

    def data_writes(self):
        """The bytes written to the data register of $378, from the trace."""
        try:
            with open(self.path("trace")) as file:
                lines = file.read().split("\n")
        except FileNotFoundError:
            return []
        writes = []
        for line in lines:
            fields = line.split()
            if len(fields) == 4 and fields[1] == "W" and fields[2] == "0x0378":
                writes.append(int(fields[3], 16))
        return writes

    def url(self, path, scheme="http"):
        return f"{scheme}://127.0.0.1:{self.port}{path}"


class Answer:
    def __init__(self, status, headers, body):
        self.status = status
        self.headers = headers
        self.body = body

    def json(self):
        return json.loads(self.body)


def curl(url, method="GET", body=None, headers=(), extra=(), timeout=10):
    """One request with curl; the status, the headers (names in lower case)
    and the body."""
    command = ["curl", "-sS", "-g", "--max-time", str(timeout), "-X", method, "-D", "-", url]
    for header in headers:
        command += ["-H", header]
    if body is not None:
        command += ["--data-binary", body]
    command += list(extra)
    done = subprocess.run(command, capture_output=True, check=False)
    if done.returncode != 0:
        raise ConnectionError(f"curl {url}: {done.stderr.decode(errors='replace')}")
    head, _, body_bytes = done.stdout.partition(b"\r\n\r\n")
    lines = head.decode().split("\r\n")
    headers_found = {}
    for line in lines[1:]:
        name, _, value = line.partition(":")
        headers_found[name.strip().lower()] = value.strip()
    return Answer(int(lines[0].split()[1]), headers_found, body_bytes.decode())


def post_json(url, value, method="POST", headers=(), extra=()):
    return curl(url, method, json.dumps(value),
                ["Content-Type: application/json"] + list(headers), extra)


class EventStream:
    """/api/v1/events read by curl, one event at a time."""

    def __init__(self, url, extra=()):
        self.process = subprocess.Popen(["curl", "-sSN", url] + list(extra),
                                        stdout=subprocess.PIPE)
        self.lines = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.process.stdout:
            self.lines.put(line.decode())
        self.lines.put(None)

    def next_event(self, timeout=5.0):
        """The next event's lines (without comments and retry), or an
        AssertionError when none comes within `timeout`."""
        lines = []
        while True:
            try:
                line = self.lines.get(timeout=timeout)
            except queue.Empty:
                raise AssertionError("no event came") from None
            if line is None:
                raise AssertionError("the stream ended")
            if line != "\n":
                lines.append(line.rstrip("\n"))
            elif any(not text.startswith((":", "retry:")) for text in lines):
                return [text for text in lines if not text.startswith((":", "retry:"))]
            else:
                lines = []

    def close(self):
        self.process.kill()
        self.process.wait()
