"""The work day against a server that holds every answer back, in the real program: the screen
changes for a late start with its reason and for the end while the server still holds them, and
once it lets them go each event reaches it once and a refusal's notice is shown."""

import harness
from scenario import Scenario

EMPLOYEE = "Сидорова Анна Ивановна"
# Shorter than the client's 10 s limit for a request, so a screen that changed within it did not
# wait for the request to give up.
WITHIN_A_REQUEST = 8


class HeldAnswers(Scenario):
    # At midday, whenever the scenario runs, a start after "00:00" is 12 hours late and the day to
    # "23:59" is not near its end.
    time_of_day = "12:00"

    def setUp(self):
        super().setUp()
        self.server_ = self.server(employee=EMPLOYEE)
        self.page = self.driven()
        self.addCleanup(self.let_go)

    def hold(self):
        self.server_.admin("/admin/hold", {"hold": True})

    def let_go(self):
        self.server_.admin("/admin/hold", {"hold": False})

    def held(self):
        return self.server_.admin("/admin/held")["held"]

    def bind(self):
        self.page.bind(self.server_.code, EMPLOYEE)

    def received(self):
        return [(e["event"]["type"], e["event"]["id"], e["outcome"]) for e in self.server_.events()
                if e["employee"] == EMPLOYEE]

    def test_a_late_start_its_reason_and_the_end_show_while_the_server_holds_them(self):
        # Every start is late: the day begins at midnight and no grace is given.
        self.server_.set_schedule(EMPLOYEE, "00:00", "23:59", 0)
        self.bind()
        self.hold()

        self.page.element("action-btn").click()
        self.page.wait_shown("reason-modal")
        self.page.element("reason-text").send_keys("Задержался транспорт")
        self.page.element("reason-btn").click()
        self.page.wait_day_running(timeout=WITHIN_A_REQUEST)
        self.page.wait_hidden("reason-modal", timeout=WITHIN_A_REQUEST)
        # The delivery has begun and waits on the server, which has recorded nothing yet.
        harness.wait_until("the delivery to wait on the server", lambda: self.held() >= 1)
        self.assertEqual(self.received(), [])

        self.page.element("action-btn").click()
        self.page.wait_text("action-btn", "Нажмите ещё раз", timeout=WITHIN_A_REQUEST)
        self.page.element("action-btn").click()
        self.page.wait_text("headline", "Рабочий день завершён", timeout=WITHIN_A_REQUEST)
        self.assertEqual(self.received(), [])

        self.let_go()
        harness.wait_until("the server to record the day", lambda: [
            kind for kind, _, outcome in self.received() if outcome == "accepted"
        ] == ["start", "late_reason", "end"], timeout=45)
        ids = [event_id for _, event_id, outcome in self.received() if outcome == "accepted"]
        self.assertEqual(len(set(ids)), 3)
        self.page.wait_hidden("offline", timeout=45)

    def test_a_refusal_made_while_held_reaches_the_screen(self):
        self.server_.set_schedule(EMPLOYEE, None)
        self.bind()
        self.hold()

        self.page.element("action-btn").click()
        self.page.wait_text("headline", "Рабочий день идёт", timeout=WITHIN_A_REQUEST)
        harness.wait_until("the delivery to wait on the server", lambda: self.held() >= 1)
        # Whichever requests were held (the start, a fetch the page asked for), each is refused.
        self.server_.admin("/admin/fail", {"mode": "status", "status": 409, "error": "day_exists",
                                           "message": "День уже начат на другом компьютере",
                                           "count": 20})
        self.addCleanup(self.server_.admin, "/admin/fail", {"mode": "off"})
        self.let_go()

        self.page.wait_text("notice", "День уже начат на другом компьютере", timeout=45)
        self.assertEqual([outcome for kind, _, outcome in self.received() if kind == "start"],
                         ["injected"])
