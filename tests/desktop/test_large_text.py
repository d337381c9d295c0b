"""Large text in the real window: the window grows with the desktop's text scale (Xft/DPI from an
XSETTINGS manager, as GNOME's "Large Text" sets it) within the 1280 × 800 screen, WebKit zooms the
page by it, and every screen keeps each control reachable and each text inside its box, in the
system's DejaVu Sans."""

import time

from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

import harness
from scenario import Scenario

LONG = "Константинопольская Александра Вячеславовна"  # 43 characters
PETROV = "Петров Пётр"
LAYOUT_CHECK = (harness.ROOT / "tests" / "ui" / "layout_problems.js").read_text()

# Scale: the window's content size, and the page's own size inside it (the window over the
# scale). The page tests lay the page out at the same sizes.
SCALES = [
    (1.0, (360, 560), (360, 560)),
    (1.25, (450, 700), (360, 560)),
    (1.5, (540, 752), (360, 501)),
    (2.0, (720, 752), (360, 376)),
]


class LargeText(Scenario):
    # At midday, whenever the scenario runs, a start after "00:00" is 12 hours late and the day to
    # "23:59" is not near its end.
    time_of_day = "12:00"

    def open(self, scale):
        self.session.set_text_scale(scale)
        server = self.server(employee=LONG)
        page = self.driven()
        return server, page

    def window(self):
        return harness.wait_until("the window", self.session.visible_windows)[0]

    def content_size(self):
        info = self.session.window_info(self.window())
        return int(info["Width"]), int(info["Height"])

    def page_size(self, page):
        return tuple(page.script("return [innerWidth, innerHeight]"))

    def assert_layout(self, page, scale, name):
        # Let the page finish laying out and painting what it was just given.
        time.sleep(0.3)
        problems = page.script(LAYOUT_CHECK + "\nreturn layoutProblems();")
        self.assertEqual(problems, [], f"{name} at text scale {scale}")
        if scale in (1.0, 1.5):
            self.session.screenshot(self.window(), f"scale-{scale}-{name}")

    def test_the_window_follows_a_change_of_the_text_scale(self):
        server, page = self.open(1.0)
        page.wait_shown("screen-bind")
        for scale, content, inner in [SCALES[2], SCALES[0], SCALES[3]]:
            self.session.set_text_scale(scale)
            harness.wait_until(f"the window at text scale {scale}",
                               lambda: self.content_size() == content)
            harness.wait_until(f"the page at text scale {scale}",
                               lambda: self.page_size(page) == inner)

    @staticmethod
    def press(element):
        # Controls are worked by keyboard here: WebKitWebDriver puts its clicks at the wrong place
        # in a page zoomed by the text scale (at 1.5 a click meant for 180,372 lands on 120,248).
        element.send_keys(Keys.ENTER)

    def day_at(self, scale, content, inner):
        """The window's size, then every main screen with real views from the development server:
        binding, the day not started, the picker, the late-start reason, the day running, the end
        awaiting confirmation with the 43-character name, the day finished."""
        server, page = self.open(scale)
        server.set_schedule(LONG, "00:00", "23:59", grace=0)
        petrov_code = server.issue_code(PETROV)
        server.set_schedule(PETROV, None)
        page.wait_shown("screen-bind")
        self.assertEqual(self.content_size(), content)
        hints = self.session.window_property(self.window(), "WM_NORMAL_HINTS")
        self.assertIn("program specified minimum size: %d by %d" % content, hints)
        self.assertIn("program specified maximum size: %d by %d" % content, hints)
        self.assertEqual(self.page_size(page), inner)
        self.assert_layout(page, scale, "bind")

        page.element("bind-code").send_keys(server.code + Keys.ENTER)
        # Read as the page wrote it: WebDriver's text would be what the two lines show.
        harness.wait_until("the employee's name", lambda: page.script(
            "return document.getElementById('employee').textContent") == LONG)
        self.assert_layout(page, scale, "not-started")

        self.press(page.element("add-btn"))
        page.wait_shown("bind-cancel")
        page.element("bind-code").send_keys(petrov_code + Keys.ENTER)
        page.wait_shown("screen-main")
        self.press(page.element("action-btn"))
        page.wait_shown("pick-modal")
        self.assert_layout(page, scale, "picker")

        self.press(page.driver.find_element(By.XPATH, f"//*[@id='pick-list']/button[span='{LONG}']"))
        page.wait_shown("reason-modal")
        self.assert_layout(page, scale, "reason")
        page.element("reason-text").send_keys("Задержался поезд на перегоне")
        self.press(page.element("reason-btn"))
        page.wait_day_running()
        page.wait_hidden("reason-modal")
        self.assert_layout(page, scale, "working")

        self.press(page.element("action-btn"))
        page.wait_text("action-btn", f"Завершить: {LONG}? Нажмите ещё раз")
        self.assert_layout(page, scale, "confirm")
        self.press(page.element("action-btn"))
        page.wait_text("headline", "Рабочий день завершён")
        self.assert_layout(page, scale, "finished")

    def test_every_screen_at_1(self):
        self.day_at(*SCALES[0])

    def test_every_screen_at_1_25(self):
        self.day_at(*SCALES[1])

    def test_every_screen_at_1_5(self):
        self.day_at(*SCALES[2])

    def test_every_screen_at_2(self):
        self.day_at(*SCALES[3])

    def test_the_page_is_laid_out_in_dejavu_sans(self):
        server, page = self.open(1.0)
        page.wait_shown("screen-bind")
        done = self.session.run(["fc-match", "-f", "%{family}", "system-ui"])
        self.assertEqual(done.stdout.decode(), "DejaVu Sans")
        # A text in the first families the page asks for would measure differently from one in
        # DejaVu Sans; here every one of them falls back to it.
        widths = page.script("""
            const probe = document.createElement('span');
            probe.textContent = 'Завершить рабочий день 0123456789';
            document.body.append(probe);
            const width = (family) => { probe.style.fontFamily = family; return probe.getBoundingClientRect().width; };
            const result = [width(getComputedStyle(document.body).fontFamily), width('DejaVu Sans')];
            probe.remove();
            return result;
        """)
        self.assertEqual(widths[0], widths[1])
