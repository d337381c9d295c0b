"""The working-time records the development server keeps: employees and their days, binding codes,
device tokens and the events received. Every operation takes the moment "now" from its caller."""

import copy
import datetime
import hashlib
import re
import secrets
import threading

import wire
from wire import Refusal

DAY = 86400
EPOCH = datetime.date(1970, 1, 1)
DEFAULT_OFFSET = 10800
DEFAULT_SCHEDULE = {"start": "09:00", "end": "18:00"}
DEFAULT_GRACE_MIN = 10
MAX_OFFSET = 14 * 3600
CODE_LIFETIME = DAY
BIND_FAILURE_LIMIT = 5
BIND_FAILURE_WINDOW = 60
CODE_RE = re.compile(r"([0-9]{4})-?([0-9]{4})")
HHMM_RE = re.compile(r"([0-9]{1,2}):([0-9]{2})")
# Unicode White_Space, the set the client collapses when it normalises a reason.
WHITE_SPACE_RE = re.compile("[\t\n\v\f\r \x85\xa0\u1680\u2000-\u200a\u2028\u2029\u202f\u205f\u3000]+")
REASON_MIN, REASON_MAX = 3, 500


def local_date(moment, offset):
    return (EPOCH + datetime.timedelta(days=(moment + offset) // DAY)).isoformat()


def seconds_into_day(moment, offset):
    return (moment + offset) % DAY


def day_start(date, offset):
    """The moment of local midnight that begins date."""
    return (datetime.date.fromisoformat(date) - EPOCH).days * DAY - offset


def schedule_seconds(hhmm):
    hours, minutes = hhmm.split(":")
    return int(hours) * 3600 + int(minutes) * 60


def normalise_time(text):
    """HH:MM from H:MM or HH:MM, or None when the text is no time of day."""
    match = HHMM_RE.fullmatch(text)
    if not match or int(match[1]) > 23 or int(match[2]) > 59:
        return None
    return f"{int(match[1]):02d}:{match[2]}"


def late_minutes(moment, offset, schedule, grace_min):
    if schedule is None:
        return 0
    diff = seconds_into_day(moment, offset) - schedule_seconds(schedule["start"])
    # Under a minute late is never late, whatever the grace.
    return diff // 60 if diff > max(grace_min * 60, 59) else 0


def token_key(token):
    # Only a digest of each token is kept, so state.json holds no usable credential.
    return hashlib.sha256(token.encode("utf-8")).hexdigest()


def new_employee():
    return {"utc_offset": DEFAULT_OFFSET, "schedule": dict(DEFAULT_SCHEDULE), "late_grace_min": DEFAULT_GRACE_MIN,
            "days": {}, "pending_reasons": [], "reasons": {}}


class Office:
    def __init__(self, data, events, on_change):
        """data: the content of state.json or None for a fresh start; events: the received events logged so far;
        on_change: called after every change."""
        self.lock = threading.Lock()
        self._on_change = on_change
        self._data = data or {"employees": {}, "codes": {}, "tokens": {}}
        self._events = events
        self._bind_failures = []
        # Events taken so far, by (person, id), so that a re-sent event is recognised. Logs written before
        # namesakes were possible name the person by the employee's name.
        self._accepted = {(entry.get("person", entry["employee"]), entry["event"]["id"]):
                          wire.read_event(entry["event"]) for entry in events if entry["outcome"] == "accepted"}

    def snapshot(self):
        """state.json's content: everything but the events."""
        with self.lock:
            return wire.encode(self._data)

    def events_since(self, count):
        """The events logged after the first count ones."""
        with self.lock:
            return self._events[count:]

    # Binding

    def issue_code(self, person, name, utc_offset, now):
        """person: the key the employee is known by here, which tells namesakes apart; name: the full name the
        client is told."""
        with self.lock:
            employee = self._employees().setdefault(person, new_employee())
            employee["name"] = name
            if utc_offset is not None:
                employee["utc_offset"] = utc_offset
            codes = self._data["codes"]
            for digits in [digits for digits, code in codes.items() if code["expires_at"] <= now]:
                del codes[digits]
            digits = f"{secrets.randbelow(10 ** 8):08d}"
            while digits in codes:
                digits = f"{secrets.randbelow(10 ** 8):08d}"
            codes[digits] = {"employee": person, "expires_at": now + CODE_LIFETIME}
            self._on_change()
            return f"{digits[:4]}-{digits[4:]}", now + CODE_LIFETIME

    def bind(self, code, device_name, now):
        with self.lock:
            self._bind_failures = [t for t in self._bind_failures if t > now - BIND_FAILURE_WINDOW]
            if len(self._bind_failures) >= BIND_FAILURE_LIMIT:
                raise Refusal(429, "too_many_attempts", "Слишком много попыток. Подождите минуту.",
                              headers=(f"Retry-After: {BIND_FAILURE_WINDOW}",))
            match = CODE_RE.fullmatch(code)
            entry = self._data["codes"].get(match[1] + match[2]) if match else None
            if entry is None or entry["expires_at"] <= now:
                self._bind_failures.append(now)
                raise Refusal(400, "invalid_code", "Код не найден или истёк")
            del self._data["codes"][match[1] + match[2]]
            token = secrets.token_urlsafe(32)
            self._data["tokens"][token_key(token)] = {"employee": entry["employee"], "device_name": device_name,
                                                      "bound_at": now}
            self._on_change()
            return token, self._name(entry["employee"])

    def person_for(self, token):
        with self.lock:
            device = self._data["tokens"].get(token_key(token))
            return device["employee"] if device else None

    # The employee's side

    def state(self, name, now):
        with self.lock:
            self._auto_end(name, now)
            return self._state(name, now)

    def receive_event(self, name, body, now):
        """Applies the event in body for the employee and returns the state after it, or raises Refusal."""
        obj = None
        try:
            obj = wire.parse_object(body)
            event = wire.read_event(obj)
        except Refusal as refusal:
            with self.lock:
                self._log(name, body, obj, refusal.status, refusal.error, now)
            raise
        with self.lock:
            self._auto_end(name, now)
            try:
                outcome = self._apply(name, event)
            except Refusal as refusal:
                self._log(name, body, obj, refusal.status, refusal.error, now)
                raise
            self._log(name, body, obj, 200, outcome, now)
            self._auto_end(name, now)
            return self._state(name, now)

    def log_event(self, name, body, status, outcome, now):
        """Records an events request that was not applied (refused before it was read, or an injected failure)."""
        try:
            obj = wire.parse_object(body)
        except Refusal:
            obj = None
        with self.lock:
            self._log(name, body, obj, status, outcome, now)

    # Administration

    def set_schedule(self, name, schedule, grace_min):
        with self.lock:
            employee = self._employee(name)
            employee["schedule"] = schedule
            if grace_min is not None:
                employee["late_grace_min"] = grace_min
            self._on_change()
            return {"employee": self._name(name), "person": name, "schedule": copy.deepcopy(schedule),
                    "late_grace_min": employee["late_grace_min"]}

    def revoke(self, name):
        with self.lock:
            self._employee(name)
            tokens = self._data["tokens"]
            revoked = [key for key, device in tokens.items() if device["employee"] == name]
            for key in revoked:
                del tokens[key]
            self._on_change()
            return len(revoked)

    def employees(self, now):
        with self.lock:
            result = []
            for name in list(self._employees()):
                self._auto_end(name, now)
                employee = self._employees()[name]
                result.append({
                    "employee": self._name(name),
                    "person": name,
                    "utc_offset": employee["utc_offset"],
                    "schedule": employee["schedule"],
                    "late_grace_min": employee["late_grace_min"],
                    "days": [{"date": date, **day} for date, day in employee["days"].items()],
                    "pending_reasons": employee["pending_reasons"],
                    "reasons": employee["reasons"],
                    "devices": [{"device_name": device["device_name"], "bound_at": device["bound_at"]}
                                for device in self._data["tokens"].values() if device["employee"] == name],
                })
            return copy.deepcopy(result)

    def events(self, name=None, person=None):
        """The logged events, of the employees of that name or of that one person when given."""
        with self.lock:
            # Entries are never changed once logged, so a shallow copy is a stable view.
            return [entry for entry in self._events
                    if (name is None or entry["employee"] == name)
                    and (person is None or entry.get("person", entry["employee"]) == person)]

    # Internals; the lock is held.

    def _employees(self):
        return self._data["employees"]

    def _name(self, person):
        # Employees made before namesakes were possible are known by their name alone.
        return self._employees()[person].get("name", person)

    def _employee(self, name):
        employee = self._employees().get(name)
        if employee is None:
            raise Refusal(404, "unknown_employee", f"Сотрудник «{name}» не найден")
        return employee

    def _state(self, name, now):
        employee = self._employees()[name]
        offset = employee["utc_offset"]
        date = local_date(now, offset)
        # A shift still open after midnight is the day the employee works in, so it is what the state reports.
        today = employee["days"].get(date) or next(
            (day for day in employee["days"].values() if day["status"] == "working"), None)
        return copy.deepcopy({
            "server_time": now,
            "date": date,
            "utc_offset": offset,
            "employee": self._name(name),
            "today": today,
            "schedule": employee["schedule"],
            "pending_reasons": employee["pending_reasons"],
            "late_grace_min": employee["late_grace_min"],
        })

    def _auto_end(self, name, upto):
        """Closes every open day that began 24 hours or more before the moment upto, at 23:59 local of its date.
        A shift stays open across midnight for a day, as the client keeps it."""
        employee = self._employees()[name]
        offset = employee["utc_offset"]
        for date, day in employee["days"].items():
            if day["status"] == "working" and upto - day["started_at"] >= DAY:
                ended_at = max(day_start(date, offset) + DAY - 60, day["started_at"])
                day.update(status="finished", ended_at=ended_at, auto_ended=True)
                self._on_change()

    def _apply(self, name, event):
        accepted = self._accepted.get((name, event["id"]))
        if accepted is not None:
            if accepted != event:
                raise Refusal(409, "id_conflict", "Событие с этим идентификатором уже получено с другим содержимым")
            return "repeated"
        employee = self._employees()[name]
        if event["type"] == "start":
            self._start(employee, event["at"])
        elif event["type"] == "end":
            self._end(employee, event["at"])
        else:
            self._late_reason(employee, event["date"], event["reason"])
        self._accepted[(name, event["id"])] = event
        self._on_change()
        return "accepted"

    @staticmethod
    def _start(employee, at):
        offset = employee["utc_offset"]
        date = local_date(at, offset)
        days = employee["days"]
        if date in days or any(day["status"] == "working" for day in days.values()):
            raise Refusal(409, "day_exists", "Рабочий день уже начат")
        schedule = employee["schedule"]
        late = late_minutes(at, offset, schedule, employee["late_grace_min"])
        days[date] = {"status": "working", "started_at": at, "ended_at": None, "late_minutes": late,
                      "off_schedule": schedule is None, "auto_ended": False}
        if late:
            employee["pending_reasons"].append({"date": date, "late_minutes": late})
            employee["pending_reasons"].sort(key=lambda pending: pending["date"])

    @staticmethod
    def _end(employee, at):
        days = employee["days"]
        for day in days.values():
            if day["status"] == "working":
                if at < day["started_at"]:
                    raise Refusal(422, "end_before_start", "Окончание рабочего дня раньше его начала")
                day.update(status="finished", ended_at=at)
                return
        # An end that was queued offline arrives after the server closed its day on its own: the employee's
        # own end moment, within the day's 24 hours, replaces the automatic one.
        for day in days.values():
            if day["auto_ended"] and day["started_at"] <= at < day["started_at"] + DAY:
                day.update(ended_at=at, auto_ended=False)
                return
        raise Refusal(409, "not_started", "Рабочий день не начат")

    @staticmethod
    def _late_reason(employee, date, reason):
        if date in employee["reasons"]:
            raise Refusal(409, "reason_exists", "Причина для этой даты уже получена")
        pending = employee["pending_reasons"]
        if not any(entry["date"] == date for entry in pending):
            raise Refusal(409, "not_late", "В этот день опоздания не было")
        if WHITE_SPACE_RE.sub(" ", reason).strip(" ") != reason or not REASON_MIN <= len(reason) <= REASON_MAX:
            raise Refusal(422, "bad_reason", "Причина: от 3 до 500 символов, без лишних пробелов")
        pending[:] = [entry for entry in pending if entry["date"] != date]
        employee["reasons"][date] = reason

    def _log(self, name, body, obj, status, outcome, now):
        self._events.append({
            "received_at": now,
            "employee": None if name is None else self._name(name),
            "person": name,
            "body": body.decode("utf-8", "replace"),
            "event": obj,
            "status": status,
            "outcome": outcome,
        })
        self._on_change()
