"""The HTTP door of a real tarnwickd on the simulated board, with curl."""

import base64
import json
import os
import shutil
import socket
import subprocess
import tempfile
import threading
import time
import unittest

from service import EventStream, Service, curl, eventually, free_port, post_json

# mkpasswd -m yescrypt 'correct horse'
YESCRYPT = "$y$j9T$Zstz0VsKyhJxTsfL.RdkX/$jy4jF6ZWilyZHRsBhRaoHgY4KI6bj06HU3bf6v9zHd8"
TOKEN = "4f1c0de5a1b2c3d4e5f60718293a4b5c"
NAMED_TOKEN = "9e8d7c6b5a4f3e2d1c0b9a8f7e6d5c4b"
ALL_OFF = [False] * 8


def raw_exchange(port, request, timeout=5.0):
    """Sends `request` as it is and returns everything until the server
    has answered one response."""
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as connection:
        connection.sendall(request)
        received = b""
        while b"\r\n\r\n" not in received:
            chunk = connection.recv(4096)
            if not chunk:
                break
            received += chunk
        head, _, body = received.partition(b"\r\n\r\n")
        length = 0
        for line in head.split(b"\r\n")[1:]:
            name, _, value = line.partition(b":")
            if name.strip().lower() == b"content-length":
                length = int(value)
        while len(body) < length:
            body += connection.recv(4096)
        return head.decode(), body.decode()


class ServiceTest(unittest.TestCase):
    extra = ()

    def setUp(self):
        self.service = Service(self.extra)
        self.addCleanup(self.service.close)
        self.prepare(self.service)
        self.service.start()

    def prepare(self, service):
        pass


class Api(ServiceTest):
    def test_status_then_each_change_latches_its_byte(self):
        service = self.service
        status = curl(service.url("/api/v1/status"))
        self.assertEqual(status.status, 200)
        self.assertEqual(status.headers["content-type"], "application/json")
        self.assertEqual(status.json(), {"port": "$378", "address": 888, "byte": 0,
                                         "relays": ALL_OFF, "names": [None] * 8,
                                         "on_left_ms": [None] * 8, "locks": [None] * 8,
                                         "held_by": [None] * 8,
                                         "caller": "http from 127.0.0.1",
                                         "board": socket.gethostname(),
                                         "pulse_lengths_ms": [1000] * 8,
                                         "cycle_lengths_ms": [5000] * 8,
                                         "groups": [],
                                         "last_switched": [None] * 8})
        steps = [
            ("/api/v1/relays", "POST", {"action": "on", "relays": [1, 3]}, 0x05),
            ("/api/v1/relays", "POST", {"action": "toggle", "relays": [3, 4]}, 0x09),
            ("/api/v1/relays", "POST", {"action": "off", "relays": [1]}, 0x08),
            ("/api/v1/byte", "PUT", {"byte": 0xA5}, 0xA5),
            ("/api/v1/all", "POST", {"on": True}, 0xFF),
            ("/api/v1/all", "POST", {"on": False}, 0x00),
        ]
        for path, method, body, byte in steps:
            with self.subTest(path=path, body=body):
                answer = post_json(service.url(path), body, method)
                self.assertEqual(answer.status, 200, answer.body)
                self.assertEqual(answer.json()["byte"], byte)
                self.assertEqual(answer.json()["relays"],
                                 [bool(byte >> bit & 1) for bit in range(8)])
        self.assertEqual(service.data_writes(), [byte for *_, byte in steps])
        # One line a command, written by the service's entry, naming the caller.
        lines = [line for line in service.log().splitlines() if "latched" in line]
        self.assertEqual(len(lines), len(steps), lines)
        self.assertTrue(lines[-1].startswith("http from 127.0.0.1: "), lines[-1])
        self.assertTrue(lines[-1].endswith(": latched 0x00"), lines[-1])

    def test_a_pulse_answers_at_once_and_is_restored_later(self):
        service = self.service
        started = time.monotonic()
        answer = post_json(service.url("/api/v1/relays/2/pulse"), {"ms": 300})
        self.assertLess(time.monotonic() - started, 0.25, "the answer waited for the restore")
        self.assertEqual(answer.status, 200)
        self.assertEqual(answer.json()["byte"], 0x02)
        self.assertEqual(answer.json()["pulse_ms"], 300)
        self.assertTrue(eventually(lambda: service.data_writes() == [0x02, 0x00], 3))
        # No body: the board profile's length, 1 s by default.
        answer = curl(service.url("/api/v1/relays/5/pulse"), "POST")
        self.assertEqual(answer.json()["pulse_ms"], 1000)

    def test_the_event_stream_starts_with_the_state_and_follows_every_latch(self):
        service = self.service
        post_json(service.url("/api/v1/byte"), {"byte": 0x10}, "PUT")
        stream = EventStream(service.url("/api/v1/events"))
        self.addCleanup(stream.close)
        next_event = stream.next_event

        first = next_event()
        self.assertEqual(first[0], "event: state")
        self.assertEqual(json.loads(first[-1][len("data: "):])["byte"], 0x10)
        # From a client that keeps its connection open, as a browser does:
        # no later network traffic may be needed to send the event.
        body = b'{"action":"on","relays":[1]}'
        with socket.create_connection(("127.0.0.1", service.port)) as kept:
            kept.sendall(b"POST /api/v1/relays HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
                         b"application/json\r\nContent-Length: %d\r\n\r\n%s" % (len(body), body))
            self.assertIn(b"200 OK", kept.recv(4096))
            event = next_event()
        self.assertEqual(json.loads(event[1][len("data: "):])["byte"], 0x11)
        curl(service.url("/relay/8/value"), "PUT", "1", ["Content-Type: text/plain"])
        for before, after in [(0x11, 0x91)]:
            event = next_event()
            self.assertEqual(event[0], "event: latch")
            data = json.loads(event[1][len("data: "):])
            self.assertEqual((data["before"], data["byte"]), (before, after))

    def test_openapi_is_an_openapi_3_document_of_the_routes_served(self):
        answer = curl(self.service.url("/api/v1/openapi.json"))
        self.assertEqual(answer.status, 200)
        document = answer.json()
        self.assertTrue(document["openapi"].startswith("3."))
        self.assertIn("title", document["info"])
        self.assertIn("version", document["info"])
        refs = []

        def walk(node):
            if isinstance(node, dict):
                if "$ref" in node:
                    refs.append(node["$ref"])
                for value in node.values():
                    walk(value)
            elif isinstance(node, list):
                for value in node:
                    walk(value)

        walk(document)
        for ref in refs:
            target = document
            for part in ref.removeprefix("#/").split("/"):
                self.assertIn(part, target, ref)
                target = target[part]
        methods = {"get", "put", "post", "delete", "patch", "head", "options", "trace"}
        for path, item in document["paths"].items():
            for method, operation in item.items():
                self.assertIn(method, methods, path)
                self.assertTrue(operation["responses"], path)
                for status in operation["responses"]:
                    self.assertRegex(status, r"^[1-5]\d\d$", path)
                # Every described route is served: none answers 404.
                concrete = path.replace("{relay}", "2")
                probe = curl(self.service.url(concrete), "OPTIONS")
                self.assertNotEqual(probe.status, 404, concrete)
                self.assertIn(method.upper(), probe.headers.get("allow", "GET"), concrete)

    def test_the_panel_is_one_page_that_loads_nothing_from_elsewhere(self):
        answer = curl(self.service.url("/"))
        self.assertEqual(answer.status, 200)
        self.assertEqual(answer.headers["content-type"], "text/html; charset=utf-8")
        self.assertNotRegex(answer.body, r"(src|href)=\"(https?:)?//")
        self.assertIn("default-src 'none'", answer.headers["content-security-policy"])

    def test_errors_are_json_with_the_right_status(self):
        service = self.service
        cases = [
            ("/nothing", "GET", None, [], 404),
            ("/api/v1/status", "POST", "{}", ["Content-Type: application/json"], 405),
            ("/relay/3/value", "DELETE", None, [], 405),
            ("/api/v1/relays", "POST", '{"action":"on","relays":[9]}',
             ["Content-Type: application/json"], 400),
            ("/api/v1/byte", "PUT", "{", ["Content-Type: application/json"], 400),
            ("/relay/3/value", "PUT", "2", ["Content-Type: text/plain"], 400),
            ("/relay/0/value", "GET", None, [], 400),
            ("/api/v1/all", "POST", '{"on":true}', ["Content-Type: text/plain"], 415),
            ("/api/v1/all", "POST", " " * 5000, ["Content-Type: application/json"], 413),
            ("/relay/1/value", "PUT", "1" * 4097, ["Content-Type: text/plain"], 413),
            ("/api/v1/all", "POST", '{"on":true}',
             ["Content-Type: application/json", "Origin: http://evil.example"], 403),
        ]
        for path, method, body, headers, status in cases:
            with self.subTest(path=path, method=method, status=status):
                answer = curl(service.url(path), method, body, headers)
                self.assertEqual(answer.status, status, answer.body)
                self.assertEqual(answer.headers["content-type"], "application/json")
                self.assertTrue(answer.json()["error"])
                if status == 405:
                    self.assertIn("allow", answer.headers)
        # A chunked body has no length to refuse up front: it is counted.
        answer = curl(service.url("/api/v1/all"), "POST", "[" * 5000,
                      ["Content-Type: application/json", "Transfer-Encoding: chunked"])
        self.assertEqual(answer.status, 413)
        self.assertEqual(service.data_writes(), [], "a refused request latched")

    def test_the_origin_of_the_service_itself_may_change_relays(self):
        answer = post_json(self.service.url("/api/v1/all"), {"on": True},
                           headers=[f"Origin: http://127.0.0.1:{self.service.port}"])
        self.assertEqual(answer.status, 200)

    def test_headers_beyond_the_limit_are_refused_and_the_service_goes_on(self):
        answer = curl(self.service.url("/api/v1/status"), headers=["X-Big: " + "a" * 40000])
        self.assertIn(answer.status, (413, 431))
        self.assertEqual(curl(self.service.url("/api/v1/status")).status, 200)


class Labgrid(ServiceTest):
    # What labgrid's rest power driver sends through python-requests, byte for byte.
    def request(self, method, body=b""):
        head = (f"{method} /relay/3/value HTTP/1.1\r\nHost: 127.0.0.1:{self.service.port}\r\n"
                "User-Agent: python-requests/2.28.1\r\nAccept-Encoding: gzip, deflate\r\n"
                "Accept: */*\r\nConnection: keep-alive\r\n")
        if method == "PUT":
            head += f"Content-Length: {len(body)}\r\n"
        return head.encode() + b"\r\n" + body

    def test_get_and_put_of_relay_3(self):
        port = self.service.port
        for method, body, status, text, writes in [
            ("GET", b"", "200 OK", "0", []),
            ("PUT", b"1", "204 No Content", "", [0x04]),
            ("GET", b"", "200 OK", "1", [0x04]),
            ("PUT", b"0", "204 No Content", "", [0x04, 0x00]),
            ("GET", b"", "200 OK", "0", [0x04, 0x00]),
        ]:
            with self.subTest(method=method, body=body):
                head, answer = raw_exchange(port, self.request(method, body))
                self.assertTrue(head.startswith("HTTP/1.1 " + status), head)
                self.assertEqual(answer, text)
                if method == "GET":
                    self.assertIn("Content-Type: text/plain", head)
                self.assertEqual(self.service.data_writes(), writes)


class Credentials(ServiceTest):
    extra = ()

    def prepare(self, service):
        service.extra += ["--http-users", service.write("users", f"ops:{YESCRYPT}\n"),
                          "--http-tokens",
                          service.write("tokens", f"{TOKEN}\nci:{NAMED_TOKEN}\n")]

    def test_only_a_right_password_or_token_gets_in(self):
        basic = base64.b64encode(b"ops:correct horse").decode()
        wrong = base64.b64encode(b"ops:correct horsE").decode()
        for what, headers, status in [
            ("none", [], 401),
            ("wrong password", [f"Authorization: Basic {wrong}"], 401),
            ("right password", [f"Authorization: Basic {basic}"], 200),
            ("wrong token", ["Authorization: Bearer " + TOKEN[::-1]], 401),
            ("token", ["Authorization: Bearer " + TOKEN], 200),
        ]:
            with self.subTest(what):
                # Two paths for a wrong guess: a fifth from one address is throttled.
                paths = ("/api/v1/status", "/", "/relay/1/value")
                for path in paths[::2] if what.startswith("wrong") else paths:
                    answer = curl(self.service.url(path), headers=headers)
                    self.assertEqual(answer.status, status, path)
                    if status == 401:
                        self.assertIn("Basic", answer.headers["www-authenticate"])
        refused = curl(self.service.url("/api/v1/all"), "POST", '{"on":true}',
                       ["Content-Type: application/json"])
        self.assertEqual(refused.status, 401)
        self.assertEqual(self.service.data_writes(), [])
        log = self.service.log()
        self.assertIn("http: wrong credentials from 127.0.0.1", log)
        for secret in ("correct horse", TOKEN, TOKEN[::-1], wrong, basic):
            self.assertNotIn(secret, log)

    def test_curl_user_option_works_as_a_client_would_use_it(self):
        answer = curl(self.service.url("/relay/2/value"), "PUT", "1",
                      ["Content-Type: text/plain"], extra=["-u", "ops:correct horse"])
        self.assertEqual(answer.status, 204)

    def test_the_log_names_who_switched(self):
        for relay, headers, who in [
            (1, ["Authorization: Bearer " + TOKEN], "http token line 1 from 127.0.0.1: "),
            (2, ["Authorization: Bearer " + NAMED_TOKEN], "http token ci from 127.0.0.1: "),
            (3, [], "http user ops from 127.0.0.1: "),
        ]:
            with self.subTest(who):
                extra = [] if headers else ["-u", "ops:correct horse"]
                answer = curl(self.service.url(f"/relay/{relay}/value"), "PUT", "1",
                              ["Content-Type: text/plain"] + headers, extra=extra)
                self.assertEqual(answer.status, 204)
                self.assertTrue(eventually(lambda: who in self.service.log(), 3),
                                self.service.log())
        for secret in (TOKEN, NAMED_TOKEN, "correct horse"):
            self.assertNotIn(secret, self.service.log())


VIEWER_TOKEN = "a1b2c3d4e5f60718a1b2c3d4e5f60718"
OPERATOR_TOKEN = "0f1e2d3c4b5a69780f1e2d3c4b5a6978"
ADMIN_TOKEN = "77665544332211007766554433221100"


def bearer(token):
    return [f"Authorization: Bearer {token}"]


def needed_tool(test, name):
    """The tool's path; a test without it is skipped, but never in CI."""
    path = shutil.which(name)
    if path is None:
        if os.environ.get("CI"):
            test.fail(f"{name} is missing (tools/install-deps.sh test installs prometheus)")
        test.skipTest(f"{name} is missing: install Debian's prometheus package")
    return path


class Roles(ServiceTest):
    def prepare(self, service):
        service.extra += ["--http-users", service.write("users", f"ann:{YESCRYPT}:viewer\n"),
                          "--http-tokens", service.write("tokens",
                                                         f"watcher:{VIEWER_TOKEN}:viewer\n"
                                                         f"bench:{OPERATOR_TOKEN}:operator:3,4\n"
                                                         f"boss:{ADMIN_TOKEN}:admin\n")]

    def test_a_viewers_switch_is_403_latches_nothing_and_is_in_the_history(self):
        service = self.service
        for path, method, body in [("/api/v1/relays", "POST", {"action": "on", "relays": [1]}),
                                   ("/api/v1/commands", "POST", {"command": "on", "relays": [1]})]:
            with self.subTest(path):
                answer = post_json(service.url(path), body, method, extra=["-u", "ann:correct horse"])
                self.assertEqual(answer.status, 403, answer.body)
                self.assertIn("error", answer.json())
        labgrid = curl(service.url("/relay/1/value"), "PUT", "1",
                       ["Content-Type: text/plain"] + bearer(VIEWER_TOKEN))
        self.assertEqual(labgrid.status, 403, labgrid.body)
        self.assertEqual(service.data_writes(), [])
        history = curl(service.url("/api/v1/history"), headers=bearer(VIEWER_TOKEN))
        self.assertEqual(history.status, 200, history.body)
        entries = history.json()["entries"]
        self.assertEqual([(entry["outcome"], entry["refused_by"], entry["user"], entry["login"])
                          for entry in entries],
                         [("forbidden", "role", "ann", "password")] * 2 +
                         [("forbidden", "role", "watcher", "token")])
        self.assertTrue(all(entry["door"] == "http" and entry["address"] == "127.0.0.1"
                            for entry in entries), entries)

    def test_an_operator_switches_its_relays_only_and_an_admin_locks(self):
        service = self.service
        on = post_json(service.url("/api/v1/relays"), {"action": "on", "relays": [3]},
                       headers=bearer(OPERATOR_TOKEN))
        self.assertEqual(on.status, 200, on.body)
        self.assertEqual(on.json()["last_switched"][2]["by"], "token bench")
        self.assertEqual(on.json()["last_switched"][2]["door"], "http")
        for body in ({"action": "on", "relays": [5]}, {"action": "on", "relays": [3, 5]}):
            with self.subTest(body):
                refused = post_json(service.url("/api/v1/relays"), body,
                                    headers=bearer(OPERATOR_TOKEN))
                self.assertEqual(refused.status, 403, refused.body)
        lock = {"command": "lock", "relay": 3, "reason": "DUT in the oven"}
        refused = post_json(service.url("/api/v1/commands"), lock, headers=bearer(OPERATOR_TOKEN))
        self.assertEqual(refused.status, 403, refused.body)
        self.assertEqual(service.data_writes(), [0x04])
        locked = post_json(service.url("/api/v1/commands"), lock, headers=bearer(ADMIN_TOKEN))
        self.assertEqual(locked.status, 200, locked.body)
        self.assertEqual(locked.json()["locks"][2], "DUT in the oven")
        unlocked = post_json(service.url("/api/v1/commands"),
                             {"command": "unlock", "relay": 3}, headers=bearer(ADMIN_TOKEN))
        self.assertEqual(unlocked.status, 200, unlocked.body)
        self.assertEqual(unlocked.json()["locks"][2], None)
        self.assertEqual(service.data_writes(), [0x04])
        last = curl(service.url("/api/v1/history?relay=3&limit=1"), headers=bearer(ADMIN_TOKEN))
        self.assertEqual([(entry["command"], entry["outcome"], entry["user"])
                          for entry in last.json()["entries"]],
                         [("unlock 3", "locks-set", "boss")])

    def test_metrics_and_health_need_a_login_but_any_role_reads_them(self):
        for path in ("/metrics", "/api/v1/health"):
            with self.subTest(path):
                self.assertEqual(curl(self.service.url(path)).status, 401)
                answer = curl(self.service.url(path), headers=bearer(VIEWER_TOKEN))
                self.assertEqual(answer.status, 200, answer.body)


class Metrics(ServiceTest):
    def prepare(self, service):
        service.extra += ["--http-tokens", service.write("tokens", f"watcher:{VIEWER_TOKEN}:viewer\n"),
                          "--http-metrics-public"]

    def test_health_is_ok_on_the_simulated_board(self):
        answer = curl(self.service.url("/api/v1/health"))
        self.assertEqual(answer.status, 200, answer.body)
        self.assertEqual(answer.json()["status"], "ok")
        self.assertEqual(answer.json()["port"]["answers"], True)

    def test_promtool_finds_nothing_to_say_of_the_metrics(self):
        promtool = needed_tool(self, "promtool")
        answer = curl(self.service.url("/metrics"))
        self.assertEqual(answer.status, 200)
        self.assertEqual(answer.headers["content-type"], "text/plain; version=0.0.4; charset=utf-8")
        checked = subprocess.run([promtool, "check", "metrics"], input=answer.body.encode(),
                                 capture_output=True, timeout=30)
        self.assertEqual((checked.returncode, checked.stdout, checked.stderr), (0, b"", b""))

    def test_a_real_prometheus_scrapes_every_relay(self):
        prometheus = needed_tool(self, "prometheus")
        folder = tempfile.mkdtemp(prefix="tarnwick-prometheus-")
        self.addCleanup(shutil.rmtree, folder, True)
        config = os.path.join(folder, "prometheus.yml")
        with open(config, "w") as file:
            file.write("global:\n  scrape_interval: 1s\n"
                       "scrape_configs:\n  - job_name: tarnwick\n    static_configs:\n"
                       f"      - targets: ['127.0.0.1:{self.service.port}']\n")
        port = free_port()
        log = open(os.path.join(folder, "log"), "w")
        self.addCleanup(log.close)
        process = subprocess.Popen(
            [prometheus, f"--config.file={config}", f"--storage.tsdb.path={folder}/data",
             f"--web.listen-address=127.0.0.1:{port}"], stdout=log, stderr=subprocess.STDOUT)

        def stop():
            process.terminate()
            process.wait(30)
        self.addCleanup(stop)
        query = f"http://127.0.0.1:{port}/api/v1/query?query=tarnwick_relay_on"
        series = []

        def scraped():
            nonlocal series
            try:
                answer = curl(query, timeout=2)
            except ConnectionError:
                return False
            if answer.status != 200:
                return False
            series = answer.json()["data"]["result"]
            return len(series) == 8
        self.assertTrue(eventually(scraped, 60), series)
        self.assertEqual(sorted(int(item["metric"]["relay"]) for item in series),
                         list(range(1, 9)))
        self.assertTrue(all(item["value"][1] == "0" for item in series), series)


class Commands(ServiceTest):
    def prepare(self, service):
        service.write("board.conf", "relay.2 = pump\npulse.2 = 20s\n")

    def test_the_socket_command_objects_and_relay_names(self):
        service = self.service
        steps = [
            ("/api/v1/commands", "POST", {"command": "on", "relays": [1, "pump"]}, 0x03),
            ("/api/v1/commands", "POST", {"command": "set", "byte": 0x81, "id": 4}, 0x81),
            ("/api/v1/relays", "POST", {"action": "on", "relays": ["Pump"]}, 0x83),
            ("/api/v1/commands", "POST", {"command": "all", "on": False}, 0x00),
        ]
        for path, method, body, byte in steps:
            with self.subTest(body=body):
                answer = post_json(service.url(path), body, method)
                self.assertEqual(answer.status, 200, answer.body)
                self.assertEqual(answer.json()["byte"], byte)
        labgrid = curl(service.url("/relay/pump/value"), "PUT", "1", ["Content-Type: text/plain"])
        self.assertEqual(labgrid.status, 204)
        self.assertEqual(curl(service.url("/relay/pump/value")).body, "1")
        # The profile's pulse length for a pulse by name with no body.
        pulse = curl(service.url("/api/v1/relays/pump/pulse"), "POST")
        self.assertEqual(pulse.status, 200, pulse.body)
        self.assertEqual(pulse.json()["pulse_ms"], 20000)
        ended = post_json(service.url("/api/v1/commands"), {"command": "end-pulse", "relay": "pump"})
        self.assertEqual(ended.status, 200, ended.body)
        self.assertEqual(service.data_writes(),
                         [byte for *_, byte in steps] + [0x02, 0x00, 0x02])
        for body, words in [({"command": "watch"}, "/api/v1/events"),
                            ({"command": "on", "relays": ["fan"]}, "relays"),
                            ({"command": "blink"}, "blink")]:
            with self.subTest(refused=body):
                refused = post_json(service.url("/api/v1/commands"), body)
                self.assertEqual(refused.status, 400, refused.body)
                self.assertIn(words, refused.json()["error"])
        self.assertEqual(len(service.data_writes()), len(steps) + 3)


class Rules(ServiceTest):
    def prepare(self, service):
        service.write("board.conf", "lock.3 = rewiring\ngroup.dut = 1, 2\ncycle.2 = 200ms\n")

    def test_the_profiles_rules_over_http(self):
        service = self.service
        refused = curl(service.url("/relay/3/value"), "PUT", "1", ["Content-Type: text/plain"])
        self.assertEqual(refused.status, 409, refused.body)
        self.assertEqual(refused.headers["content-type"], "application/json")
        self.assertIn("rewiring", refused.json()["error"])
        # The group in labgrid's path: both relays in one latch.
        self.assertEqual(curl(service.url("/relay/dut/value"), "PUT", "1",
                              ["Content-Type: text/plain"]).status, 204)
        self.assertEqual(curl(service.url("/relay/dut/value")).body, "1")
        # No body: off for the profile's 200 ms, then on again in a latch of its own.
        cycled = curl(service.url("/api/v1/relays/2/cycle"), "POST")
        self.assertEqual(cycled.status, 200, cycled.body)
        self.assertEqual(cycled.json()["byte"], 0x01)
        self.assertTrue(eventually(lambda: service.data_writes() == [0x03, 0x01, 0x03], 3),
                        service.data_writes())
        status = curl(service.url("/api/v1/status")).json()
        self.assertEqual(status["locks"], [None, None, "rewiring"] + [None] * 5)
        self.assertEqual(status["held_by"], [None] * 8)
        self.assertEqual(status["caller"], "http from 127.0.0.1")


class ClosedEventStreams(ServiceTest):
    def test_a_stream_closed_by_its_client_frees_its_place_at_once(self):
        # One at a time and no latch between: more than the 128 one address may hold.
        request = b"GET /api/v1/events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
        for stream in range(200):
            with socket.create_connection(("127.0.0.1", self.service.port), timeout=5) as client:
                client.sendall(request)
                received = b""
                while b"event: state" not in received:
                    chunk = client.recv(4096)
                    self.assertTrue(chunk, f"stream {stream} was refused")
                    received += chunk
        self.assertEqual(curl(self.service.url("/api/v1/status")).status, 200)
        self.assertEqual(self.service.data_writes(), [])


class Hosts(ServiceTest):
    extra = ("--http-hosts", "relays.lab.example, bench-07")

    def test_only_its_own_names_and_those_of_http_hosts_are_served(self):
        for host, status in [("relays.lab.example", 200), (f"bench-07:{self.service.port}", 200),
                             (f"localhost:{self.service.port}", 200), ("evil.example", 421)]:
            with self.subTest(host):
                answer = post_json(self.service.url("/api/v1/all"), {"on": True},
                                   headers=[f"Host: {host}"])
                self.assertEqual(answer.status, status, answer.body)
        self.assertIn("http-hosts", answer.json()["error"])
        self.assertEqual(self.service.data_writes(), [0xFF, 0xFF, 0xFF])

    def test_a_name_with_a_port_is_a_configuration_error(self):
        service = Service(["--http-hosts", "relays.lab.example:8080"])
        self.addCleanup(service.close)
        self.assertEqual(service.run_to_exit(), 78)
        self.assertIn("http-hosts", service.log())


class Refusals(unittest.TestCase):
    def test_beyond_loopback_without_credentials_is_a_configuration_error(self):
        for listen in ("0.0.0.0:{}", "[::]:{}"):
            with self.subTest(listen=listen):
                service = Service(listen=listen.format(0 + 18099))
                self.addCleanup(service.close)
                self.assertEqual(service.run_to_exit(), 78)
                lines = [line for line in service.log().splitlines() if line]
                self.assertIn("can be reached from other machines", lines[0])
                self.assertEqual(len(lines), 2, lines)  # and the --help hint
                self.assertEqual(service.data_writes(), [])

    def test_a_listen_address_in_use_is_not_served_twice(self):
        first = Service()
        self.addCleanup(first.close)
        first.start()
        second = Service(listen=first.listen)
        self.addCleanup(second.close)
        self.assertEqual(second.run_to_exit(), 78)  # a configuration error
        self.assertIn(f"cannot serve HTTP on {first.listen}: Address already in use",
                      second.log())

    def test_a_bad_certificate_or_key_is_a_configuration_error_before_the_port(self):
        folder = tempfile.mkdtemp(prefix="tarnwickd-certificates-")
        self.addCleanup(shutil.rmtree, folder, ignore_errors=True)
        files = {name: os.path.join(folder, name) for name in
                 ("cert.pem", "cert-key.pem", "other.pem", "other-key.pem", "garbage.pem")}
        make_certificate(files["cert-key.pem"], files["cert.pem"])
        make_certificate(files["other-key.pem"], files["other.pem"])
        with open(files["garbage.pem"], "w") as garbage:
            garbage.write("-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n")
        for what, certificate, key in [
            ("another certificate's key", "other.pem", "cert-key.pem"),
            ("not a certificate", "garbage.pem", "cert-key.pem"),
        ]:
            with self.subTest(what):
                service = Service(["--http-cert", files[certificate], "--http-key", files[key]])
                self.addCleanup(service.close)
                self.assertEqual(service.run_to_exit(), 78)
                self.assertIn("certificate and key were not accepted", service.log())
                self.assertNotIn("serving HTTP", service.log())
                self.assertEqual(service.data_writes(), [])


def make_certificate(key, certificate):
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                    "ec_paramgen_curve:P-256", "-nodes", "-days", "2", "-subj",
                    "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
                    "-keyout", key, "-out", certificate],
                   check=True, capture_output=True)


class Tls(ServiceTest):
    def prepare(self, service):
        make_certificate(service.path("key.pem"), service.path("cert.pem"))
        service.extra += ["--http-cert", service.path("cert.pem"),
                          "--http-key", service.path("key.pem")]

    def test_https_with_the_certificate_and_nothing_in_plain(self):
        ca = ["--cacert", self.service.path("cert.pem")]
        answer = curl(self.service.url("/api/v1/status", "https"), extra=ca)
        self.assertEqual(answer.status, 200)
        answer = curl(self.service.url("/api/v1/all", "https"), "POST", '{"on":true}',
                      ["Content-Type: application/json",
                       f"Origin: https://127.0.0.1:{self.service.port}"], extra=ca)
        self.assertEqual(answer.status, 200)
        self.assertEqual(self.service.data_writes(), [0xFF])
        # Without the CA curl must refuse the certificate.
        with self.assertRaises(ConnectionError):
            curl(self.service.url("/api/v1/status", "https"))
        with self.assertRaises(ConnectionError):
            curl(self.service.url("/api/v1/status"), timeout=3)
        self.assertIn("serving HTTPS", self.service.log())


class SlowClient(ServiceTest):
    def test_one_byte_a_second_does_not_hold_up_another_client(self):
        request = f"GET /api/v1/status HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n".encode()
        sent = []
        answer = []
        connection = socket.create_connection(("127.0.0.1", self.service.port))
        self.addCleanup(connection.close)

        def trickle():
            for byte in request:
                connection.sendall(bytes([byte]))
                sent.append(byte)
                time.sleep(1 if len(sent) < 4 else 0.001)
            answer.append(connection.recv(4096))

        slow = threading.Thread(target=trickle)
        slow.start()
        self.assertTrue(eventually(lambda: len(sent) >= 1, 2))
        for _ in range(3):
            started = time.monotonic()
            self.assertEqual(curl(self.service.url("/api/v1/status")).status, 200)
            self.assertLess(time.monotonic() - started, 0.5)
            time.sleep(0.5)
        self.assertLess(len(sent), len(request), "the slow client had finished already")
        slow.join(10)
        self.assertTrue(answer and answer[0].startswith(b"HTTP/1.1 200"), answer)


if __name__ == "__main__":
    unittest.main()
