// The question after a binding about records made on this computer before it: what it says, how
// it is answered by mouse and keyboard, what a screen reader gets, and what it holds back.
"use strict";

const assert = require("node:assert/strict");
const { describe } = require("node:test");
const h = require("./harness");
const findLayoutProblems = require("./layout_problems");
const { view, unboundView, pageTest, TEXT_SCALES } = h;

h.setup();

const NAME = "Иванов Иван Иванович";
const ASKED = {
  account: "b2c3d4e5",
  employee: NAME,
  key: "a1b2c3d4",
  records: [
    { type: "start", date: "2027-01-02", time: "09:05" },
    { type: "late_reason", date: "2027-01-02", time: "" },
    { type: "end", date: "2027-01-02", time: "18:10" },
  ],
};
const bound = (over = {}) => view({ employee: NAME, current: "b2c3d4e5", ...over });
const asking = (over = {}) => bound({ earlier_records: ASKED, ...over });

const focused = (page) => page.evaluate(() => document.activeElement.id);
const shown = (page) => page.$eval("#records-modal", (m) => !m.hidden);

async function bindAndBeAsked(page) {
  await page.locator("#bind-code").pressSequentially("11112222");
  await page.keyboard.press("Enter");
  await page.waitForSelector("#records-modal:not([hidden])");
}

describe("records made before this binding", () => {
  pageTest("right after the binding the page asks whether they are the person's, in words",
    { view: unboundView(), replies: { bind: [{ value: asking() }] } }, async ({ page }) => {
      await bindAndBeAsked(page);
      const dialog = page.getByRole("dialog", { name: "Неотправленные записи" });
      assert.equal(await dialog.getAttribute("id"), "records-modal");
      assert.equal(await dialog.getAttribute("aria-modal"), "true");
      assert.equal(await page.textContent("#records-text"),
        `На этом компьютере остались записи сотрудника «${NAME}», сделанные до этой привязки:`);
      assert.deepEqual(await page.$$eval("#records-list li", (items) => items.map((i) => i.textContent)), [
        "начало дня 02.01.2027 в 09:05",
        "причина опоздания за 02.01.2027",
        "окончание дня 02.01.2027 в 18:10",
      ]);
      assert.equal(await page.textContent("#records-question"), "Это ваши записи?");
      assert.equal(await page.textContent("#records-yes"), "Да, отправить");
      assert.equal(await page.textContent("#records-no"), "Нет, не мои");
      // A screen reader hears the question with the focus that enters the dialog.
      assert.equal(await page.$eval("#records-modal", (m) => m.getAttribute("aria-describedby")),
        "records-text records-list records-question");
      assert.equal(await page.evaluate(() => document.getElementById("screen-main").inert), true);
    });

  for (const [button, command] of [["records-yes", "records_mine"], ["records-no", "records_not_mine"]]) {
    pageTest(`${button} answers with the records shown and closes the dialog`,
      { view: asking(), replies: { [command]: [{ value: bound() }] } }, async ({ page, core }) => {
        await page.click(`#${button}`);
        await page.waitForSelector("#records-modal", { state: "hidden" });
        assert.deepEqual(await core.actions(), [{ cmd: command, args: { account: "b2c3d4e5", key: "a1b2c3d4" } }]);
        assert.equal(await focused(page), "action-btn");
      });
  }

  pageTest("by keyboard: the answer that sends nothing has the focus, Tab stays inside, Escape does not close it",
    { view: asking(), replies: { records_mine: [{ value: bound() }] } }, async ({ page, core }) => {
      assert.equal(await focused(page), "records-no");
      const seen = [];
      for (let i = 0; i < 3; i++) {
        await page.keyboard.press("Tab");
        seen.push(await focused(page));
      }
      assert.deepEqual(seen, ["records-yes", "records-no", "records-yes"]);
      await page.keyboard.press("Escape");
      assert.equal(await shown(page), true);
      assert.deepEqual(await core.actions(), []);
      await page.keyboard.press("Enter");
      await page.waitForSelector("#records-modal", { state: "hidden" });
      assert.deepEqual((await core.actions()).map((c) => c.cmd), ["records_mine"]);
    });

  pageTest("a failed answer is said in the dialog, which stays",
    { view: asking(), replies: { records_mine: [{ error: "Не удалось сохранить записи: диск заполнен" }] } },
    async ({ page }) => {
      await page.click("#records-yes");
      await page.waitForFunction(() => document.getElementById("records-error").textContent !== "");
      assert.equal(await page.textContent("#records-error"), "Не удалось сохранить записи: диск заполнен");
      assert.equal(await focused(page), "records-error");
      assert.equal(await shown(page), true);
      assert.equal(await page.$eval("#records-yes", (b) => b.disabled), false);
    });

  pageTest("an owed reason waits until the question is answered",
    {
      view: asking({ reasons: [{ account: "b2c3d4e5", employee: NAME, date: "2027-01-02", late_minutes: 5 }] }),
      replies: { records_not_mine: [{ value: bound({ reasons: [{ account: "b2c3d4e5", employee: NAME, date: "2027-01-02", late_minutes: 5 }] }) }] },
    },
    async ({ page }) => {
      assert.equal(await page.$eval("#reason-modal", (m) => m.hidden), true);
      await page.click("#records-no");
      await page.waitForSelector("#reason-modal:not([hidden])");
      assert.equal(await shown(page), false);
      assert.equal(await focused(page), "reason-modal");
    });

  pageTest("a view without the question closes the dialog; a new question is shown anew",
    { view: asking() }, async ({ page, core }) => {
      await core.push(bound());
      assert.equal(await shown(page), false);
      await core.push(asking({ earlier_records: { ...ASKED, key: "a1b2c3d4 c3d4e5f6", records: [ASKED.records[0]] } }));
      assert.equal(await shown(page), true);
      assert.deepEqual(await page.$$eval("#records-list li", (items) => items.map((i) => i.textContent)),
        ["начало дня 02.01.2027 в 09:05"]);
    });

  for (const { scale, viewport } of TEXT_SCALES) {
    pageTest(`every control reachable and every text inside its box at ${scale}`,
      { view: asking(), viewport, deviceScaleFactor: scale }, async ({ page }) => {
        assert.deepEqual([...new Set(await page.evaluate(findLayoutProblems))], []);
      });
  }
});
