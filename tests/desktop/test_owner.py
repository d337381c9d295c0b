"""Records reach the server only under their owner, in the real program against the development
server: a gateway's page in front of the server drops nothing, and records kept from an ended
binding go to a new binding of the same name only after its person has said they are theirs,
however the old binding ended (revoked, or its keyring item lost between two starts)."""

import json
import time
import uuid

import harness
from scenario import Scenario

NAME = "Иванов Иван Иванович"
ACCOUNT = "0a1b2c3d"
OFFSET = 10800
GATEWAY_404 = '{"message":"no Route matched with those values"}'
GATEWAY_403 = '{"message":"Forbidden"}'


def past_days(days):
    """A start at 09:00 and an end at 18:00 on each of the last `days` days, oldest first."""
    today = (int(time.time()) + OFFSET) // 86400
    events = []
    for back in range(days, 0, -1):
        midnight = (today - back) * 86400 - OFFSET
        for kind, hour in (("start", 9), ("end", 18)):
            events.append({"id": str(uuid.uuid4()), "type": kind, "at": midnight + hour * 3600})
    return events


class Owner(Scenario):
    def setUp(self):
        super().setUp()
        self.server_ = self.server()
        self.queue_file = self.session.data_dir / f"queue-{ACCOUNT}.json"
        self.page = None

    def start_page(self):
        self.page = harness.Driven(self.session)
        self.addCleanup(self.quit_page, self.page)
        return self.page

    @staticmethod
    def quit_page(page):
        try:
            page.driver.quit()
        except Exception:
            pass

    def sync(self):
        answer = self.page.invoke("sync_now")
        self.assertEqual(answer[0], "ok", answer)
        return answer[1]

    def answer_with_page(self, status, body):
        self.server_.admin("/admin/fail", {"mode": "status", "status": status, "body": body,
                                           "count": 1000})

    def outcomes(self, ids, person=None):
        """(id, status, outcome) of every events request for these ids, oldest first."""
        return [(e["event"]["id"], e["status"], e["outcome"]) for e in self.server_.events()
                if isinstance(e["event"], dict) and e["event"].get("id") in ids
                and (person is None or e["person"] == person)]

    def bound_to(self, person, queued):
        """Binds the computer to that person, as a finished binding would, with events queued."""
        code = self.server_.admin("/admin/codes", {"employee": NAME, "person": person})["code"]
        answer = self.server_.bind(code)
        harness.bind_account(self.session, harness.DEV_ID, ACCOUNT, answer["token"], NAME)
        self.queue_file.write_text(json.dumps(queued))

    def bind_through_the_page(self, person):
        code = self.server_.admin("/admin/codes", {"employee": NAME, "person": person})["code"]
        self.page.type_code(code)

    def asked_about(self, records):
        """Waits for the question after a binding and checks that it lists these records."""
        self.page.wait_shown("records-modal")
        self.assertEqual(self.page.element("records-title").text, "Неотправленные записи")
        self.assertEqual(self.page.element("records-text").text,
                         f"На этом компьютере остались записи сотрудника «{NAME}», сделанные до этой привязки:")
        items = self.page.script(
            "return [...document.querySelectorAll('#records-list li')].map((li) => li.textContent);")
        self.assertEqual(len(items), len(records))
        self.assertTrue(items[0].startswith("начало дня "), items)

    def answer(self, button):
        self.page.wait_shown(button).click()
        self.page.wait_hidden("records-modal")

    def test_a_gateways_pages_drop_nothing_and_all_eight_arrive_once_healed(self):
        harness.bind_computer(self.session, self.server_, ACCOUNT)
        queued = past_days(4)
        self.queue_file.write_text(json.dumps(queued))
        ids = {e["id"] for e in queued}
        self.answer_with_page(404, GATEWAY_404)
        self.start_page()
        harness.wait_until("the gateway's 404 page", lambda: self.outcomes(ids))
        self.sync()
        self.answer_with_page(403, GATEWAY_403)
        self.sync()
        harness.wait_until("the gateway's 403 page",
                           lambda: any(status == 403 for _, status, _ in self.outcomes(ids)))
        self.assertEqual({status for _, status, _ in self.outcomes(ids)}, {404, 403})
        self.assertEqual(self.sync()["queued"], 8)
        self.assertEqual([e["id"] for e in json.loads(self.queue_file.read_text())],
                         [e["id"] for e in queued])

        self.server_.admin("/admin/fail", {"mode": "off"})
        self.assertEqual(self.sync()["queued"], 0)
        accepted = [i for i, _, outcome in self.outcomes(ids) if outcome == "accepted"]
        self.assertEqual(accepted, [e["id"] for e in queued])

    def test_a_namesake_after_a_revocation_says_not_mine_and_gets_nothing(self):
        queued = past_days(1)
        self.bound_to("ivanov-a", queued)
        self.server_.admin("/admin/revoke", {"person": "ivanov-a"})
        self.start_page()
        self.page.wait_shown("screen-bind")
        self.page.wait_text("notice", "Устройство отвязано администратором.")

        self.bind_through_the_page("ivanov-b")
        self.asked_about(queued)
        self.answer("records-no")
        self.page.wait_shown("screen-main")
        self.assertEqual(self.sync()["queued"], 0)

        ids = {e["id"] for e in queued}
        self.assertEqual(self.outcomes(ids, person="ivanov-b"), [])
        self.assertEqual(self.outcomes(ids, person="ivanov-a"), [])
        # Still on disk, for the owner alone, and listed as kept.
        self.assertEqual(json.loads(self.queue_file.read_text()), queued)
        self.assertEqual(self.queue_file.stat().st_mode & 0o777, 0o600)
        kept = json.loads((self.session.data_dir / "revoked.json").read_text())["accounts"]
        self.assertEqual([(k["id"], k["employee"]) for k in kept], [(ACCOUNT, NAME)])

    def test_the_same_person_after_a_revocation_says_mine_and_each_record_arrives_once(self):
        queued = past_days(1)
        self.bound_to("ivanov-a", queued)
        self.server_.admin("/admin/revoke", {"person": "ivanov-a"})
        self.start_page()
        self.page.wait_text("notice", "Устройство отвязано администратором.")

        self.bind_through_the_page("ivanov-a")
        self.asked_about(queued)
        self.answer("records-yes")
        self.assertEqual(self.sync()["queued"], 0)
        self.sync()

        ids = [e["id"] for e in queued]
        accepted = [i for i, _, outcome in self.outcomes(set(ids), person="ivanov-a")
                    if outcome == "accepted"]
        self.assertEqual(accepted, ids)
        self.assertFalse(self.queue_file.exists())
        self.assertFalse((self.session.data_dir / "revoked.json").exists())

    def test_a_keyring_item_lost_between_two_starts_keeps_the_queue_for_its_owner(self):
        self.bound_to("ivanov-a", [])
        self.server_.admin("/admin/fail", {"mode": "status", "status": 503, "count": 1000})
        self.start_page()
        self.page.wait_shown("screen-main")
        started = self.page.invoke("start_day", {"account": None})
        self.assertEqual((started[0], started[1]["queued"]), ("ok", 1), started)
        queued = json.loads(self.queue_file.read_text())
        self.page.driver.quit()
        harness.wait_until("the program to end", lambda: not self.page.running())

        done = self.session.run(["secret-tool", "clear", "service", harness.DEV_ID, "account",
                                 f"device-token-{ACCOUNT}"])
        self.assertEqual(done.returncode, 0)
        self.assertIsNone(self.session.token(ACCOUNT))
        self.server_.admin("/admin/fail", {"mode": "off"})

        self.start_page()
        self.page.wait_shown("screen-bind")
        self.bind_through_the_page("ivanov-a")
        self.asked_about(queued)
        self.answer("records-yes")
        self.assertEqual(self.sync()["queued"], 0)
        self.sync()

        accepted = [i for i, _, outcome in self.outcomes({queued[0]["id"]}, person="ivanov-a")
                    if outcome == "accepted"]
        self.assertEqual(accepted, [queued[0]["id"]])
        self.page.wait_day_running()
