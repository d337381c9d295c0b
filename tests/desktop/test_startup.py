"""Start-up: the first start, the hidden start, the single instance and the fatal failures."""

import json
import os
import signal
import time
import uuid

import harness
from scenario import Scenario


class FirstStart(Scenario):
    def test_shows_the_window_even_when_hidden_and_writes_the_files(self):
        server = self.server()
        app = self.app("--hidden").wait_running()
        window = app.window()

        index = json.loads((self.session.data_dir / "accounts.json").read_text())
        self.assertEqual(index, {"accounts": [], "current": None})
        self.assertEqual(os.stat(self.session.data_dir).st_mode & 0o777, 0o700)
        # A development build never starts at login.
        self.assertFalse(self.session.autostart_entry.exists())
        server.stop()

        # Content 360 × 560, centred on the 1280 × 800 screen, fixed in size.
        info = self.session.window_info(window)
        self.assertEqual((info["Width"], info["Height"]), ("360", "560"))
        self.assertEqual((info["Absolute upper-left X"], info["Absolute upper-left Y"]),
                         ("460", "120"))
        self.assertIn('"Тарвель офис"', self.session.window_property(window, "_NET_WM_NAME"))
        hints = self.session.window_property(window, "WM_NORMAL_HINTS")
        self.assertIn("program specified minimum size: 360 by 560", hints)
        self.assertIn("program specified maximum size: 360 by 560", hints)

    def test_a_release_build_writes_its_autostart_entry_at_every_start(self):
        release = self.session.config.release_client
        # The entry before the start, and whether the person's switch-off stays in it: the
        # command is renewed (a moved program is found), the choice is the person's.
        cases = {
            "first start": (None, False),
            "entry the user turned off": (
                "[Desktop Entry]\nExec=/old/place/tarvel-office --hidden\nHidden=true\n", True),
        }
        for case, (before, kept_off) in cases.items():
            with self.subTest(case):
                if before is not None:
                    self.session.autostart_entry.write_text(before)
                app = self.app("--hidden", client=release, name=case.replace(" ", "-"))
                app.wait_running()
                app.window()
                entry = self.session.autostart_entry.read_text()
                self.assertIn(f"\nExec={os.path.realpath(release)} --hidden\n", entry)
                self.assertIn("\nType=Application\n", entry)
                self.assertEqual("\nHidden=true\n" in entry, kept_off, entry)
                index = self.session.data_dir_of(harness.IDENTIFIER) / "accounts.json"
                self.assertEqual(json.loads(index.read_text()), {"accounts": [], "current": None})
                app.click_menu("Выход")
                self.assertEqual(app.wait_exit(), 0)
        # An administrator who switched the start off for everyone decides: the person's entry
        # goes, so that the system's is the one the session reads.
        with self.subTest("switched off for everyone"):
            system_entry = self.session.system_autostart_entry
            system_entry.parent.mkdir()
            system_entry.write_text("[Desktop Entry]\nType=Application\n"
                                    "Exec=/usr/bin/tarvel-office --hidden\nHidden=true\n")
            app = self.app("--hidden", client=release, name="switched-off-for-everyone")
            app.wait_running()
            app.window()
            self.assertFalse(self.session.autostart_entry.exists())
            app.click_menu("Выход")
            self.assertEqual(app.wait_exit(), 0)


class HiddenStart(Scenario):
    # At midday, whenever the scenario runs, a start after "00:00" is 12 hours late and the day to
    # "23:59" is not near its end.
    time_of_day = "12:00"

    def test_bound_computer_stays_hidden_until_a_second_launch(self):
        server = self.server()
        harness.bind_computer(self.session, server)
        first = self.app("--hidden").wait_running()
        self.assert_no_window_for(1.5)

        # The later copy's own --hidden does not matter: the first copy shows its window.
        second = self.app("--hidden", name="second")
        self.assertEqual(second.wait_exit(), 0)
        window = first.window()
        harness.wait_until("the window to take the focus",
                           lambda: self.session.focused_window() == window)
        self.assertFalse(self.session.has_owner(second.tray_name))
        self.assertIsNone(first.process.poll())

    def test_a_reason_owed_brings_the_hidden_window_forward_after_the_first_sync(self):
        server = self.server()
        employee = harness.bind_computer(self.session, server)["employee"]
        # Another device of the same employee started the day late today: a reason is owed.
        server.set_schedule(employee, "00:00", "23:59", grace=0)
        other = server.bind(server.issue_code(employee), device="another computer")
        state = harness.post_event(server, other["token"], {
            "id": str(uuid.uuid4()), "type": "start", "at": int(self.session.now())})
        self.assertTrue(state["pending_reasons"])
        app = self.app("--hidden").wait_running()
        app.window()
        self.assertGreaterEqual(server.requests("/api/v1/state"), 1)

    def test_second_launch_does_no_start_up_work(self):
        # The release build, which writes the autostart entry a start-up would write again.
        release = self.session.config.release_client
        first = self.app(client=release).wait_running()
        first.window()
        os.remove(self.session.autostart_entry)
        second = self.app(client=release, name="second")
        self.assertEqual(second.wait_exit(), 0)
        self.assertFalse(self.session.autostart_entry.exists())
        self.assertEqual(len(self.session.visible_windows()), 1)


def snapshot(folder):
    """Every file below the folder with its bytes and modification time."""
    return {path.relative_to(folder): (path.read_bytes(), path.stat().st_mtime_ns)
            for path in sorted(folder.rglob("*")) if path.is_file()}


class Fatal:
    """A start-up that cannot have what it needs says why on the standard error stream and in a
    window of its own, and ends with status 1 once the person closes that window. The main window
    and the tray icon never appear."""

    def check_fatal(self, cause, *args, session=None):
        session = session or self.session
        app = harness.App(session, *args)
        window = harness.wait_until(
            "the window that says the start failed",
            lambda: app.process.poll() is not None or session.visible_windows(), timeout=30)
        self.assertIsNone(app.process.poll(), app.output)
        [window] = window
        self.assertIn('"Тарвель офис: запуск не удался"',
                      session.window_property(window, "_NET_WM_NAME"))
        session.screenshot(window, f"startup-failure-{self.id().rsplit('.', 1)[-1]}")
        lines = app.output.splitlines()
        fatal = [line for line in lines if line.startswith("не удалось запустить приложение: ")]
        self.assertEqual(len(fatal), 1, app.output)
        self.assertIn(cause, fatal[0])
        self.assertFalse(session.has_owner(app.tray_name))
        # Shown until it is closed, then the program ends.
        time.sleep(0.5)
        self.assertIsNone(app.process.poll())
        self.assertEqual(session.visible_windows(), [window])
        session.request_close(window)
        self.assertEqual(app.wait_exit(), 1)
        self.assertFalse(session.has_owner(harness.DEV_ID))
        return fatal[0]


class FatalStart(Fatal, Scenario):
    def test_locked_keyring(self):
        server = self.server()
        harness.bind_computer(self.session, server)
        self.session.lock_keyring()
        self.check_fatal("чтение токена: ")
        # What set-up read stays as it was.
        self.assertEqual(
            json.loads((self.session.data_dir / "accounts.json").read_text())["current"],
            "0a1b2c3d")

    def test_data_directory_cannot_be_made(self):
        self.server()
        self.session.data_dir.write_text("a file where the folder should be")
        self.check_fatal(str(self.session.data_dir))


class FatalStartWithoutKeyring(Fatal, Scenario):
    keyring = False

    def test_no_keyring_on_the_bus(self):
        self.server()
        started = time.monotonic()
        self.check_fatal("хранилище паролей ОС недоступно", "--secret-service-wait=2")
        # It waited for the service before giving up.
        self.assertGreaterEqual(time.monotonic() - started, 2)

    def test_a_request_to_end_ends_a_start_that_waits_or_has_failed(self):
        self.server()
        # While it waits for the keyring, as at a logout that comes first.
        waiting = self.app(name="waiting")
        time.sleep(1)
        waiting.process.send_signal(signal.SIGTERM)
        self.assertEqual(waiting.wait_exit(), -signal.SIGTERM)
        # While it shows why it failed.
        failed = self.app("--secret-service-wait=0", name="failed")
        harness.wait_until("the window that says the start failed",
                           lambda: self.session.visible_windows())
        failed.process.send_signal(signal.SIGTERM)
        self.assertEqual(failed.wait_exit(), -signal.SIGTERM)


class KeyringLater(Scenario):
    keyring = False

    def test_a_keyring_that_comes_up_after_the_program_is_waited_for(self):
        self.server()
        app = self.app()
        time.sleep(3)
        self.assertIsNone(app.process.poll(), app.output)
        self.assertEqual(self.session.visible_windows(), [])
        self.session._start_keyring()
        app.wait_running()
        app.window()
        self.assertNotIn("не удалось запустить приложение", app.output)


class TwoSessions(Fatal, Scenario):
    def test_a_second_session_on_the_same_data_starts_nothing_until_the_first_ends(self):
        server = self.server()
        harness.bind_computer(self.session, server)
        first = self.app("--hidden").wait_running()
        harness.wait_until("the first sync", lambda: server.requests("/api/v1/state") >= 1)
        # Offline from here on, so the first copy has nothing to write while the second starts.
        server.stop()
        time.sleep(0.5)

        # The same user on another desktop (a remote one, say): its own bus, display and
        # keyring, the same home and so the same data folder.
        other = harness.Session(self.session.config)
        self.addCleanup(other.close)
        other.env["XDG_DATA_HOME"] = self.session.env["XDG_DATA_HOME"]
        before = snapshot(self.session.data_dir)
        self.check_fatal("Тарвель офис уже запущен в другом сеансе этого пользователя",
                         session=other)
        self.assertEqual(snapshot(self.session.data_dir), before)
        self.assertIsNone(first.process.poll())

        first.click_menu("Выход")
        self.assertEqual(first.wait_exit(), 0)
        later = harness.App(other, name="later").wait_running()
        later.window()
