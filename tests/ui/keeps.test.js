// What the page tells the shell about the state it holds of its own: a page that holds nothing
// may be ended while hidden and loaded anew, so every dialog, typed text, pending confirmation or
// action in flight must be reported, and its end too.
"use strict";

const assert = require("node:assert/strict");
const { describe } = require("node:test");
const h = require("./harness");
const { view, workingView, unboundView, account, pageTest, NAME } = h;

h.setup();

const team = () => view({
  multi: true,
  accounts: [account("a1", NAME, "idle"), account("a2", "Петров Пётр", "idle")],
});

const reportsAfter = (page, count) =>
  page.waitForFunction((n) => window.__fake.keeps.length >= n, count);

// Each case: the first view, what is done on the page, and the reports expected, in order. The
// first report follows the first render.
const CASES = [
  {
    name: "a main screen with nothing open holds nothing",
    view: view(),
    steps: async () => {},
    keeps: [false],
  },
  {
    name: "adding an employee, then cancelling",
    view: view(),
    steps: async ({ page }) => {
      await page.click("#add-btn");
      await page.click("#bind-cancel");
    },
    keeps: [false, true, false],
  },
  {
    name: "a binding code typed and deleted again on an unbound computer",
    view: unboundView(),
    steps: async ({ page }) => {
      await page.locator("#bind-code").pressSequentially("12");
      await page.locator("#bind-code").press("Backspace");
      await page.locator("#bind-code").press("Backspace");
    },
    keeps: [false, true, false],
  },
  {
    name: "a confirmation pending until it expires",
    view: workingView(),
    steps: async ({ page }) => {
      await page.click("#action-btn");
      await reportsAfter(page, 2);
      await page.clock.runFor(4000);
    },
    keeps: [false, true, false],
  },
  {
    name: "the employee picker opened and cancelled",
    view: team(),
    steps: async ({ page }) => {
      await page.click("#action-btn");
      await page.click("#pick-cancel");
    },
    keeps: [false, true, false],
  },
  {
    name: "a late start's reason dialog, with text, cancelled",
    view: h.startingLate(view(), 25),
    steps: async ({ page }) => {
      await page.click("#action-btn");
      await page.waitForSelector("#reason-modal:not([hidden])");
      await page.fill("#reason-text", "Задержался транспорт");
      await page.click("#reason-cancel");
    },
    keeps: [false, true, false],
  },
  {
    name: "a reason owed for an earlier day opens with the page",
    view: view({ reasons: [{ account: "a1", employee: NAME, date: "2025-05-12", late_minutes: 30 }] }),
    steps: async () => {},
    keeps: [true],
  },
  {
    name: "an action in flight until its answer",
    view: view(),
    replies: { start_day: [{ hold: true }] },
    steps: async ({ page, core }) => {
      await page.click("#action-btn");
      await core.held("start_day");
      await reportsAfter(page, 2);
      await core.release("start_day", { value: workingView() });
    },
    keeps: [false, true, false],
  },
];

describe("the page's own state, as reported to the shell", () => {
  for (const c of CASES) {
    pageTest(c.name, { view: c.view, replies: c.replies }, async (ctx) => {
      await reportsAfter(ctx.page, 1);
      await c.steps(ctx);
      await reportsAfter(ctx.page, c.keeps.length);
      // Nothing further is on its way: every report is made at once, without a timer.
      await ctx.page.evaluate(() => new Promise((resolve) => queueMicrotask(resolve)));
      assert.deepEqual(await ctx.core.keeps(), c.keeps);
    });
  }
});
