"""Requests to end from outside the program take the way out that "Выход" takes."""

import signal

from scenario import Scenario


class EndRequests(Scenario):
    def test_a_signal_to_end_leaves_as_quit_does(self):
        self.server()
        for sent in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            with self.subTest(sent.name):
                app = self.app(name=sent.name).wait_running()
                app.window()
                app.process.send_signal(sent)
                # Status 0 is the orderly way out, where the pending files are written; killed
                # by the signal, the status would be its negative number.
                self.assertEqual(app.wait_exit(), 0)
