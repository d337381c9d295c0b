"""What Debian's Orca itself speaks of the real program (orca.py captures its speech): a blind
employee's day step by step, each change heard once, and a screen reader started after the
program."""

import datetime
import uuid

from selenium.webdriver.common.keys import Keys

import harness
import orca
from scenario import Scenario

LATE = "Иванова Мария Петровна"
PETROV = "Петров Пётр"
OFFLINE = "Нет связи с сервером. Время записывается и будет отправлено позже"
OFFSET = 10800


class OrcaSpeech(Scenario):
    # At midday, whenever the scenario runs, a start after "00:00" is 12 hours late and the day to
    # "23:59" is not near its end.
    time_of_day = "12:00"

    def start(self):
        """The program under WebDriver with Orca listening from before it started."""
        orca.prepare(self.session)
        self.reader = orca.Orca(self.session)
        self.page = self.driven()
        self.page.wait_shown("screen-bind")
        self.window = harness.wait_until("the window", self.session.visible_windows)[0]
        self.session.run(["xdotool", "windowactivate", "--sync", str(self.window)])
        self.reader.wait_for("Код привязки entry", since=0)

    def says(self, step, *texts):
        """Runs the step; Orca then says each text, once, in that order (later utterances may
        say more). Returns what it said."""
        mark = self.reader.mark()
        step()
        for text in texts:
            self.reader.wait_for(text, since=mark)
        heard = self.reader.quiet(since=mark)
        spoken = " / ".join(heard)
        at = 0
        for text in texts:
            self.assertEqual(spoken.count(text), 1, f"{text!r} in {heard}")
            self.assertGreaterEqual(spoken.index(text), at, f"{text!r} out of order in {heard}")
            at = spoken.index(text)
        return heard

    def sync_by_focus(self):
        """The person puts the window down to the taskbar and brings it back, which has the page
        sync as the window gains the focus."""
        self.session.run(["xdotool", "windowminimize", "--sync", str(self.window)])
        harness.wait_until("the window to lose the focus",
                           lambda: self.page.script("return !document.hasFocus()"))
        self.session.run(["xdotool", "windowactivate", "--sync", str(self.window)])
        harness.wait_until("the window to gain the focus",
                           lambda: self.page.script("return document.hasFocus()"))

    def late_yesterday(self, server, employee):
        """Another device of the employee started yesterday's day at noon, late, and ended it
        without a reason: the server now owes it."""
        token = server.bind(server.issue_code(employee))["token"]
        now = int(self.session.now())
        noon = (now + OFFSET) // 86400 * 86400 - OFFSET - 86400 + 12 * 3600
        for kind, at in (("start", noon), ("end", noon + 3600)):
            harness.post_event(server, token, {"id": str(uuid.uuid4()), "type": kind, "at": at})
        return datetime.datetime.fromtimestamp(noon + OFFSET, datetime.timezone.utc).strftime(
            "%d.%m.%Y")

    def test_an_employees_day_as_orca_speaks_it(self):
        server = self.server(employee=LATE)
        # Any start is late for her.
        server.set_schedule(LATE, "00:00", "23:59", grace=0)
        petrov = server.issue_code(PETROV)
        server.set_schedule(PETROV, None)
        self.start()
        page = self.page

        # A person types once Orca has read the field, and sends with Enter.
        def type_code(code):
            field = page.element("bind-code")
            field.clear()
            field.send_keys(code)
            self.reader.quiet(since=self.reader.mark())
            field.send_keys(Keys.ENTER)

        def press(element_id):
            page.element(element_id).click()

        def reason(text):
            field = page.element("reason-text")
            field.clear()
            field.send_keys(text)
            self.reader.quiet(since=self.reader.mark())
            press("reason-btn")

        def fail(**plan):
            server.admin("/admin/fail", plan)

        def refused_end():
            fail(mode="status", status=422, error="closed", message="Офис закрыт")
            press("action-btn")

        yesterday = []

        # The window is down in the taskbar when the program learns of the reason owed (its
        # round of every 30 s, called for at once here); the reminder brings the window up.
        def owed():
            self.session.run(["xdotool", "windowminimize", "--sync", str(self.window)])
            harness.wait_until("the window to lose the focus",
                               lambda: self.page.script("return !document.hasFocus()"))
            yesterday.append(self.late_yesterday(server, LATE))
            self.page.invoke("sync_now")

        # (step, what it does, what Orca says)
        day = [
            ("a wrong code", lambda: type_code("11112222"), ["Код не найден или истёк"]),
            ("the right code", lambda: type_code(server.code), ["Начать рабочий день push button"]),
            ("a reason owed for yesterday, asked for by the reminder", owed,
             ["Напишите причину опоздания dialog", "опоздание 12 ч"]),
            ("the owed reason sent", lambda: reason("Был у врача"),
             ["Начать рабочий день push button"]),
            ("a late start", lambda: press("action-btn"),
             ["Вы опаздываете: укажите причину dialog", "Опоздание"]),
            ("a reason too short", lambda: reason("аб"), ["Причина: от 3 до 500 символов"]),
            ("the reason given", lambda: reason("Задержался транспорт"),
             ["Завершить рабочий день push button"]),
            ("the end's first step", lambda: press("action-btn"),
             ["Нажмите ещё раз для завершения push button"]),
            ("the end refused by the server", refused_end, ["Офис закрыт"]),
            ("the connection lost", lambda: (fail(mode="drop", count=1000), self.sync_by_focus()),
             [OFFLINE]),
            ("the connection back", lambda: (fail(mode="off"), self.sync_by_focus()),
             ["На связи"]),
            ("the end's first step again", lambda: press("action-btn"),
             ["Нажмите ещё раз для завершения push button"]),
            ("the day ended", lambda: press("action-btn"), ["Рабочий день завершён"]),
            ("adding an employee", lambda: press("add-btn"), ["Код привязки entry"]),
            ("the second employee bound", lambda: type_code(petrov), ["push button"]),
            ("the hand-over picker", lambda: press("switch-btn"),
             ["Выберите сотрудника dialog", PETROV]),
            ("the first employee chosen",
             lambda: page.driver.find_element(
                 "xpath", f"//div[@id='pick-list']/button[span='{LATE}']").click(),
             ["Сменить сотрудника push button", LATE]),
        ]
        # What Orca said at each step goes beside the screenshots, for a person to read.
        self.session.config.shots_dir.mkdir(parents=True, exist_ok=True)
        transcript = self.session.config.shots_dir / "orca-day.txt"
        with transcript.open("w", encoding="utf-8") as out:
            for name, step, texts in day:
                try:
                    heard = self.says(step, *texts)
                except AssertionError as error:
                    raise AssertionError(f"{name}: {error}") from None
                out.write(f"{name}: {' / '.join(heard)}\n")
                if name.startswith("a reason owed"):
                    self.assertIn(f"Дата: {yesterday[0]}", " ".join(heard))

        # Quitting: the program ends, and Orca says nothing of it that it did not say before.
        mark = self.reader.mark()
        self.page.tray.click_menu("Выход")
        harness.wait_until("the program to end", lambda: not self.page.running())
        self.assertEqual([u for u in self.reader.quiet(since=mark) if "Тарвель" in u], [])
        self.assertIsNone(self.reader.process.poll(), "Orca ended with the program")

    def test_orca_started_after_the_program_reads_the_page_on_tab(self):
        orca.prepare(self.session, enabled=False)
        self.server()
        page = self.driven()
        page.wait_shown("screen-bind")
        page.script("window.loaded_before = true")
        reader = orca.Orca(self.session)
        harness.wait_until("the page loaded anew for the screen reader",
                           lambda: page.script("return window.loaded_before") is None, 30)
        page.wait_shown("bind-code")
        mark = reader.mark()
        self.session.run(["xdotool", "key", "Tab"])
        reader.wait_for("Код привязки entry", since=mark)
