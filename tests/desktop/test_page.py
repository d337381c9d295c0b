"""The page in the real window, driven through WebKitWebDriver: binding, the work day online and
offline, the page's security policy, and what the window keeps while hidden."""

import json
import time
import urllib.request

import harness
from scenario import Scenario

EMPLOYEE = "Петров Пётр Петрович"


class WorkDay(Scenario):
    # At midday, whenever the scenario runs, a start after "00:00" is 12 hours late and the day to
    # "23:59" is not near its end.
    time_of_day = "12:00"

    def start(self, employee=EMPLOYEE, start="09:00", grace=None):
        server = self.server(employee=employee)
        # A schedule the start cannot be late for, whatever the clock says, unless asked.
        server.set_schedule(employee, start, "23:59" if start else None, grace)
        page = self.driven()
        return server, page

    def window(self):
        return harness.wait_until("the window", self.session.visible_windows)[0]

    def shot(self, name):
        # Let the page finish painting what it was just given.
        time.sleep(0.4)
        self.session.screenshot(self.window(), name)

    def bind(self, server, page):
        page.wait_shown("screen-bind")
        page.type_code(server.code)
        page.wait_shown("screen-main")

    def test_bind_start_and_end_the_day_through_an_outage(self):
        server, page = self.start(start=None)
        page.wait_shown("screen-bind")
        page.wait_text("server-url", "Сервер: 127.0.0.1:")
        self.shot("01-bind")

        self.bind(server, page)
        page.wait_text("employee", EMPLOYEE)
        self.shot("02-day-not-started")

        # The token went to the keyring and nowhere else.
        [account] = json.loads((self.session.data_dir / "accounts.json").read_text())["accounts"]
        token = self.session.token(account["id"])
        self.assertTrue(token, "no device token in the keyring")
        for file in self.session.data_dir.rglob("*"):
            if file.is_file():
                self.assertNotIn(token.encode(), file.read_bytes(), f"token found in {file.name}")
        self.assertNotIn(token, (self.session.base / "webdriver.log").read_text(errors="replace"))

        page.element("action-btn").click()
        page.wait_day_running()
        self.shot("03-working")
        accepted = [e["event"]["type"] for e in server.events()
                    if e["employee"] == EMPLOYEE and e["outcome"] == "accepted"]
        self.assertEqual(accepted, ["start"])

        server.stop()
        # Ending the day takes a second click to confirm; offline, the end waits in the queue.
        page.element("action-btn").click()
        page.element("action-btn").click()
        page.wait_shown("offline")
        page.wait_text("offline", "Нет связи с сервером")
        page.wait_text("offline", "в очереди: 1")
        self.shot("04-offline")

        server.start()
        # The background loop delivers the queue on its next cycle, at most 30 s away, and
        # pushes the fresh view to the page.
        page.wait_hidden("offline", timeout=45)
        accepted = [e["event"]["type"] for e in server.events()
                    if e["employee"] == EMPLOYEE and e["outcome"] == "accepted"]
        self.assertEqual(accepted, ["start", "end"])
        self.shot("05-day-finished")

    def test_a_late_start_asks_for_the_reason(self):
        server, page = self.start(start="00:00", grace=0)
        self.bind(server, page)
        page.element("action-btn").click()
        page.wait_shown("reason-modal")
        self.shot("06-late-reason")
        page.element("reason-text").send_keys("Проспал, будильник не сработал")
        page.element("reason-btn").click()
        page.wait_day_running()
        types = [e["event"]["type"] for e in server.events() if e["outcome"] == "accepted"]
        self.assertIn("start", types)

    def test_a_wrong_code_is_refused_with_the_servers_words(self):
        server, page = self.start()
        page.wait_shown("screen-bind")
        page.element("bind-code").send_keys("0000-0000")
        page.element("bind-btn").click()
        page.wait_text("bind-error", "Код не найден или истёк")
        self.shot("07-bind-refused")
        self.assertTrue(page.element("screen-bind").is_displayed())

    def test_outside_text_stays_text(self):
        hostile = "Иванов <img src=x onerror=\"window.pwned=1\"> \"'</script>"
        server, page = self.start(employee=hostile)
        self.bind(server, page)
        page.wait_text("employee", hostile)
        self.assertIsNone(page.script("return window.pwned"))
        self.assertEqual(page.script("return document.querySelectorAll('img').length"), 0)

    def test_hiding_and_showing_keeps_the_page(self):
        server, page = self.start()
        page.wait_shown("screen-bind")
        page.element("bind-code").send_keys("1234")
        page.script("window.kept = 'still here'")
        window = self.window()

        self.session.request_close(window)
        harness.wait_until("the window to hide", lambda: self.session.visible_windows() == [])
        page.tray.click_menu("Открыть")
        self.assertEqual(self.window(), window)
        self.assertEqual(page.element("bind-code").get_attribute("value"), "1234")
        self.assertEqual(page.script("return window.kept"), "still here")

        # The same through the tray icon's primary click.
        self.session.focus(window)
        harness.wait_until("the focus", lambda: self.session.focused_window() == window)
        page.tray.activate()
        harness.wait_until("the window to hide", lambda: self.session.visible_windows() == [])
        page.tray.activate()
        self.assertEqual(self.window(), window)
        self.assertEqual(page.script("return window.kept"), "still here")

    def test_what_happened_while_hidden_is_shown_with_the_window(self):
        server, page = self.start()
        self.bind(server, page)
        self.session.request_close(self.window())
        harness.wait_until("the window to hide", lambda: self.session.visible_windows() == [])

        server.admin("/admin/revoke", {"employee": EMPLOYEE})
        index = self.session.data_dir / "accounts.json"
        harness.wait_until("the next sync to remove the account",
                           lambda: json.loads(index.read_text())["accounts"] == [], timeout=45)
        # The hidden page is not re-rendered: the view waits for the window, and the page knows
        # it is hidden, so its own repaint timer is off too.
        time.sleep(0.5)
        self.assertTrue(page.element("screen-main").is_displayed())
        self.assertTrue(page.script("return document.hidden"))

        page.tray.click_menu("Открыть")
        page.wait_shown("screen-bind")
        page.wait_text("notice", "Устройство отвязано администратором.")

    def test_a_notice_of_the_first_sync_reaches_the_page_as_it_loads(self):
        # Revoked while the program was not running: the first cycle at start removes the binding
        # and pushes its view while the page is still loading; the page must get it all the same.
        server = self.server()
        employee = harness.bind_computer(self.session, server)["employee"]
        server.admin("/admin/revoke", {"employee": employee})
        page = self.driven()
        page.wait_shown("screen-bind")
        page.wait_text("notice", "Устройство отвязано администратором.")
        self.assertEqual(json.loads((self.session.data_dir / "accounts.json").read_text())["accounts"], [])


class PagePolicy(Scenario):
    """What the page may load and where it may go: its own files and nothing else."""

    def setUp(self):
        super().setUp()
        self.server_ = self.server()
        self.page = self.driven()
        self.page.wait_shown("screen-bind")

    def test_inline_script_and_style_are_refused(self):
        refused = self.page.script("""
            const seen = [];
            document.addEventListener('securitypolicyviolation', (e) => seen.push(e.violatedDirective));
            const script = document.createElement('script');
            script.textContent = 'window.inlineRan = true;';
            document.head.appendChild(script);
            const style = document.createElement('style');
            style.textContent = 'body { background: rgb(1, 2, 3) !important; }';
            document.head.appendChild(style);
            window.violations = seen;
            return [window.inlineRan === true, getComputedStyle(document.body).backgroundColor];
        """)
        self.assertEqual(refused[0], False)
        self.assertNotEqual(refused[1], "rgb(1, 2, 3)")
        harness.wait_until("the violations to be reported",
                           lambda: len(self.page.script("return window.violations")) >= 2)
        directives = self.page.script("return window.violations")
        self.assertTrue(any(d.startswith("script-src") for d in directives), directives)
        self.assertTrue(any(d.startswith("style-src") for d in directives), directives)

    def test_no_request_leaves_the_page_for_another_address(self):
        origin = self.session.config.origin
        outcome = self.page.driver.execute_async_script("""
            const done = arguments[arguments.length - 1];
            const img = new Image();
            img.src = arguments[0] + '/probe-img';
            fetch(arguments[0] + '/probe-fetch').then(() => done('fetched'), () => done('refused'));
        """, origin)
        self.assertEqual(outcome, "refused")
        self.page.script("window.open(arguments[0] + '/probe-open'); location.href = arguments[0] + '/probe-nav';",
                         origin)
        time.sleep(1.0)
        self.assertEqual(self.page.driver.current_url, "tarvel://app/index.html")
        self.assertEqual(self.page.driver.window_handles, [self.page.driver.current_window_handle])
        for probe in ("/probe-img", "/probe-fetch", "/probe-open", "/probe-nav"):
            self.assertEqual(self.server_.requests(probe), 0, probe)

    def test_files_other_than_the_pages_own_are_not_served(self):
        # Loaded as elements do, which needs no cross-origin permission: each one loads or fails.
        outcome = self.page.driver.execute_async_script("""
            const done = arguments[arguments.length - 1];
            const load = (tag, attribute, path) => new Promise((resolve) => {
                const element = document.createElement(tag);
                if (tag === 'link') element.rel = 'stylesheet';
                element.onload = () => resolve(path + ' served');
                element.onerror = () => resolve(path + ' missing');
                element[attribute] = path;
                document.head.appendChild(element);
            });
            Promise.all([
                load('link', 'href', 'style.css'),
                load('script', 'src', 'bridge.js'),
                load('img', 'src', 'icons/32.png'),
                load('script', 'src', '../ui/app.js'),
                load('script', 'src', 'tarvel://other/app.js'),
            ]).then(done);
        """)
        self.assertEqual(outcome, [
            "style.css served", "bridge.js missing", "icons/32.png missing",
            "../ui/app.js missing", "tarvel://other/app.js missing"])


class Automation(Scenario):
    def test_the_session_end_closes_the_program(self):
        self.server()
        page = harness.Driven(self.session)
        page.wait_shown("screen-bind")
        page.driver.quit()
        harness.wait_until("the program to end", lambda: not page.running())

    def test_a_release_build_refuses_automation(self):
        self.server()
        release = self.session.config.release_client
        service = self.session.spawn(["WebKitWebDriver", f"--port={harness.free_port()}"],
                                     "webdriver")
        port = int(service.args[1].split("=")[1])
        harness.wait_until("WebKitWebDriver to listen", lambda: harness._accepts(port))
        request = urllib.request.Request(
            f"http://127.0.0.1:{port}/session",
            data=json.dumps({"capabilities": {"alwaysMatch": {
                "browserName": harness.BROWSER_NAME,
                "webkitgtk:browserOptions": {"binary": str(release), "args": ["--automation"]},
            }}}).encode(),
            headers={"Content-Type": "application/json"},
        )
        try:
            with urllib.request.urlopen(request, timeout=20) as answer:
                body = json.loads(answer.read())
        except urllib.error.HTTPError as error:
            body = json.loads(error.read())
        except TimeoutError:
            body = {"value": {"error": "no answer"}}
        self.assertIn("error", body["value"], body)
        self.assertNotIn("sessionId", body["value"])
