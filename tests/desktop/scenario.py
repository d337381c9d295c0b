"""The base of every desktop scenario: a fresh private session per test, closed whatever happens."""

import signal
import time
import unittest

import harness

# Set by the runner before any scenario starts.
CONFIG = None
# When the whole run must be over (monotonic clock); later scenarios fail at once.
deadline = float("inf")
# Longer than any scenario needs; a scenario stuck beyond it fails and the next one runs.
SCENARIO_BUDGET = 120


def _out_of_time(signum, frame):
    raise harness.ScenarioError(f"the scenario ran longer than {SCENARIO_BUDGET} s")


class Scenario(unittest.TestCase):
    keyring = True
    # A tray host on the session bus, as on desktops with a tray (KDE, XFCE).
    tray_host = True
    # A Wayland compositor in place of the X display.
    wayland = False
    # The time of day ("HH:MM", the office's) the session's clock reads at its start; None: the
    # real clock, for scenarios whose outcome does not depend on it.
    time_of_day = None

    def setUp(self):
        if time.monotonic() > deadline:
            self.fail("the desktop run is out of time")
        signal.signal(signal.SIGALRM, _out_of_time)
        signal.alarm(SCENARIO_BUDGET)
        self.addCleanup(signal.alarm, 0)
        self.session = harness.Session(CONFIG, keyring=self.keyring, tray_host=self.tray_host,
                                       wayland=self.wayland, time_of_day=self.time_of_day)
        self.addCleanup(self.session.close)

    def app(self, *args, **kwargs):
        return harness.App(self.session, *args, **kwargs)

    def server(self, **kwargs):
        return harness.DevServer(self.session, **kwargs)

    def server_with_days_off(self, employee):
        """The development server with one employee whose days are all off by the schedule: no
        start of theirs is late, whatever the clock reads."""
        server = self.server(employee=employee)
        server.set_schedule(employee, None)
        return server

    def driven(self, **kwargs):
        """The program under WebDriver, its session ended with the scenario."""
        page = harness.Driven(self.session, **kwargs)
        self.addCleanup(page.driver.quit)
        return page

    def assert_no_window_for(self, seconds):
        """The program shows nothing for that long (it has nothing to wait for that could
        show the window later)."""
        harness.time.sleep(seconds)
        self.assertEqual(self.session.visible_windows(), [])
