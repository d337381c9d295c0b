"""End-to-end tests of the development server: it runs as its own process on a loopback port and is spoken to
over HTTPS, trusting only the CA it made.

Run from the repository root: python3 -m unittest discover -s tests/devserver -v
"""

import http.client
import json
import os
import re
import shutil
import signal
import ssl
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.error
import urllib.parse
import urllib.request
import uuid
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
DEVSERVER = ROOT / "tools" / "devserver" / "devserver.py"
PYTHON = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable
DAY = 86400
DEFAULT_EMPLOYEE = "Иванова Мария Петровна"
STATE_KEYS = ["server_time", "date", "utc_offset", "employee", "today", "schedule", "pending_reasons",
              "late_grace_min"]
DAY_KEYS = ["status", "started_at", "ended_at", "late_minutes", "off_schedule", "auto_ended"]
SERVER_LINE = re.compile(r"Сервер: https://127\.0\.0\.1:(\d+)")
CA_LINE = re.compile(r"CA: (.+)")
CODE_LINE = re.compile(r"Код привязки: ([0-9]{4}-[0-9]{4}) \((.+)\)")


def compact(value):
    return json.dumps(value, ensure_ascii=False, separators=(",", ":")).encode("utf-8")


def event(kind, at, **extra):
    return {"id": str(uuid.uuid4()), "type": kind, "at": at, **extra}


def reason(date, text):
    return event("late_reason", 0, date=date, reason=text)


def local_date(moment, offset):
    return time.strftime("%Y-%m-%d", time.gmtime(moment + offset))


def local_midnight(moment, offset):
    return (moment + offset) // DAY * DAY - offset


def noon_offset():
    """An offset at which it is about noon now, so that no test day crosses midnight while it runs."""
    return 43200 - int(time.time()) % DAY


def at_clock(midnight, clock):
    hours, minutes, seconds = (int(part) for part in clock.split(":"))
    return midnight + hours * 3600 + minutes * 60 + seconds


class Server:
    """One development server process and the calls the tests make to it."""

    def __init__(self, data_dir, *args):
        self.data_dir = Path(data_dir)
        self.args = args
        self.stderr = tempfile.TemporaryFile()
        self.proc = subprocess.Popen(
            [PYTHON, str(DEVSERVER), "--data", str(self.data_dir), "--port", "0", *args],
            stdout=subprocess.PIPE, stderr=self.stderr)
        self.lines = [self.proc.stdout.readline().decode("utf-8").rstrip("\n") for _ in range(3)]
        server, ca, code = SERVER_LINE.fullmatch(self.lines[0]), CA_LINE.fullmatch(self.lines[1]), \
            CODE_LINE.fullmatch(self.lines[2])
        if not (server and ca and code):
            self.stop()
            raise AssertionError(f"unexpected start-up output {self.lines!r}: {self.errors()}")
        self.port = int(server[1])
        self.url = f"https://127.0.0.1:{self.port}"
        self.ca = ca[1]
        self.code, self.code_employee = code[1], code[2]
        self.tls = ssl.create_default_context(cafile=self.ca)
        # No proxy from the environment may carry these requests off the loopback interface.
        self.opener = urllib.request.build_opener(urllib.request.ProxyHandler({}),
                                                  urllib.request.HTTPSHandler(context=self.tls))

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            self.proc.wait(timeout=10)
        self.proc.stdout.close()
        if not self.stderr.closed:
            self.stderr_text = self.errors()
            self.stderr.close()

    def errors(self):
        """What the server wrote to its standard error stream."""
        if self.stderr.closed:
            return self.stderr_text
        self.stderr.seek(0)
        return self.stderr.read().decode("utf-8", "replace")

    def request(self, method, path, body=None, token=None, content_type="application/json", url=None,
                authorization=None):
        if isinstance(body, (dict, list)):
            body = compact(body)
        elif isinstance(body, str):
            body = body.encode("utf-8")
        headers = {} if body is None else {"Content-Type": content_type}
        if token is not None:
            headers["Authorization"] = f"Bearer {token}"
        if authorization is not None:
            headers["Authorization"] = authorization
        request = urllib.request.Request((url or self.url) + path, data=body, headers=headers, method=method)
        try:
            with self.opener.open(request, timeout=30) as response:
                return response.status, response.headers, response.read()
        except urllib.error.HTTPError as error:
            with error:
                return error.code, error.headers, error.read()

    def call(self, method, path, body=None, token=None, **options):
        status, _, raw = self.request(method, path, body, token, **options)
        return status, json.loads(raw)

    def admin(self, path, body=None):
        status, value = self.call("GET" if body is None else "POST", f"/admin/{path}", body)
        if status != 200:
            raise AssertionError(f"/admin/{path}: {status} {value}")
        return value

    def bind(self, code, device_name="test (linux)"):
        return self.call("POST", "/api/v1/bind", {"code": code, "device_name": device_name})

    def new_employee(self, utc_offset=None, schedule=None):
        """A fresh employee bound once; returns (name, token)."""
        name = f"Сотрудник {uuid.uuid4().hex[:8]}"
        request = {"employee": name} if utc_offset is None else {"employee": name, "utc_offset": utc_offset}
        code = self.admin("codes", request)["code"]
        if schedule is not None:
            self.admin("schedule", {"employee": name, **schedule})
        status, bound = self.bind(code)
        if status != 200:
            raise AssertionError(f"bind: {status} {bound}")
        return name, bound["token"]

    def state(self, token):
        return self.call("GET", "/api/v1/state", token=token)

    def post(self, token, value):
        return self.call("POST", "/api/v1/events", value, token=token)

    def day(self, name, date):
        employee = next(e for e in self.admin("employees") if e["employee"] == name)
        return next((day for day in employee["days"] if day["date"] == date), None)

    def connection(self):
        return http.client.HTTPSConnection("127.0.0.1", self.port, context=self.tls, timeout=10)


class ServerCase(unittest.TestCase):
    """Tests that share one server; each works with employees of its own."""

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.server = Server(Path(cls.tmp.name) / "data")

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()
        errors = cls.server.errors()
        cls.tmp.cleanup()
        if "Traceback" in errors:
            raise AssertionError(f"the server reported an error:\n{errors}")

    def assertRefused(self, answer, status, error):
        self.assertEqual((answer[0], answer[1]["error"]), (status, error), answer)
        self.assertIsInstance(answer[1]["message"], str)


class OwnServerCase(unittest.TestCase):
    """Tests that start servers of their own on a data directory of their own."""

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)
        self.data = Path(self.tmp.name) / "data"

    def start(self, *args):
        server = Server(self.data, *args)
        self.addCleanup(server.stop)
        return server


class StartupTest(OwnServerCase):
    def test_first_start_makes_a_ca_and_a_certificate_for_both_names(self):
        server = self.start()
        self.assertEqual(server.ca, str(self.data / "ca.pem"))
        self.assertEqual(server.code_employee, DEFAULT_EMPLOYEE)
        for name in ("ca.key", "server.key", "state.json"):
            self.assertEqual((self.data / name).stat().st_mode & 0o777, 0o600, name)
        verify = subprocess.run(["openssl", "verify", "-purpose", "sslserver", "-CAfile", server.ca,
                                 str(self.data / "server.pem")], capture_output=True, text=True)
        self.assertEqual(verify.returncode, 0, verify.stderr)
        for host in ("localhost", "127.0.0.1"):
            status, _, _ = server.request("GET", "/api/v1/state", url=f"https://{host}:{server.port}")
            self.assertEqual(status, 401, host)

    def test_a_client_without_the_ca_does_not_trust_the_server(self):
        server = self.start()
        untrusting = urllib.request.build_opener(urllib.request.ProxyHandler({}),
                                                 urllib.request.HTTPSHandler(context=ssl.create_default_context()))
        with self.assertRaises(urllib.error.URLError) as caught:
            untrusting.open(server.url + "/api/v1/state", timeout=10)
        self.assertIsInstance(caught.exception.reason, ssl.SSLCertVerificationError)

    def test_the_printed_code_binds_the_named_employee(self):
        server = self.start("--employee", "Петров Пётр Петрович")
        self.assertEqual(server.code_employee, "Петров Пётр Петрович")
        status, bound = server.bind(server.code)
        self.assertEqual((status, list(bound)), (200, ["token", "employee"]))
        self.assertEqual(bound["employee"], "Петров Пётр Петрович")

    def test_only_loopback_hosts_are_accepted(self):
        for host in ("0.0.0.0", "192.0.2.1", "example.org", "::"):
            with self.subTest(host=host):
                run = subprocess.run([PYTHON, str(DEVSERVER), "--data", str(self.data), "--port", "0",
                                      "--host", host], capture_output=True, timeout=30)
                self.assertNotEqual(run.returncode, 0)
                self.assertEqual(run.stdout, b"")


class BindTest(ServerCase):
    def test_code_is_accepted_with_or_without_the_dash(self):
        for form in ("as printed", "digits only"):
            with self.subTest(form=form):
                name = f"Сотрудник {uuid.uuid4().hex[:8]}"
                code = self.server.admin("codes", {"employee": name})["code"]
                status, bound = self.server.bind(code if form == "as printed" else code.replace("-", ""))
                self.assertEqual((status, bound["employee"]), (200, name))
                self.assertEqual(self.server.state(bound["token"])[1]["employee"], name)

    def test_a_code_is_valid_for_a_day(self):
        before = int(time.time())
        issued = self.server.admin("codes", {"employee": "Сотрудник на день"})
        self.assertRegex(issued["code"], r"^[0-9]{4}-[0-9]{4}$")
        self.assertTrue(before + DAY <= issued["expires_at"] <= int(time.time()) + DAY)

    def test_malformed_binding_requests(self):
        code = self.server.admin("codes", {"employee": "Сотрудник с кодом"})["code"]
        cases = [
            ("not JSON", b"code=1"),
            ("an array", [code, "test (linux)"]),
            ("code is a number", {"code": int(code.replace("-", "")), "device_name": "test (linux)"}),
            ("no device name", {"code": code}),
            ("empty device name", {"code": code, "device_name": " "}),
            ("a key twice", b'{"code":"' + code.encode() + b'","code":"x","device_name":"t"}'),
        ]
        for label, body in cases:
            with self.subTest(label):
                self.assertRefused(self.server.call("POST", "/api/v1/bind", body), 400, "bad_request")
        # None of these counted as an attempt with the code, which still binds.
        self.assertEqual(self.server.bind(code)[0], 200)


class BindRefusalTest(OwnServerCase):
    """Wrong codes count against the whole server, so every test has a server of its own."""

    def setUp(self):
        super().setUp()
        self.server = self.start()

    def assertInvalid(self, answer):
        self.assertEqual(answer, (400, {"error": "invalid_code", "message": "Код не найден или истёк"}))

    def test_a_code_is_used_once(self):
        self.assertEqual(self.server.bind(self.server.code)[0], 200)
        self.assertInvalid(self.server.bind(self.server.code))

    def test_near_misses_are_refused_and_do_not_use_up_the_code(self):
        code = self.server.code
        digits = code.replace("-", "")
        fullwidth = "".join(chr(ord(c) + 0xFEE0) for c in digits)
        for typed in (f" {code} ", code.replace("-", "–"), f"{digits[:3]}-{digits[3:]}", fullwidth):
            with self.subTest(typed=typed):
                self.assertInvalid(self.server.bind(typed))
        self.assertEqual(self.server.bind(code)[0], 200)

    def test_too_many_wrong_codes_are_answered_with_429(self):
        wrong = "0000-0000" if self.server.code != "0000-0000" else "1111-1111"
        for _ in range(5):
            self.assertInvalid(self.server.bind(wrong))
        status, headers, _ = self.server.request("POST", "/api/v1/bind",
                                                 {"code": self.server.code, "device_name": "test (linux)"})
        self.assertEqual(status, 429)
        self.assertEqual(headers["Retry-After"], "60")


class StateTest(ServerCase):
    def test_a_fresh_employee(self):
        name, token = self.server.new_employee(utc_offset=18000)
        status, state = self.server.state(token)
        self.assertEqual(status, 200)
        self.assertEqual(list(state), STATE_KEYS)
        self.assertEqual(state["date"], local_date(state["server_time"], 18000))
        self.assertEqual({key: state[key] for key in STATE_KEYS[2:]}, {
            "utc_offset": 18000, "employee": name, "today": None, "schedule": {"start": "09:00", "end": "18:00"},
            "pending_reasons": [], "late_grace_min": 10})

    def test_default_offset_is_utc_plus_3(self):
        _, token = self.server.new_employee()
        self.assertEqual(self.server.state(token)[1]["utc_offset"], 10800)

    def test_requests_without_a_valid_token(self):
        _, token = self.server.new_employee()
        cases = [("no header", None), ("unknown token", "Bearer " + "x" * 43), ("another scheme", f"Basic {token}"),
                 ("lower-case scheme", f"bearer {token}"), ("no space", f"Bearer{token}")]
        for label, authorization in cases:
            with self.subTest(label):
                self.assertRefused(self.server.call("GET", "/api/v1/state", authorization=authorization),
                                   401, "unauthorized")
                self.assertRefused(self.server.call("POST", "/api/v1/events", event("start", int(time.time())),
                                                    authorization=authorization), 401, "unauthorized")


class WorkDayTest(ServerCase):
    def employee(self, **schedule):
        return self.server.new_employee(utc_offset=noon_offset(), schedule=schedule or None)

    def test_start_and_end(self):
        _, token = self.employee(start="13:00", end="18:00")
        start = int(time.time())
        status, state = self.server.post(token, event("start", start))
        self.assertEqual(status, 200)
        self.assertEqual(list(state), STATE_KEYS)
        self.assertEqual(list(state["today"]), DAY_KEYS)
        self.assertEqual(state["today"], {"status": "working", "started_at": start, "ended_at": None,
                                          "late_minutes": 0, "off_schedule": False, "auto_ended": False})
        self.assertRefused(self.server.post(token, event("start", start + 5)), 409, "day_exists")
        status, state = self.server.post(token, event("end", start + 60))
        self.assertEqual((status, state["today"]["status"], state["today"]["ended_at"]), (200, "finished", start + 60))
        self.assertRefused(self.server.post(token, event("end", start + 70)), 409, "not_started")
        self.assertRefused(self.server.post(token, event("start", start + 80)), 409, "day_exists")
        self.assertEqual(self.server.state(token)[1]["today"], state["today"])

    def test_end_without_a_started_day(self):
        _, token = self.employee()
        self.assertRefused(self.server.post(token, event("end", int(time.time()))), 409, "not_started")

    def test_a_day_off_by_the_schedule(self):
        _, token = self.employee(start=None)
        status, state = self.server.post(token, event("start", int(time.time())))
        self.assertEqual(status, 200)
        self.assertIsNone(state["schedule"])
        self.assertEqual((state["today"]["off_schedule"], state["today"]["late_minutes"]), (True, 0))
        self.assertEqual(state["pending_reasons"], [])

    def test_a_late_start_owes_a_reason_until_one_is_given(self):
        name, token = self.employee(start="11:00", end="20:00", late_grace_min=10)
        start = int(time.time())
        status, state = self.server.post(token, event("start", start))
        date, offset = state["date"], state["utc_offset"]
        late = (start - at_clock(local_midnight(start, offset), "11:00:00")) // 60
        self.assertEqual((status, state["today"]["late_minutes"]), (200, late))
        self.assertEqual(state["pending_reasons"], [{"date": date, "late_minutes": late}])

        status, state = self.server.post(token, reason(date, "Задержался в пробке"))
        self.assertEqual((status, state["pending_reasons"]), (200, []))
        self.assertRefused(self.server.post(token, reason(date, "Ещё одна причина")), 409, "reason_exists")
        yesterday = local_date(start - DAY, offset)
        self.assertRefused(self.server.post(token, reason(yesterday, "Не опаздывал")), 409, "not_late")
        employee = next(e for e in self.server.admin("employees") if e["employee"] == name)
        self.assertEqual(employee["reasons"], {date: "Задержался в пробке"})

    def test_reason_text_must_arrive_normalised(self):
        _, token = self.employee(start="11:00", end="20:00", late_grace_min=0)
        date = self.server.post(token, event("start", int(time.time())))[1]["date"]
        for text in ("ab", " три слова", "три слова ", "три  слова", "три\tслова", "три\u00a0слова", "я" * 501):
            with self.subTest(text=text[:12]):
                self.assertRefused(self.server.post(token, reason(date, text)), 422, "bad_reason")
        status, state = self.server.post(token, reason(date, "я" * 500))
        self.assertEqual((status, state["pending_reasons"]), (200, []))

    def test_a_repeated_event_is_taken_once(self):
        name, token = self.employee(start="13:00", end="18:00")
        start = event("start", int(time.time()))
        first = self.server.post(token, start)
        again = self.server.post(token, start)
        self.assertEqual((first[0], again[0]), (200, 200))
        self.assertEqual(again[1]["today"], first[1]["today"])
        self.assertRefused(self.server.post(token, {**start, "at": start["at"] + 1}), 409, "id_conflict")
        outcomes = [entry["outcome"] for entry in self.server.admin(f"events?employee={urllib.parse.quote(name)}")]
        self.assertEqual(outcomes, ["accepted", "repeated", "id_conflict"])


class LatenessTest(ServerCase):
    # (schedule start, late_grace_min, local time of the start, late minutes)
    CASES = [
        ("09:00", 10, "09:10:00", 0),
        ("09:00", 10, "09:10:01", 10),
        ("09:00", 10, "09:30:59", 30),
        ("09:00", 0, "09:00:59", 0),
        ("09:00", 0, "09:01:00", 1),
        ("09:00", 1, "09:01:00", 0),
        ("09:00", 1, "09:01:01", 1),
        ("09:00", 0, "08:30:00", 0),
        ("09:05", 0, "10:05:00", 60),
        ("22:00", 0, "00:30:00", 0),
        ("00:00", 0, "23:59:59", 1439),
    ]

    def test_lateness_against_schedule_and_grace(self):
        offset = 10800
        name, token = self.server.new_employee(utc_offset=offset)
        today = local_midnight(int(time.time()), offset)
        for number, (start, grace, clock, late) in enumerate(self.CASES, start=2):
            with self.subTest(start=start, grace=grace, clock=clock):
                # Each case on a day of its own in the past; the server closes those days at once.
                moment = at_clock(today - number * DAY, clock)
                date = local_date(moment, offset)
                self.server.admin("schedule", {"employee": name, "start": start, "end": "18:00",
                                               "late_grace_min": grace})
                status, state = self.server.post(token, event("start", moment))
                self.assertEqual(status, 200)
                self.assertEqual(self.server.day(name, date)["late_minutes"], late)
                owed = {entry["date"]: entry["late_minutes"] for entry in state["pending_reasons"]}
                self.assertEqual(owed.get(date), late or None)
        pending = self.server.state(token)[1]["pending_reasons"]
        self.assertEqual([entry["date"] for entry in pending], sorted(entry["date"] for entry in pending))

    def test_offset_decides_the_date_and_the_clock(self):
        # 2024-04-30 21:00 UTC is 2024-05-01 00:00 at UTC+3 and still 2024-04-30 at UTC.
        moment = 1714510800
        for offset, date, late in ((10800, "2024-05-01", 0), (0, "2024-04-30", 12 * 60)):
            with self.subTest(offset=offset):
                name, token = self.server.new_employee(
                    utc_offset=offset, schedule={"start": "09:00", "end": "18:00", "late_grace_min": 0})
                self.assertEqual(self.server.post(token, event("start", moment))[0], 200)
                self.assertEqual(self.server.day(name, date)["late_minutes"], late)


class AutoEndTest(ServerCase):
    def setUp(self):
        self.offset = noon_offset()
        self.name, self.token = self.server.new_employee(utc_offset=self.offset)
        self.yesterday = local_midnight(int(time.time()), self.offset) - DAY
        self.date = local_date(self.yesterday, self.offset)

    def test_an_open_day_of_a_past_date_ends_at_2359(self):
        status, state = self.server.post(self.token, event("start", self.yesterday + 10 * 3600))
        self.assertEqual((status, state["today"]), (200, None))
        day = self.server.day(self.name, self.date)
        self.assertEqual((day["status"], day["auto_ended"], day["ended_at"]),
                         ("finished", True, self.yesterday + 23 * 3600 + 59 * 60))
        status, state = self.server.post(self.token, event("start", int(time.time())))
        self.assertEqual((status, state["today"]["status"]), (200, "working"))

    def test_an_end_sent_late_replaces_the_automatic_end(self):
        self.server.post(self.token, event("start", self.yesterday + 10 * 3600))
        self.assertRefused(self.server.post(self.token, event("end", self.yesterday + 9 * 3600)), 409, "not_started")
        self.assertEqual(self.server.post(self.token, event("end", self.yesterday + 17 * 3600))[0], 200)
        day = self.server.day(self.name, self.date)
        self.assertEqual((day["status"], day["auto_ended"], day["ended_at"]),
                         ("finished", False, self.yesterday + 17 * 3600))


def offset_for_clock(clock_seconds):
    """An offset, whole minutes, at which the local time now is about clock_seconds into the day."""
    offset = (clock_seconds - int(time.time()) % DAY) % DAY
    if offset > DAY // 2:
        offset -= DAY
    return offset - offset % 60


class AcrossMidnightTest(ServerCase):
    """A shift open at midnight stays the employee's day for 24 hours from its start, as the client shows it."""

    def setUp(self):
        # About 01:00 local: midnight an hour ago.
        self.offset = offset_for_clock(3600)
        self.name, self.token = self.server.new_employee(utc_offset=self.offset)
        self.server.admin("schedule", {"employee": self.name, "start": "22:00", "end": "06:00", "late_grace_min": 0})
        self.now = int(time.time())
        self.midnight = local_midnight(self.now, self.offset)
        self.yesterday = local_date(self.midnight - DAY, self.offset)

    def test_a_shift_begun_before_midnight_stays_open_and_is_ended_after_it(self):
        start = self.midnight - 2 * 3600
        status, state = self.server.post(self.token, event("start", start))
        self.assertEqual(status, 200)
        self.assertEqual(state["date"], local_date(self.now, self.offset))
        self.assertEqual((state["today"]["status"], state["today"]["started_at"]), ("working", start))
        self.assertEqual(self.server.state(self.token)[1]["today"], state["today"])
        self.assertRefused(self.server.post(self.token, event("start", self.now)), 409, "day_exists")

        status, state = self.server.post(self.token, event("end", self.now))
        self.assertEqual((status, state["today"]), (200, None))
        day = self.server.day(self.name, self.yesterday)
        self.assertEqual((day["status"], day["ended_at"], day["auto_ended"]), ("finished", self.now, False))
        # The next start opens a day of today's date.
        status, state = self.server.post(self.token, event("start", self.now + 1))
        self.assertEqual((status, state["today"]["started_at"]), (200, self.now + 1))

    def test_an_end_before_midnight_closes_the_day_and_a_start_opens_the_next(self):
        self.server.post(self.token, event("start", self.midnight - 3 * 3600))
        status, state = self.server.post(self.token, event("end", self.midnight - 60))
        self.assertEqual((status, state["today"]), (200, None))
        status, state = self.server.post(self.token, event("start", self.now))
        self.assertEqual((status, state["today"]["status"]), (200, "working"))

    def test_an_end_earlier_than_its_start_is_refused(self):
        start = self.midnight - 3600
        self.server.post(self.token, event("start", start))
        self.assertRefused(self.server.post(self.token, event("end", start - 60)), 422, "end_before_start")
        self.assertEqual(self.server.state(self.token)[1]["today"]["status"], "working")

    def test_a_day_begun_24_hours_ago_is_closed_and_a_late_end_within_them_replaces_that(self):
        start = self.now - DAY - 60
        status, state = self.server.post(self.token, event("start", start))
        self.assertEqual((status, state["today"]), (200, None))
        date = local_date(start, self.offset)
        day = self.server.day(self.name, date)
        self.assertEqual((day["status"], day["auto_ended"]), ("finished", True))
        self.assertEqual(day["ended_at"], max(local_midnight(start, self.offset) + DAY - 60, start))
        self.assertEqual(self.server.post(self.token, event("end", start + 20 * 3600))[0], 200)
        day = self.server.day(self.name, date)
        self.assertEqual((day["ended_at"], day["auto_ended"]), (start + 20 * 3600, False))
        self.assertRefused(self.server.post(self.token, event("end", start + DAY + 60)), 409, "not_started")


class StrictInputTest(ServerCase):
    def test_malformed_events_are_refused_and_change_nothing(self):
        _, token = self.server.new_employee(utc_offset=noon_offset(), schedule={"start": None})
        now = int(time.time())
        good = event("start", now)
        cases = [
            ("empty body", b""),
            ("not JSON", b"start"),
            ("an array", [good]),
            ("text after the object", compact(good) + b"x"),
            ("a key twice", compact(good)[:-1] + b',"at":1}'),
            ("NaN", b'{"id":"%s","type":"start","at":NaN}' % good["id"].encode()),
            ("not UTF-8", b'{"id":"%s","type":"start","at":1,"note":"\xff"}' % good["id"].encode()),
            ("no id", {"type": "start", "at": now}),
            ("upper-case id", {**good, "id": good["id"].upper()}),
            ("not a version-4 id", {**good, "id": "6ba7b810-9dad-11d1-80b4-00c04fd430c8"}),
            ("at as text", {**good, "at": str(now)}),
            ("at as bool", {**good, "at": True}),
            ("at as fraction", {**good, "at": now + 0.5}),
            ("at past 64 bits", {**good, "at": 2 ** 63}),
            ("at past the year 9999", {**good, "at": 10 ** 15}),
            ("unknown type", {**good, "type": "pause"}),
            ("start with a reason", {**good, "reason": "просто так"}),
            ("start with a date", {**good, "date": "2024-05-01"}),
            ("reason without text", {"id": good["id"], "type": "late_reason", "at": 0, "date": "2024-05-01"}),
            ("reason with a moment", reason("2024-05-01", "причина") | {"at": now}),
            ("reason with month 13", reason("2024-13-01", "причина")),
            ("reason with a short date", reason("2024-5-1", "причина")),
        ]
        for label, body in cases:
            with self.subTest(label):
                self.assertRefused(self.server.post(token, body), 400, "bad_request")
        self.assertIsNone(self.server.state(token)[1]["today"])
        self.assertRefused(self.server.call("POST", "/api/v1/events", compact(good), token=token,
                                            content_type="text/plain"), 415, "unsupported_media_type")

    def test_unknown_keys_and_null_optional_keys_are_accepted(self):
        _, token = self.server.new_employee(utc_offset=noon_offset(), schedule={"start": None})
        status, state = self.server.post(token, {**event("start", int(time.time())), "date": None,
                                                 "device": {"name": "x"}})
        self.assertEqual((status, state["today"]["status"]), (200, "working"))

    def test_malformed_admin_requests(self):
        name, _ = self.server.new_employee()
        schedule = {"employee": name, "start": "09:00", "end": "18:00"}
        cases = [
            ("schedule", {**schedule, "start": "24:00"}),
            ("schedule", {**schedule, "end": "12:60"}),
            ("schedule", {**schedule, "start": "0900"}),
            ("schedule", {**schedule, "start": "ab:cd"}),
            ("schedule", {"employee": name, "start": "09:00"}),
            ("schedule", {**schedule, "late_grace_min": -1}),
            ("schedule", {**schedule, "late_grace_min": "10"}),
            ("schedule", {"start": "09:00", "end": "18:00"}),
            ("codes", {"employee": ""}),
            ("codes", {"employee": name, "utc_offset": 15 * 3600}),
            ("fail", {"mode": "sometimes"}),
            ("fail", {"mode": "status", "status": 199}),
            ("fail", {"mode": "status", "status": 600}),
            ("fail", {"mode": "status"}),
            ("fail", {"mode": "drop", "count": 0}),
            ("fail", {"mode": "slow", "seconds": 0}),
            ("fail", {"mode": "slow", "seconds": "1"}),
            ("fail", {"mode": "slow", "seconds": True}),
        ]
        for path, body in cases:
            with self.subTest(path=path, body=body):
                self.assertRefused(self.server.call("POST", f"/admin/{path}", body), 400, "bad_request")
        self.assertRefused(self.server.call("POST", "/admin/schedule", {**schedule, "employee": "Никто"}),
                           404, "unknown_employee")
        self.assertRefused(self.server.call("POST", "/admin/revoke", {"employee": "Никто"}), 404, "unknown_employee")


class RevokeTest(ServerCase):
    def test_revoked_tokens_get_401_and_a_new_code_binds_again(self):
        name, first = self.server.new_employee(utc_offset=noon_offset(), schedule={"start": None})
        second = self.server.bind(self.server.admin("codes", {"employee": name})["code"])[1]["token"]
        _, other = self.server.new_employee()
        self.assertEqual(self.server.post(first, event("start", int(time.time())))[0], 200)

        self.assertEqual(self.server.admin("revoke", {"employee": name}), {"revoked": 2})
        for token in (first, second):
            self.assertRefused(self.server.state(token), 401, "unauthorized")
            self.assertRefused(self.server.post(token, event("end", int(time.time()))), 401, "unauthorized")
        self.assertEqual(self.server.state(other)[0], 200)

        status, bound = self.server.bind(self.server.admin("codes", {"employee": name})["code"])
        self.assertEqual(status, 200)
        self.assertEqual(self.server.state(bound["token"])[1]["today"]["status"], "working")


class FailureTest(ServerCase):
    def tearDown(self):
        self.server.admin("fail", {"mode": "off"})

    def test_status_failures_replace_the_next_answers(self):
        for status in (500, 503, 429, 422, 200):
            with self.subTest(status=status):
                _, token = self.server.new_employee(schedule={"start": None})
                self.server.admin("fail", {"mode": "status", "status": status, "count": 2})
                answer = self.server.request("POST", "/api/v1/events", event("start", int(time.time())), token)
                self.assertEqual(answer[0], status)
                self.assertEqual(json.loads(answer[2])["error"], "injected")
                self.assertEqual(answer[1].get("Retry-After"), "60" if status == 429 else None)
                # The admin interface is not affected and does not use up the planned failures.
                self.assertTrue(self.server.admin("employees"))
                self.assertEqual(self.server.state(token)[0], status)
                status_after, state = self.server.state(token)
                self.assertEqual((status_after, state["today"]), (200, None))

    def test_a_failure_with_the_body_given(self):
        _, token = self.server.new_employee()
        self.server.admin("fail", {"mode": "status", "status": 409, "error": "custom", "message": ""})
        self.assertEqual(self.server.state(token), (409, {"error": "custom", "message": ""}))

    def test_a_page_of_something_in_front_of_the_server(self):
        _, token = self.server.new_employee()
        page = '{"message":"no Route matched with those values"}'
        self.server.admin("fail", {"mode": "status", "status": 404, "body": page, "count": 2})
        status, headers, raw = self.server.request("GET", "/api/v1/state", token=token)
        self.assertEqual((status, raw.decode(), headers.get("Content-Type")), (404, page, "application/json"))
        html = "<html><body>Bad Gateway</body></html>"
        self.server.admin("fail", {"mode": "status", "status": 403, "body": html, "content_type": "text/html"})
        status, headers, raw = self.server.request("GET", "/api/v1/state", token=token)
        self.assertEqual((status, raw.decode(), headers.get("Content-Type")), (403, html, "text/html"))
        self.assertEqual(self.server.state(token)[0], 200)

    def test_a_dropped_connection_gets_no_answer(self):
        name, token = self.server.new_employee(schedule={"start": None})
        self.server.admin("fail", {"mode": "drop"})
        connection = self.server.connection()
        self.addCleanup(connection.close)
        body = compact(event("start", int(time.time())))
        connection.request("POST", "/api/v1/events", body,
                           {"Authorization": f"Bearer {token}", "Content-Type": "application/json"})
        # Closed without a TLS close_notify, which some stacks report as a TLS error rather than a reset.
        with self.assertRaises((ConnectionError, ssl.SSLError)):
            connection.getresponse()
        self.assertIsNone(self.server.state(token)[1]["today"])
        log = self.server.admin(f"events?employee={urllib.parse.quote(name)}")
        self.assertEqual([(entry["status"], entry["outcome"]) for entry in log], [(None, "dropped")])

    def test_a_slow_answer_sends_its_headers_and_stalls_the_body(self):
        _, token = self.server.new_employee(schedule={"start": None})
        self.server.admin("fail", {"mode": "slow", "seconds": 3})
        connection = self.server.connection()
        self.addCleanup(connection.close)
        connection.request("POST", "/api/v1/events", compact(event("start", int(time.time()))),
                           {"Authorization": f"Bearer {token}", "Content-Type": "application/json"})
        response = connection.getresponse()
        self.assertEqual(response.status, 200)
        self.assertGreater(int(response.getheader("Content-Length")), 0)
        connection.sock.settimeout(0.5)
        with self.assertRaises(TimeoutError):
            response.read()
        # The server took the event even though its answer was late.
        self.assertEqual(self.server.state(token)[1]["today"]["status"], "working")

    def test_off_cancels_the_planned_failures(self):
        _, token = self.server.new_employee()
        self.server.admin("fail", {"mode": "status", "status": 503, "count": 5})
        self.server.admin("fail", {"mode": "off"})
        self.assertEqual(self.server.state(token)[0], 200)


class NamesakeTest(ServerCase):
    """Two employees of one name: each has its own codes, tokens, days and events."""

    def test_namesakes_are_told_apart_by_their_person_key(self):
        name = f"Тёзка {uuid.uuid4().hex[:8]}"
        first = self.server.admin("codes", {"employee": name, "person": name + " 1"})
        second = self.server.admin("codes", {"employee": name, "person": name + " 2"})
        self.assertEqual((first["employee"], first["person"], second["person"]), (name, name + " 1", name + " 2"))
        tokens = []
        for code in (first["code"], second["code"]):
            status, bound = self.server.bind(code)
            self.assertEqual((status, bound["employee"]), (200, name))
            tokens.append(bound["token"])
        now = int(time.time())
        start = event("start", now)
        self.assertEqual(self.server.post(tokens[0], start)[0], 200)
        states = [self.server.state(token)[1] for token in tokens]
        self.assertEqual([state["employee"] for state in states], [name, name])
        self.assertEqual([state["today"] is not None for state in states], [True, False])
        # The same event id is another person's event.
        self.assertEqual(self.server.post(tokens[1], start)[0], 200)

        events = self.server.admin(f"events?person={urllib.parse.quote(name + ' 2')}")
        self.assertEqual([(entry["employee"], entry["person"], entry["outcome"]) for entry in events],
                         [(name, name + " 2", "accepted")])
        self.assertEqual(len(self.server.admin(f"events?employee={urllib.parse.quote(name)}")), 2)
        self.assertEqual(self.server.admin("revoke", {"person": name + " 1"}), {"revoked": 1})
        self.assertEqual(self.server.state(tokens[0])[0], 401)
        self.assertEqual(self.server.state(tokens[1])[0], 200)
        listed = [e for e in self.server.admin("employees") if e["employee"] == name]
        self.assertEqual(sorted(e["person"] for e in listed), [name + " 1", name + " 2"])


class EventsLogTest(ServerCase):
    def test_every_events_request_is_listed_with_its_outcome(self):
        name, token = self.server.new_employee(utc_offset=noon_offset(), schedule={"start": None})
        now = int(time.time())
        start = event("start", now)
        sent = [
            (compact(start), 200, "accepted"),
            (compact(event("start", now + 1)), 409, "day_exists"),
            (b'{"id":"x"}', 400, "bad_request"),
            (compact({**event("end", now + 2), "note": "лишнее"}), 200, "accepted"),
        ]
        for body, status, _ in sent:
            self.assertEqual(self.server.call("POST", "/api/v1/events", body, token=token)[0], status)
        stranger = compact(event("start", now))
        self.server.call("POST", "/api/v1/events", stranger, token="not-a-token")

        log = self.server.admin(f"events?employee={urllib.parse.quote(name)}")
        self.assertEqual([(entry["body"].encode(), entry["status"], entry["outcome"]) for entry in log], sent)
        self.assertEqual(log[0]["event"], start)
        self.assertEqual(log[3]["event"]["note"], "лишнее")
        for entry in log:
            self.assertEqual((entry["employee"], entry["person"], list(entry)),
                             (name, name, ["received_at", "employee", "person", "body", "event", "status",
                                           "outcome"]))
            self.assertTrue(now - 5 <= entry["received_at"] <= int(time.time()))
        everyone = self.server.admin("events")
        self.assertIn({"employee": None, "body": stranger.decode(), "status": 401, "outcome": "unauthorized"},
                      [{key: entry[key] for key in ("employee", "body", "status", "outcome")} for entry in everyone])


class HttpTest(ServerCase):
    def test_one_kept_alive_connection_carries_every_answer(self):
        _, token = self.server.new_employee(schedule={"start": None})
        connection = self.server.connection()
        self.addCleanup(connection.close)
        headers = {"Authorization": f"Bearer {token}", "Content-Type": "application/json"}
        calls = [
            ("GET", "/api/v1/state", None, headers, 200),
            ("POST", "/api/v1/events", compact(event("start", int(time.time()))), headers, 200),
            ("POST", "/api/v1/events", compact(event("start", int(time.time()))), headers, 409),
            ("POST", "/api/v1/events", b"{", headers, 400),
            ("GET", "/api/v1/state", None, {}, 401),
            ("GET", "/nowhere", None, {}, 404),
            ("GET", "/admin/employees", None, {}, 200),
        ]
        sock = None
        for method, path, body, request_headers, status in calls:
            with self.subTest(method=method, path=path, status=status):
                connection.request(method, path, body, request_headers)
                response = connection.getresponse()
                raw = response.read()
                self.assertEqual(response.status, status)
                self.assertEqual(int(response.getheader("Content-Length")), len(raw))
                self.assertEqual(response.getheader("Content-Type"), "application/json")
                json.loads(raw)
                sock = sock or connection.sock
                self.assertIs(connection.sock, sock)

    def test_unknown_paths_and_wrong_methods(self):
        cases = [
            ("GET", "/", 404), ("GET", "/api/v1/nothing", 404), ("GET", "/api/v1/state?x=1", 404),
            ("GET", "/api/v1/bind", 405), ("POST", "/api/v1/state", 405), ("DELETE", "/admin/events", 405),
            ("GET", "/admin/codes", 405),
        ]
        for method, path, status in cases:
            with self.subTest(method=method, path=path):
                body = {} if method == "POST" else None
                answer = self.server.call(method, path, body)
                self.assertEqual(answer[0], status)

    def test_update_files_are_served_from_the_data_directory(self):
        updates = self.server.data_dir / "updates"
        self.assertEqual(self.server.request("GET", "/updates/latest.json")[0], 404)
        updates.mkdir()
        self.addCleanup(shutil.rmtree, updates)
        manifest = b'{"version":"0.1.6","platforms":{}}'
        (updates / "latest.json").write_bytes(manifest)
        (updates / "app.tar.gz").write_bytes(b"\x1f\x8b package")
        for path, body, content_type in (("latest.json", manifest, "application/json"),
                                         ("app.tar.gz", b"\x1f\x8b package", "application/octet-stream")):
            status, headers, raw = self.server.request("GET", f"/updates/{path}")
            self.assertEqual((status, raw, headers["Content-Type"]), (200, body, content_type))
        connection = self.server.connection()
        self.addCleanup(connection.close)
        for path in ("/updates/", "/updates/../state.json", "/updates/%2e%2e/state.json", "/updates/missing.json"):
            with self.subTest(path=path):
                connection.request("GET", path)
                response = connection.getresponse()
                response.read()
                self.assertEqual(response.status, 404)


class RestartTest(OwnServerCase):
    def test_a_restart_keeps_certificates_bindings_days_and_events(self):
        first = self.start()
        token = first.bind(first.code)[1]["token"]
        spare_code = first.admin("codes", {"employee": "Запасной сотрудник", "utc_offset": 0})["code"]
        first.admin("schedule", {"employee": DEFAULT_EMPLOYEE, "start": None})
        start = event("start", int(time.time()))
        state_before = first.post(token, start)[1]
        # A burst right before the stop: what was received last must reach state.json too.
        connection = first.connection()
        for _ in range(20):
            connection.request("POST", "/api/v1/events", compact(event("start", int(time.time()))),
                               {"Authorization": f"Bearer {token}", "Content-Type": "application/json"})
            connection.getresponse().read()
        connection.close()
        certificates = {name: (self.data / name).read_bytes() for name in ("ca.pem", "server.pem")}
        first.stop()

        second = self.start("--employee", "Запасной сотрудник")
        self.assertEqual({name: (self.data / name).read_bytes() for name in certificates}, certificates)
        self.assertNotEqual(second.code, first.code)
        status, state = second.state(token)
        self.assertEqual((status, state["today"], state["schedule"]), (200, state_before["today"], None))
        # The event is still known by its id, so sending it again changes nothing.
        self.assertEqual(second.post(token, start)[0], 200)
        self.assertEqual([entry["outcome"] for entry in second.admin("events")],
                         ["accepted"] + ["day_exists"] * 20 + ["repeated"])
        self.assertEqual(second.bind(spare_code)[1]["employee"], "Запасной сотрудник")
        self.assertEqual(second.bind(second.code)[0], 200)

    def test_an_event_line_cut_short_by_a_crash_is_dropped(self):
        first = self.start()
        token = first.bind(first.code)[1]["token"]
        first.post(token, event("end", int(time.time())))
        logged = first.admin("events")
        first.stop()
        with open(self.data / "events.jsonl", "ab") as log:
            log.write(b'{"received_at":17')

        second = self.start()
        self.assertEqual(second.admin("events"), logged)
        second.post(token, event("end", int(time.time())))
        second.stop()
        self.assertEqual((self.data / "events.jsonl").stat().st_mode & 0o777, 0o600)
        lines = (self.data / "events.jsonl").read_bytes().splitlines()
        self.assertEqual([json.loads(line)["outcome"] for line in lines], ["not_started", "not_started"])

    def test_an_unreadable_state_file_is_set_aside(self):
        self.data.mkdir()
        (self.data / "state.json").write_text("{half")
        server = self.start()
        self.assertEqual((self.data / "state.json.corrupt").read_text(), "{half")
        self.assertEqual(server.bind(server.code)[0], 200)


if __name__ == "__main__":
    unittest.main()
