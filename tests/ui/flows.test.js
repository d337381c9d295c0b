// What the employee does on the page and which commands reach the core.
"use strict";

const assert = require("node:assert/strict");
const { describe } = require("node:test");
const h = require("./harness");
const { at, lateBy, startingLate, view, workingView, unboundView, account, pageTest, readMain, NAME } = h;

h.setup();

const hidden = (page, id) => page.$eval(`#${id}`, (e) => e.hidden);
const text = (page, id) => page.textContent(`#${id}`);
const focused = (page) => page.evaluate(() => document.activeElement.id);

function dialog(page) {
  return page.evaluate(() => {
    const $ = (id) => document.getElementById(id);
    return {
      open: !$("reason-modal").hidden,
      title: $("reason-title").textContent,
      info: $("reason-info").textContent,
      button: $("reason-btn").textContent,
      cancel: !$("reason-cancel").hidden,
      text: $("reason-text").value,
      error: $("reason-error").textContent,
    };
  });
}

function actionButton(page) {
  return page.$eval("#action-btn", (b) => ({
    hidden: b.hidden,
    disabled: b.disabled,
    className: b.className,
    text: b.textContent,
  }));
}

const PETROV = "Петров Пётр";
const SIDOROVA = "Сидорова Анна";
const NOVIKOV = "Новиков Илья";

// Four employees; the one shown (a2) has not started, so the button offers the picker.
const team = (over = {}) => view({
  employee: PETROV,
  current: "a2",
  multi: true,
  accounts: [
    account("a1", NAME, "working"),
    account("a2", PETROV, "idle"),
    account("a3", SIDOROVA, "finished"),
    { ...account("a4", NOVIKOV, "idle"), status: "away" },
  ],
  ...over,
});

const EARLIER = [
  { account: "a1", employee: NAME, date: "2025-05-12", late_minutes: 120 },
  { account: "a1", employee: NAME, date: "2025-05-13", late_minutes: 5 },
];

describe("binding", () => {
  pageTest("unbound computer shows only the binding screen with the code field focused",
    { view: unboundView() }, async ({ page }) => {
      assert.equal(await hidden(page, "screen-bind"), false);
      assert.equal(await hidden(page, "screen-main"), true);
      assert.equal(await text(page, "bind-title"), "Привяжите этот компьютер");
      assert.equal(await text(page, "bind-text"), "Введите 8 цифр, которые выдал руководитель. Код действует сутки.");
      assert.equal(await hidden(page, "bind-cancel"), true);
      assert.equal(await text(page, "server-url"), "Сервер: office.example.ru");
      assert.equal(await focused(page), "bind-code");
    });

  for (const [url, shown] of [
    ["https://office.example.ru", "office.example.ru"],
    ["http://localhost:8080", "localhost:8080"],
    ["office.example.ru", "office.example.ru"],
  ]) {
    pageTest(`server line for ${url}`, { view: unboundView({ server_url: url }) }, async ({ page }) => {
      assert.equal(await text(page, "server-url"), `Сервер: ${shown}`);
    });
  }

  describe("code mask while typing", () => {
    const cases = [
      ["1234", "1234"],
      ["12345", "1234-5"],
      ["12ab34", "1234"],
      ["1234-5678", "1234-5678"],
      ["123456789", "1234-5678"],
    ];
    for (const [typed, value] of cases) {
      pageTest(`typing ${typed}`, { view: unboundView() }, async ({ page }) => {
        await page.locator("#bind-code").pressSequentially(typed);
        assert.equal(await page.inputValue("#bind-code"), value);
      });
    }
  });

  pageTest("pasting a code with spaces and dashes keeps its eight digits",
    { view: unboundView() }, async ({ page, context }) => {
      await context.grantPermissions(["clipboard-read", "clipboard-write"]);
      await page.evaluate(() => navigator.clipboard.writeText("12 34-56 78 9"));
      await page.focus("#bind-code");
      await page.keyboard.press("ControlOrMeta+V");
      assert.equal(await page.inputValue("#bind-code"), "1234-5678");
    });

  pageTest("an empty code is not submitted", { view: unboundView() }, async ({ page, core }) => {
    await page.click("#bind-btn");
    assert.deepEqual(await core.actions(), []);
  });

  pageTest("a failing bind keeps the code and shows the error; a second try binds",
    { view: unboundView(), replies: { bind: [{ hold: true }] } }, async ({ page, core }) => {
      await page.locator("#bind-code").pressSequentially("12345678");
      await page.click("#bind-btn");
      await core.held("bind");
      assert.equal(await page.isDisabled("#bind-btn"), true);
      await core.release("bind", { error: "Код не найден или уже использован" });
      await page.waitForFunction(() => !document.getElementById("bind-btn").disabled);
      assert.equal(await text(page, "bind-error"), "Код не найден или уже использован");
      assert.equal(await page.inputValue("#bind-code"), "1234-5678");
      assert.equal(await hidden(page, "screen-bind"), false);

      await core.reply("bind", { value: view() });
      await page.click("#bind-btn");
      await page.waitForSelector("#screen-main:not([hidden])");
      assert.equal(await hidden(page, "screen-bind"), true);
      assert.deepEqual(await core.actions(), [
        { cmd: "bind", args: { code: "1234-5678" } },
        { cmd: "bind", args: { code: "1234-5678" } },
      ]);
    });
});

describe("adding an employee", () => {
  pageTest("from add-btn: adding texts, cancel returns, a bind adds", { view: view() }, async ({ page, core }) => {
    assert.equal(await hidden(page, "add-btn"), false);
    await page.click("#add-btn");
    assert.equal(await hidden(page, "screen-bind"), false);
    assert.equal(await hidden(page, "screen-main"), true);
    assert.equal(await text(page, "bind-title"), "Добавьте сотрудника");
    assert.equal(await text(page, "bind-text"),
      "Введите 8 цифр кода нового сотрудника. Он будет работать на этом компьютере вместе с остальными.");
    assert.equal(await hidden(page, "bind-cancel"), false);
    assert.equal(await focused(page), "bind-code");

    await page.locator("#bind-code").pressSequentially("1111");
    await page.click("#bind-cancel");
    assert.equal(await hidden(page, "screen-main"), false);
    assert.equal(await hidden(page, "screen-bind"), true);

    await page.click("#add-btn");
    assert.equal(await page.inputValue("#bind-code"), "", "the field is emptied for a new code");
    await core.reply("bind", { value: team() });
    await page.locator("#bind-code").pressSequentially("87654321");
    await page.click("#bind-btn");
    await page.waitForSelector("#screen-main:not([hidden])");
    assert.equal(await hidden(page, "add-btn"), true, "with several employees adding moves to the picker");
    assert.deepEqual(await core.actions(), [{ cmd: "bind", args: { code: "8765-4321" } }]);
  });

  pageTest("from the picker", { view: team() }, async ({ page }) => {
    await page.click("#action-btn");
    assert.equal(await hidden(page, "pick-modal"), false);
    await page.click("#pick-add");
    assert.equal(await hidden(page, "pick-modal"), true);
    assert.equal(await hidden(page, "screen-bind"), false);
    assert.equal(await text(page, "bind-title"), "Добавьте сотрудника");
    assert.equal(await focused(page), "bind-code");
  });
});

describe("ending the day in two steps", () => {
  const ready = { className: "end", text: "Завершить рабочий день" };
  const pick = ({ className, text: t }) => ({ className, text: t });

  pageTest("the confirmation expires after 4000 ms; a click after that confirms anew",
    { view: workingView() }, async ({ page, core }) => {
      assert.deepEqual(pick(await actionButton(page)), ready);
      await page.click("#action-btn");
      assert.deepEqual(pick(await actionButton(page)), { className: "end confirm", text: "Нажмите ещё раз для завершения" });
      await page.clock.runFor(3999);
      assert.equal((await actionButton(page)).className, "end confirm");
      await page.clock.runFor(1);
      assert.deepEqual(pick(await actionButton(page)), ready);
      await page.click("#action-btn");
      assert.equal((await actionButton(page)).className, "end confirm");
      assert.deepEqual(await core.actions(), []);
    });

  // Read out by a screen reader and pressed again at its pace, a confirmation must not run out
  // in 4 s: from the keyboard, or with a screen reader on, it lasts until the focus leaves the
  // button, or 20 s.
  const lasting = [
    { name: "pressed from the keyboard", press: (page) => page.focus("#action-btn").then(() => page.keyboard.press("Enter")) },
    { name: "clicked with a screen reader on", reader: true, press: (page) => page.click("#action-btn") },
  ];
  for (const c of lasting) {
    pageTest(`a confirmation ${c.name} lasts 20 s, or until the focus leaves the button`,
      { view: workingView() }, async ({ page, core }) => {
        if (c.reader) await core.emit("screen_reader", true);
        await c.press(page);
        await page.clock.runFor(19999);
        assert.equal((await actionButton(page)).className, "end confirm");
        await page.clock.runFor(1);
        assert.deepEqual(pick(await actionButton(page)), ready);

        await c.press(page);
        await page.clock.runFor(5000);
        assert.equal((await actionButton(page)).className, "end confirm");
        await page.keyboard.press("Tab");
        assert.deepEqual(pick(await actionButton(page)), ready);
        assert.deepEqual(await core.actions(), []);
      });
  }

  pageTest("a screen reader switched off again leaves the pointer's 4 s", { view: workingView() }, async ({ page, core }) => {
    await core.emit("screen_reader", true);
    await core.emit("screen_reader", false);
    await page.click("#action-btn");
    await page.clock.runFor(4000);
    assert.deepEqual(pick(await actionButton(page)), ready);
  });

  pageTest("the second click ends the day of the employee shown",
    { view: workingView(), replies: { end_day: [{ value: view({ today: h.day({ status: "finished", ended_at: at("13:30") }), can_start: false }) }] } },
    async ({ page, core }) => {
      await page.click("#action-btn");
      await page.click("#action-btn");
      await page.waitForFunction(() => document.getElementById("action-btn").hidden);
      assert.deepEqual(await core.actions(), [{ cmd: "end_day", args: { account: "a1" } }]);
      assert.equal((await readMain(page)).headline, "Рабочий день завершён");
    });

  pageTest("with several employees the confirmation names the one shown",
    { view: team({ employee: NAME, current: "a1", can_end: true }) }, async ({ page }) => {
      await page.click("#action-btn");
      assert.equal((await actionButton(page)).text, `Завершить: ${NAME}? Нажмите ещё раз`);
    });

  pageTest("a pushed view cancels a pending confirmation", { view: workingView() }, async ({ page, core }) => {
    await page.click("#action-btn");
    await core.push(workingView());
    assert.deepEqual(pick(await actionButton(page)), ready);
    await page.click("#action-btn");
    assert.equal((await actionButton(page)).className, "end confirm");
    assert.deepEqual(await core.actions(), []);
  });

  pageTest("the 30-second repaint leaves a pending confirmation alone", { view: workingView() }, async ({ page }) => {
    await page.clock.runFor(28000);
    await page.click("#action-btn");
    await page.clock.runFor(3000);
    assert.equal((await actionButton(page)).className, "end confirm");
  });

  pageTest("a failing end shows the notice and keeps the day",
    { view: workingView(), replies: { end_day: [{ error: "Рабочий день не начат" }] } }, async ({ page }) => {
      await page.click("#action-btn");
      await page.click("#action-btn");
      await page.waitForSelector("#notice:not([hidden])");
      assert.equal(await text(page, "notice"), "Рабочий день не начат");
      assert.deepEqual(pick(await actionButton(page)), ready);
      assert.equal((await readMain(page)).headline, "Рабочий день идёт");
    });
});

describe("starting the day", () => {
  // By the page's clock, 13:30; the view says how late a start would be, and a start on time is
  // the one call it makes.
  const onTime = [
    { name: "no start today is late", late: null },
    { name: "within the grace", late: { ...lateBy(0), late_after: at("13:30") } },
    { name: "the schedule's start still ahead", late: { ...lateBy(0), scheduled_at: at("14:00"), late_after: at("14:10") } },
    { name: "a view of a day already over", late: { ...lateBy(25), until: at("13:30") } },
  ];
  for (const c of onTime) {
    const v = view({ accounts: [{ ...account("a1", NAME, "idle"), start_late: c.late }] });
    pageTest(`on time: ${c.name}`, { view: v, replies: { start_day: [{ value: workingView() }] } },
      async ({ page, core }) => {
        await page.click("#action-btn");
        await page.waitForFunction(() => window.__fake.calls.some((x) => x.cmd === "start_day"));
        assert.deepEqual(await core.actions(), [{ cmd: "start_day", args: { account: null } }]);
        assert.equal(await hidden(page, "reason-modal"), true);
      });
  }

  const late = [
    { name: "one second past the grace", late: { ...lateBy(1), late_after: at("13:30") - 1 }, info: "Опоздание 1 мин" },
    { name: "whole minutes since the schedule's start", late: { ...lateBy(0), scheduled_at: at("12:05:01"), late_after: at("12:15") }, info: "Опоздание 1 ч 24 мин" },
    { name: "the reason the server already asks for", late: { ...lateBy(0), owed_minutes: 42, scheduled_at: null, late_after: null }, info: "Опоздание 42 мин" },
  ];
  for (const c of late) {
    const v = view({ accounts: [{ ...account("a1", NAME, "idle"), start_late: c.late }] });
    pageTest(`late: ${c.name}`, { view: v }, async ({ page, core }) => {
      await page.click("#action-btn");
      await page.waitForSelector("#reason-modal:not([hidden])");
      assert.equal((await dialog(page)).info, c.info);
      assert.deepEqual(await core.actions(), []);
    });
  }

  pageTest("late: the dialog asks for a reason, cancel sends nothing, submit starts late",
    { view: startingLate(view(), 25), replies: { start_day_late: [{ hold: true }] } },
    async ({ page, core }) => {
      await page.click("#action-btn");
      await page.waitForSelector("#reason-modal:not([hidden])");
      assert.deepEqual(await dialog(page), {
        open: true,
        title: "Вы опаздываете: укажите причину",
        info: "Опоздание 25 мин",
        button: "Начать рабочий день",
        cancel: true,
        text: "",
        error: "",
      });
      await page.fill("#reason-text", "черновик");
      await page.click("#reason-cancel");
      assert.equal(await hidden(page, "reason-modal"), true);
      assert.deepEqual(await actionButton(page), { hidden: false, disabled: false, className: "", text: "Начать рабочий день" });
      assert.deepEqual(await core.actions(), []);

      await page.click("#action-btn");
      await page.waitForSelector("#reason-modal:not([hidden])");
      assert.equal((await dialog(page)).text, "", "a dialog that was closed starts empty");
      await page.fill("#reason-text", "ab");
      await page.click("#reason-btn");
      assert.deepEqual(await core.actions(), [], "a reason under 3 characters is not submitted");

      await page.fill("#reason-text", "Задержался автобус");
      await page.click("#reason-btn");
      await core.held("start_day_late");
      assert.equal(await page.isDisabled("#reason-btn"), true);
      await core.release("start_day_late", { value: workingView() });
      await page.waitForSelector("#reason-modal", { state: "hidden" });
      assert.equal(await page.isDisabled("#reason-btn"), false);
      assert.deepEqual((await core.actions()).at(-1),
        { cmd: "start_day_late", args: { account: null, reason: "Задержался автобус" } });
      assert.equal((await readMain(page)).headline, "Рабочий день идёт");
    });

  pageTest("a failing late start keeps the dialog and its text",
    { view: startingLate(view(), 3), replies: { start_day_late: [{ error: { message: "Слишком короткая причина" } }] } },
    async ({ page }) => {
      await page.click("#action-btn");
      await page.fill("#reason-text", "пробки");
      await page.click("#reason-btn");
      await page.waitForFunction(() => document.getElementById("reason-error").textContent !== "");
      const d = await dialog(page);
      assert.deepEqual({ open: d.open, text: d.text, error: d.error },
        { open: true, text: "пробки", error: "Слишком короткая причина" });
    });

  pageTest("a late start passes straight on to an earlier day's reason, keeping the text",
    {
      view: startingLate(view(), 30),
      replies: {
        start_day_late: [{ value: workingView({ reasons: [EARLIER[0]] }) }],
        send_reason: [{ value: workingView() }],
      },
    },
    async ({ page, core }) => {
      await page.click("#action-btn");
      await page.fill("#reason-text", "Проспал, извините");
      await page.click("#reason-btn");
      await page.waitForFunction(() => document.getElementById("reason-title").textContent === "Напишите причину опоздания");
      assert.deepEqual(await dialog(page), {
        open: true,
        title: "Напишите причину опоздания",
        info: `${NAME} · Дата: 12.05.2025 · опоздание 2 ч`,
        button: "Отправить руководителю",
        cancel: false,
        text: "Проспал, извините",
        error: "",
      });
      await page.click("#reason-btn");
      await page.waitForSelector("#reason-modal", { state: "hidden" });
      assert.deepEqual(await core.actions(), [
        { cmd: "start_day_late", args: { account: null, reason: "Проспал, извините" } },
        { cmd: "send_reason", args: { account: "a1", date: "2025-05-12", reason: "Проспал, извините" } },
      ]);
    });

  pageTest("views pushed while the late start is in flight are rendered",
    { view: startingLate(view(), 30), replies: { start_day_late: [{ hold: true }] } },
    async ({ page, core }) => {
      await page.click("#action-btn");
      await page.fill("#reason-text", "Задержался автобус");
      await page.click("#reason-btn");
      await core.held("start_day_late");
      await core.push(view({ online: false }));
      assert.equal(await hidden(page, "offline"), false);
      assert.equal((await dialog(page)).title, "Вы опаздываете: укажите причину",
        "a view owing no reason leaves the late start's dialog open");
      await core.release("start_day_late", { value: workingView() });
      await page.waitForSelector("#reason-modal", { state: "hidden" });
    });
});

describe("reasons owed for earlier days", () => {
  pageTest("open at once without cancel and pass from one to the next",
    {
      view: workingView({ reasons: EARLIER }),
      replies: {
        send_reason: [
          { value: workingView({ reasons: [EARLIER[1]] }) },
          { error: "Нет связи с сервером" },
          { value: workingView() },
        ],
      },
    },
    async ({ page, core }) => {
      assert.deepEqual(await dialog(page), {
        open: true,
        title: "Напишите причину опоздания",
        info: `${NAME} · Дата: 12.05.2025 · опоздание 2 ч`,
        button: "Отправить руководителю",
        cancel: false,
        text: "",
        error: "",
      });
      await page.fill("#reason-text", "Был у врача");
      await page.click("#reason-btn");
      await page.waitForFunction(() => document.getElementById("reason-info").textContent.includes("13.05.2025"));
      const next = await dialog(page);
      assert.deepEqual({ info: next.info, text: next.text, cancel: next.cancel },
        { info: `${NAME} · Дата: 13.05.2025 · опоздание 5 мин`, text: "Был у врача", cancel: false });

      await page.click("#reason-btn");
      await page.waitForFunction(() => document.getElementById("reason-error").textContent !== "");
      const failed = await dialog(page);
      assert.deepEqual({ open: failed.open, error: failed.error, text: failed.text },
        { open: true, error: "Нет связи с сервером", text: "Был у врача" });

      await page.click("#reason-btn");
      await page.waitForSelector("#reason-modal", { state: "hidden" });
      assert.deepEqual((await core.actions()).map((c) => c.args), [
        { account: "a1", date: "2025-05-12", reason: "Был у врача" },
        { account: "a1", date: "2025-05-13", reason: "Был у врача" },
        { account: "a1", date: "2025-05-13", reason: "Был у врача" },
      ]);
    });

  const cases = [
    { name: "a pushed view that owes nothing closes the dialog", push: workingView(), open: false },
    { name: "an unbound view closes the dialog", push: unboundView(), open: false },
    {
      name: "a reason without an account or a proper date is shown as it is",
      push: workingView({ reasons: [{ account: "", employee: "", date: "12 мая", late_minutes: 61 }] }),
      open: true,
      info: "Дата: 12 мая · опоздание 1 ч 1 мин",
    },
  ];
  for (const c of cases) {
    pageTest(c.name, { view: workingView({ reasons: EARLIER }) }, async ({ page, core }) => {
      await core.push(c.push);
      const d = await dialog(page);
      assert.equal(d.open, c.open);
      if (c.info) assert.equal(d.info, c.info);
    });
  }

  pageTest("a reason without an account is sent with an empty account",
    {
      view: workingView({ reasons: [{ account: "", employee: "", date: "2025-05-12", late_minutes: 10 }] }),
      replies: { send_reason: [{ value: workingView() }] },
    },
    async ({ page, core }) => {
      await page.fill("#reason-text", "Совещание у заказчика");
      await page.click("#reason-btn");
      await page.waitForSelector("#reason-modal", { state: "hidden" });
      assert.deepEqual(await core.actions(), [
        { cmd: "send_reason", args: { account: "", date: "2025-05-12", reason: "Совещание у заказчика" } },
      ]);
    });
});

describe("employee picker", () => {
  pageTest("lists every employee; those who cannot start are disabled; the chosen one starts",
    { view: team(), replies: { start_day: [{ value: team() }] } },
    async ({ page, core }) => {
      assert.equal(await hidden(page, "add-btn"), true);
      await page.click("#action-btn");
      assert.equal(await text(page, "pick-title"), "Кто начинает рабочий день?");
      const entries = await page.$$eval("#pick-list > button", (list) => list.map((b) => ({
        className: b.className,
        type: b.type,
        disabled: b.disabled,
        name: b.querySelector("span").textContent,
        status: b.querySelector("small").textContent,
      })));
      assert.deepEqual(entries, [
        { className: "pick-item", type: "button", disabled: true, name: NAME, status: "на работе" },
        { className: "pick-item on", type: "button", disabled: false, name: PETROV, status: "день не начат" },
        { className: "pick-item", type: "button", disabled: true, name: SIDOROVA, status: "день завершён" },
        { className: "pick-item", type: "button", disabled: false, name: NOVIKOV, status: "" },
      ]);

      await page.click("#pick-list > button:nth-child(1)", { force: true });
      assert.deepEqual(await core.actions(), [], "a disabled entry does nothing");

      await page.click("#pick-cancel");
      assert.equal(await hidden(page, "pick-modal"), true);
      assert.deepEqual(await core.actions(), []);

      await page.click("#action-btn");
      await page.click("#pick-list > button:nth-child(4)");
      assert.equal(await hidden(page, "pick-modal"), true);
      await page.waitForFunction(() => window.__fake.calls.some((x) => x.cmd === "start_day"));
      assert.deepEqual(await core.actions(), [{ cmd: "start_day", args: { account: "a4" } }]);
    });

  pageTest("a late start from the picker names the employee and keeps the account",
    { view: startingLate(team(), 10), replies: { start_day_late: [{ value: team() }] } },
    async ({ page, core }) => {
      await page.click("#action-btn");
      await page.click("#pick-list > button:nth-child(4)");
      await page.waitForSelector("#reason-modal:not([hidden])");
      assert.equal((await dialog(page)).info, `${NOVIKOV} · Опоздание 10 мин`);
      await page.fill("#reason-text", "Поезд задержали");
      await page.click("#reason-btn");
      await page.waitForSelector("#reason-modal", { state: "hidden" });
      assert.deepEqual((await core.actions()).at(-1),
        { cmd: "start_day_late", args: { account: "a4", reason: "Поезд задержали" } });
    });

  pageTest("an unbound view closes the picker", { view: team() }, async ({ page, core }) => {
    await page.click("#action-btn");
    await core.push(unboundView());
    assert.equal(await hidden(page, "pick-modal"), true);
    assert.equal(await hidden(page, "screen-bind"), false);
  });
});

describe("busy action", () => {
  pageTest("drops pushed views and a second click until its own view arrives",
    { view: view(), replies: { start_day: [{ hold: true }] } },
    async ({ page, core }) => {
      await page.click("#action-btn");
      await core.held("start_day");
      assert.equal((await actionButton(page)).disabled, true);

      await core.push(view({ online: false }));
      assert.equal(await hidden(page, "offline"), true, "a pushed view is dropped while busy");
      // The disabled button takes no click; force one to reach the busy rule itself.
      await page.$eval("#action-btn", (b) => { b.disabled = false; b.click(); });
      assert.deepEqual((await core.actions()).map((c) => c.cmd), ["start_day"], "the second start is dropped");

      await core.release("start_day", { value: workingView() });
      await page.waitForFunction(() => !document.getElementById("action-btn").disabled);
      assert.deepEqual(await actionButton(page),
        { hidden: false, disabled: false, className: "end", text: "Завершить рабочий день" });
      await core.push(workingView({ online: false }));
      assert.equal(await hidden(page, "offline"), false, "pushed views are rendered again afterwards");
    });
});

describe("action button states", () => {
  const cases = [
    { name: "can start", v: view(), expect: { hidden: false, className: "", text: "Начать рабочий день" } },
    { name: "can end", v: workingView(), expect: { hidden: false, className: "end", text: "Завершить рабочий день" } },
    {
      name: "neither",
      v: view({ today: h.day({ status: "finished", ended_at: at("13:00") }), can_start: false }),
      expect: { hidden: true },
    },
    {
      name: "another employee can still start",
      v: team({ employee: NAME, current: "a1", can_end: true }),
      expect: { hidden: false, className: "end", text: "Завершить рабочий день" },
    },
  ];
  for (const c of cases) {
    pageTest(c.name, { view: c.v }, async ({ page }) => {
      const b = await actionButton(page);
      assert.deepEqual(Object.fromEntries(Object.keys(c.expect).map((k) => [k, b[k]])), c.expect);
    });
  }
});

describe("window focus", () => {
  pageTest("syncs and renders the answer", { view: view(), replies: { sync_now: [{ value: view({ online: false }) }] } },
    async ({ page, core }) => {
      await page.evaluate(() => window.dispatchEvent(new Event("focus")));
      await page.waitForSelector("#offline:not([hidden])");
      assert.deepEqual((await core.calls()).at(-1), { cmd: "sync_now", args: {} });
    });

  // WebKitGTK delivers the window's focus twice for one gain of the focus.
  pageTest("syncs once for each gain of the focus, however often the event comes", { view: view() },
    async ({ page, core }) => {
      const syncs = async () => (await core.calls()).filter((c) => c.cmd === "sync_now").length;
      const gain = (events) => page.evaluate((list) => {
        for (const name of list) window.dispatchEvent(new Event(name));
      }, events);
      await gain(["blur", "focus", "focus"]);
      assert.equal(await syncs(), 1);
      await gain(["focus"]);
      assert.equal(await syncs(), 1);
      await gain(["blur", "focus", "focus", "blur", "focus", "focus"]);
      assert.equal(await syncs(), 3);
    });

  pageTest("a failing sync shows nothing", { view: view(), replies: { sync_now: [{ error: "Нет связи с сервером" }] } },
    async ({ page }) => {
      await page.evaluate(() => window.dispatchEvent(new Event("focus")));
      await page.waitForFunction(() => window.__fake.calls.some((x) => x.cmd === "sync_now"));
      assert.equal(await hidden(page, "notice"), true);
    });
});

describe("the 30-second repaint", () => {
  pageTest("moves the day on without calling the core", { view: workingView(), now: at("17:05:45") },
    async ({ page, core }) => {
      const before = await readMain(page);
      assert.equal(before.headline, "Рабочий день идёт");
      await page.clock.runFor(30000);
      const after = await readMain(page);
      assert.equal(after.headline, "Скоро конец дня");
      assert.equal(after.subline, "Отработано 8 ч 6 мин · ещё 53 мин");
      assert.notEqual(after.sun, before.sun);
      assert.deepEqual((await core.calls()).filter((c) => c.cmd !== "sync_now"), [{ cmd: "get_view", args: {} }]);
    });

  pageTest("stops while the page is hidden and catches up when it is shown", { view: workingView(), now: at("17:05:45") },
    async ({ page }) => {
      const setHidden = (hidden) => page.evaluate((hidden) => {
        Object.defineProperty(document, "hidden", { value: hidden, configurable: true });
        Object.defineProperty(document, "visibilityState", { value: hidden ? "hidden" : "visible", configurable: true });
        document.dispatchEvent(new Event("visibilitychange"));
      }, hidden);
      const before = await readMain(page);
      await setHidden(true);
      await page.clock.runFor(120000);
      assert.deepEqual(await readMain(page), before);
      await setHidden(false);
      const after = await readMain(page);
      assert.equal(after.headline, "Скоро конец дня");
      assert.equal(after.subline, "Отработано 8 ч 7 мин · ещё 52 мин");
    });
});

describe("a shared computer", () => {
  const links = (page) => page.evaluate(() => ["add-btn", "switch-btn"].map((id) => {
    const b = document.getElementById(id);
    return `${id}${b.hidden ? " hidden" : ""}: ${b.className} ${b.textContent}`;
  }));

  const cases = [
    {
      name: "one employee adds from the links row",
      v: view(),
      expect: ["add-btn: linkbtn Добавить сотрудника на этот компьютер", "switch-btn hidden: linkbtn Сменить сотрудника"],
    },
    {
      name: "several employees hand the computer over from it",
      v: team(),
      expect: ["add-btn hidden: linkbtn Добавить сотрудника на этот компьютер", "switch-btn: linkbtn Сменить сотрудника"],
    },
  ];
  for (const c of cases) {
    pageTest(c.name, { view: c.v }, async ({ page }) => {
      assert.deepEqual(await links(page), c.expect);
    });
  }

  // Whatever state the days are in, something on the main screen can be used.
  const finishedDay = h.day({ status: "finished", ended_at: at("13:00") });
  const stillUsable = [
    { name: "one employee, day over", v: view({ today: finishedDay, can_start: false }), control: "add-btn" },
    {
      name: "every day over",
      v: team({
        today: finishedDay,
        can_start: false,
        accounts: [account("a1", NAME, "finished"), account("a2", PETROV, "finished")],
      }),
      control: "switch-btn",
    },
  ];
  for (const c of stillUsable) {
    pageTest(`a control is left: ${c.name}`, { view: c.v }, async ({ page }) => {
      assert.equal(await hidden(page, "action-btn"), true);
      const usable = await page.$$eval("#screen-main button", (list) => list
        .filter((b) => !b.hidden && !b.disabled && b.getClientRects().length > 0).map((b) => b.id));
      assert.deepEqual(usable, [c.control]);
    });
  }

  pageTest("the picker hands the computer to any employee, whose day the button then ends",
    {
      view: team({ employee: PETROV, current: "a2" }),
      replies: {
        switch_account: [{ value: team({ employee: NAME, current: "a1", today: h.day(), can_start: false, can_end: true }) }],
        end_day: [{ value: team({ employee: NAME, current: "a1" }) }],
      },
    },
    async ({ page, core }) => {
      await page.click("#switch-btn");
      assert.equal(await text(page, "pick-title"), "Выберите сотрудника");
      const entries = await page.$$eval("#pick-list > button", (list) => list.map((b) =>
        `${b.className}${b.disabled ? " disabled" : ""}: ${b.textContent}`));
      assert.deepEqual(entries, [
        `pick-item: ${NAME}на работе`,
        `pick-item on: ${PETROV}день не начат`,
        `pick-item: ${SIDOROVA}день завершён`,
        `pick-item: ${NOVIKOV}`,
      ], "every entry can be chosen, also those at work or done");
      assert.equal(await page.evaluate(() => document.activeElement.dataset.account), "a2", "the current one has the focus");
      assert.equal(await hidden(page, "pick-add"), false);

      await page.click("#pick-list > button:nth-child(1)");
      await page.waitForFunction(() => document.getElementById("employee").textContent !== "Петров Пётр");
      assert.equal(await hidden(page, "pick-modal"), true);
      assert.equal(await text(page, "employee"), NAME);
      assert.equal(await focused(page), "switch-btn");

      await page.click("#action-btn");
      await page.click("#action-btn");
      await page.waitForFunction(() => window.__fake.calls.some((x) => x.cmd === "end_day"));
      assert.deepEqual(await core.actions(), [
        { cmd: "switch_account", args: { id: "a1" } },
        { cmd: "end_day", args: { account: "a1" } },
      ]);
    });

  pageTest("adding stays in the picker when it hands the computer over",
    { view: team() }, async ({ page, core }) => {
      await page.click("#switch-btn");
      await page.click("#pick-add");
      assert.equal(await hidden(page, "screen-bind"), false);
      assert.equal(await focused(page), "bind-code");
      assert.deepEqual(await core.actions(), []);
    });

  pageTest("a refused switch is shown in the notice and leaves the screen as it was",
    { view: team(), replies: { switch_account: [{ error: "Сотрудник не найден" }] } }, async ({ page }) => {
      await page.click("#switch-btn");
      await page.click("#pick-list > button:nth-child(3)");
      await page.waitForSelector("#notice:not([hidden])");
      assert.equal(await text(page, "notice"), "Сотрудник не найден");
      assert.equal(await text(page, "employee"), PETROV);
    });

  pageTest("a view pushed while the picker is open updates its entries and keeps the focus",
    { view: team() }, async ({ page, core }) => {
      await page.click("#action-btn");
      await page.keyboard.press("Tab");
      assert.equal(await page.evaluate(() => document.activeElement.dataset.account), "a4");
      await core.push(team({
        accounts: [account("a1", NAME, "finished"), account("a2", PETROV, "idle"), account("a3", SIDOROVA, "finished"),
          account("a4", NOVIKOV, "idle")],
      }));
      const entries = await page.$$eval("#pick-list > button", (list) => list.map((b) =>
        `${b.disabled ? "disabled" : "enabled"}: ${b.querySelector("small").textContent}`));
      assert.deepEqual(entries, ["disabled: день завершён", "enabled: день не начат", "disabled: день завершён",
        "enabled: день не начат"]);
      assert.equal(await page.evaluate(() => document.activeElement.dataset.account), "a4");
    });
});

describe("correcting the binding code", () => {
  // The field holds the text before, the selection is placed, then the keys are pressed.
  const cases = [
    { name: "a digit overtyped in the first half", before: "1234-5678", select: [2, 3], keys: ["9"], value: "1294-5678", caret: 3 },
    { name: "a digit overtyped in the second half", before: "1234-5678", select: [6, 7], keys: ["0"], value: "1234-5078", caret: 7 },
    { name: "a digit typed in front", before: "1234-567", select: [0, 0], keys: ["9"], value: "9123-4567", caret: 1 },
    { name: "a digit deleted in the middle", before: "1234-5678", select: [2, 2], keys: ["Delete"], value: "1245-678", caret: 2 },
    { name: "the digit after the dash backspaced", before: "1234-5678", select: [6, 6], keys: ["Backspace"], value: "1234-678", caret: 5 },
    { name: "backspace over the dash takes the digit before it", before: "1234-5678", select: [5, 5], keys: ["Backspace"], value: "1235-678", caret: 3 },
    { name: "a digit typed at the end", before: "1234", select: [4, 4], keys: ["5"], value: "1234-5", caret: 6 },
  ];
  for (const c of cases) {
    pageTest(c.name, { view: unboundView() }, async ({ page }) => {
      await page.locator("#bind-code").pressSequentially(digitsOnly(c.before));
      await page.$eval("#bind-code", (f, [a, b]) => f.setSelectionRange(a, b), c.select);
      for (const key of c.keys) await page.keyboard.press(key);
      const field = await page.$eval("#bind-code", (f) => ({ value: f.value, caret: f.selectionStart, end: f.selectionEnd }));
      assert.deepEqual(field, { value: c.value, caret: c.caret, end: c.caret });
    });
  }

  function digitsOnly(text) {
    return text.replace(/\D/g, "");
  }
});

describe("views pushed while the core delivers", () => {
  pageTest("the notice of a view pushed during an action's short call is shown, and the answer rendered",
    { view: view(), replies: { start_day: [{ hold: true }] } },
    async ({ page, core }) => {
      await page.click("#action-btn");
      await core.held("start_day");
      await core.push(view({ notice: "Сотрудник «Петров Пётр» отвязан администратором." }));
      assert.equal(await text(page, "notice"), "Сотрудник «Петров Пётр» отвязан администратором.");
      assert.equal(await hidden(page, "notice"), false);
      await core.release("start_day", { value: workingView({ queued: 1 }) });
      await page.waitForFunction(() => !document.getElementById("action-btn").disabled);
      assert.equal(await text(page, "action-btn"), "Завершить рабочий день");
      // The delivery's outcome arrives afterwards: a refusal with its notice.
      await core.push(view({ notice: "Рабочий день уже начат на сервере" }));
      assert.equal(await text(page, "notice"), "Рабочий день уже начат на сервере");
      assert.equal(await text(page, "action-btn"), "Начать рабочий день");
    });

  pageTest("a failed action leaves the screen on the view pushed meanwhile",
    { view: workingView(), replies: { end_day: [{ hold: true }] } }, async ({ page, core }) => {
      await page.click("#action-btn");
      await page.click("#action-btn");
      await core.held("end_day");
      await core.push(workingView({ online: false, queued: 1 }));
      await core.release("end_day", { error: "Рабочий день не начат" });
      await page.waitForFunction(() => !document.getElementById("action-btn").disabled);
      assert.equal(await text(page, "notice"), "Рабочий день не начат");
      assert.equal(await hidden(page, "offline"), false);
    });

  // The core numbers its views: whichever of the answer and a view pushed while the action was on
  // its way is newer stays on screen, and the notices of both are shown.
  for (const [name, answerSequence, pushedSequence, offlineShown] of [
    ["a delivery that failed before the answer arrived stays on screen", 11, 12, true],
    ["an answer newer than a view pushed meanwhile is shown", 12, 11, false],
  ]) {
    pageTest(name, { view: workingView(), replies: { end_day: [{ hold: true }] } },
      async ({ page, core }) => {
        await page.click("#action-btn");
        await page.click("#action-btn");
        await core.held("end_day");
        await core.push(workingView({ online: false, queued: 1, sequence: pushedSequence,
          notices: ["Отказ сервера"], notice: "Отказ сервера" }));
        await core.release("end_day", { value: workingView({ queued: 1, delayed: true, sequence: answerSequence,
          notices: ["Ответ команды"], notice: "Ответ команды" }) });
        await page.waitForFunction(() => !document.getElementById("action-btn").disabled);
        assert.equal(await text(page, "offline"), offlineShown
          ? "Нет связи с сервером. Время записывается и будет отправлено позже (в очереди: 1)."
          : "Отправка данных задерживается (в очереди: 1). Они будут отправлены автоматически.");
        assert.equal(await text(page, "notice"), "Ответ команды");
      });
  }

  pageTest("a binding answered after a newer pushed view still leaves the adding screen",
    { view: workingView({ sequence: 5 }), replies: { bind: [{ hold: true }] } },
    async ({ page, core }) => {
      await page.evaluate(() => document.getElementById("add-btn").click());
      await page.waitForSelector("#screen-bind:not([hidden])");
      await page.fill("#bind-code", "12345678");
      await page.click("#bind-btn");
      await core.held("bind");
      await core.push(workingView({ sequence: 7, queued: 1, delayed: true }));
      await core.release("bind", { value: workingView({ sequence: 6 }) });
      await page.waitForSelector("#screen-main:not([hidden])");
      assert.equal(await hidden(page, "screen-bind"), true);
      assert.equal(await text(page, "offline"),
        "Отправка данных задерживается (в очереди: 1). Они будут отправлены автоматически.");
    });

  pageTest("views pushed while the reason dialog is open are rendered and keep what is typed",
    { view: startingLate(view(), 25) }, async ({ page, core }) => {
      await page.click("#action-btn");
      await page.waitForSelector("#reason-modal:not([hidden])");
      await page.fill("#reason-text", "Автобус сломался");
      await core.push(view({ online: false, notice: "Нет связи с сервером" }));
      assert.equal(await hidden(page, "offline"), false);
      assert.equal(await text(page, "notice"), "Нет связи с сервером");
      assert.equal((await dialog(page)).text, "Автобус сломался");
      assert.equal(await focused(page), "reason-text");
    });
});
