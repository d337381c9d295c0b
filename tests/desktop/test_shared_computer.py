"""A computer shared by two employees, in the real program against the development server: each
takes the computer over through "Сменить сотрудника" and starts or ends their own day, and the
main screen keeps a control whatever state the days are in."""

from selenium.webdriver.common.by import By

import harness
from scenario import Scenario

IVANOVA = "Иванова Мария Петровна"
PETROV = "Петров Пётр"


class SharedComputer(Scenario):
    # At midday, whenever the scenario runs, a day started here stays within its date.
    time_of_day = "12:00"

    def setUp(self):
        super().setUp()
        # Days off by the schedule: no start is late, so no reason is asked for.
        self.server_ = self.server_with_days_off(IVANOVA)
        self.petrov_code = self.server_.issue_code(PETROV)
        self.server_.set_schedule(PETROV, None)
        self.page = self.driven()

    def click(self, element_id):
        self.page.wait_shown(element_id).click()

    def choose(self, employee):
        self.page.wait_shown("pick-modal")
        self.page.driver.find_element(
            By.XPATH, f"//div[@id='pick-list']/button[span='{employee}']").click()
        self.page.wait_hidden("pick-modal")

    def take_over(self, employee):
        self.click("switch-btn")
        self.assertEqual(self.page.element("pick-title").text, "Выберите сотрудника")
        self.choose(employee)
        self.page.wait_text("employee", employee)

    def start(self, employee):
        self.click("action-btn")
        self.choose(employee)
        self.page.wait_text("action-btn", "Завершить рабочий день")

    def end(self, employee):
        self.page.wait_text("action-btn", "Завершить рабочий день")
        self.click("action-btn")
        self.page.wait_text("action-btn", f"Завершить: {employee}? Нажмите ещё раз")
        self.click("action-btn")
        self.page.wait_text("headline", "Рабочий день завершён")

    def accepted(self):
        return [(e["employee"], e["event"]["type"]) for e in self.server_.events()
                if e["outcome"] == "accepted"]

    def wait_accepted(self, expected):
        harness.wait_until(f"the server to record {expected}", lambda: self.accepted() == expected)

    def test_each_employee_starts_and_ends_their_own_day(self):
        self.page.bind(self.server_.code, IVANOVA)
        self.assertFalse(self.page.element("switch-btn").is_displayed(), "one employee: nobody to switch to")
        self.click("add-btn")
        self.page.bind(self.petrov_code, PETROV)
        self.assertFalse(self.page.element("add-btn").is_displayed())

        self.take_over(IVANOVA)
        self.start(IVANOVA)
        self.wait_accepted([(IVANOVA, "start")])

        # While she works, Petrov takes the computer and starts his own day.
        self.take_over(PETROV)
        self.assertEqual(self.page.element("action-btn").text, "Начать рабочий день")
        self.start(PETROV)
        self.wait_accepted([(IVANOVA, "start"), (PETROV, "start")])

        # She takes it back and ends hers; his goes on.
        self.take_over(IVANOVA)
        self.end(IVANOVA)
        self.wait_accepted([(IVANOVA, "start"), (PETROV, "start"), (IVANOVA, "end")])

        self.take_over(PETROV)
        self.end(PETROV)
        self.wait_accepted([(IVANOVA, "start"), (PETROV, "start"), (IVANOVA, "end"),
                            (PETROV, "end")])

        # Both days are over: the action button is gone, the computer can still change hands.
        self.page.wait_hidden("action-btn")
        switch = self.page.element("switch-btn")
        self.assertTrue(switch.is_displayed() and switch.is_enabled())
        self.click("switch-btn")
        entries = self.page.script(
            "return [...document.querySelectorAll('#pick-list .pick-item')]"
            ".map((b) => [b.querySelector('span').textContent, b.disabled, b.classList.contains('on')]);")
        self.assertEqual(entries, [[IVANOVA, False, False], [PETROV, False, True]])
        self.assertTrue(self.page.element("pick-add").is_displayed())
