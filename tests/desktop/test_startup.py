"""Start-up: the first start, the hidden start, the single instance and the fatal failures."""

import json
import os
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
        cases = {
            "first start": None,
            "entry the user turned off": "[Desktop Entry]\nHidden=true\n",
        }
        for case, before in cases.items():
            with self.subTest(case):
                if before is not None:
                    self.session.autostart_entry.write_text(before)
                app = self.app("--hidden", client=release, name=case.replace(" ", "-"))
                app.wait_running()
                app.window()
                entry = self.session.autostart_entry.read_text()
                self.assertIn(f"\nExec={os.path.realpath(release)} --hidden\n", entry)
                self.assertIn("\nType=Application\n", entry)
                self.assertNotIn("Hidden=true", entry)
                index = self.session.data_dir_of(harness.IDENTIFIER) / "accounts.json"
                self.assertEqual(json.loads(index.read_text()), {"accounts": [], "current": None})
                app.click_menu("Выход")
                self.assertEqual(app.wait_exit(), 0)


class HiddenStart(Scenario):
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
            "id": str(uuid.uuid4()), "type": "start", "at": int(time.time())})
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


class Fatal:
    """A start-up that cannot have what it needs ends at once, says why, and shows nothing."""

    def check_fatal(self, cause):
        app = self.app()
        # Watched all along, not only at the end: the window must never appear.
        while app.process.poll() is None:
            self.assertEqual(self.session.visible_windows(), [])
            time.sleep(0.02)
        status = app.wait_exit()
        self.assertNotEqual(status, 0)
        lines = app.output.splitlines()
        fatal = [line for line in lines if line.startswith("не удалось запустить приложение: ")]
        self.assertEqual(len(fatal), 1, app.output)
        self.assertIn(cause, fatal[0])
        self.assertFalse(self.session.has_owner(app.tray_name))
        self.assertFalse(self.session.has_owner(harness.DEV_ID))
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
        self.check_fatal("хранилище паролей ОС недоступно")
