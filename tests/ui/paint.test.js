// The main screen's time-dependent parts and the text helpers behind them.
"use strict";

const assert = require("node:assert/strict");
const { describe } = require("node:test");
const h = require("./harness");
const { at, view, workingView, day, pageTest, readMain, subset, NAME } = h;

h.setup();

const NIGHT_SHIFT = { start: "22:00", end: "06:00" };
const EARLY = { dayShift: 1 };

// now is the local time at UTC+3; the browser runs in another zone on purpose.
const PAINT_CASES = [
  {
    name: "09:00–18:00 at 13:30: the sun at the top",
    now: at("13:30"),
    view: workingView(),
    expect: {
      theme: "scene sky-day",
      sun: "translate(156.0 76.0)",
      arc: "M26 206 A130 130 0 0 1 156.0 76.0",
      headline: "Рабочий день идёт",
      subline: "Отработано 4 ч 30 мин · ещё 4 ч 30 мин",
      label: "Рабочий день идёт, пройдено 50% времени по графику",
      lblStart: "09:00",
      lblEnd: "18:00",
      chips: ["chip: Пришёл в 09:00"],
    },
  },
  {
    name: "09:00–18:00 at 08:00: early arrival, remaining longer than the day",
    now: at("08:00"),
    view: workingView({}, { started_at: at("07:50") }),
    expect: {
      theme: "scene sky-morning",
      sun: "translate(26.0 206.0)",
      arc: "",
      headline: "Рабочий день идёт",
      subline: "Отработано 10 мин · ещё 10 ч 0 мин",
      label: "Рабочий день идёт, пройдено 0% времени по графику",
    },
  },
  {
    name: "09:00–18:00 at 23:00: overtime within six hours",
    now: at("23:00"),
    view: workingView(),
    expect: {
      theme: "scene sky-evening",
      sun: "translate(286.0 205.6)",
      arc: "M26 206 A130 130 0 0 1 286.0 205.6",
      headline: "Рабочий день идёт",
      subline: "Отработано 14 ч 0 мин · график закончился",
      label: "Рабочий день идёт, пройдено 100% времени по графику",
    },
  },
  {
    name: "night shift 22:00–06:00 at 05:30",
    now: at("05:30"),
    view: workingView({ schedule: NIGHT_SHIFT }, { started_at: at("22:00", { dayShift: -1 }) }),
    expect: {
      theme: "scene sky-evening",
      sun: "translate(283.5 180.6)",
      headline: "Скоро конец дня",
      subline: "Отработано 7 ч 30 мин · ещё 30 мин",
      label: "Рабочий день идёт, пройдено 94% времени по графику",
      lblStart: "22:00",
      lblEnd: "06:00",
    },
  },
  {
    name: "progress exactly 1 at the scheduled end",
    now: at("18:00"),
    view: workingView(),
    expect: {
      theme: "scene sky-evening",
      sun: "translate(286.0 205.6)",
      headline: "Рабочий день идёт",
      subline: "Отработано 9 ч 0 мин · график закончился",
    },
  },
  {
    name: "exactly six hours after the end still counts as after the end",
    now: at("00:00", EARLY),
    view: workingView(),
    expect: {
      theme: "scene sky-evening",
      subline: "Отработано 15 ч 0 мин · график закончился",
    },
  },
  {
    name: "more than six hours after the end counts as early for the next start",
    now: at("00:30", EARLY),
    view: workingView({}, { started_at: at("00:20", EARLY) }),
    expect: {
      theme: "scene sky-morning",
      sun: "translate(26.0 206.0)",
      arc: "",
      subline: "Отработано 10 мин · ещё 17 ч 30 мин",
    },
  },
  {
    name: "equal start and end make a 24-hour day",
    now: at("21:00"),
    view: workingView({ schedule: { start: "09:00", end: "09:00" } }),
    expect: {
      theme: "scene sky-day",
      sun: "translate(156.0 76.0)",
      subline: "Отработано 12 ч 0 мин · ещё 12 ч 0 мин",
    },
  },
  {
    name: "no schedule while working: half way, nothing remaining",
    now: at("12:00"),
    view: workingView({ schedule: null }, { started_at: at("10:00"), off_schedule: true }),
    expect: {
      theme: "scene sky-day",
      sun: "translate(156.0 76.0)",
      headline: "Рабочий день идёт",
      subline: "Отработано 2 ч 0 мин",
      label: "Рабочий день идёт, пройдено 50% времени по графику",
      lblStart: "",
      lblEnd: "",
      chips: ["chip: Пришёл в 10:00", "chip: Вне графика"],
    },
  },
  {
    name: "late start shows a warning chip",
    now: at("12:00"),
    view: workingView({}, { started_at: at("10:05"), late_minutes: 65 }),
    expect: { chips: ["chip: Пришёл в 10:05", "chip warn: Опоздание 1 ч 5 мин"] },
  },
  {
    name: "finished day: the moon instead of the sun",
    now: at("19:00"),
    view: view({
      today: day({ status: "finished", ended_at: at("18:05"), late_minutes: 25, auto_ended: true }),
      can_start: false,
    }),
    expect: {
      theme: "scene sky-night",
      sunHidden: true,
      moonHidden: false,
      moon: "translate(222 78)",
      arc: "M26 206 A130 130 0 0 1 286.0 205.6",
      headline: "Рабочий день завершён",
      subline: "Отработано 9 ч 5 мин · 09:00–18:05",
      label: "Рабочий день завершён: на небе луна",
      chips: ["chip warn: Опоздание 25 мин", "chip: Завершён автоматически в 23:59"],
    },
  },
  {
    name: "any status other than working counts as finished",
    now: at("19:00"),
    view: view({ today: day({ status: "closed", ended_at: at("17:00") }), can_start: false }),
    expect: {
      theme: "scene sky-night",
      sunHidden: true,
      moonHidden: false,
      headline: "Рабочий день завершён",
      subline: "Отработано 8 ч 0 мин · 09:00–17:00",
      chips: [],
    },
  },
  {
    name: "day not started, with a schedule",
    now: at("08:30"),
    view: view(),
    expect: {
      theme: "scene sky-morning",
      sun: "translate(26.0 206.0)",
      sunHidden: false,
      moonHidden: true,
      arc: "",
      headline: "Рабочий день не начат",
      subline: "График сегодня 09:00–18:00",
      label: "Рабочий день ещё не начался: солнце у горизонта",
      lblStart: "09:00",
      lblEnd: "18:00",
      chips: [],
    },
  },
  {
    name: "day not started, day off by the schedule",
    now: at("08:30"),
    view: view({ schedule: null }),
    expect: {
      theme: "scene sky-morning",
      headline: "Сегодня выходной по графику",
      subline: "Если нужно поработать, начните день",
      lblStart: "",
      lblEnd: "",
    },
  },
];

describe("paint", () => {
  for (const c of PAINT_CASES) {
    pageTest(c.name, { view: c.view, now: c.now, timezoneId: "America/Los_Angeles" }, async ({ page }) => {
      assert.deepEqual(subset(await readMain(page), c.expect), c.expect);
    });
  }
});

// The engine sends a night shift ended after midnight as today's day, finished, while today's
// day may still be started.
pageTest("a night shift ended after midnight shows ended, and today's start is offered", {
  view: view({
    schedule: NIGHT_SHIFT,
    today: day({ started_at: at("22:00", { dayShift: -1 }), status: "finished", ended_at: at("06:10") }),
  }),
  now: at("06:30"),
}, async ({ page }) => {
  const { headline, subline, theme } = await readMain(page);
  assert.deepEqual({ headline, subline, theme }, {
    headline: "Рабочий день завершён",
    subline: "Отработано 8 ч 10 мин · 22:00–06:10",
    theme: "scene sky-night",
  });
  assert.equal(await page.isVisible("#action-btn"), true);
  assert.equal(await page.textContent("#action-btn"), "Начать рабочий день");
});

describe("theme and headline thresholds (09:00–18:00)", () => {
  const cases = [
    { time: "10:47", theme: "scene sky-morning", headline: "Рабочий день идёт" },
    { time: "10:48", theme: "scene sky-day", headline: "Рабочий день идёт" },
    { time: "15:44", theme: "scene sky-day", headline: "Рабочий день идёт" },
    { time: "15:45", theme: "scene sky-evening", headline: "Рабочий день идёт" },
    { time: "17:05", theme: "scene sky-evening", headline: "Рабочий день идёт" },
    { time: "17:06", theme: "scene sky-evening", headline: "Скоро конец дня" },
  ];
  for (const c of cases) {
    pageTest(`at ${c.time}`, { view: workingView(), now: at(c.time) }, async ({ page }) => {
      const shown = await readMain(page);
      assert.deepEqual({ theme: shown.theme, headline: shown.headline }, { theme: c.theme, headline: c.headline });
    });
  }
});

describe("done arc threshold (00:00–16:40, progress 0.002 at 00:02)", () => {
  const schedule = { start: "00:00", end: "16:40" };
  const cases = [
    { time: "00:02:00", arc: "" },
    { time: "00:02:01", arc: "M26 206 A130 130 0 0 1 26.0 205.2" },
  ];
  for (const c of cases) {
    const v = workingView({ schedule }, { started_at: at("00:00") });
    pageTest(`at ${c.time}`, { view: v, now: at(c.time) }, async ({ page }) => {
      assert.equal((await readMain(page)).arc, c.arc);
    });
  }
});

describe("worked time as a duration in seconds", () => {
  const cases = [
    { seconds: -120, text: "0 мин" },
    { seconds: 59, text: "0 мин" },
    { seconds: 1260, text: "21 мин" },
    { seconds: 3599, text: "59 мин" },
    { seconds: 3600, text: "1 ч 0 мин" },
    { seconds: 7200, text: "2 ч 0 мин" },
    { seconds: 16740, text: "4 ч 39 мин" },
  ];
  for (const c of cases) {
    const now = at("12:00");
    const v = workingView({ schedule: null }, { started_at: now - c.seconds });
    pageTest(`${c.seconds} s`, { view: v, now }, async ({ page }) => {
      assert.equal((await readMain(page)).subline, `Отработано ${c.text}`);
    });
  }
});

describe("lateness as a duration in minutes", () => {
  const cases = [
    { minutes: 1, text: "1 мин" },
    { minutes: 25, text: "25 мин" },
    { minutes: 59, text: "59 мин" },
    { minutes: 60, text: "1 ч" },
    { minutes: 65, text: "1 ч 5 мин" },
    { minutes: 120, text: "2 ч" },
    { minutes: 601, text: "10 ч 1 мин" },
  ];
  for (const c of cases) {
    pageTest(`${c.minutes} min`, { view: workingView({}, { late_minutes: c.minutes }) }, async ({ page }) => {
      assert.equal((await readMain(page)).chips[1], `chip warn: Опоздание ${c.text}`);
    });
  }
});

// The weekday must come from the date itself: a browser west of UTC would see
// the previous day if the date were read as a UTC midnight.
describe("long date in the header", () => {
  const cases = [
    { date: "2025-05-05", text: "Понедельник, 5 мая" },
    { date: "2025-08-12", text: "Вторник, 12 августа" },
    { date: "2025-01-01", text: "Среда, 1 января" },
    { date: "2024-02-29", text: "Четверг, 29 февраля" },
    { date: "2025-10-17", text: "Пятница, 17 октября" },
    { date: "2025-03-08", text: "Суббота, 8 марта" },
    { date: "2025-06-01", text: "Воскресенье, 1 июня" },
    { date: "2025-12-31", text: "Среда, 31 декабря" },
  ];
  for (const c of cases) {
    for (const timezoneId of ["America/Los_Angeles", "Pacific/Kiritimati"]) {
      pageTest(`${c.date} in ${timezoneId}`, { view: view({ date: c.date }), timezoneId }, async ({ page }) => {
        assert.equal(await page.textContent("#date"), c.text);
      });
    }
  }
});

describe("initials in the avatar", () => {
  const cases = [
    { name: NAME, initials: "ИМ" },
    { name: "  пётр   ильин  ", initials: "ПИ" },
    { name: "Мария", initials: "М" },
    { name: "анна-мария\tли", initials: "АЛ" },
    { name: "", initials: "" },
  ];
  for (const c of cases) {
    pageTest(JSON.stringify(c.name), { view: view({ employee: c.name }) }, async ({ page }) => {
      assert.equal(await page.textContent("#employee"), c.name);
      assert.equal(await page.textContent("#avatar"), c.initials);
    });
  }
});

// Clocks follow the view's offset, never the browser's own time zone.
describe("times of day in the view's offset", () => {
  const cases = [
    { timezoneId: "UTC", offset: 10800 },
    { timezoneId: "America/Los_Angeles", offset: 10800 },
    { timezoneId: "Asia/Kolkata", offset: 18000 },
    { timezoneId: "Europe/Moscow", offset: -14400 },
  ];
  for (const c of cases) {
    const o = { offset: c.offset };
    const working = workingView({ utc_offset: c.offset }, { started_at: at("09:15", o) });
    pageTest(`working, offset ${c.offset} in ${c.timezoneId}`,
      { view: working, now: at("13:30", o), timezoneId: c.timezoneId }, async ({ page }) => {
        assert.deepEqual(subset(await readMain(page), { chips: 0, subline: 0, sun: 0 }), {
          chips: ["chip: Пришёл в 09:15"],
          subline: "Отработано 4 ч 15 мин · ещё 4 ч 30 мин",
          sun: "translate(156.0 76.0)",
        });
      });
    const finished = view({
      utc_offset: c.offset,
      today: day({ status: "finished", started_at: at("08:58", o), ended_at: at("23:59", o) }),
      can_start: false,
    });
    pageTest(`finished, offset ${c.offset} in ${c.timezoneId}`,
      { view: finished, now: at("23:59:30", o), timezoneId: c.timezoneId }, async ({ page }) => {
        assert.equal((await readMain(page)).subline, "Отработано 15 ч 1 мин · 08:58–23:59");
      });
  }
});
