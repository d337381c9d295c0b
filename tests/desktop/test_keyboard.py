"""The page by keyboard in the real program's WebKit, with real key presses through WebDriver:
binding, adding an employee, the picker and the late-start dialog (focus into the dialog, Tab kept
inside, Escape as "Отмена", the focus back on the control that opened it), the day started and
ended from the keyboard, the focus ring; and one sync per gain of the window's focus."""

import time
import uuid

from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.keys import Keys

import harness
from scenario import Scenario

LATE = "Иванова Мария Петровна"
PETROV = "Петров Пётр"


class Keyboard(Scenario):
    # At midday, whenever the scenario runs, a start after "00:00" is 12 hours late and the day to
    # "23:59" is not near its end.
    time_of_day = "12:00"

    def setUp(self):
        super().setUp()
        self.started = time.monotonic()
        self.server_ = self.server(employee=LATE)
        # Any start is late for her; Petrov has a day off by the schedule and is never late.
        self.server_.set_schedule(LATE, "00:00", "23:59", grace=0)
        self.petrov_code = self.server_.issue_code(PETROV)
        self.server_.set_schedule(PETROV, None)
        self.page = self.driven()
        self.page.wait_shown("screen-bind")

    def keys(self, *keys):
        """Real key presses, to whatever has the focus."""
        chain = ActionChains(self.page.driver)
        for key in keys:
            chain.send_keys(key)
        chain.perform()

    def focused(self):
        return self.page.script(
            "const e = document.activeElement;"
            "return e.id || (e.classList.contains('pick-item') ? e.querySelector('span').textContent : e.tagName);")

    def tab_round(self, count, back=False):
        seen = []
        for _ in range(count):
            chain = ActionChains(self.page.driver)
            if back:
                chain.key_down(Keys.SHIFT).send_keys(Keys.TAB).key_up(Keys.SHIFT)
            else:
                chain.send_keys(Keys.TAB)
            chain.perform()
            seen.append(self.focused())
        return seen

    def tab_to(self, element_id):
        for _ in range(12):
            if self.focused() == element_id:
                return
            self.keys(Keys.TAB)
        self.fail(f"Tab never reached #{element_id}; the focus is on {self.focused()}")

    def shown(self, element_id):
        return self.page.element(element_id).is_displayed()

    def bind_both(self):
        # The code field has the focus from the start; Enter submits.
        self.assertEqual(self.focused(), "bind-code")
        self.keys(self.server_.code, Keys.ENTER)
        self.page.wait_shown("screen-main")
        self.page.wait_text("employee", LATE)
        self.tab_to("add-btn")
        self.keys(Keys.ENTER)
        self.page.wait_shown("bind-cancel")
        self.assertEqual(self.focused(), "bind-code")
        self.keys(self.petrov_code, Keys.ENTER)
        self.page.wait_text("employee", PETROV)
        self.tab_to("action-btn")

    def accepted(self):
        return [(e["employee"], e["event"]["type"]) for e in self.server_.events()
                if e["outcome"] == "accepted"]

    def test_dialogs_by_keyboard(self):
        self.bind_both()

        # The picker takes the focus on its first selectable entry and keeps Tab inside.
        self.keys(Keys.ENTER)
        self.page.wait_shown("pick-modal")
        self.assertEqual(self.focused(), LATE)
        self.assertEqual(self.tab_round(5), [PETROV, "pick-add", "pick-cancel", LATE, PETROV])
        self.assertEqual(self.tab_round(4, back=True), [LATE, "pick-cancel", "pick-add", PETROV])
        self.keys(Keys.ESCAPE)
        self.page.wait_hidden("pick-modal")
        self.assertEqual(self.focused(), "action-btn")

        # The late start's dialog takes the focus itself, to be read out, and typing goes on in
        # its text field; Escape cancels it as Отмена.
        self.keys(Keys.ENTER)
        self.page.wait_shown("pick-modal")
        self.keys(Keys.ENTER)
        self.page.wait_shown("reason-modal")
        self.assertEqual(self.focused(), "reason-modal")
        self.keys("Автобус")
        self.assertEqual(self.focused(), "reason-text")
        self.assertEqual(self.page.element("reason-text").get_property("value"),
                         "Автобус")
        self.assertEqual(self.tab_round(4), ["reason-btn", "reason-cancel", "reason-text", "reason-btn"])
        self.keys(Keys.ESCAPE)
        self.page.wait_hidden("reason-modal")
        self.assertEqual(self.focused(), "action-btn")
        self.assertEqual(self.page.element("action-btn").text, "Начать рабочий день")

        # Petrov starts his day and ends it in two steps, all from the keyboard.
        self.keys(Keys.ENTER)
        self.page.wait_shown("pick-modal")
        self.keys(Keys.TAB, Keys.ENTER)
        self.page.wait_text("action-btn", "Завершить рабочий день")
        self.assertEqual(self.focused(), "action-btn")
        self.keys(Keys.ENTER)
        self.page.wait_text("action-btn", f"Завершить: {PETROV}? Нажмите ещё раз")
        self.keys(Keys.ENTER)
        harness.wait_until("the end at the server", lambda: (PETROV, "end") in self.accepted())
        self.assertEqual(self.accepted(), [(PETROV, "start"), (PETROV, "end")])

    def focus_is_kept(self, after):
        """The focused element is one a person can see, never the body."""
        state = self.page.script("""
            const e = document.activeElement;
            const seen = e && e !== document.body && e.getClientRects().length > 0 &&
                !e.closest('[hidden], [inert]');
            return [seen, e === document.body ? 'body' : (e.id || e.className)];
        """)
        self.assertTrue(state[0], f"after {after} the focus is on {state[1]}")
        return state[1]

    def test_the_focus_stays_on_something_visible_after_every_step(self):
        bound = harness.bind_computer(self.session, self.server_)
        self.page.driver.quit()
        self.page = harness.Driven(self.session)
        self.page.wait_text("employee", LATE)
        self.tab_to("add-btn")
        self.keys(Keys.ENTER)
        self.keys(self.petrov_code, Keys.ENTER)
        self.page.wait_text("employee", PETROV)
        seen = {"bind": self.focus_is_kept("bind")}

        self.tab_to("action-btn")
        self.keys(Keys.ENTER)
        self.page.wait_shown("pick-modal")
        self.keys(Keys.ESCAPE)
        self.page.wait_hidden("pick-modal")
        seen["picker closed"] = self.focus_is_kept("the picker closed")

        self.keys(Keys.ENTER)
        self.page.wait_shown("pick-modal")
        self.keys(Keys.TAB, Keys.ENTER)
        self.page.wait_text("action-btn", "Завершить рабочий день")
        seen["start"] = self.focus_is_kept("start")

        self.keys(Keys.ENTER)
        self.keys(Keys.ENTER)
        self.page.wait_text("headline", "Рабочий день завершён")
        seen["end"] = self.focus_is_kept("end")

        # A late start from elsewhere: the next sync opens the dialog for the reason owed.
        harness.post_event(self.server_, bound["token"],
                           {"id": str(uuid.uuid4()), "type": "start", "at": int(self.session.now())})
        self.page.script("window.dispatchEvent(new Event('blur'));"
                         "window.dispatchEvent(new Event('focus'));")
        self.page.wait_shown("reason-modal")
        self.assertEqual(self.focused(), "reason-modal")
        self.keys("Пробка на дороге", Keys.TAB, Keys.ENTER)
        self.page.wait_hidden("reason-modal")
        seen["reason"] = self.focus_is_kept("the reason from the reminder")
        self.assertEqual(seen, {"bind": "action-btn", "picker closed": "action-btn",
                                "start": "action-btn", "end": "action-btn",
                                "reason": "scene-svg"})

    def test_the_focus_ring_shows_on_every_control_of_a_dialog(self):
        self.bind_both()
        self.keys(Keys.ENTER)
        self.page.wait_shown("pick-modal")
        rings = []
        for _ in range(4):
            rings.append(self.page.script("""
                const e = document.activeElement;
                const s = getComputedStyle(e);
                return [e.matches(':focus-visible'), s.outlineStyle, s.outlineWidth];
            """))
            self.keys(Keys.TAB)
        self.assertEqual(rings, [[True, "solid", "2px"]] * 4)

    def test_one_sync_for_each_gain_of_the_windows_focus(self):
        self.keys(self.server_.code, Keys.ENTER)
        self.page.wait_shown("screen-main")
        window = harness.wait_until("the window", self.session.visible_windows)[0]
        self.page.script("""
            window.__focus = 0;
            window.addEventListener('focus', () => { window.__focus += 1; });
        """)
        self.session.focus_elsewhere()
        harness.wait_until("the window to lose the focus",
                           lambda: self.page.script("return !document.hasFocus()"))
        before = self.server_.requests("/api/v1/state")
        self.session.focus(window)
        harness.wait_until("the window to gain the focus",
                           lambda: self.page.script("return document.hasFocus()"))
        harness.wait_until("the sync of the focus", lambda: self.server_.requests("/api/v1/state") > before)
        time.sleep(1.0)
        # The background loop's next cycle, 30 s after the start, would count too.
        self.assertLess(time.monotonic() - self.started, 28, "too slow to tell the syncs apart")
        self.assertEqual(self.page.script("return window.__focus"), 2, "WebKit's two focus events")
        self.assertEqual(self.server_.requests("/api/v1/state") - before, 1)
