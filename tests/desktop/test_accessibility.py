"""The page as a screen reader meets it in the real program: at-spi2-core's accessibility bus in
the session, the tree read through pyatspi (accessibility.py): the picker is a modal dialog with
its name, and its entries carry their names and states."""

from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

import accessibility as a11y
import harness
from scenario import Scenario

LATE = "Иванова Мария Петровна"
PETROV = "Петров Пётр"
SIDOROVA = "Сидорова Анна"


class ScreenReader(Scenario):
    def setUp(self):
        super().setUp()
        a11y.start_bus(self.session)
        self.server_ = self.server(employee=LATE)
        # Any start is late for her; the others have a day off by the schedule.
        self.server_.set_schedule(LATE, "00:00", "23:59", grace=0)
        self.codes = {}
        for employee in (PETROV, SIDOROVA):
            self.codes[employee] = self.server_.issue_code(employee)
            self.server_.set_schedule(employee, None)
        # Listening before the page loads: a web process in its sandbox hears only of the
        # listeners that were there when it started.
        self.probe = a11y.Probe(self.session)
        self.probe.listen()
        self.page = harness.Driven(self.session)
        self.addCleanup(self.page.driver.quit)
        self.page.wait_shown("screen-bind")

    def bind(self, code, employee):
        field = self.page.wait_shown("bind-code")
        field.send_keys(code, Keys.ENTER)
        self.page.wait_shown("screen-main")
        self.page.wait_text("employee", employee)

    def add(self, employee):
        self.page.wait_shown("add-btn" if self.page.element("add-btn").is_displayed()
                             else "switch-btn").click()
        if self.page.element("pick-modal").is_displayed():
            self.page.element("pick-add").click()
        self.bind(self.codes[employee], employee)

    def tree_holds(self, what, **match):
        return harness.wait_until(what, lambda: a11y.find(self.probe.tree(), **match))

    def test_the_pickers_entries_carry_names_and_states(self):
        self.bind(self.server_.code, LATE)
        self.add(PETROV)
        self.page.element("action-btn").click()
        self.page.wait_shown("pick-modal")
        trees = self.tree_holds("the picker", role="dialog", name="Кто начинает рабочий день?",
                                states=["modal"])
        entries = {n["name"]: n["states"] for n in a11y.find(trees, role="push button")
                   if n["name"].startswith((LATE, PETROV))}
        self.assertEqual(sorted(entries), [f"{LATE} день не начат", f"{PETROV} день не начат"])
        self.assertTrue(all("enabled" in s and "focusable" in s for s in entries.values()))
        self.page.element("pick-cancel").click()

        # Petrov starts, and his entry in the start picker can no longer be chosen.
        self.page.element("action-btn").click()
        self.page.driver.find_element(By.XPATH, f"//div[@id='pick-list']/button[span='{PETROV}']").click()
        self.page.wait_text("action-btn", "Завершить рабочий день")
        self.page.element("switch-btn").click()
        self.page.wait_shown("pick-modal")
        self.page.element("pick-cancel").click()
        self.page.element("action-btn").click()
        self.page.wait_text("action-btn", "Нажмите ещё раз")
        self.page.element("action-btn").click()
        self.page.wait_text("headline", "Рабочий день завершён")
        self.page.element("switch-btn").click()
        trees = self.tree_holds("the hand-over picker", role="dialog", name="Выберите сотрудника")
        entries = {n["name"]: n["states"] for n in a11y.find(trees, role="push button")
                   if n["name"].startswith((LATE, PETROV))}
        self.assertEqual(sorted(entries), [f"{LATE} день не начат", f"{PETROV} день завершён"])
        self.assertTrue(all("enabled" in s for s in entries.values()))
