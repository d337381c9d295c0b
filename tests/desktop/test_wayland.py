"""The main scenarios on Wayland: the program in weston (headless) instead of an X display. Weston
has no seat here, so nothing ever has the keyboard focus; what a scenario sees is the protocol the
program speaks: its window mapped, minimised or gone."""

import time
import uuid

from gi.repository import GLib

import harness
from scenario import Scenario

EMPLOYEE = "Петров Пётр Петрович"


def owe_a_reason(session, server, employee):
    """Another device of the employee started the day late today."""
    server.set_schedule(employee, "00:00", "23:59", grace=0)
    other = server.bind(server.issue_code(employee), device="another computer")
    harness.post_event(server, other["token"], {
        "id": str(uuid.uuid4()), "type": "start", "at": int(session.now())})


class OnWayland(Scenario):
    wayland = True
    # At midday, whenever the scenario runs, a start after "00:00" is 12 hours late and the day to
    # "23:59" is not near its end.
    time_of_day = "12:00"

    def window(self):
        return harness.wait_until("the window to be mapped", self.session.wayland_windows)[0]

    def test_bind_and_start_the_day_through_the_page(self):
        server = self.server_with_days_off(EMPLOYEE)
        page = self.driven()
        page.wait_shown("screen-bind")
        self.window()
        page.type_code(server.code)
        page.wait_text("employee", EMPLOYEE)
        page.element("action-btn").click()
        page.wait_text("headline", "Рабочий день идёт")
        time.sleep(0.4)
        self.session.wayland_screenshot("wayland-01-working")
        accepted = [e["event"]["type"] for e in server.events() if e["outcome"] == "accepted"]
        self.assertEqual(accepted, ["start"])

    def test_hidden_start_then_the_tray_and_open_bring_the_window(self):
        server = self.server()
        harness.bind_computer(self.session, server)
        app = self.app("--hidden").wait_running()
        self.assert_no_window_for(1.0)
        # As a host on Wayland clicks: its activation token first, then Activate.
        self.session.call(app.tray_name, "/StatusNotifierItem", "org.kde.StatusNotifierItem",
                          "ProvideXdgActivationToken", GLib.Variant("(s)", ("token-1",)))
        app.activate()
        window = self.window()
        app.click_menu("Открыть")
        time.sleep(0.5)
        self.assertEqual(self.session.wayland_windows(), [window])

    def test_the_reminder_brings_the_hidden_window_forward(self):
        server = self.server()
        owe_a_reason(self.session, server, harness.bind_computer(self.session, server)["employee"])
        app = self.app("--hidden").wait_running()
        self.window()
        self.assertGreaterEqual(server.requests("/api/v1/state"), 1)
        self.assertIsNone(app.process.poll())

    def test_the_page_follows_the_portal(self):
        self.server()
        self.session.start_settings_portal(1)
        page = self.driven()
        page.wait_shown("screen-bind")
        dark = "return matchMedia('(prefers-color-scheme: dark)').matches"
        harness.wait_until("the page to be dark", lambda: page.script(dark))
        self.session.set_color_scheme(2)
        harness.wait_until("the page to be light", lambda: not page.script(dark))


class OnWaylandWithoutTray(Scenario):
    wayland = True
    tray_host = False
    # At midday, whenever the scenario runs, a start after "00:00" is 12 hours late and the day to
    # "23:59" is not near its end.
    time_of_day = "12:00"

    def test_hidden_start_minimises_and_open_maps_the_window_again(self):
        server = self.server()
        harness.bind_computer(self.session, server)
        app = self.app("--hidden").wait_running()
        harness.wait_until("the window to be minimised",
                           lambda: list(self.session.wayland_toplevels().values()) == [True])
        # Asked of the compositor; weston's own shell leaves the window where it is, GNOME's
        # and KDE's minimise it.
        self.assertEqual(self.session.wayland_windows(), [])
        app.click_menu("Открыть")
        harness.wait_until("the window to be mapped", self.session.wayland_windows)
        self.assertEqual(list(self.session.wayland_toplevels().values()), [False])
        time.sleep(0.5)
        self.session.wayland_screenshot("wayland-02-opened-without-tray")

    def test_the_reminder_brings_the_minimised_window_forward(self):
        server = self.server()
        owe_a_reason(self.session, server, harness.bind_computer(self.session, server)["employee"])
        self.app("--hidden").wait_running()
        harness.wait_until("the window to be mapped", self.session.wayland_windows)
