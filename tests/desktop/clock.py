"""A scenario's own time of day: the clock that the program, its web processes and the
development server see is moved forward to a time of day the scenario chose, so that what it
sees (late or not, the headline of a running day, yesterday's date) never depends on when it
runs.

The program runs under libfaketime with a relative offset. The monotonic clock is left alone,
so every wait and timeout stays real; the development server, in Python, cannot run so (Python's
sleep fails under libfaketime that leaves the monotonic clock alone) and is started through this
file instead, which moves its time.time() on by the same offset:

    clock.py SECONDS SCRIPT [ARG ...]

The clock moves by whole seconds and less than a day, forward only: the certificates of the run,
made before, stay valid. A run that is itself under libfaketime with a relative offset
(FAKETIME="+120" and the like) moves on from that offset.
"""

import os
import re
import runpy
import sys
import time
from pathlib import Path

LIBFAKETIME = "/usr/lib/x86_64-linux-gnu/faketime/libfaketimeMT.so.1"
DAY = 86400
# The development server's employees live at UTC+3 unless told otherwise.
OFFICE_OFFSET = 10800
RELATIVE_RE = re.compile(r"([+-][0-9]+(?:\.[0-9]+)?)([smhdy]?)")
UNITS = {"": 1, "s": 1, "m": 60, "h": 3600, "d": DAY, "y": 365 * DAY}


def inherited_offset():
    """Seconds by which libfaketime already moves this process's clock, or 0."""
    setting = os.environ.get("FAKETIME")
    if setting is None or "libfaketime" not in os.environ.get("LD_PRELOAD", ""):
        return 0
    match = RELATIVE_RE.fullmatch(setting.strip())
    if not match:
        raise ValueError(f"FAKETIME={setting!r}: only a relative offset can be moved on from")
    return float(match[1]) * UNITS[match[2]]


class Clock:
    def __init__(self, time_of_day, utc_offset=OFFICE_OFFSET):
        """time_of_day: "HH:MM" at utc_offset, what the clock reads as the scenario starts."""
        hours, minutes = map(int, time_of_day.split(":"))
        now = int(time.time())
        self.shift = (hours * 3600 + minutes * 60 - (now + utc_offset)) % DAY
        self.offset = round(inherited_offset()) + self.shift

    def now(self):
        """The moment the scenario's programs see."""
        return time.time() + self.shift

    def env(self):
        """What a native program's environment needs to run on this clock.

        libfaketime 0.9.10 sets itself up on its first call, unguarded, and its own start-up
        comes after WebKit's: WebKit's allocator starts a thread while the libraries load whose
        first timed wait sets libfaketime up beside the main thread, and now and then leaves
        its lock broken (the program hangs in gtk_init, one start in some 2000). WebKit's
        processes therefore run on the system's allocator here (Malloc=1), which starts no
        thread; no scenario measures memory."""
        return {"LD_PRELOAD": LIBFAKETIME, "FAKETIME": f"{self.offset:+d}",
                "FAKETIME_DONT_FAKE_MONOTONIC": "1", "Malloc": "1"}

    def python(self, script):
        """The command line that runs a Python script on this clock."""
        return ["/usr/bin/python3", Path(__file__).resolve(), str(self.offset), script]


def run_moved_on(shift, script, args):
    real = time.time
    time.time = lambda: real() + shift
    sys.argv = [script, *args]
    sys.path[0] = str(Path(script).resolve().parent)
    runpy.run_path(script, run_name="__main__")


if __name__ == "__main__":
    run_moved_on(float(sys.argv[1]), sys.argv[2], sys.argv[3:])
