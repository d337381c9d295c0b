"""A desktop without a tray (stock GNOME): a window manager and a taskbar, no StatusNotifier host.
The window is minimised where it would be hidden, so the program stays reachable; once a tray
host appears, the tray's behaviour applies."""

import time
import uuid

import harness
from scenario import Scenario


class WithoutTray(Scenario):
    # At midday, whenever the scenario runs, a start after "00:00" is 12 hours late and the day to
    # "23:59" is not near its end.
    time_of_day = "12:00"

    tray_host = False

    def setUp(self):
        super().setUp()
        self.session.start_window_manager()
        self.session.start_panel("tasklist")

    def program_window(self):
        """The program's window as the window manager knows it, minimised or not; None when it
        is hidden (withdrawn)."""
        for window in self.session.managed_windows():
            if '"tarvel-office"' in self.session.window_property(window, "WM_CLASS"):
                return window
        return None

    def wait_minimised(self, what):
        return harness.wait_until(what, lambda: (window := self.program_window()) is not None
                                  and self.session.minimised(window) and window)

    def wait_shown_and_focused(self, app):
        window = app.window()
        harness.wait_until("the window to take the focus",
                           lambda: self.session.focused_window() == window)
        self.assertFalse(self.session.minimised(window))
        return window

    def test_hidden_start_and_close_minimise_until_a_tray_host_appears(self):
        session = self.session
        server = self.server()
        harness.bind_computer(session, server)
        app = self.app("--hidden").wait_running()
        window = self.wait_minimised("the hidden start to minimise the window")
        self.assertEqual(session.visible_windows(), [])
        # Let the taskbar draw its button.
        time.sleep(0.5)
        session.screen_shot("no-tray-01-minimised-at-start")

        app.click_menu("Открыть")
        self.assertEqual(self.wait_shown_and_focused(app), window)
        session.request_close(window)
        self.wait_minimised("the close button to minimise the window")
        self.assertIsNone(app.process.poll())

        # A tray host comes (the panel started after the program): the window minimised in
        # place of hiding is hidden, and from now on closing hides.
        session.tray_host = session.start_tray_host()
        harness.wait_until("the window to be hidden", lambda: self.program_window() is None)
        app.click_menu("Открыть")
        self.assertEqual(self.wait_shown_and_focused(app), window)
        session.request_close(window)
        harness.wait_until("the close button to hide the window",
                           lambda: self.program_window() is None)

        # The host goes while the window is hidden: it is minimised, so it can still be found.
        session.stop_tray_host()
        self.wait_minimised("the hidden window to be minimised when the tray goes")

    def test_a_watcher_without_a_host_is_no_tray_until_a_host_registers(self):
        server = self.server()
        harness.bind_computer(self.session, server)
        # The panel's watcher is up, its tray not yet.
        self.session.tray_host = self.session.start_tray_host(host_later=True)
        app = self.app("--hidden").wait_running()
        self.wait_minimised("the hidden start to minimise the window")
        self.session.register_tray_host()
        harness.wait_until("the window to be hidden", lambda: self.program_window() is None)
        self.assertIsNone(app.process.poll())

    def test_a_window_restored_from_the_taskbar_stays_when_a_tray_host_appears(self):
        server = self.server()
        harness.bind_computer(self.session, server)
        app = self.app("--hidden").wait_running()
        window = self.wait_minimised("the hidden start to minimise the window")
        # The user clicks the taskbar button: the window manager restores it, not the program.
        self.session.run(["xdotool", "windowactivate", "--sync", str(window)])
        harness.wait_until("the window to be restored", lambda: not self.session.minimised(window))
        self.session.tray_host = self.session.start_tray_host()
        time.sleep(1.0)
        self.assertEqual(self.session.visible_windows(), [window])
        self.assertIsNone(app.process.poll())

    def test_the_reminder_brings_the_minimised_window_forward(self):
        server = self.server()
        employee = harness.bind_computer(self.session, server)["employee"]
        server.set_schedule(employee, "00:00", "23:59", grace=0)
        other = server.bind(server.issue_code(employee), device="another computer")
        harness.post_event(server, other["token"], {
            "id": str(uuid.uuid4()), "type": "start", "at": int(self.session.now())})
        app = self.app("--hidden").wait_running()
        self.wait_shown_and_focused(app)
        self.assertGreaterEqual(server.requests("/api/v1/state"), 1)
