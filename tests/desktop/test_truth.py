"""What the screen says about the link to the server, in the real program: no delay on a healthy
network, the delay once an attempt failed, and each failure by its kind, at binding and bound."""

import time

import harness
from scenario import Scenario

EMPLOYEE = "Орлова Вера Павловна"
DELAY = "Отправка данных задерживается (в очереди: 1). Они будут отправлены автоматически."
CERTIFICATE_AT_BINDING = "Не удалось проверить сертификат сервера. Сообщите администратору."
CERTIFICATE = ("Не удаётся проверить сертификат сервера. Время записывается и будет отправлено "
               "позже. Сообщите администратору.")
GATEWAY_AT_BINDING = ("Вместо сервера отвечает другой узел сети (ответ 403). Сообщите "
                      "администратору.")
# What a proxy or a gateway in front of the server answers in its place.
GATEWAY_PAGE = {"mode": "status", "status": 403, "content_type": "text/html",
                "body": "<html><body><h1>403 Forbidden</h1><hr>gateway</body></html>"}
GATEWAY = ("Вместо сервера отвечает другой узел сети (ответ 403). Время записывается и будет "
           "отправлено позже. Сообщите администратору.")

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
    # At midday, whenever the scenario runs, a day started here stays within its date.
    time_of_day = "12:00"

    def setUp(self):
        super().setUp()
        self.server_ = self.server_with_days_off(EMPLOYEE)
        self.page = self.driven()

    def bind(self):
        self.page.bind(self.server_.code, EMPLOYEE)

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

    def test_a_certificate_that_cannot_be_verified_is_named_at_binding_and_while_bound(self):
        self.server_.stop()
        stranger = self.server(trusted=False)
        self.page.type_code(stranger.code)
        self.page.wait_text("bind-error", CERTIFICATE_AT_BINDING)
        stranger.stop()

        self.server_.start()
        self.bind()
        # Another server takes the right one's place, with a certificate of its own authority.
        self.server_.stop()
        self.server(trusted=False)
        self.page.element("action-btn").click()
        self.page.wait_day_running()
        self.page.wait_text("offline", CERTIFICATE)
        self.assertEqual(self.page.element("conn").get_attribute("class"), "conn bad")

    def test_a_gateways_page_is_named_with_its_status_at_binding_and_while_bound(self):
        self.server_.admin("/admin/fail", {**GATEWAY_PAGE, "count": 1})
        self.page.type_code(self.server_.code)
        self.page.wait_text("bind-error", GATEWAY_AT_BINDING)
        self.bind()

        self.server_.admin("/admin/fail", {**GATEWAY_PAGE, "count": 100})
        self.page.element("action-btn").click()
        self.page.wait_day_running()
        self.page.wait_text("offline", GATEWAY)
        self.assertEqual(self.page.element("conn").get_attribute("class"), "conn bad")
        self.assertEqual(self.received("injected"), ["start"])


class Diagnostics(Scenario):
    def test_the_switch_of_glib_writes_the_start_and_each_request_and_nothing_else(self):
        server = self.server(employee=EMPLOYEE)
        harness.bind_computer(self.session, server)
        token = self.session.token("0a1b2c3d")
        for switch, written in (("tarvel-office", True), (None, False)):
            with self.subTest(switch=switch):
                before = server.requests("/api/v1/state")
                app = self.app("--hidden", name=f"app-{bool(switch)}",
                               env={"G_MESSAGES_DEBUG": switch} if switch else None)
                app.wait_running()
                harness.wait_until("the first sync", lambda: server.requests("/api/v1/state") > before)
                harness.wait_until("its line", lambda: not written or "/api/v1/state: " in app.output)
                app.click_menu("Выход")
                self.assertEqual(app.wait_exit(), 0)
                lines = [line for line in app.output.splitlines() if "tarvel-office-DEBUG" in line]
                if not written:
                    self.assertEqual(lines, [])
                    continue
                start = (f"запуск: сервер {server.origin}, прокси: нет, соединение прямое, "
                         "обновления: отключены (сборка без ключа подписи выпусков)")
                self.assertTrue(any(line.endswith(start) for line in lines), lines)
                self.assertTrue(any(line.endswith(", учётная запись 0a1b2c3d")
                                    and "запрос GET /api/v1/state: ответ 200, " in line
                                    for line in lines), lines)
                for secret in (token, EMPLOYEE, server.code):
                    self.assertNotIn(secret, app.output)
