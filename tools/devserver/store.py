"""The data directory's record of the server: state.json, rewritten whole (tmp file, then rename), and
events.jsonl, the received events, one JSON line each, only ever appended to. Both are written by a
background thread shortly after each change, so requests never wait for the disk."""

import json
import os
import sys
import threading
import time

import wire

# Changes that arrive within this pause are written together, so a burst of events costs a few writes.
COALESCE_SECONDS = 0.05
TOP_LEVEL = {"employees": dict, "codes": dict, "tokens": dict}


def load_state(path):
    """The saved state, or None when there is none. An unreadable file is set aside as state.json.corrupt."""
    try:
        with open(path, encoding="utf-8") as file:
            data = json.load(file)
    except FileNotFoundError:
        return None
    except ValueError as error:
        return _set_aside(path, error)
    if not (isinstance(data, dict) and all(isinstance(data.get(key), kind) for key, kind in TOP_LEVEL.items())):
        return _set_aside(path, "неверная структура")
    return data


def _set_aside(path, reason):
    os.replace(path, f"{path}.corrupt")
    print(f"{path} не прочитан ({reason}), отложен как {path}.corrupt", file=sys.stderr, flush=True)
    return None


def load_events(path):
    """The logged events. A line cut short (by a crash during an append) ends the log and is cut off the file."""
    try:
        with open(path, "rb") as file:
            data = file.read()
    except FileNotFoundError:
        return []
    entries, good = [], 0
    for line in data.splitlines(keepends=True):
        try:
            if not line.endswith(b"\n"):
                raise ValueError("строка не закончена")
            entries.append(json.loads(line))
        except ValueError:
            break
        good += len(line)
    if good < len(data):
        os.truncate(path, good)
        print(f"{path}: отброшено {len(data) - good} байт после последней целой строки", file=sys.stderr, flush=True)
    return entries


def write_atomically(path, data):
    tmp = f"{path}.tmp"
    fd = os.open(tmp, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    with os.fdopen(fd, "wb") as file:
        file.write(data)
    # No fsync: a development server may lose the last moments of a crash, but never gets a torn file.
    os.replace(tmp, path)


def append(path, data):
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_APPEND, 0o600)
    with os.fdopen(fd, "wb") as file:
        file.write(data)


class Saver:
    """Keeps state.json and events.jsonl up to date with a source (snapshot() and events_since(count)),
    in a background thread woken by touch()."""

    def __init__(self, state_path, events_path):
        self._state_path = state_path
        self._events_path = events_path
        self._source = None
        self._events_written = 0
        self._wake = threading.Event()
        self._closing = False
        self._thread = threading.Thread(target=self._run, name="state-writer", daemon=True)

    def start(self, source, events_written):
        """Writes once before returning, so state.json exists from then on, then keeps both files current.
        events_written: how many of the source's events the events file already holds."""
        self._source = source
        self._events_written = events_written
        self._wake.clear()
        self._write()
        self._thread.start()

    def touch(self):
        self._wake.set()

    def close(self):
        """Stops the writer after a last write, so nothing changed before close is lost."""
        self._closing = True
        self._wake.set()
        self._thread.join()
        self._write()

    def _run(self):
        while True:
            self._wake.wait()
            if self._closing:
                return
            self._wake.clear()
            self._write()
            time.sleep(COALESCE_SECONDS)

    def _write(self):
        try:
            # Events first: a re-sent event is recognised by the events log, so it must not lag behind the days.
            entries = self._source.events_since(self._events_written)
            if entries:
                append(self._events_path, b"".join(wire.encode(entry) + b"\n" for entry in entries))
                self._events_written += len(entries)
            write_atomically(self._state_path, self._source.snapshot())
        except OSError as error:
            print(f"не удалось записать состояние в {self._state_path.parent}: {error}", file=sys.stderr, flush=True)
