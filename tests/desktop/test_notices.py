"""Every notice seen, in the real program: two refusals of one delivery reach the page in order,
with the window shown and with the window hidden until it is opened again."""

import harness
from scenario import Scenario

EMPLOYEE = "Орлова Вера Николаевна"
FIRST = "Отказ первый"
# The server's own refusal of an end whose start it never took.
SECOND = "Рабочий день не начат"


class TwoRefusals(Scenario):
    # At midday, whenever the scenario runs, a day started here stays within its date.
    time_of_day = "12:00"

    def setUp(self):
        super().setUp()
        self.server_ = self.server_with_days_off(EMPLOYEE)
        self.page = self.driven()
        self.addCleanup(self.server_.admin, "/admin/hold", {"hold": False})
        self.addCleanup(self.server_.admin, "/admin/fail", {"mode": "off"})
        self.page.bind(self.server_.code, EMPLOYEE)

    def queue_start_and_end(self):
        """A start and an end, their delivery held by the server: the start's request waits."""
        self.server_.admin("/admin/hold", {"hold": True})
        self.page.element("action-btn").click()
        self.page.wait_text("headline", "Рабочий день идёт")
        harness.wait_until("the start to wait on the server",
                           lambda: self.server_.admin("/admin/held")["held"] >= 1)
        self.page.element("action-btn").click()
        self.page.wait_text("action-btn", "Нажмите ещё раз")
        self.page.element("action-btn").click()
        self.page.wait_text("headline", "Рабочий день завершён")

    def refuse_both(self):
        """The held start is refused; the end that follows it in the same cycle is refused by the
        server itself, as its day was never started."""
        self.server_.admin("/admin/fail", {"mode": "status", "status": 409, "error": "closed",
                                           "message": FIRST, "count": 1})
        self.server_.admin("/admin/hold", {"hold": False})
        harness.wait_until("both refusals", lambda: [
            e["outcome"] for e in self.server_.events() if e["employee"] == EMPLOYEE
        ] == ["injected", "not_started"], timeout=30)

    def notice_lines(self):
        return self.page.script(
            "const banner = document.getElementById('notice');"
            "return banner.hidden ? [] : [...banner.children].map((line) => line.textContent);")

    def test_both_reach_the_shown_page_in_order(self):
        self.queue_start_and_end()
        self.refuse_both()
        harness.wait_until("both notices on the page",
                           lambda: self.notice_lines() == [FIRST, SECOND], timeout=15)
        # Neither was taken: the day can be started again.
        self.page.wait_text("action-btn", "Начать рабочий день")

    def test_both_reach_the_page_when_the_window_is_shown_again(self):
        self.queue_start_and_end()
        self.session.request_close(harness.wait_until("the window", self.session.visible_windows)[0])
        harness.wait_until("the window to hide", lambda: self.session.visible_windows() == [])
        self.refuse_both()
        queue = next(self.session.data_dir.glob("queue-*.json"))
        harness.wait_until("the queue to empty", lambda: queue.read_text() == "[]", timeout=15)

        self.page.tray.click_menu("Открыть")
        harness.wait_until("both notices on the page",
                           lambda: self.notice_lines() == [FIRST, SECOND], timeout=15)
