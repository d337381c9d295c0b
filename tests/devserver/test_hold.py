"""The development server's hold: API requests wait unanswered and unapplied until the hold ends.

Run from the repository root: python3 -m unittest discover -s tests/devserver -v
"""

import threading
import time
import unittest

from test_devserver import ServerCase, event


class HoldTest(ServerCase):
    def tearDown(self):
        self.server.admin("hold", {"hold": False})
        self.server.admin("fail", {"mode": "off"})

    def wait_held(self, count):
        for _ in range(500):
            if self.server.admin("held")["held"] == count:
                return
            time.sleep(0.01)
        self.fail(f"{count} requests never waited: {self.server.admin('held')}")

    def test_a_held_event_is_applied_only_when_let_go(self):
        name, token = self.server.new_employee(schedule={"start": None})
        self.assertEqual(self.server.admin("hold", {"hold": True}), {"holding": True, "held": 0})
        start = event("start", int(time.time()))
        answers = []
        sender = threading.Thread(target=lambda: answers.append(self.server.post(token, start)))
        sender.start()
        self.wait_held(1)
        # The admin interface is never held, and the event is not recorded yet.
        self.assertFalse([e for e in self.server.admin("events") if e["employee"] == name])
        self.assertEqual(self.server.admin("hold", {"hold": False}), {"holding": False, "held": 1})
        sender.join(timeout=20)
        self.assertEqual(answers[0][0], 200)
        self.assertEqual(answers[0][1]["today"]["status"], "working")

    def test_a_planned_failure_applies_when_the_request_is_let_go(self):
        _, token = self.server.new_employee(schedule={"start": None})
        self.server.admin("hold", {"hold": True})
        answers = []
        sender = threading.Thread(target=lambda: answers.append(self.server.state(token)))
        sender.start()
        self.wait_held(1)
        self.server.admin("fail", {"mode": "status", "status": 409, "error": "day_exists",
                                   "message": "День уже начат"})
        self.server.admin("hold", {"hold": False})
        sender.join(timeout=20)
        self.assertEqual(answers[0], (409, {"error": "day_exists", "message": "День уже начат"}))

    def test_the_hold_takes_a_boolean(self):
        status, answer = self.server.call("POST", "/admin/hold", {"hold": 1})
        self.assertEqual((status, answer["error"]), (400, "bad_request"))


if __name__ == "__main__":
    unittest.main()
