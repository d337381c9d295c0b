// The page for every user: large text, long names, the keyboard and screen readers.
"use strict";

const assert = require("node:assert/strict");
const { describe } = require("node:test");
const h = require("./harness");
const findLayoutProblems = require("./layout_problems");
const { at, view, workingView, unboundView, day, account, pageTest, TEXT_SCALES } = h;

h.setup();

// 43 characters: a long but real three-part name.
const LONG = "Константинопольская Александра Вячеславовна";
const PETROV = "Петров Пётр";
const SIDOROVA = "Сидорова Анна";

const team = (over = {}) => view({
  employee: LONG,
  current: "a1",
  multi: true,
  accounts: [account("a1", LONG, "idle"), account("a2", PETROV, "idle"), account("a3", SIDOROVA, "finished")],
  ...over,
});
// A finished day without chips, and a name on one line, leave the scene the most room.
const finished = (dayOver = {}) => view({
  today: day({ status: "finished", started_at: at("08:57"), ended_at: at("18:04"), ...dayOver }),
  can_start: false,
});

// What a person could not see or reach on the page as it is now.
async function layoutProblems(page) {
  return [...new Set(await page.evaluate(findLayoutProblems))];
}

// The main screens, each at every text scale.
const SCREENS = [
  { name: "binding", v: unboundView() },
  { name: "binding, adding an employee, with both banners", v: view({ online: false, queued: 12, notice: "Сотрудник «Петров Пётр» отвязан администратором." }),
    act: (page) => page.click("#add-btn") },
  { name: "day not started", v: view({ employee: LONG }) },
  {
    name: "working, offline, late and off the schedule",
    v: workingView({ employee: LONG, online: false, queued: 3 }, { late_minutes: 75, off_schedule: true }),
  },
  {
    name: "confirm with a 43-character name",
    v: workingView({ employee: LONG, multi: true, accounts: [account("a1", LONG, "working"), account("a2", PETROV, "idle")] }),
    act: async (page) => {
      await page.click("#action-btn");
      assert.equal(await page.textContent("#action-btn"), `Завершить: ${LONG}? Нажмите ещё раз`);
    },
  },
  { name: "finished", v: finished() },
  { name: "finished late and automatically", v: finished({ late_minutes: 75, auto_ended: true }) },
  {
    name: "late-start reason dialog",
    v: h.startingLate(team(), 25),
    act: async (page) => {
      await page.click("#action-btn");
      await page.click("#pick-list > button:first-child");
      await page.waitForSelector("#reason-modal:not([hidden])");
    },
  },
  {
    name: "earlier day's reason dialog",
    v: workingView({ employee: LONG, reasons: [{ account: "a1", employee: LONG, date: "2025-05-12", late_minutes: 125 }] }),
  },
  { name: "picker", v: team(), act: (page) => page.click("#action-btn") },
];

describe("every control reachable and every text inside its box, at every text scale", () => {
  for (const { scale, viewport } of TEXT_SCALES) {
    for (const s of SCREENS) {
      pageTest(`${s.name} at ${scale}`, { view: s.v, replies: s.replies, viewport, deviceScaleFactor: scale },
        async ({ page }) => {
          if (s.act) await s.act(page);
          assert.deepEqual(await layoutProblems(page), []);
        });
    }
  }
});

describe("the font the layout is checked in", () => {
  // The system's fonts stand in for the page's first choices, which this machine lacks; DejaVu
  // Sans is the widest of the common ones, so a layout that holds in it holds in the others.
  pageTest("is DejaVu Sans", { view: team() }, async ({ page }) => {
    const client = await page.context().newCDPSession(page);
    await client.send("DOM.enable");
    await client.send("CSS.enable");
    const { root } = await client.send("DOM.getDocument");
    const used = {};
    for (const selector of ["#employee", "#headline", "#action-btn", "#lbl-start"]) {
      const { nodeId } = await client.send("DOM.querySelector", { nodeId: root.nodeId, selector });
      const { fonts } = await client.send("CSS.getPlatformFontsForNode", { nodeId });
      used[selector] = [...new Set(fonts.map((f) => f.familyName))];
    }
    assert.deepEqual(used, {
      "#employee": ["DejaVu Sans"],
      "#headline": ["DejaVu Sans"],
      "#action-btn": ["DejaVu Sans"],
      "#lbl-start": ["DejaVu Sans"],
    });
  });
});

describe("long names", () => {
  const heights = (page) => page.evaluate(() => {
    const b = document.getElementById("action-btn").getBoundingClientRect();
    return { height: b.height };
  });

  pageTest("the confirm button keeps 54 px for one line and grows with a longer text",
    { view: workingView({ employee: LONG, multi: true }) }, async ({ page }) => {
      assert.equal((await heights(page)).height, 54);
      await page.click("#action-btn");
      const grown = await heights(page);
      assert.ok(grown.height > 54, `the button is ${grown.height} px high`);
      const fits = await page.$eval("#action-btn", (b) => b.scrollHeight <= b.clientHeight && b.scrollWidth <= b.clientWidth);
      assert.equal(fits, true);
    });

  const names = [LONG, `${LONG} ${LONG}`, "Ж".repeat(80)];
  for (const name of names) {
    pageTest(`a header name of ${[...name].length} characters wraps inside the header beside the indicator`,
      { view: view({ employee: name }) }, async ({ page }) => {
        const header = await page.evaluate(() => {
          const $ = (id) => document.getElementById(id);
          const who = $("employee").parentElement.getBoundingClientRect();
          const e = $("employee").getBoundingClientRect();
          const conn = $("conn").getBoundingClientRect();
          const screen = $("screen-main").getBoundingClientRect();
          return {
            text: $("employee").textContent,
            nameInside: e.left >= who.left && e.right <= who.right + 0.5,
            beside: conn.left >= who.right - 0.5,
            connInside: conn.right <= screen.right - 20 + 0.5 && conn.width >= 21.5,
          };
        });
        assert.deepEqual(header, { text: name, nameInside: true, beside: true, connInside: true });
        assert.deepEqual(await layoutProblems(page), []);
      });
  }
});

describe("the scene's time labels", () => {
  // Heights from a low window to the tallest box a finished day on a tall window can give.
  for (const height of [380, 460, 560, 700, 900]) {
    pageTest(`stay inside on a finished day in a window ${height} px high`, { view: finished(), viewport: { width: 360, height } },
      async ({ page }) => {
        const labels = await page.evaluate(() => {
          const scene = document.getElementById("scene").getBoundingClientRect();
          return ["lbl-start", "lbl-end"].map((id) => {
            const r = document.getElementById(id).getBoundingClientRect();
            return r.left >= scene.left + 2 && r.right <= scene.right - 2 && r.bottom <= scene.bottom;
          });
        });
        assert.deepEqual(labels, [true, true]);
      });
  }
});

describe("keyboard", () => {
  const focused = (page) => page.evaluate(() => document.activeElement.id || document.activeElement.className);
  const tabRound = async (page, presses, key = "Tab") => {
    const seen = [];
    for (let i = 0; i < presses; i++) {
      await page.keyboard.press(key);
      seen.push(await focused(page));
    }
    return seen;
  };

  pageTest("the picker takes the focus, keeps Tab inside, closes on Escape and gives the focus back",
    { view: team({ accounts: [account("a1", LONG, "working"), account("a2", PETROV, "idle"), account("a3", SIDOROVA, "idle")] }) },
    async ({ page, core }) => {
      await page.focus("#action-btn");
      await page.keyboard.press("Enter");
      await page.waitForSelector("#pick-modal:not([hidden])");
      // The first employee is at work and cannot start: the first selectable one has the focus.
      assert.equal(await page.evaluate(() => document.activeElement.textContent), `${PETROV}день не начат`);
      assert.deepEqual(await tabRound(page, 5), ["pick-item", "pick-add", "pick-cancel", "pick-item", "pick-item"]);
      assert.deepEqual(await tabRound(page, 4, "Shift+Tab"), ["pick-item", "pick-cancel", "pick-add", "pick-item"]);
      await page.keyboard.press("Escape");
      assert.equal(await page.$eval("#pick-modal", (m) => m.hidden), true);
      assert.equal(await focused(page), "action-btn");
      assert.deepEqual(await core.actions(), []);
    });

  // The dialog itself takes the focus, to be read out with what it asks for; typing goes to its
  // text area.
  pageTest("the late-start dialog takes the focus, keeps Tab inside, and Escape cancels it as Отмена does",
    { view: h.startingLate(view(), 25) }, async ({ page, core }) => {
      await page.focus("#action-btn");
      await page.keyboard.press("Enter");
      await page.waitForSelector("#reason-modal:not([hidden])");
      assert.equal(await focused(page), "reason-modal");
      await page.keyboard.type("Bus");
      assert.equal(await focused(page), "reason-text");
      assert.equal(await page.inputValue("#reason-text"), "Bus");
      assert.deepEqual(await tabRound(page, 4), ["reason-btn", "reason-cancel", "reason-text", "reason-btn"]);
      await page.keyboard.press("Escape");
      assert.equal(await page.$eval("#reason-modal", (m) => m.hidden), true);
      assert.equal(await focused(page), "action-btn");
      assert.equal(await page.textContent("#action-btn"), "Начать рабочий день");
      assert.deepEqual(await core.actions(), []);
    });

  pageTest("the dialog for an earlier day's reason has no Отмена and stays on Escape",
    { view: workingView({ reasons: [{ account: "a1", employee: "", date: "2025-05-12", late_minutes: 5 }] }) },
    async ({ page }) => {
      assert.equal(await focused(page), "reason-modal");
      await page.keyboard.press("Escape");
      assert.equal(await page.$eval("#reason-modal", (m) => m.hidden), false);
      assert.deepEqual(await tabRound(page, 3), ["reason-text", "reason-btn", "reason-text"]);
    });

  pageTest("a dialog that passes to the next reason keeps the focus where it is",
    { view: workingView({ reasons: [{ account: "a1", employee: "", date: "2025-05-12", late_minutes: 5 }] }) },
    async ({ page, core }) => {
      await page.keyboard.press("Tab");
      await page.keyboard.press("Tab");
      assert.equal(await focused(page), "reason-btn");
      await core.push(workingView({ reasons: [{ account: "a1", employee: "", date: "2025-05-13", late_minutes: 7 }] }));
      assert.equal(await focused(page), "reason-btn");
    });

  pageTest("the screen behind an open dialog is out of reach", { view: team() }, async ({ page }) => {
    await page.click("#action-btn");
    const behind = await page.evaluate(() => ["screen-main", "screen-bind"].map((id) => document.getElementById(id).inert));
    assert.deepEqual(behind, [true, true]);
    await page.keyboard.press("Escape");
    assert.deepEqual(await page.evaluate(() => document.getElementById("screen-main").inert), false);
  });

  pageTest("ending the day twice by keyboard leaves the focus on the button",
    { view: workingView(), replies: { end_day: [{ hold: true }] } }, async ({ page, core }) => {
      await page.focus("#action-btn");
      await page.keyboard.press("Enter");
      await page.keyboard.press("Enter");
      await core.held("end_day");
      await core.release("end_day", { value: workingView({ notice: "Сообщение" }) });
      await page.waitForFunction(() => !document.getElementById("action-btn").disabled);
      assert.equal(await focused(page), "action-btn");
    });

  pageTest("every focused control shows the focus ring, the current picker entry one of its own",
    { view: team({ accounts: [account("a1", LONG, "idle"), account("a2", PETROV, "idle")] }) }, async ({ page }) => {
      await page.focus("#action-btn");
      await page.keyboard.press("Enter");
      const rings = [];
      for (let i = 0; i < 4; i++) {
        rings.push(await page.evaluate(() => {
          const e = document.activeElement;
          const s = getComputedStyle(e);
          return `${e.id || e.className}: ${s.outlineStyle} ${s.outlineWidth} ${s.outlineOffset}`;
        }));
        await page.keyboard.press("Tab");
      }
      assert.deepEqual(rings, [
        "pick-item on: solid 2px 4px",
        "pick-item: solid 2px 2px",
        "pick-add: solid 2px 2px",
        "pick-cancel: solid 2px 2px",
      ]);
    });
});

describe("screen readers", () => {
  pageTest("dialogs are modal dialogs named by their titles", { view: h.startingLate(team(), 25) },
    async ({ page }) => {
      await page.click("#action-btn");
      const picker = page.getByRole("dialog", { name: "Кто начинает рабочий день?" });
      assert.equal(await picker.getAttribute("aria-modal"), "true");
      assert.equal(await picker.getAttribute("id"), "pick-modal");
      await page.click("#pick-list > button:first-child");
      const reason = page.getByRole("dialog", { name: "Вы опаздываете: укажите причину" });
      assert.equal(await reason.getAttribute("aria-modal"), "true");
      assert.equal(await reason.getAttribute("id"), "reason-modal");
      assert.equal(await page.$eval("#reason-modal", (m) => m.getAttribute("aria-describedby")), "reason-info");
    });

  // WebKitGTK reports a change of a live region only as a new block in a region it has reported,
  // so each announcement is a fresh line in a fresh copy of one of these, never in the banners
  // themselves.
  const announced = (page) => page.evaluate(() =>
    ["announce-polite", "announce-assertive", "pick-live", "reason-live"].map((id) => {
      const r = document.getElementById(id);
      return `${id} ${r.getAttribute("aria-live")}: ${[...r.children].map((c) => `${c.tagName} ${c.textContent}`).join(" | ")}`;
    }));

  pageTest("the banners are announced once each, in a dialog's own line while it is open; error lines are alerts of their own",
    {
      view: unboundView({ online: false }),
      replies: { bind: [{ error: "Код не найден или истёк" }, { value: h.startingLate(view(), 25) }],
        start_day_late: [{ error: "Причина слишком короткая" }] },
    },
    async ({ page, core }) => {
      const offline = "Нет связи с сервером. Время записывается и будет отправлено позже.";
      assert.deepEqual(await announced(page), [
        `announce-polite polite: DIV ${offline}`, "announce-assertive assertive: ", "pick-live assertive: ",
        "reason-live assertive: ",
      ]);
      await page.locator("#bind-code").pressSequentially("11112222");
      await page.keyboard.press("Enter");
      await page.waitForFunction(() => document.getElementById("bind-error").textContent !== "");
      assert.equal((await announced(page))[1], "announce-assertive assertive: ");

      await page.keyboard.press("Enter");
      await page.waitForSelector("#screen-main:not([hidden])");
      await page.click("#action-btn");
      await page.waitForSelector("#reason-modal:not([hidden])");
      await core.push(view({ online: false, queued: 1, notice: "Сотрудник «Петров Пётр» отвязан администратором." }));
      assert.equal((await announced(page))[3], "reason-live assertive: DIV Нет связи с сервером. Время записывается " +
        "и будет отправлено позже (в очереди: 1).\nСотрудник «Петров Пётр» отвязан администратором.");
      await page.fill("#reason-text", "Автобус");
      await page.click("#reason-btn");
      await page.waitForFunction(() => document.getElementById("reason-error").textContent !== "");
      const inDialog = await announced(page);
      assert.equal(inDialog[3], "reason-live assertive: DIV Нет связи с сервером. Время записывается " +
        "и будет отправлено позже (в очереди: 1).\nСотрудник «Петров Пётр» отвязан администратором.",
        "the error is no line of the dialog's");
      assert.deepEqual(inDialog.slice(0, 2), ["announce-polite polite: DIV На связи",
        "announce-assertive assertive: "], "nothing behind the dialog");

      const live = await page.$$eval("#offline, #notice, #bind-error, #reason-error",
        (list) => list.map((e) => e.getAttribute("aria-live") || e.getAttribute("role")));
      assert.deepEqual(live, [null, null, "alert", "alert"], "the banners themselves are not read out a second time");
    });

  pageTest("a late start that closes its dialog is announced by the page, not by the closed dialog",
    {
      view: h.startingLate(view(), 25),
      replies: { start_day_late: [{ value: view({ online: false, queued: 1 }) }] },
    },
    async ({ page }) => {
      await page.click("#action-btn");
      await page.waitForSelector("#reason-modal:not([hidden])");
      await page.fill("#reason-text", "Автобус");
      await page.click("#reason-btn");
      await page.waitForSelector("#reason-modal", { state: "hidden" });
      const lines = await announced(page);
      assert.equal(lines[0], "announce-polite polite: DIV Нет связи с сервером. Время записывается и будет " +
        "отправлено позже (в очереди: 1).");
      assert.equal(lines[3], "reason-live assertive: ");
    });

  pageTest("an offline banner shown again with its earlier text is announced again, and so is the connection back; a repeated view is not",
    { view: view({ online: false }) }, async ({ page, core }) => {
      await page.evaluate(() => {
        window.__lines = 0;
        new MutationObserver((m) => {
          window.__lines += m.filter((r) => [...r.addedNodes].some((n) => n.id === "announce-polite")).length;
        }).observe(document.body, { childList: true, subtree: true });
      });
      await core.push(view({ online: false }));
      await core.push(view());
      await core.push(view({ online: false }));
      assert.equal(await page.evaluate(() => window.__lines), 2);
    });

  // Whatever kept the server out of reach, its end is heard; the end of a delay is no news.
  for (const [name, before, connectionBack] of [
    ["certificate", { online: false, failure: { kind: "certificate", status: 0 } }, true],
    ["node in between", { online: false, failure: { kind: "not_the_server", status: 407 } }, true],
    ["delay", { queued: 1, delayed: true, failure: { kind: "server_unavailable", status: 0 } }, false],
  ]) {
    pageTest(`the banner of a ${name} is heard, and its end ${connectionBack ? "is" : "is not"}`,
      { view: view() }, async ({ page, core }) => {
        await core.push(view(before));
        const shown = await page.textContent("#offline");
        assert.equal((await announced(page))[0], `announce-polite polite: DIV ${shown}`);
        await core.push(view());
        assert.equal((await announced(page))[0],
          `announce-polite polite: DIV ${connectionBack ? "На связи" : shown}`);
      });
  }

  pageTest("a pushed view with the same offline text leaves the live region's text alone",
    { view: view({ online: false, queued: 2 }) }, async ({ page, core }) => {
      await page.evaluate(() => {
        window.__changes = 0;
        new MutationObserver((m) => { window.__changes += m.length; })
          .observe(document.getElementById("offline"), { childList: true, characterData: true, subtree: true });
      });
      await core.push(view({ online: false, queued: 2 }));
      await core.push(view({ online: false, queued: 3 }));
      assert.equal(await page.evaluate(() => window.__changes), 1);
    });

  pageTest("the confirm state is the button's name", { view: workingView() }, async ({ page }) => {
    await page.click("#action-btn");
    assert.equal(await page.getByRole("button", { name: "Нажмите ещё раз для завершения" }).count(), 1);
  });
});


describe("the focus after every action, dialog close and screen change", () => {
  const where = (page) => page.evaluate(() => {
    const e = document.activeElement;
    if (!e || e === document.body) return "body";
    return (e.getClientRects().length > 0 ? "" : "invisible ") + (e.id || e.className);
  });
  const done = day({ status: "finished", started_at: at("09:00"), ended_at: at("13:00") });
  const reason = { account: "a1", employee: "", date: "2025-05-12", late_minutes: 5 };

  const cases = [
    {
      name: "bind: the main screen's button",
      options: { view: unboundView(), replies: { bind: [{ value: view() }] } },
      act: async (page) => {
        await page.locator("#bind-code").pressSequentially("12345678");
        await page.keyboard.press("Enter");
        await page.waitForSelector("#screen-main:not([hidden])");
      },
      focus: "action-btn",
    },
    {
      name: "start: the button, now ending the day",
      options: { view: view(), replies: { start_day: [{ value: h.workingView() }] } },
      act: async (page) => {
        await page.focus("#action-btn");
        await page.keyboard.press("Enter");
        await page.waitForFunction(() => document.getElementById("action-btn").classList.contains("end"));
      },
      focus: "action-btn",
    },
    {
      name: "end, with nothing left to start: the picture of the day, which a screen reader reads",
      options: { view: workingView(), replies: { end_day: [{ value: view({ today: done, can_start: false }) }] } },
      act: async (page) => {
        await page.focus("#action-btn");
        await page.keyboard.press("Enter");
        await page.keyboard.press("Enter");
        await page.waitForFunction(() => document.getElementById("action-btn").hidden);
      },
      focus: "scene-svg",
    },
    {
      name: "a reason the reminder asked for, sent: the main screen's button",
      options: { view: workingView({ reasons: [reason] }), replies: { send_reason: [{ value: workingView() }] } },
      act: async (page) => {
        await page.keyboard.type("Поезд опоздал");
        await page.keyboard.press("Tab");
        await page.keyboard.press("Enter");
        await page.waitForSelector("#reason-modal", { state: "hidden" });
      },
      focus: "action-btn",
    },
    {
      name: "the picker closed by choosing an employee: the link that opened it",
      options: { view: team(), replies: { switch_account: [{ value: team({ current: "a2", employee: PETROV }) }] } },
      act: async (page) => {
        await page.focus("#switch-btn");
        await page.keyboard.press("Enter");
        await page.keyboard.press("Tab");
        await page.keyboard.press("Enter");
        await page.waitForFunction(() => document.getElementById("employee").textContent === "Петров Пётр");
      },
      focus: "switch-btn",
    },
    {
      name: "the binding revoked while the picker is open: the code field",
      options: { view: team() },
      act: async (page, core) => {
        await page.focus("#switch-btn");
        await page.keyboard.press("Enter");
        await core.push(unboundView());
      },
      focus: "bind-code",
    },
  ];
  for (const c of cases) {
    pageTest(c.name, c.options, async ({ page, core }) => {
      await c.act(page, core);
      assert.equal(await where(page), c.focus);
    });
  }
});

describe("what the accessibility tree holds", () => {
  pageTest("the chips are a list of items, the date and brand are blocks of their own",
    { view: workingView({}, { late_minutes: 25, off_schedule: true }) }, async ({ page }) => {
      const items = await page.getByRole("list").getByRole("listitem").allTextContents();
      assert.deepEqual(items, ["Пришёл в 09:00", "Опоздание 25 мин", "Вне графика"]);
      const kinds = await page.evaluate(() => [
        document.getElementById("date").tagName,
        document.querySelector(".brand > :last-child").tagName,
        document.querySelector(".brand .logo").getAttribute("aria-hidden"),
      ]);
      assert.deepEqual(kinds, ["DIV", "DIV", "true"]);
      assert.equal(await page.getByRole("img", { name: "На связи" }).count(), 1);
      assert.equal(await page.getByRole("img", { name: /^Рабочий день идёт, пройдено/ }).count(), 1);
    });

  pageTest("the current picker entry says so", { view: team() }, async ({ page }) => {
    await page.click("#switch-btn");
    const current = await page.$$eval("#pick-list > button", (list) => list.map((b) => b.getAttribute("aria-current")));
    assert.deepEqual(current, ["true", null, null]);
  });
});

// WCAG AA: 4.5:1 for text and placeholders, 3:1 for components; high contrast asks for 7:1 of text.
describe("contrast of the page's colour pairs", () => {
  const channel = (c) => {
    const v = c / 255;
    return v <= 0.04045 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4;
  };
  const luminance = (rgbText) => {
    const [r, g, b] = rgbText.match(/[\d.]+/g).map(Number);
    return 0.2126 * channel(r) + 0.7152 * channel(g) + 0.0722 * channel(b);
  };
  const ratio = (a, b) => {
    const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
    return (hi + 0.05) / (lo + 0.05);
  };

  // [what, foreground, background, text or component]; each side is [selector, property,
  // pseudo-element]. The page's background is the body's, a dialog's the box's.
  const BODY = ["body", "backgroundColor"];
  const BOX = [".modal-box", "backgroundColor"];
  const pairs = [
    ["text", ["body", "color"], BODY, "text"],
    ["muted text", ["#date", "color"], BODY, "text"],
    ["muted text in a dialog", ["#reason-info", "color"], BOX, "text"],
    ["code placeholder", ["#bind-code", "color", "::placeholder"], ["#bind-code", "backgroundColor"], "text"],
    ["reason placeholder", ["#reason-text", "color", "::placeholder"], ["#reason-text", "backgroundColor"], "text"],
    ["typed code", ["#bind-code", "color"], ["#bind-code", "backgroundColor"], "text"],
    ["primary button", ["#bind-btn", "color"], ["#bind-btn", "backgroundColor"], "text"],
    ["end button", ["#action-btn.end", "color"], ["#action-btn.end", "backgroundColor"], "text"],
    ["confirm button", ["#probe-confirm", "color"], ["#probe-confirm", "backgroundColor"], "text"],
    ["ghost button in a dialog", ["#reason-cancel", "color"], BOX, "text"],
    ["link button", ["#add-btn", "color"], BODY, "text"],
    ["avatar initials", ["#avatar", "color"], ["#avatar", "backgroundColor"], "text"],
    ["warning chip", ["#probe-chip", "color"], ["#probe-chip", "backgroundColor"], "text"],
    ["offline banner", ["#offline", "color"], ["#offline", "backgroundColor"], "text"],
    ["notice banner", ["#notice", "color"], ["#notice", "backgroundColor"], "text"],
    ["error line", ["#bind-error", "color"], BODY, "text"],
    ["error line in a dialog", ["#reason-error", "color"], BOX, "text"],
    ["connection dot", ["#conn .dot", "backgroundColor"], BODY, "component"],
    ["connection dot, data queued", ["#probe-warn .dot", "backgroundColor"], BODY, "component"],
    ["connection dot offline", ["#probe-bad .dot", "backgroundColor"], BODY, "component"],
    ["focus ring", [":root", "--accent"], BODY, "component"],
  ];
  const styles = [
    { name: "light", colorScheme: "light", contrast: "no-preference", text: 4.5 },
    { name: "dark", colorScheme: "dark", contrast: "no-preference", text: 4.5 },
    { name: "high contrast", colorScheme: "light", contrast: "more", text: 7 },
    { name: "high contrast, dark", colorScheme: "dark", contrast: "more", text: 7 },
  ];
  for (const s of styles) {
    pageTest(s.name, { view: workingView({ notice: "Офис закрыт", online: false }), colorScheme: s.colorScheme, contrast: s.contrast },
      async ({ page }) => {
        const colours = await page.evaluate((list) => {
          // The states no one view shows at once, as copies beside the real ones.
          const copy = (sel, id, cls) => {
            const c = document.querySelector(sel).cloneNode(true);
            c.id = id;
            c.className = cls;
            document.querySelector(sel).after(c);
          };
          copy("#action-btn", "probe-confirm", "end confirm");
          copy("#conn", "probe-warn", "conn warn");
          copy("#conn", "probe-bad", "conn bad");
          const chip = document.createElement("span");
          chip.id = "probe-chip";
          chip.className = "chip warn";
          document.getElementById("chips").append(chip);
          const read = ([sel, prop, pseudo]) => (prop.startsWith("--")
            ? getComputedStyle(document.documentElement).getPropertyValue(prop).trim()
            : getComputedStyle(document.querySelector(sel), pseudo || null)[prop]);
          return list.map(([, fg, bg]) => [read(fg), read(bg)]);
        }, pairs);
        const toRgb = (c) => (c.startsWith("#")
          ? `rgb(${[1, 3, 5].map((i) => parseInt(c.slice(i, i + 2), 16)).join(", ")})` : c);
        const table = pairs.map(([what, , , kind], i) => {
          const [fg, bg] = colours[i].map(toRgb);
          const least = kind === "text" ? s.text : 3;
          return { what, ratio: Math.round(ratio(fg, bg) * 100) / 100, least, fg, bg };
        });
        const failing = table.filter((row) => row.ratio < row.least);
        assert.deepEqual(failing, [], `below the least contrast in ${s.name}`);
      });
  }
});

describe("what Orca is given to read", () => {
  const state = (page, id) => page.evaluate((i) => {
    const f = document.getElementById(i);
    const described = (f.getAttribute("aria-describedby") || "").split(" ").filter(Boolean)
      .map((d) => document.getElementById(d).textContent).join(" | ");
    return { invalid: f.getAttribute("aria-invalid"), matchesInvalid: f.matches(":invalid"),
      focus: document.activeElement.id, described };
  }, id);

  const fields = [
    {
      name: "an empty code",
      options: { view: unboundView() },
      field: "bind-code",
      line: "bind-error",
      open: async () => {},
      act: (page) => page.click("#bind-btn"),
      error: "Введите код привязки",
      typed: "1",
    },
    {
      name: "a reason under 3 characters",
      options: { view: h.startingLate(view(), 25) },
      field: "reason-text",
      line: "reason-error",
      opened: "reason-modal",
      open: async (page) => {
        await page.click("#action-btn");
        await page.waitForSelector("#reason-modal:not([hidden])");
      },
      act: async (page) => {
        await page.fill("#reason-text", "  аб \n ");
        await page.click("#reason-btn");
      },
      error: "Причина: от 3 до 500 символов",
      typed: "  аб \n 1",
    },
  ];
  for (const c of fields) {
    pageTest(`${c.name}: not marked invalid before a try, then the error in Russian takes the focus, typing goes on in the field`,
      c.options, async ({ page, core }) => {
        await c.open(page);
        assert.deepEqual(await state(page, c.field), { invalid: null, matchesInvalid: false, focus: c.opened || c.field, described: "" });
        await c.act(page);
        assert.deepEqual(await state(page, c.field), { invalid: "true", matchesInvalid: false, focus: c.line, described: c.error });
        assert.equal(await page.getByRole("alert", { name: c.error }).getAttribute("id"), c.line);
        await page.keyboard.type("1");
        assert.equal(await page.inputValue(`#${c.field}`), c.typed);
        assert.deepEqual(await core.actions(), [], "nothing is sent");
      });
  }

  const said = (page) => page.evaluate(() => ({
    on: [...document.querySelectorAll("[aria-describedby~='said']")].map((e) => e.id),
    text: document.getElementById("said").textContent,
  }));

  pageTest("a notice that arrives is the focused control's description until the focus leaves it",
    { view: workingView() }, async ({ page, core }) => {
      await page.focus("#action-btn");
      await core.push(workingView({ notice: "Офис закрыт" }));
      assert.deepEqual(await said(page), { on: ["action-btn"], text: "Офис закрыт" });
      assert.equal(await page.evaluate(() => document.activeElement.id), "action-btn", "the focus stays");
      await page.keyboard.press("Tab");
      assert.deepEqual(await said(page), { on: [], text: "" });
    });

  pageTest("with no control focused, the control that takes the focus next carries it, for a while",
    { view: workingView() }, async ({ page, core }) => {
      await page.evaluate(() => document.activeElement.blur());
      await core.push(workingView({ online: false }));
      await page.focus("#action-btn");
      assert.deepEqual(await said(page), { on: ["action-btn"], text: "Нет связи с сервером. Время записывается и будет отправлено позже." });
      await page.keyboard.press("Tab");
      await page.evaluate(() => document.activeElement.blur());
      await core.push(workingView());
      await page.clock.runFor(8000);
      await page.focus("#action-btn");
      assert.deepEqual(await said(page), { on: [], text: "" }, "the connection back was not carried past its time");
    });

  pageTest("a control whose text changes is put back in its place, so that a screen reader reads it anew",
    { view: workingView() }, async ({ page }) => {
      await page.focus("#action-btn");
      await page.evaluate(() => {
        window.__moved = 0;
        new MutationObserver((m) => {
          window.__moved += m.filter((r) => [...r.addedNodes].some((n) => n.id === "action-btn")).length;
        }).observe(document.getElementById("screen-main"), { childList: true });
      });
      await page.keyboard.press("Enter");
      assert.equal(await page.evaluate(() => window.__moved), 1);
      assert.equal(await page.evaluate(() => document.activeElement.id), "action-btn");
    });
});
