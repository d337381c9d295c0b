"""Strict reading of request bodies and compact writing of answers."""

import datetime
import json
import re

INT64_MIN, INT64_MAX = -(2 ** 63), 2 ** 63 - 1

# Lower-case text form of a random (version 4) UUID, as the client makes event ids.
EVENT_ID_RE = re.compile(r"[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")
DATE_RE = re.compile(r"[0-9]{4}-[0-9]{2}-[0-9]{2}")
EVENT_TYPES = ("start", "end", "late_reason")
# Moments whose local date has a four-digit year, whatever the employee's offset.
MIN_MOMENT, MAX_MOMENT = 0, 253402214400


class Refusal(Exception):
    """A request the server answers with an error status and a Body."""

    def __init__(self, status, error, message, headers=()):
        super().__init__(message)
        self.status = status
        self.error = error
        self.message = message
        self.headers = headers

    def body(self):
        return {"error": self.error, "message": self.message}


def bad_request(message):
    return Refusal(400, "bad_request", message)


def encode(value):
    return json.dumps(value, ensure_ascii=False, separators=(",", ":")).encode("utf-8")


def _unique_keys(pairs):
    obj = {}
    for key, value in pairs:
        if key in obj:
            raise bad_request(f"Поле «{key}» указано дважды")
        obj[key] = value
    return obj


def _no_constants(name):
    raise bad_request(f"Недопустимое значение {name}")


def parse_object(body):
    """The JSON object in body; anything else (other JSON, trailing text, NaN, bad UTF-8) is refused."""
    try:
        value = json.loads(body.decode("utf-8"), object_pairs_hook=_unique_keys, parse_constant=_no_constants)
    except (UnicodeDecodeError, ValueError):
        raise bad_request("Тело запроса не является JSON") from None
    if not isinstance(value, dict):
        raise bad_request("Ожидается JSON-объект")
    return value


def _field(obj, key, kinds, kind_name, optional):
    value = obj.get(key)
    if value is None:
        if optional:
            return None
        raise bad_request(f"Нет поля «{key}»")
    # bool is a subclass of int in Python, but not an integer on the wire.
    if isinstance(value, bool) or not isinstance(value, kinds):
        raise bad_request(f"Поле «{key}» должно быть {kind_name}")
    return value


def get_str(obj, key, optional=False):
    return _field(obj, key, str, "строкой", optional)


def get_int(obj, key, optional=False):
    value = _field(obj, key, int, "целым числом", optional)
    if value is not None and not INT64_MIN <= value <= INT64_MAX:
        raise bad_request(f"Поле «{key}» вне диапазона")
    return value


def read_event(obj):
    """The event in its sent form (id, type, at, then date and reason when present), checked strictly."""
    event = {"id": get_str(obj, "id"), "type": get_str(obj, "type"), "at": get_int(obj, "at")}
    date, reason = get_str(obj, "date", optional=True), get_str(obj, "reason", optional=True)
    if not EVENT_ID_RE.fullmatch(event["id"]):
        raise bad_request("Поле «id» должно быть UUID версии 4 в нижнем регистре")
    if event["type"] not in EVENT_TYPES:
        raise bad_request(f"Неизвестный тип события «{event['type']}»")
    if event["type"] == "late_reason":
        if date is None or reason is None:
            raise bad_request("Для причины опоздания нужны поля «date» и «reason»")
        if event["at"] != 0:
            raise bad_request("У причины опоздания поле «at» равно 0")
        if not is_date(date):
            raise bad_request("Поле «date» должно быть датой ГГГГ-ММ-ДД")
        event["date"], event["reason"] = date, reason
    else:
        if date is not None or reason is not None:
            raise bad_request("Поля «date» и «reason» бывают только у причины опоздания")
        if not MIN_MOMENT <= event["at"] <= MAX_MOMENT:
            raise bad_request("Поле «at» вне допустимого диапазона")
    return event


def is_date(text):
    if not DATE_RE.fullmatch(text):
        return False
    try:
        datetime.date.fromisoformat(text)
    except ValueError:
        return False
    return True
