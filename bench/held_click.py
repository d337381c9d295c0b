#!/usr/bin/python3
"""Click to screen while the server holds every answer: the real program (the WebDriver build of
BUILD) in a private Xvfb session against the development server, which holds its answers from
just before the click until both measurements are taken.

    bench/held_click.py BUILD [--rounds N]

For 1 and for 5 employees bound, alternating round by round, each round a fresh session: the
time from the click that starts the day (for 5, the employee's entry in the picker) and from
the confirming click that ends it, to the next frame after the headline changed, measured inside
the page (performance.now, then requestAnimationFrame). Beside them, in the same page just
before the start, the floor: the headline changed by the measuring script itself, which is what
WebKit alone takes from a moment within a frame to the next frame. Prints the medians and the
ranges, and each median over the floor's.
"""

import argparse
import json
import statistics
import sys
from pathlib import Path

sys.dont_write_bytecode = True
ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests" / "desktop"))

import builds  # noqa: E402
import harness  # noqa: E402

# Every figure is taken to the screen showing the change: the first animation frame after the
# change is the one that draws it, and the one after that begins once it is drawn. WebKit starts
# a frame at once for a page that has been still, so the first frame alone would not tell a
# change drawn from one that is only about to be.
ON_SCREEN = """
const onScreen = (started, done) =>
  requestAnimationFrame(() => requestAnimationFrame(() => done(performance.now() - started)));
"""

# Clicks the element given and answers with the milliseconds until the changed headline is on
# screen.
CLICK_TO_SCREEN = ON_SCREEN + """
const button = arguments[0];
const done = arguments[arguments.length - 1];
const headline = document.getElementById("headline");
const before = headline.textContent;
const started = performance.now();
const observer = new MutationObserver(() => {
  if (headline.textContent === before) return;
  observer.disconnect();
  onScreen(started, done);
});
observer.observe(headline, { childList: true, characterData: true, subtree: true });
button.click();
"""

# The floor: the headline changed by the script itself, at a moment picked at random within the
# next 50 ms so that it falls anywhere within a frame, and put back once that is on screen.
BARE_CHANGE_TO_SCREEN = ON_SCREEN + """
const done = arguments[arguments.length - 1];
const headline = document.getElementById("headline");
const before = headline.textContent;
setTimeout(() => {
  const started = performance.now();
  headline.textContent = before + " ";
  onScreen(started, (elapsed) => {
    headline.textContent = before;
    onScreen(performance.now(), () => done(elapsed));
  });
}, Math.random() * 50);
"""

# The page's own rendering of a changed view: the employee's day begun, as a start's answer brings
# it, handed to the page as the program pushes a view, at such a moment, until it is on screen;
# then the view before, as it was.
PAGE_RENDER_TO_SCREEN = ON_SCREEN + """
const done = arguments[arguments.length - 1];
window.core.invoke("get_view", {}).then((v) => {
  const now = Math.floor(Date.now() / 1000);
  const begun = JSON.parse(JSON.stringify(v));
  begun.sequence = v.sequence + 1;
  begun.today = { status: "working", started_at: now, ended_at: null, auto_ended: false,
                  off_schedule: false, late_minutes: 0, unsent: true };
  begun.queued = v.queued + 1;
  begun.can_end = true;
  begun.accounts = v.accounts.map((a) => a.id === v.current
    ? { ...a, status: "working", can_start: false, can_end: true, start_late: null } : a);
  begun.can_start = begun.accounts.some((a) => a.can_start);
  setTimeout(() => {
    const started = performance.now();
    window.__tarvelEmit("view", begun);
    onScreen(started, (elapsed) => {
      window.__tarvelEmit("view", { ...v, sequence: v.sequence + 2 });
      onScreen(performance.now(), () => done(elapsed));
    });
  }, Math.random() * 50);
});
"""

FLOOR_SAMPLES = 3


def bind_employees(session, server, count):
    names = [f"Сотрудник {index + 1}" for index in range(count)]
    entries = []
    for index, name in enumerate(names):
        code = server.code if index == 0 else server.issue_code(name)
        server.set_schedule(name, None)
        answer = server.bind(code)
        account_id = f"{0xa0000000 + index:08x}"
        session.store_token(account_id, answer["token"], service=harness.DEV_ID)
        entries.append({"id": account_id, "employee": answer["employee"]})
    data_dir = session.data_dir_of(harness.DEV_ID)
    data_dir.mkdir(parents=True, exist_ok=True)
    (data_dir / "accounts.json").write_text(
        json.dumps({"accounts": entries, "current": entries[0]["id"]}, ensure_ascii=False))
    return names


def one_round(config, count):
    session = harness.Session(config)
    try:
        server = harness.DevServer(session, employee="Сотрудник 1")
        names = bind_employees(session, server, count)
        page = harness.Driven(session)
        try:
            page.driver.set_script_timeout(60)
            page.wait_shown("screen-main")
            page.wait_text("employee", names[0])
            page.wait_text("action-btn", "Начать рабочий день")
            floor = [page.driver.execute_async_script(BARE_CHANGE_TO_SCREEN)
                     for _ in range(FLOOR_SAMPLES)]
            server.admin("/admin/hold", {"hold": True})
            if count == 1:
                target = page.element("action-btn")
            else:
                page.element("action-btn").click()
                page.wait_shown("pick-modal")
                target = page.script(
                    "return [...document.querySelectorAll('#pick-list .pick-item')]"
                    ".find((b) => b.querySelector('span').textContent === arguments[0]);",
                    names[0])
            start = page.driver.execute_async_script(CLICK_TO_SCREEN, target)
            page.wait_text("action-btn", "Завершить")
            page.element("action-btn").click()
            page.wait_text("action-btn", "Нажмите ещё раз")
            end = page.driver.execute_async_script(CLICK_TO_SCREEN, page.element("action-btn"))
            # Last: the views it hands the page are numbered past the program's own.
            rendering = [page.driver.execute_async_script(PAGE_RENDER_TO_SCREEN)
                         for _ in range(FLOOR_SAMPLES)]
            held = server.admin("/admin/held")["held"]
            server.admin("/admin/hold", {"hold": False})
            if held < 1:
                raise SystemExit("the server held no request: the figure would not be the held case")
            return start, end, floor, rendering
        finally:
            page.driver.quit()
    finally:
        session.close()


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build")
    parser.add_argument("--rounds", type=int, default=7)
    options = parser.parse_args(argv[1:])
    config = builds.prepare(options.build)
    figures = {1: ([], []), 5: ([], [])}
    floor, rendering = [], {1: [], 5: []}
    for _ in range(options.rounds):
        for count, (starts, ends) in figures.items():
            start, end, bare, rendered = one_round(config, count)
            starts.append(start)
            ends.append(end)
            floor.extend(bare)
            rendering[count].extend(rendered)
    floor_median = statistics.median(floor)
    print(f"click to screen with the server holding every answer, {options.rounds} rounds each")
    print(f"{'':>10} {'start median ms':>16} {'range':>14} {'end median ms':>14} {'range':>14}"
          f" {'÷ floor':>14}")
    for count, (starts, ends) in figures.items():
        start, end = statistics.median(starts), statistics.median(ends)
        print(f"{str(count) + ' empl.':>10} {start:>16.1f} {min(starts):>6.1f}–{max(starts):<7.1f}"
              f" {end:>14.1f} {min(ends):>6.1f}–{max(ends):<7.1f}"
              f" {start / floor_median:>6.2f}× {end / floor_median:>5.2f}×")
    print(f"{'floor':>10} {floor_median:>16.1f} {min(floor):>6.1f}–{max(floor):<7.1f}"
          f"   (the headline changed in the page itself, {len(floor)} times)")
    print("the page's own rendering of a changed view, to the next frame:")
    for count, times in rendering.items():
        median = statistics.median(times)
        print(f"{str(count) + ' empl.':>10} {median:>16.1f} {min(times):>6.1f}–{max(times):<7.1f}"
              f" {median / floor_median:>6.2f}× the floor")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
