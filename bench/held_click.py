#!/usr/bin/python3
"""Click to screen while the server holds every answer: the real program (the WebDriver build of
BUILD) in a private Xvfb session against the development server, which holds its answers from
just before the click until both measurements are taken.

    bench/held_click.py BUILD [--rounds N]

For 1 and for 5 employees bound, alternating round by round, each round a fresh session: the
time from the click that starts the day (for 5, the employee's entry in the picker) and from
the confirming click that ends it, to the next frame after the headline changed, measured inside
the page (performance.now, then requestAnimationFrame). Prints the medians and the ranges.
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

# Clicks the element given and answers with the milliseconds until the frame after the headline
# changed.
CLICK_TO_FRAME = """
const button = arguments[0];
const done = arguments[arguments.length - 1];
const headline = document.getElementById("headline");
const before = headline.textContent;
const started = performance.now();
const observer = new MutationObserver(() => {
  if (headline.textContent === before) return;
  observer.disconnect();
  requestAnimationFrame(() => done(performance.now() - started));
});
observer.observe(headline, { childList: true, characterData: true, subtree: true });
button.click();
"""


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
            start = page.driver.execute_async_script(CLICK_TO_FRAME, target)
            page.wait_text("action-btn", "Завершить")
            page.element("action-btn").click()
            page.wait_text("action-btn", "Нажмите ещё раз")
            end = page.driver.execute_async_script(CLICK_TO_FRAME, page.element("action-btn"))
            held = server.admin("/admin/held")["held"]
            server.admin("/admin/hold", {"hold": False})
            if held < 1:
                raise SystemExit("the server held no request: the figure would not be the held case")
            return start, end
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
    for _ in range(options.rounds):
        for count, (starts, ends) in figures.items():
            start, end = one_round(config, count)
            starts.append(start)
            ends.append(end)
    print(f"click to screen with the server holding every answer, {options.rounds} rounds each")
    print(f"{'employees':>10} {'start median ms':>16} {'range':>14} {'end median ms':>14} {'range':>14}")
    for count, (starts, ends) in figures.items():
        print(f"{count:>10} {statistics.median(starts):>16.1f} "
              f"{min(starts):>6.1f}–{max(starts):<7.1f} {statistics.median(ends):>14.1f} "
              f"{min(ends):>6.1f}–{max(ends):<7.1f}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
