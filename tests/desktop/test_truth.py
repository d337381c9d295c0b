"""What the screen says about the link to the server, in the real program: no delay on a healthy
network, the delay once an attempt failed, and each failure by its kind, at binding and bound."""

import time

import harness
from scenario import Scenario

EMPLOYEE = "Орлова Вера Павловна"
DELAY = "Отправка данных задерживается (в очереди: 1). Они будут отправлены автоматически."

# Installed in the page: every state the banner and the connection indicator take, however
# briefly, with the moment it was taken, from now on.
RECORD_LINK_STATES = """
const offline = document.getElementById("offline");
const conn = document.getElementById("conn");
window.linkStates = [];
const note = () => window.linkStates.push({
  at: Date.now(), banner: offline.hidden ? null : offline.textContent, conn: conn.className });
note();
new MutationObserver(note).observe(offline, { attributes: true, childList: true, subtree: true,
                                              characterData: true });
new MutationObserver(note).observe(conn, { attributes: true });
"""


class LinkTruth(Scenario):
    def setUp(self):
        super().setUp()
        self.server_ = self.server(employee=EMPLOYEE)
        self.server_.set_schedule(EMPLOYEE, None)
        self.addCleanup(self.server_.admin, "/admin/fail", {"mode": "off"})
        self.page = harness.Driven(self.session)
        self.addCleanup(self.page.driver.quit)

    def bind(self):
        self.page.wait_shown("bind-code").send_keys(self.server_.code)
        self.page.element("bind-btn").click()
        self.page.wait_shown("screen-main")
        self.page.wait_text("employee", EMPLOYEE)

    def received(self, outcome="accepted"):
        return [e["event"]["type"] for e in self.server_.events()
                if e["employee"] == EMPLOYEE and e["outcome"] == outcome]

    def link_states(self):
        return self.page.script("return window.linkStates;")

    def end_day(self):
        self.page.element("action-btn").click()
        self.page.wait_text("action-btn", "Нажмите ещё раз")
        self.page.element("action-btn").click()
        self.page.wait_text("headline", "Рабочий день завершён")

    def test_a_healthy_server_shows_no_delay_around_a_start_and_an_end(self):
        self.bind()
        # Every answer of the server takes 150 ms, as over a good but not a local network.
        self.server_.admin("/admin/fail", {"mode": "slow", "seconds": 0.15, "count": 50})
        self.page.script(RECORD_LINK_STATES)

        self.page.element("action-btn").click()
        self.page.wait_day_running()
        harness.wait_until("the start to arrive", lambda: self.received() == ["start"])
        self.end_day()
        harness.wait_until("the end to arrive", lambda: self.received() == ["start", "end"])
        # Whatever view is still on its way arrives meanwhile.
        time.sleep(1)

        states = self.link_states()
        self.assertEqual({(s["banner"], s["conn"]) for s in states}, {(None, "conn")}, states)

    def test_a_failed_delivery_shows_the_delay_after_the_attempt(self):
        self.bind()
        self.server_.admin("/admin/hold", {"hold": True})
        self.addCleanup(self.server_.admin, "/admin/hold", {"hold": False})
        self.page.script(RECORD_LINK_STATES)

        self.page.element("action-btn").click()
        self.page.wait_day_running()
        harness.wait_until("the delivery to wait on the server",
                           lambda: self.server_.admin("/admin/held")["held"] >= 1)
        # The attempt has not ended yet: nothing is delayed so far.
        self.assertIsNone(self.link_states()[-1]["banner"])
        self.server_.admin("/admin/fail", {"mode": "status", "status": 503, "count": 1})
        self.server_.admin("/admin/hold", {"hold": False})

        self.page.wait_text("offline", DELAY)
        self.assertEqual(self.page.element("conn").get_attribute("class"), "conn warn")
        self.assertEqual(self.received("injected"), ["start"])
        self.assertEqual(self.received(), [])
        states = [(s["banner"], s["conn"]) for s in self.link_states()]
        self.assertEqual(set(states), {(None, "conn"), (DELAY, "conn warn")}, states)
