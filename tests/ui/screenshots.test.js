// Pictures of every screen and dialog at the window's size, in both appearances,
// saved under build/ui-screenshots/ to be looked at.
"use strict";

const assert = require("node:assert/strict");
const { describe } = require("node:test");
const h = require("./harness");
const { at, view, workingView, unboundView, day, account, pageTest, screenshot, NAME, TEXT_SCALES } = h;

h.setup();

const THEMES = [
  { theme: "morning", now: at("08:40"), v: view() },
  {
    theme: "day",
    now: at("13:30"),
    v: workingView({}, { started_at: at("09:12"), late_minutes: 12 }),
  },
  {
    theme: "evening",
    now: at("17:20"),
    v: workingView({ queued: 2, delayed: true }, { started_at: at("08:55"), off_schedule: true }),
  },
  {
    theme: "night",
    now: at("20:10"),
    v: view({
      today: day({ status: "finished", started_at: at("08:57"), ended_at: at("18:04"), auto_ended: true }),
      can_start: false,
    }),
  },
];

describe("main screen", () => {
  for (const colorScheme of ["light", "dark"]) {
    for (const t of THEMES) {
      pageTest(`${t.theme}, ${colorScheme}`, { view: t.v, now: t.now, colorScheme }, async ({ page }) => {
        assert.equal(await page.getAttribute("#scene", "class"), `scene sky-${t.theme}`);
        await screenshot(page, `main-${t.theme}-${colorScheme}`);
      });
    }
    pageTest(`offline with a notice and the end awaiting confirmation, ${colorScheme}`,
      { view: workingView({ online: false, queued: 1, notice: "Сотрудник Петров Пётр отвязан администратором" }), colorScheme },
      async ({ page }) => {
        await page.click("#action-btn");
        await screenshot(page, `main-offline-confirm-${colorScheme}`);
      });
  }
});

describe("binding screen", () => {
  for (const colorScheme of ["light", "dark"]) {
    pageTest(`binding, ${colorScheme}`, { view: unboundView(), colorScheme }, async ({ page }) => {
      await screenshot(page, `bind-${colorScheme}`);
    });
    pageTest(`adding with an error, ${colorScheme}`,
      { view: view(), colorScheme, replies: { bind: [{ error: "Код не найден или уже использован" }] } },
      async ({ page }) => {
        await page.click("#add-btn");
        await page.locator("#bind-code").pressSequentially("12345678");
        await page.click("#bind-btn");
        await page.waitForFunction(() => document.getElementById("bind-error").textContent !== "");
        await screenshot(page, `bind-adding-error-${colorScheme}`);
      });
  }
});

describe("dialogs", () => {
  const team = view({
    employee: "Петров Пётр",
    current: "a2",
    multi: true,
    accounts: [
      account("a1", NAME, "working"),
      account("a2", "Петров Пётр", "idle"),
      account("a3", "Сидорова Анна", "finished"),
    ],
  });
  for (const colorScheme of ["light", "dark"]) {
    pageTest(`picker, ${colorScheme}`, { view: team, colorScheme }, async ({ page }) => {
      await page.click("#action-btn");
      await screenshot(page, `picker-${colorScheme}`);
    });
    pageTest(`late start, ${colorScheme}`,
      { view: h.startingLate(team, 25), colorScheme }, async ({ page }) => {
        await page.click("#action-btn");
        await page.click("#pick-list > button:nth-child(2)");
        await page.waitForSelector("#reason-modal:not([hidden])");
        await page.fill("#reason-text", "Задержался автобус");
        await screenshot(page, `reason-late-start-${colorScheme}`);
      });
    pageTest(`earlier day's reason, ${colorScheme}`,
      {
        view: workingView({ reasons: [{ account: "a1", employee: NAME, date: "2025-05-12", late_minutes: 120 }] }),
        colorScheme,
      },
      async ({ page }) => {
        await screenshot(page, `reason-earlier-day-${colorScheme}`);
      });
  }
});

describe("large text and a long name", () => {
  const LONG = "Константинопольская Александра Вячеславовна";
  const team = view({
    employee: LONG,
    multi: true,
    accounts: [account("a1", LONG, "idle"), account("a2", "Петров Пётр", "idle"), account("a3", "Сидорова Анна", "finished")],
  });
  const screens = [
    { name: "bind", v: unboundView() },
    {
      name: "confirm",
      v: workingView({ employee: LONG, multi: true, online: false, queued: 2 }, { late_minutes: 12 }),
      act: (page) => page.click("#action-btn"),
    },
    {
      name: "finished",
      v: view({ today: day({ status: "finished", started_at: at("08:57"), ended_at: at("18:04") }), can_start: false }),
    },
    { name: "picker", v: team, act: (page) => page.click("#action-btn") },
    {
      name: "reason",
      v: h.startingLate(team, 25),
      act: async (page) => {
        await page.click("#action-btn");
        await page.click("#pick-list > button:first-child");
        await page.waitForSelector("#reason-modal:not([hidden])");
      },
    },
  ];
  for (const { scale, viewport } of TEXT_SCALES.filter((s) => s.scale === 1 || s.scale === 1.5)) {
    for (const s of screens) {
      pageTest(`${s.name} at ${scale}`, { view: s.v, replies: s.replies, viewport, deviceScaleFactor: scale }, async ({ page }) => {
        if (s.act) await s.act(page);
        await screenshot(page, `scale-${scale}-${s.name}`);
      });
    }
  }
});
