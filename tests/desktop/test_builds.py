"""A development build beside an installed client on one desktop: each keeps to its own."""

import json
import os

import harness
from scenario import Scenario

INSTALLED_TOKEN = "dt_installed_client_token"


class DevelopmentBuildApart(Scenario):
    def test_an_installed_clients_employees_survive_a_development_build(self):
        session = self.session
        release = session.config.release_client
        server = self.server()
        # The installed client's employee, with a token the development server has never issued:
        # sent there, it would be refused and the account removed.
        harness.bind_account(session, harness.IDENTIFIER, "0a1b2c3d", INSTALLED_TOKEN,
                             "Сотрудник офиса")
        installed_index = json.loads(
            (session.data_dir_of(harness.IDENTIFIER) / "accounts.json").read_text())
        installed = self.app("--hidden", client=release, name="installed").wait_running()
        entry = session.autostart_entry.read_text()
        self.assertIn(f"\nExec={os.path.realpath(release)} --hidden\n", entry)

        # The development build, bound to an employee of the development server, starts as a
        # program of its own while the installed one runs, and syncs with its own token.
        harness.bind_computer(session, server, account_id="1b2c3d4e")
        driven = harness.Driven(session)
        driven.wait_shown("screen-main")
        self.assertEqual(driven.invoke("sync_now")[0], "ok")
        self.assertGreaterEqual(server.requests("/api/v1/state"), 1)
        self.assertIsNone(installed.process.poll())
        self.assertTrue(driven.running())
        driven.driver.quit()
        harness.wait_until("the development build to end", lambda: not driven.running())

        self.assertEqual(
            json.loads((session.data_dir_of(harness.IDENTIFIER) / "accounts.json").read_text()),
            installed_index)
        self.assertEqual(session.token("0a1b2c3d", service=harness.IDENTIFIER), INSTALLED_TOKEN)
        self.assertIsNone(session.token("0a1b2c3d"))
        self.assertEqual(session.autostart_entry.read_text(), entry)
        # Nothing handed over to the installed client either: its window stayed hidden.
        self.assertEqual(len(session.visible_windows()), 0)
        installed.click_menu("Выход")
        self.assertEqual(installed.wait_exit(), 0)


class WithoutReleaseKey(Scenario):
    def test_a_build_without_the_release_key_says_once_that_it_does_not_update_itself(self):
        # The scenarios' release build is made without TARVEL_UPDATE_PUBKEY.
        app = self.app(client=self.session.config.release_client).wait_running()
        app.window()
        said = [line for line in app.output.splitlines() if line.startswith("самообновление")]
        self.assertEqual(said, ["самообновление отключено: программа собрана без ключа подписи "
                                "выпусков (TARVEL_UPDATE_PUBKEY)"])
        app.click_menu("Выход")
        self.assertEqual(app.wait_exit(), 0)
