"""The page as a screen reader meets it in the real program: at-spi2-core's accessibility bus in
the session, the tree and the events read through pyatspi (accessibility.py). Every text of the
main screen is in the tree after a late start, the dialogs are modal with their names, the
picker's entries carry their names and states; a notice and the offline banner are each
announced once in a live region, with a dialog open and without, for screen readers that read
live regions (what Orca itself speaks is test_orca.py's); and a screen reader that starts after
the page still hears it once the session's accessibility switch has turned on, from a page whose
accessible parents are the main window and the program."""

import re
import time

from selenium.common.exceptions import NoSuchWindowException
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

import accessibility as a11y
import harness
from scenario import Scenario

LATE = "Иванова Мария Петровна"
PETROV = "Петров Пётр"
SIDOROVA = "Сидорова Анна"
OFFLINE = "Нет связи с сервером. Время записывается и будет отправлено позже."
# The kinds of event a screen reader reads out of a live region.
ANNOUNCING = ("object:children-changed:add", "object:text-changed:insert", "object:announcement")


def announcements(events, text):
    return [e for e in events
            if e.get("type") in ANNOUNCING and e.get("live") and text in e["text"]]


class ScreenReader(Scenario):
    # At midday, whenever the scenario runs, a start after "00:00" is 12 hours late and the day to
    # "23:59" is not near its end.
    time_of_day = "12:00"

    def setUp(self):
        super().setUp()
        self.server_ = self.server(employee=LATE)
        # Any start is late for her; the others have a day off by the schedule.
        self.server_.set_schedule(LATE, "00:00", "23:59", grace=0)
        self.codes = {}
        for employee in (PETROV, SIDOROVA):
            self.codes[employee] = self.server_.issue_code(employee)
            self.server_.set_schedule(employee, None)

    def start(self, listen_first=True):
        """The program under WebDriver, its page on the binding screen. listen_first: the probe
        listens before the page loads, with the session's accessibility switch on; otherwise the
        switch is off and nothing listens yet."""
        a11y.start_bus(self.session, enabled=listen_first)
        self.probe = a11y.Probe(self.session)
        if listen_first:
            self.probe.listen()
        self.page = self.driven()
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

    def tree_until(self, what, found):
        """Reads the tree until found(trees) holds: WebKit builds it bit by bit after a change."""
        holding = []

        def read():
            trees = self.probe.tree()
            holding[:] = [trees]
            return found(trees)

        try:
            harness.wait_until(what, read)
        except harness.ScenarioError as error:
            raise harness.ScenarioError(f"{error}; the tree: {a11y.outline(holding[0])}") from None
        return holding[0]

    def sync_by_focus(self):
        """The window loses the focus and gains it again, which has the page sync."""
        window = harness.wait_until("the window", self.session.visible_windows)[0]
        self.session.focus_elsewhere()
        harness.wait_until("the window to lose the focus",
                           lambda: self.page.script("return !document.hasFocus()"))
        self.session.focus(window)
        harness.wait_until("the window to gain the focus",
                           lambda: self.page.script("return document.hasFocus()"))

    def announced(self, step, text, region):
        """Runs the step and returns once the text has been announced; fails unless it came
        from the live region of that id, and once only."""
        self.probe.events()
        step()
        seen = []

        def hear():
            seen.extend(self.probe.events())
            return announcements(seen, text)

        try:
            harness.wait_until(f"the announcement of {text!r}", hear)
        except harness.ScenarioError as error:
            shown = self.page.script(
                "return [...document.querySelectorAll('[aria-live], #notice, #offline')]"
                ".map((e) => e.id + (e.hidden ? ' (hidden)' : '') + ': ' + e.textContent)")
            raise harness.ScenarioError(f"{error}; the page shows {shown}; heard: {seen}") from None
        # Whatever else this one change would announce has come by now.
        time.sleep(1.0)
        heard = hear()
        self.assertEqual([e["id"] for e in heard], [region], f"{text!r} announced as {heard}")

    def test_every_text_of_the_main_screen_is_in_the_tree_after_a_late_start(self):
        self.start()
        self.bind(self.server_.code, LATE)
        self.page.element("action-btn").click()
        self.page.wait_shown("reason-modal")
        trees = self.tree_holds("the reason dialog", role="dialog",
                                name="Вы опаздываете: укажите причину", states=["modal"])
        self.assertTrue(a11y.find(trees, role="entry", name="Причина опоздания"))
        self.page.element("reason-text").send_keys("Задержался транспорт")
        self.page.element("reason-btn").click()
        self.page.wait_hidden("reason-modal")
        self.page.wait_text("action-btn", "Завершить рабочий день")

        chips = [c.text for c in self.page.driver.find_elements(By.CSS_SELECTOR, "#chips .chip")]
        self.assertEqual(len(chips), 2)
        self.assertTrue(chips[0].startswith("Пришёл в "), chips)
        self.assertTrue(re.match(r"Опоздание \d", chips[1]), chips)
        date = self.page.element("date").text
        headline = self.page.element("headline").text
        scene = self.page.element("scene-svg").get_attribute("aria-label")
        self.assertTrue(date and headline and scene)

        def whole(trees):
            items = [n["text"] or n["name"] for n in a11y.find(trees, role="list item")]
            return (all(any(chip in item for item in items) for chip in chips)
                    and a11y.find(trees, role="heading", text=headline)
                    and date in a11y.texts(trees)
                    and a11y.find(trees, role="image", name=scene)
                    and a11y.find(trees, name="На связи"))

        # A screen reader that starts now reads the tree afresh: the long-lived probe's library
        # keeps the names it read before the day started (WebKit reports no change of a name).
        self.probe = a11y.Probe(self.session)
        trees = self.tree_until("the main screen's texts", whole)
        self.assertTrue(a11y.find(trees, role="list"))
        self.assertIn(LATE, a11y.texts(trees))
        self.assertIn("Тарвель офис", a11y.texts(trees))

    def test_the_pickers_entries_carry_names_and_states(self):
        self.start()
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

    def test_notices_and_the_offline_banner_are_announced_once(self):
        self.start()
        page = self.page

        # Without a dialog: a notice, the connection lost.
        self.bind(self.server_.code, LATE)
        self.add(PETROV)
        self.add(SIDOROVA)

        def revoked(employee):
            self.server_.admin("/admin/revoke", {"employee": employee})
            self.sync_by_focus()

        self.announced(lambda: revoked(SIDOROVA), f"Сотрудник «{SIDOROVA}» отвязан администратором.",
                       "announce-assertive")

        def connection_lost():
            self.server_.admin("/admin/fail", {"mode": "drop", "count": 100})
            self.sync_by_focus()

        self.announced(connection_lost, OFFLINE, "announce-polite")
        self.server_.admin("/admin/fail", {"mode": "off"})
        self.sync_by_focus()
        page.wait_hidden("offline")

        # With a dialog open, its own line speaks: the page behind it is out of the tree.
        page.element("action-btn").click()
        page.wait_shown("pick-modal")

        self.announced(lambda: revoked(PETROV), f"Сотрудник «{PETROV}» отвязан администратором.",
                       "pick-live")
        page.element("pick-cancel").click()
        page.wait_hidden("pick-modal")

        page.element("action-btn").click()
        page.wait_shown("reason-modal")

        self.announced(connection_lost, OFFLINE, "reason-live")
        self.assertTrue(page.element("reason-modal").is_displayed())

    def test_a_screen_reader_started_after_the_page_hears_it_once_the_switch_is_on(self):
        self.start(listen_first=False)
        self.page.script("window.loaded_before = true")
        field = self.page.element("bind-code")
        field.send_keys("1234")
        # The screen reader starts: it listens, and the desktop turns the switch on.
        self.probe.listen()
        a11y.switch(self.session, True)
        # A page holding typed text is kept as long as it does, well past the moment the
        # switch takes to settle.
        time.sleep(4)
        self.assertTrue(self.page.script("return window.loaded_before"), "typed text was lost")
        self.assertEqual(field.get_property("value"), "1234")
        field.send_keys(Keys.BACKSPACE * 3)
        try:
            field.send_keys(Keys.BACKSPACE)
        except NoSuchWindowException:
            pass  # the page, free at last, went while WebDriver still answered for the key
        # Then the page comes back in a new web process, which is told of the listener.
        harness.wait_until("the page loaded anew",
                           lambda: self.page.script("return window.loaded_before") is None)
        self.page.wait_shown("bind-code")

        def focus_heard():
            self.page.script("document.getElementById('bind-btn').focus();"
                             "document.getElementById('bind-code').focus()")
            return [e for e in self.probe.events()
                    if e.get("type") == "object:state-changed:focused" and e["detail1"] == 1
                    and e["name"] == "Код привязки"]

        harness.wait_until("the focus change to be heard", focus_heard)
        # The page hangs off the main window, which belongs to the program: a screen reader
        # reads the window a focus is in, and finds the program above it.
        chain = harness.wait_until("the focused field's parents",
                                   lambda: [n for n in self.probe.parents()][::-1])
        roles = [n["role"] for n in chain]
        self.assertEqual(roles[:3], ["desktop frame", "application", "frame"], chain)
        self.assertEqual(chain[2]["name"], "Тарвель офис")
        self.assertIn("active", chain[2]["states"])
        self.assertEqual(chain[-1]["name"], "Код привязки")
