"""state.json: read at start, rewritten whole (tmp file, then rename) shortly after each change."""

import json
import os
import sys
import threading
import time

# Changes that arrive within this pause are written together, so a burst of events costs a few writes.
COALESCE_SECONDS = 0.05
TOP_LEVEL = {"employees": dict, "codes": dict, "tokens": dict, "events": list}


def load(path):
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


def write_atomically(path, data):
    tmp = f"{path}.tmp"
    fd = os.open(tmp, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    with os.fdopen(fd, "wb") as file:
        file.write(data)
    # No fsync: a development server may lose the last moments of a crash, but never gets a torn file.
    os.replace(tmp, path)


class Saver:
    """Writes snapshot() to path in a background thread whenever touch() was called since the last write."""

    def __init__(self, path):
        self._path = path
        self._snapshot = None
        self._wake = threading.Event()
        self._closing = False
        self._thread = threading.Thread(target=self._run, name="state-writer", daemon=True)

    def start(self, snapshot):
        """Writes the state once before returning, so the file exists from then on, then keeps it current."""
        self._snapshot = snapshot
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
            write_atomically(self._path, self._snapshot())
        except OSError as error:
            print(f"не удалось записать {self._path}: {error}", file=sys.stderr, flush=True)
