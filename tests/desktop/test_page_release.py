"""The page released while the window is hidden and holds nothing of its own: its web process
ends, and the window comes back with a page loaded anew on the same screen; a page with a dialog,
typed text or the adding mode is kept whole."""

import json
import time
import uuid

import harness
import processes
from scenario import Scenario

FIRST = "Петров Пётр Петрович"
SECOND = "Сидорова Анна Сергеевна"
# Test builds only: the wait before a hidden page is released, instead of a minute.
RELEASE_AFTER = 2
# Well past the release, for the scenarios that show it does not come.
KEPT_FOR = RELEASE_AFTER * 4
# The day screen's blue button, rgb(11, 76, 201).
BUTTON_BLUE = (11, 76, 201)


class PageRelease(Scenario):
    # At midday, whenever the scenario runs, a start after "00:00" is 12 hours late and the day to
    # "23:59" is not near its end.
    time_of_day = "12:00"

    def driven(self):
        return super().driven(args=[f"--release-after={RELEASE_AFTER}"])

    def window(self):
        return harness.wait_until("the window", self.session.visible_windows)[0]

    def hide(self):
        self.session.request_close(self.window())
        harness.wait_until("the window to hide", lambda: self.session.visible_windows() == [])

    def wait_released(self, page):
        harness.wait_until("the hidden page's web process to end",
                           lambda: page.web_processes() == [], timeout=RELEASE_AFTER + 15)

    def test_a_page_holding_nothing_is_released_and_comes_back_with_the_notice(self):
        server = self.server_with_days_off(FIRST)
        first = harness.bind_computer(self.session, server, "0a1b2c3d")
        second = server.bind(server.issue_code(SECOND))
        self.session.store_token("1b2c3d4e", second["token"])
        (self.session.data_dir / "accounts.json").write_text(json.dumps({
            "accounts": [{"id": "0a1b2c3d", "employee": first["employee"]},
                         {"id": "1b2c3d4e", "employee": SECOND}],
            "current": "0a1b2c3d"}, ensure_ascii=False))
        page = self.driven()
        page.wait_text("employee", FIRST)
        self.assertTrue(page.web_processes())
        self.hide()
        self.wait_released(page)

        # A notice taken while the page is gone waits for the page loaded anew.
        server.admin("/admin/revoke", {"employee": SECOND})
        index = self.session.data_dir / "accounts.json"
        harness.wait_until("the next sync to remove the second account",
                           lambda: len(json.loads(index.read_text())["accounts"]) == 1,
                           timeout=45)
        self.assertEqual(page.web_processes(), [], "a pushed view brought the page back")

        page.tray.click_menu("Открыть")
        self.window()
        self.assertTrue(page.web_processes())
        # The same screen, driven through the same WebDriver session.
        page.wait_text("notice", f"Сотрудник «{SECOND}» отвязан администратором.")
        page.wait_text("employee", FIRST)
        self.assertTrue(page.element("screen-main").is_displayed())
        self.assertFalse(page.element("screen-bind").is_displayed())
        self.session.screenshot(self.window(), "release-01-back-with-notice")

        # Hidden again, it is released again.
        self.hide()
        self.wait_released(page)
        page.tray.activate()
        page.wait_text("employee", FIRST)

    def kept_whole(self, page, prepare, check):
        prepare()
        page.script("window.kept = 'still here'")
        self.hide()
        time.sleep(KEPT_FOR)
        self.assertTrue(page.web_processes(), "a page holding state was released")
        page.tray.click_menu("Открыть")
        self.window()
        self.assertEqual(page.script("return window.kept"), "still here")
        check()

    def test_a_reason_dialog_with_typed_text_is_never_released(self):
        server = self.server(employee=FIRST)
        # Any start now is late.
        server.set_schedule(FIRST, "00:00", "23:59", 0)
        page = self.driven()
        page.wait_shown("screen-bind")
        page.type_code(server.code)
        page.wait_shown("screen-main")

        def prepare():
            page.element("action-btn").click()
            page.wait_shown("reason-modal")
            page.element("reason-text").send_keys("Задержался транспорт")

        def check():
            self.assertTrue(page.element("reason-modal").is_displayed())
            self.assertEqual(page.element("reason-text").get_property("value"),
                             "Задержался транспорт")

        self.kept_whole(page, prepare, check)

    def test_the_adding_mode_is_never_released(self):
        server = self.server(employee=FIRST)
        harness.bind_computer(self.session, server)
        page = self.driven()
        page.wait_text("employee", FIRST)

        def prepare():
            page.element("add-btn").click()
            page.wait_shown("screen-bind")

        def check():
            self.assertTrue(page.element("screen-bind").is_displayed())
            self.assertTrue(page.element("bind-cancel").is_displayed())

        self.kept_whole(page, prepare, check)

    def test_the_reminder_brings_a_released_page_forward(self):
        server = self.server(employee=FIRST)
        server.set_schedule(FIRST, "00:00", "23:59", 0)
        answer = harness.bind_computer(self.session, server)
        page = self.driven()
        page.wait_text("employee", FIRST)
        self.hide()
        self.wait_released(page)

        # A late start from elsewhere: the next sync learns that a reason is owed.
        harness.post_event(server, answer["token"],
                           {"id": str(uuid.uuid4()), "type": "start", "at": int(self.session.now())})
        harness.wait_until("the reminder", self.session.visible_windows, timeout=45)
        page.wait_shown("reason-modal")
        self.assertTrue(page.web_processes())
        self.session.screenshot(self.window(), "release-02-reminder")


class PageReleaseAsInstalled(Scenario):
    """Without a WebDriver session, as users run it, a released page takes all of WebKit's
    processes with it: the network process ends with the web process."""

    def blue_pixels(self, window, name):
        return len(harness.pixels_of_colour(self.session.screenshot(window, name), BUTTON_BLUE))

    def test_a_released_page_leaves_no_webkit_process_and_comes_back_painted(self):
        server = self.server(employee=FIRST)
        harness.bind_computer(self.session, server)
        app = harness.App(self.session, "--hidden", f"--release-after={RELEASE_AFTER}")
        app.wait_running()
        # Brought back from the menu, then by a click on the icon: the context is made anew each
        # time.
        for number, bring_back in enumerate((lambda: app.click_menu("Открыть"), app.activate)):
            harness.wait_until("every WebKit process to end",
                               lambda: processes.descendants(app.pid) == [],
                               timeout=RELEASE_AFTER + 15)
            bring_back()
            window = app.window()
            # The window appears with its page painted, never empty.
            self.assertGreater(self.blue_pixels(window, f"release-as-installed-{number}"), 2000)
            self.assertTrue(processes.web_processes(app.pid))
            self.session.request_close(window)
            harness.wait_until("the window to hide",
                               lambda: self.session.visible_windows() == [])
