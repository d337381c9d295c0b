"""HTTPS front of the development server: the client's three calls, the admin interface, update files."""

import http
import ipaddress
import socket
import ssl
import sys
import threading
import time
import traceback
import urllib.parse
from dataclasses import dataclass
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from pathlib import Path

import wire
from office import MAX_OFFSET, normalise_time
from wire import Refusal, bad_request

MAX_BODY = 64 * 1024
HANDSHAKE_TIMEOUT = 10
IDLE_TIMEOUT = 120
MAX_STALL_SECONDS = 600
UNAUTHORIZED = Refusal(401, "unauthorized", "Устройство не привязано или отозвано")
NOT_FOUND = Refusal(404, "not_found", "Не найдено")


@dataclass(frozen=True)
class Failure:
    mode: str  # "status", "slow" or "drop"
    status: int = 0
    error: str = ""
    message: str = ""
    seconds: float = 0.0
    # "status" only: sent as it stands instead of the error object, as a gateway or a proxy in front of a server
    # answers with a page of its own.
    body: str = None
    content_type: str = "application/json"


class Failures:
    """The failure planned for the next API answers, and how many answers it still applies to."""

    def __init__(self):
        self._lock = threading.Lock()
        self._failure = None
        self._left = 0

    def plan(self, failure, count):
        with self._lock:
            self._failure, self._left = failure, count

    def take(self):
        with self._lock:
            if self._left == 0:
                return None
            self._left -= 1
            return self._failure


class Hold:
    """While on, every API request waits, unanswered and not yet applied, until it is let go."""

    def __init__(self):
        self._changed = threading.Condition()
        self._holding = False
        self._held = 0

    def set(self, holding):
        with self._changed:
            self._holding = holding
            self._changed.notify_all()
            return self.status_locked()

    def status(self):
        with self._changed:
            return self.status_locked()

    def status_locked(self):
        return {"holding": self._holding, "held": self._held}

    def wait(self):
        with self._changed:
            self._held += 1
            self._changed.notify_all()
            while self._holding:
                self._changed.wait()
            self._held -= 1


class DevServer(ThreadingHTTPServer):
    daemon_threads = True
    block_on_close = False

    def __init__(self, address, family, tls, office, updates_dir, verbose):
        self.address_family = family
        super().__init__(address, Handler)
        self.tls = tls
        self.office = office
        self.updates_dir = updates_dir
        self.verbose = verbose
        self.failures = Failures()
        self.hold = Hold()

    def get_request(self):
        sock, address = self.socket.accept()
        # Answers go out as one write each; without this, Nagle's algorithm holds them back on a kept-alive
        # connection.
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        return sock, address

    def finish_request(self, request, client_address):
        # The TLS handshake runs here, in the connection's own thread, so a slow client holds up no one else.
        request.settimeout(HANDSHAKE_TIMEOUT)
        try:
            connection = self.tls.wrap_socket(request, server_side=True)
        except OSError:
            return
        try:
            self.RequestHandlerClass(connection, client_address, self)
        finally:
            self.shutdown_request(connection)

    def handle_error(self, request, client_address):
        # Clients that go away or fail the handshake are normal here; anything else is a bug worth a trace.
        if not isinstance(sys.exc_info()[1], OSError):
            super().handle_error(request, client_address)


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "TarvelDevServer/1"
    timeout = IDLE_TIMEOUT

    def do_GET(self):
        self._serve()

    do_POST = do_PUT = do_DELETE = do_PATCH = do_HEAD = do_OPTIONS = do_GET

    def log_message(self, format, *args):
        if self.server.verbose:
            super().log_message(format, *args)

    def _serve(self):
        self._stall = 0.0
        body = self._read_body()
        if body is None:
            return
        try:
            if self.path.startswith("/api/"):
                self._api(body)
            elif self.path.startswith("/admin/"):
                self._admin(body)
            elif self.path.startswith("/updates/"):
                self._updates()
            else:
                raise NOT_FOUND
        except Refusal as refusal:
            self._send(refusal.status, wire.encode(refusal.body()), headers=refusal.headers)
        except OSError:
            raise  # the connection itself failed; the server lets it go quietly
        except Exception:
            traceback.print_exc()
            self._send(500, wire.encode({"error": "internal", "message": "Внутренняя ошибка сервера"}))

    def _read_body(self):
        if "Transfer-Encoding" in self.headers:
            return self._refuse_framing(411, "Нужен заголовок Content-Length")
        length = self.headers.get("Content-Length", "0")
        if not (length.isascii() and length.isdigit()):
            return self._refuse_framing(400, "Неверный Content-Length")
        if int(length) > MAX_BODY:
            return self._refuse_framing(413, "Слишком большое тело запроса")
        return self.rfile.read(int(length))

    def _refuse_framing(self, status, message):
        # The body cannot be skipped reliably, so the connection ends with this answer.
        self.close_connection = True
        self._send(status, wire.encode({"error": "bad_request", "message": message}))
        return None

    def _send(self, status, body, content_type="application/json", headers=()):
        try:
            reason = http.HTTPStatus(status).phrase
        except ValueError:
            reason = "Status"
        if status in (204, 304):
            body = b""
        lines = [f"HTTP/1.1 {status} {reason}", f"Server: {self.server_version}",
                 f"Content-Type: {content_type}", f"Content-Length: {len(body)}", *headers]
        if self.close_connection:
            lines.append("Connection: close")
        head = ("\r\n".join(lines) + "\r\n\r\n").encode("latin-1")
        self.log_request(status, len(body))
        if self.command == "HEAD":
            body = b""
        if self._stall:
            self.wfile.write(head)
            time.sleep(self._stall)
            self.wfile.write(body)
        else:
            self.wfile.write(head + body)

    def _send_json(self, value):
        self._send(200, wire.encode(value))

    def _route(self, routes, path):
        route = routes.get(path)
        if route is None:
            raise NOT_FOUND
        method, action = route
        if self.command != method:
            raise Refusal(405, "method_not_allowed", f"Ожидается метод {method}", headers=(f"Allow: {method}",))
        if method == "POST":
            content_type = self.headers.get("Content-Type", "")
            if content_type.split(";")[0].strip().lower() != "application/json":
                raise Refusal(415, "unsupported_media_type", "Ожидается Content-Type: application/json")
        return action

    # The client's calls

    def _api(self, body):
        # Before anything else: a held request is applied, or fails as planned, once it is let go.
        self.server.hold.wait()
        failure = self.server.failures.take()
        if failure is not None and failure.mode != "slow":
            self._fail(failure, body)
            return
        if failure is not None:
            self._stall = failure.seconds
        action = self._route({
            "/api/v1/bind": ("POST", self._bind),
            "/api/v1/state": ("GET", self._state),
            "/api/v1/events": ("POST", self._events),
        }, self.path)
        action(body, int(time.time()))

    def _fail(self, failure, body):
        if self.path == "/api/v1/events":
            name = self._token_employee()
            status, outcome = (None, "dropped") if failure.mode == "drop" else (failure.status, "injected")
            self.server.office.log_event(name, body, status, outcome, int(time.time()))
        if failure.mode == "drop":
            self.close_connection = True
            self.log_request("-")
            return
        headers = ("Retry-After: 60",) if failure.status == 429 else ()
        if failure.body is not None:
            self._send(failure.status, failure.body.encode("utf-8"), failure.content_type, headers=headers)
            return
        self._send(failure.status, wire.encode({"error": failure.error, "message": failure.message}), headers=headers)

    def _token_employee(self):
        """The person the token was issued for, or None."""
        authorization = self.headers.get("Authorization", "")
        if not authorization.startswith("Bearer "):
            return None
        return self.server.office.person_for(authorization[len("Bearer "):])

    def _authorized(self):
        name = self._token_employee()
        if name is None:
            raise UNAUTHORIZED
        return name

    def _bind(self, body, now):
        request = wire.parse_object(body)
        code, device_name = wire.get_str(request, "code"), wire.get_str(request, "device_name")
        if not device_name.strip():
            raise bad_request("Поле «device_name» пустое")
        token, employee = self.server.office.bind(code, device_name, now)
        self._send_json({"token": token, "employee": employee})

    def _state(self, body, now):
        self._send_json(self.server.office.state(self._authorized(), now))

    def _events(self, body, now):
        name = self._token_employee()
        if name is None:
            self.server.office.log_event(None, body, 401, "unauthorized", now)
            raise UNAUTHORIZED
        self._send_json(self.server.office.receive_event(name, body, now))

    # Admin interface

    def _admin(self, body):
        if not ipaddress.ip_address(self.client_address[0]).is_loopback:
            raise Refusal(403, "forbidden", "Только с этого компьютера")
        url = urllib.parse.urlsplit(self.path)
        action = self._route({
            "/admin/codes": ("POST", self._admin_codes),
            "/admin/schedule": ("POST", self._admin_schedule),
            "/admin/revoke": ("POST", self._admin_revoke),
            "/admin/fail": ("POST", self._admin_fail),
            "/admin/hold": ("POST", self._admin_hold),
            "/admin/held": ("GET", self._admin_held),
            "/admin/events": ("GET", self._admin_events),
            "/admin/employees": ("GET", self._admin_employees),
        }, url.path)
        request = wire.parse_object(body) if self.command == "POST" else urllib.parse.parse_qs(url.query)
        self._send_json(action(request))

    @staticmethod
    def _employee_name(request):
        """The person the request is about: its "person" key when given (it tells namesakes apart), otherwise
        the employee's name, which is the key of an employee made without one."""
        person = wire.get_str(request, "person", optional=True)
        if person is not None:
            if not person.strip():
                raise bad_request("Поле «person» пустое")
            return person
        name = wire.get_str(request, "employee")
        if not name.strip():
            raise bad_request("Поле «employee» пустое")
        return name

    def _admin_codes(self, request):
        name = wire.get_str(request, "employee")
        if not name.strip():
            raise bad_request("Поле «employee» пустое")
        person = self._employee_name(request)
        utc_offset = wire.get_int(request, "utc_offset", optional=True)
        if utc_offset is not None and abs(utc_offset) > MAX_OFFSET:
            raise bad_request("Поле «utc_offset» вне диапазона ±14 ч")
        code, expires_at = self.server.office.issue_code(person, name, utc_offset, int(time.time()))
        return {"code": code, "employee": name, "person": person, "expires_at": expires_at}

    def _admin_schedule(self, request):
        name = self._employee_name(request)
        start = wire.get_str(request, "start", optional=True)
        grace = wire.get_int(request, "late_grace_min", optional=True)
        if grace is not None and not 0 <= grace <= 24 * 60:
            raise bad_request("Поле «late_grace_min» вне диапазона")
        schedule = None
        if start is not None:
            schedule = {"start": normalise_time(start), "end": normalise_time(wire.get_str(request, "end"))}
            if None in schedule.values():
                raise bad_request("Время расписания пишется ЧЧ:ММ")
        return self.server.office.set_schedule(name, schedule, grace)

    def _admin_revoke(self, request):
        return {"revoked": self.server.office.revoke(self._employee_name(request))}

    def _admin_fail(self, request):
        mode = wire.get_str(request, "mode")
        if mode == "off":
            self.server.failures.plan(None, 0)
            return {"mode": "off", "count": 0}
        count = wire.get_int(request, "count", optional=True)
        count = 1 if count is None else count
        if count < 1:
            raise bad_request("Поле «count» должно быть не меньше 1")
        if mode == "status":
            status = wire.get_int(request, "status")
            if not 200 <= status <= 599:
                raise bad_request("Поле «status» должно быть от 200 до 599")
            error = wire.get_str(request, "error", optional=True)
            message = wire.get_str(request, "message", optional=True)
            body = wire.get_str(request, "body", optional=True)
            content_type = wire.get_str(request, "content_type", optional=True)
            failure = Failure("status", status=status, error="injected" if error is None else error,
                              message=f"Искусственный сбой ({status})" if message is None else message,
                              body=body, content_type=content_type or "application/json")
        elif mode == "slow":
            seconds = request.get("seconds")
            if isinstance(seconds, bool) or not isinstance(seconds, (int, float)) \
                    or not 0 < seconds <= MAX_STALL_SECONDS:
                raise bad_request(f"Поле «seconds» должно быть числом от 0 до {MAX_STALL_SECONDS}")
            failure = Failure("slow", seconds=float(seconds))
        elif mode == "drop":
            failure = Failure("drop")
        else:
            raise bad_request("Поле «mode»: status, slow, drop или off")
        self.server.failures.plan(failure, count)
        return {"mode": mode, "count": count}

    def _admin_hold(self, request):
        holding = request.get("hold")
        if not isinstance(holding, bool):
            raise bad_request("Поле «hold» должно быть true или false")
        return self.server.hold.set(holding)

    def _admin_held(self, query):
        return self.server.hold.status()

    def _admin_events(self, query):
        names, persons = query.get("employee"), query.get("person")
        return self.server.office.events(names[0] if names else None, persons[0] if persons else None)

    def _admin_employees(self, query):
        return self.server.office.employees(int(time.time()))

    # Update files

    def _updates(self):
        if self.command not in ("GET", "HEAD"):
            raise Refusal(405, "method_not_allowed", "Ожидается метод GET", headers=("Allow: GET, HEAD",))
        root = self.server.updates_dir.resolve()
        relative = urllib.parse.unquote(urllib.parse.urlsplit(self.path).path[len("/updates/"):])
        if not relative or "\0" in relative:
            raise NOT_FOUND
        target = (root / relative).resolve()
        if not target.is_relative_to(root) or not target.is_file():
            raise NOT_FOUND
        content_type = "application/json" if target.suffix == ".json" else "application/octet-stream"
        self._send(200, target.read_bytes(), content_type)


def make_tls_context(server_pem, server_key):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.minimum_version = ssl.TLSVersion.TLSv1_2
    context.load_cert_chain(str(server_pem), str(server_key))
    return context


def make_server(host, port, tls, office, data_dir, verbose):
    family = socket.AF_INET6 if ipaddress.ip_address(host).version == 6 else socket.AF_INET
    return DevServer((host, port), family, tls, office, Path(data_dir) / "updates", verbose)
