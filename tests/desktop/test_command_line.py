"""The command line and the installed desktop entry: questions answered without a start, unknown
options refused, and the entry's Exec line under a prefix with a space in it."""

import configparser
import os
import signal
import subprocess

from gi.repository import GLib

import harness
from scenario import Scenario


class Questions(Scenario):
    def test_version_and_help_print_and_start_nothing(self):
        session = self.session
        release = session.config.release_client
        # A copy already runs, hidden: a question must not bring its window up either.
        harness.bind_account(session, harness.IDENTIFIER, "0a1b2c3d", "dt_installed", "Сотрудник")
        running = self.app("--hidden", client=release, name="running").wait_running()
        os.remove(session.autostart_entry)
        cases = {
            "--version": "Тарвель офис 0.1.5\n",
            "--help": "Использование: tarvel-office [--hidden]\n",
        }
        for argument, first_line in cases.items():
            with self.subTest(argument):
                done = session.run([release, argument])
                self.assertEqual(done.returncode, 0)
                output = done.stdout.decode()
                self.assertEqual(output.splitlines(keepends=True)[0], first_line)
                self.assertEqual(done.stderr, b"")
        self.assertIn("--hidden", session.run([release, "--help"]).stdout.decode())
        self.assert_no_window_for(0.5)
        self.assertFalse(session.autostart_entry.exists())
        self.assertIsNone(running.process.poll())


class UnknownOptions(Scenario):
    def test_are_refused_with_the_usage_and_status_2_starting_nothing(self):
        session = self.session
        # The release build: a start of it would write the autostart entry and the data folder.
        release = session.config.release_client
        cases = ["-h", "--bogus", "--Hidden", "-hidden", "--hidden=1", "--help=all", "hidden",
                 # A test build's options, which a release build does not know.
                 "--automation", "--release-after=5"]
        for argument in cases:
            with self.subTest(argument):
                done = session.run([release, "--hidden", argument])
                self.assertEqual(done.returncode, 2)
                self.assertEqual(done.stdout, b"")
                lines = done.stderr.decode().splitlines()
                self.assertEqual(lines[:2], [f"tarvel-office: неизвестный параметр «{argument}»",
                                             "Использование: tarvel-office [--hidden]"])
                for option in ("--hidden", "--help", "--version"):
                    self.assertTrue(any(line.startswith(f"  {option} ") for line in lines),
                                    option)
        self.assert_no_window_for(0.5)
        self.assertFalse(session.autostart_entry.exists())
        self.assertFalse(session.data_dir_of(harness.IDENTIFIER).exists())
        self.assertFalse(session.has_owner(harness.IDENTIFIER))


class NoDisplay(Scenario):
    def test_a_start_without_a_display_says_why_and_ends_with_status_1(self):
        session = self.session
        env = {k: v for k, v in session.env.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        # "--" ends the options: the start goes on as far as the display.
        done = subprocess.run([str(session.config.release_client), "--hidden", "--"], env=env,
                              capture_output=True, timeout=20)
        self.assertEqual(done.returncode, 1)
        self.assertEqual(done.stdout, b"")
        self.assertEqual(done.stderr.decode(), "не удалось запустить приложение: нет графического "
                                               "сеанса: не удалось открыть дисплей\n")
        self.assertFalse(session.autostart_entry.exists())
        self.assertFalse(session.has_owner(harness.IDENTIFIER))


class InstalledEntry(Scenario):
    def gio_launch(self, entry):
        # Its output to a file: the program it starts keeps what it inherits open.
        launcher = self.session.spawn(["gio", "launch", entry], "gio-launch")
        self.assertEqual(launcher.wait(timeout=20), 0,
                         (self.session.base / "gio-launch.log").read_text())

    def launched(self):
        """The program a launcher started: not a child of ours, so it is ended here."""
        pid = harness.wait_until(
            "the installed program on the bus",
            lambda: self.session.has_owner(harness.IDENTIFIER) and self.session.call(
                "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                "GetConnectionUnixProcessID", GLib.Variant("(s)", (harness.IDENTIFIER,)),
                "(u)")[0])
        self.addCleanup(lambda: os.path.exists(f"/proc/{pid}") and os.kill(pid, signal.SIGKILL))
        return harness.App.attach(self.session, pid)

    def test_the_entries_start_the_program_from_a_prefix_with_a_space(self):
        session = self.session
        prefix = session.base / "my apps"
        harness.install(session, session.config.release_client, prefix)
        entry = prefix / "share" / "applications" / f"{harness.IDENTIFIER}.desktop"
        parsed = configparser.ConfigParser(interpolation=None)
        parsed.read(entry, encoding="utf-8")
        self.assertEqual(parsed["Desktop Entry"]["Exec"], f'"{prefix}/bin/tarvel-office"')

        self.gio_launch(entry)
        app = self.launched()
        app.window()
        installed = os.path.realpath(prefix / "bin" / "tarvel-office")
        self.assertEqual(os.readlink(f"/proc/{app.pid}/exe"), installed)
        app.click_menu("Выход")
        harness.wait_until("the program to end",
                           lambda: not session.has_owner(harness.IDENTIFIER))

        # The autostart entry it wrote names the same path, quoted, and starts it too.
        autostart = configparser.ConfigParser(interpolation=None)
        autostart.read(session.autostart_entry, encoding="utf-8")
        self.assertEqual(autostart["Desktop Entry"]["Exec"], f'"{installed}" --hidden')
        self.gio_launch(session.autostart_entry)
        # An unbound computer shows its binding screen even on a hidden start.
        self.launched().window()
