"""The real program killed at random moments while it delivers a long queue, and started again:
every event a command acknowledged reaches the server exactly once, none is lost, every file of
the data directory stays readable.

    TARVEL_CRASH_KILLS=1000 tests/desktop/run build crash    # more kills than the default
    TARVEL_CRASH_SEED=12345 ...                              # the same moments again
"""

import http.client
import json
import os
import random
import signal
import time
import uuid

import harness
import scenario
from scenario import Scenario

EMPLOYEE = "Сидорова Анна Ивановна"
ACCOUNT = "0a1b2c3d"
OFFSET = 10800
# Enough for the default run to take about two minutes.
DEFAULT_KILLS = 100
# The engine queues at most 1000 events per employee.
MOST_EVENTS = 900
# Each delivery's answer is held back this long, so that kills fall inside requests as well as
# between them: the server may have taken an event whose answer the program never saw.
ANSWER_DELAY = 0.05
# How far past its first delivery a run may go before it is killed: beyond the second after
# which the program writes its shortened queue file, so that some runs leave progress behind.
KILL_WINDOW = 1.6


def quit_quietly(page):
    """Ends a WebDriver session that a failure may have left open; one already ended is fine."""
    try:
        page.driver.quit()
    except Exception:
        pass


def kills_wanted():
    return int(os.environ.get("TARVEL_CRASH_KILLS", DEFAULT_KILLS))


class Crash(Scenario):
    def setUp(self):
        super().setUp()
        self.kills = kills_wanted()
        # Longer than other scenarios may take: the time grows with the kills asked for.
        signal.alarm(int(max(scenario.SCENARIO_BUDGET, 120 + 2.5 * self.kills)))
        self.seed = int(os.environ.get("TARVEL_CRASH_SEED", random.randrange(1 << 32)))
        self.queue_file = self.session.data_dir / f"queue-{ACCOUNT}.json"
        self.other_token = None
        self.startup = 0.0

    # ---- the server's side ----

    def owe_reasons(self, server, first, days):
        """Another device of the employee starts and ends a late day on each of that many past
        days, counting back from `first` days ago, so the server waits for a reason for each."""
        if self.other_token is None:
            self.other_token = server.bind(server.issue_code(EMPLOYEE), device="другой компьютер")[
                "token"]
        connection = http.client.HTTPSConnection(
            "127.0.0.1", self.session.config.port, context=server.context, timeout=10)
        today = (int(time.time()) + OFFSET) // 86400
        for back in range(first, first + days):
            noon = (today - back) * 86400 - OFFSET + 12 * 3600
            for kind, at in (("start", noon), ("end", noon + 3600)):
                body = json.dumps({"id": str(uuid.uuid4()), "type": kind, "at": at})
                connection.request("POST", "/api/v1/events", body, {
                    "Content-Type": "application/json",
                    "Authorization": "Bearer " + self.other_token})
                answer = connection.getresponse()
                answer.read()
                if answer.status != 200:
                    raise harness.ScenarioError(f"the server refused a past {kind}: {answer.status}")
        connection.close()

    # ---- the program's files ----

    def queue(self):
        """The queue file as the program left it; it must always read."""
        return json.loads(self.queue_file.read_text())

    def check_files(self):
        names = sorted(os.listdir(self.session.data_dir))
        self.assertFalse([n for n in names if n.endswith(".corrupt")], names)
        for name in names:
            if name.endswith(".json"):
                json.loads((self.session.data_dir / name).read_text())

    # ---- the program ----

    def kill(self, app):
        os.kill(app.pid, signal.SIGKILL)
        app.process.wait(timeout=10)
        # The web process and its sandbox follow their parent; whatever is left goes too.
        try:
            os.killpg(app.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass

    def queue_through_the_page(self, server, days):
        """Acknowledges one late reason per owed day through the page's own commands while the
        server refuses every delivery; returns the ids of the acknowledged events."""
        server.admin("/admin/fail", {"mode": "off"})
        page = harness.Driven(self.session)
        self.addCleanup(quit_quietly, page)
        page.driver.set_script_timeout(300)
        # The first sync delivers what an earlier round left and fetches the reasons owed.
        reasons = harness.wait_until("the owed reasons in the view", lambda: (
            lambda view: view[0] == "ok" and view[1]["queued"] == 0
            and len(view[1]["reasons"]) == days and view[1]["reasons"]
        )(page.invoke("get_view")), timeout=60)
        server.admin("/admin/fail", {"mode": "status", "status": 503, "count": 1_000_000})
        answers = page.driver.execute_async_script(
            "const [dates, done] = [arguments[0], arguments[arguments.length - 1]];"
            "(async () => {"
            "  const answers = [];"
            "  for (const date of dates) {"
            "    const reason = 'Причина за ' + date;"
            "    try {"
            "      const view = await window.core.invoke('send_reason',"
            "                                            {account: null, date, reason});"
            "      answers.push([date, reason, view.queued]);"
            "    } catch (error) { answers.push([date, reason, String(error)]); }"
            "  }"
            "  done(answers);"
            "})();",
            [r["date"] for r in reasons])
        acknowledged = [(date, reason) for date, reason, queued in answers
                        if isinstance(queued, int)]
        self.assertEqual(len(acknowledged), days, [a for a in answers if a not in acknowledged])
        page.driver.quit()
        harness.wait_until("the program to end", lambda: not page.running())

        queued = [e for e in self.queue() if e["type"] == "late_reason"]
        self.assertEqual(sorted((e["date"], e["reason"]) for e in queued), sorted(acknowledged))
        return {e["id"] for e in queued}

    def kill_while_delivering(self, server, wanted, rng, phase_ends):
        """Starts the program again and again, killing each run at a random moment, until the
        queue is delivered, `wanted` kills are done or the time is up; returns the kills."""
        server.admin("/admin/fail", {"mode": "slow", "seconds": ANSWER_DELAY, "count": 1_000_000})
        before = server.requests("/api/v1/events")
        started = time.monotonic()
        first = harness.App(self.session, "--hidden", name="crash")
        harness.wait_until("the first delivery",
                           lambda: server.requests("/api/v1/events") > before, timeout=30)
        # Kills fall anywhere from the start-up to well into the deliveries.
        self.startup = time.monotonic() - started
        horizon = self.startup + KILL_WINDOW
        self.kill(first)
        kills = 1
        while kills < wanted and self.queue() and time.monotonic() < phase_ends:
            app = harness.App(self.session, "--hidden", name="crash")
            time.sleep(rng.uniform(0, horizon))
            if app.process.poll() is not None:
                self.fail(f"the program ended by itself ({app.process.returncode}):\n{app.output}")
            self.kill(app)
            kills += 1
            self.check_files()
        return kills

    def test_killed_while_delivering_loses_and_doubles_nothing(self):
        server = self.server(employee=EMPLOYEE)
        server.set_schedule(EMPLOYEE, "00:00", "23:59", grace=0)
        harness.bind_computer(self.session, server, ACCOUNT)
        rng = random.Random(self.seed)
        started = time.monotonic()
        phase_ends = started + 60 + 1.5 * self.kills
        ids, kills, owed, rounds = set(), 0, 0, 0
        # Each round queues a long run of events and kills the program while it delivers them;
        # more kills than one queue lasts for take further rounds.
        while kills < self.kills and time.monotonic() < phase_ends:
            days = min(MOST_EVENTS, max(100, 6 * (self.kills - kills)))
            self.owe_reasons(server, owed + 1, days)
            owed += days
            ids |= self.queue_through_the_page(server, days)
            kills += self.kill_while_delivering(server, self.kills - kills, rng, phase_ends)
            rounds += 1
        left_after_kills = len(self.queue())

        # A last run delivers what is left and ends as a user ends it.
        server.admin("/admin/fail", {"mode": "off"})
        last = harness.App(self.session, "--hidden", name="last").wait_running()
        harness.wait_until("the queue to be delivered", lambda: self.queue() == [], timeout=60)
        last.click_menu("Выход")
        self.assertEqual(last.wait_exit(), 0)

        self.check_files()
        self.assertIsNotNone(self.session.token(ACCOUNT))
        accepted, repeated, other = {}, 0, []
        for entry in server.events():
            event = entry["event"] or {}
            if event.get("id") not in ids:
                continue
            if entry["outcome"] == "accepted":
                accepted[event["id"]] = accepted.get(event["id"], 0) + 1
            elif entry["outcome"] == "repeated":
                repeated += 1
            else:
                other.append(entry["outcome"])
        self.assertEqual(set(accepted), ids, "events lost")
        self.assertEqual(set(accepted.values()), {1}, "events taken twice")
        # Only the refusals planned while the queue was built; nothing else was refused.
        self.assertEqual(set(other) - {"injected"}, set(), other)
        [employee] = [e for e in server.admin("/admin/employees") if e["employee"] == EMPLOYEE]
        self.assertEqual(employee["pending_reasons"], [])
        self.assertEqual(len(employee["reasons"]), owed)
        print(f"\n    crash: seed {self.seed}, {kills} kills in {rounds} rounds, {len(ids)} events,"
              f" {repeated} re-sends, {left_after_kills} left for the last run; first delivery"
              f" {self.startup:.2f} s after a start; {time.monotonic() - started:.0f} s",
              flush=True)
