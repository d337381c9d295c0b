// The page for every user: large text, long names, the keyboard and screen readers.
"use strict";

const assert = require("node:assert/strict");
const { describe } = require("node:test");
const h = require("./harness");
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

// Runs in the page: what a person could not see or reach. Every control of the open dialog, or
// else of the screen and its banners, must lie wholly inside the window once its scrolling
// container has brought it into view, with nothing covering it, and with its focus ring inside
// too; every text must lie inside its own element, and nothing but a scrolling container may cut
// it off.
async function layoutProblems(page) {
  const problems = await page.evaluate(() => {
    const found = [];
    const tolerance = 0.5;
    const nameOf = (e) => (e.id ? `#${e.id}` : `${e.tagName.toLowerCase()}.${String(e.getAttribute("class")).replace(/ /g, ".")}`);
    const shown = (e) => e.getClientRects().length > 0;
    const inside = (r, b) => r.left >= b.left - tolerance && r.right <= b.right + tolerance &&
      r.top >= b.top - tolerance && r.bottom <= b.bottom + tolerance;
    const meets = (r, b) => r.left < b.right && r.right > b.left && r.top < b.bottom && r.bottom > b.top;
    const grow = (r, d) => ({ left: r.left - d, top: r.top - d, right: r.right + d, bottom: r.bottom + d });
    const rect = (r) => `${r.left.toFixed(1)},${r.top.toFixed(1)}–${r.right.toFixed(1)},${r.bottom.toFixed(1)}`;
    const window_ = { left: 0, top: 0, right: innerWidth, bottom: innerHeight };
    // The inside of an element that clips what overflows it, without its scroll bars.
    const clipBox = (a) => {
      const b = a.getBoundingClientRect();
      const left = b.left + a.clientLeft;
      const top = b.top + a.clientTop;
      return { left, top, right: left + a.clientWidth, bottom: top + a.clientHeight };
    };
    // The elements that clip `e`, each in the axes it clips in. Past a container that scrolls in
    // an axis, the outer ones do not count in that axis: scrolling brings `e` into their view.
    const clipping = (e) => {
      const list = [];
      let x = true;
      let y = true;
      for (let a = e.parentElement; a && (x || y); a = a.parentElement) {
        const s = getComputedStyle(a);
        const clipsX = x && s.overflowX !== "visible";
        const clipsY = y && s.overflowY !== "visible";
        if (clipsX || clipsY) {
          const scrollsX = /auto|scroll/.test(s.overflowX);
          const scrollsY = /auto|scroll/.test(s.overflowY);
          list.push({ a, box: clipBox(a), clipsX, clipsY, scrollsX, scrollsY });
          if (scrollsX) x = false;
          if (scrollsY) y = false;
        }
      }
      return list;
    };
    const within = (r, { box, clipsX, clipsY }) =>
      (!clipsX || (r.left >= box.left - tolerance && r.right <= box.right + tolerance)) &&
      (!clipsY || (r.top >= box.top - tolerance && r.bottom <= box.bottom + tolerance));

    const modal = [...document.querySelectorAll(".modal")].reverse().find((m) => !m.hidden);
    const roots = modal ? [modal] : [...document.querySelectorAll(".banner, .screen")].filter((e) => !e.hidden);

    for (const root of roots) {
      for (const c of root.querySelectorAll("button, input, textarea, #conn")) {
        if (!shown(c)) continue;
        c.scrollIntoView({ block: "nearest", inline: "nearest" });
        const r = c.getBoundingClientRect();
        if (!inside(r, window_)) found.push(`${nameOf(c)} at ${rect(r)} is outside the window`);
        for (const clip of clipping(c)) {
          if (!within(r, clip)) found.push(`${nameOf(c)} at ${rect(r)} is cut by ${nameOf(clip.a)}`);
        }
        const hit = document.elementFromPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2);
        if (!c.contains(hit)) found.push(`${nameOf(c)} is covered by ${hit ? nameOf(hit) : "nothing"}`);
        if (c.matches("button, input, textarea")) {
          const s = getComputedStyle(c);
          const ring = grow(r, parseFloat(s.outlineOffset) + 2);
          for (const clip of clipping(c)) {
            if (!within(ring, clip)) found.push(`the focus ring of ${nameOf(c)} is cut by ${nameOf(clip.a)}`);
          }
        }
      }
    }
    // A container that the user cannot scroll must not have been scrolled to reach a control.
    for (const e of [document.documentElement, ...document.querySelectorAll("*")]) {
      const s = getComputedStyle(e);
      if ((e.scrollTop && !/auto|scroll/.test(s.overflowY)) || (e.scrollLeft && !/auto|scroll/.test(s.overflowX))) {
        found.push(`${nameOf(e)} had to be scrolled, which the user cannot do`);
      }
    }

    for (const root of roots) {
      const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
      for (let node = walker.nextNode(); node; node = walker.nextNode()) {
        const e = node.parentElement;
        if (!node.textContent.trim() || !shown(e)) continue;
        const box = e.getBoundingClientRect();
        let rects;
        if (e instanceof SVGElement) {
          rects = [box];
        } else {
          const range = document.createRange();
          range.selectNodeContents(node);
          rects = [...range.getClientRects()].filter((r) => r.width > 0);
        }
        const own = getComputedStyle(e).overflowY !== "visible";
        for (const r of rects) {
          // Lines after an ellipsis lie beyond the element's own clip and are not shown.
          if (own && !meets(r, box)) continue;
          // A tight line height (the headings' 1.15) lets the font's own box stand a little over
          // the line: that much is no overflow.
          const slack = 0.05 * parseFloat(getComputedStyle(e).fontSize);
          const lines = { left: box.left, right: box.right, top: box.top - slack, bottom: box.bottom + slack };
          if (!(e instanceof SVGElement) && !inside(r, lines)) {
            found.push(`text "${node.textContent.trim()}" at ${rect(r)} leaves ${nameOf(e)} at ${rect(box)}`);
          }
          for (const clip of clipping(e)) {
            const still = { ...clip, clipsX: clip.clipsX && !clip.scrollsX, clipsY: clip.clipsY && !clip.scrollsY };
            if (!within(r, still)) found.push(`text "${node.textContent.trim()}" at ${rect(r)} is cut by ${nameOf(clip.a)}`);
          }
        }
      }
    }
    return found;
  });
  return [...new Set(problems)];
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
    v: team(),
    replies: { late_preview: [{ value: 25 }] },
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

  const names = [
    { name: LONG, lines: 2, ellipsis: false },
    { name: `${LONG} ${LONG}`, lines: 2, ellipsis: true },
    { name: "Ж".repeat(80), lines: 2, ellipsis: true },
  ];
  for (const c of names) {
    pageTest(`a header name of ${[...c.name].length} characters takes at most two lines`, { view: view({ employee: c.name }) },
      async ({ page }) => {
        const header = await page.evaluate(() => {
          const $ = (id) => document.getElementById(id);
          const e = $("employee");
          const lineHeight = parseFloat(getComputedStyle(e).lineHeight);
          const conn = $("conn").getBoundingClientRect();
          const screen = $("screen-main").getBoundingClientRect();
          return {
            lines: Math.round(e.getBoundingClientRect().height / lineHeight),
            clipped: e.scrollHeight > e.clientHeight + 1,
            text: e.textContent,
            connInside: conn.right <= screen.right - 20 + 0.5 && conn.width >= 21.5,
          };
        });
        assert.deepEqual(header, { lines: c.lines, clipped: c.ellipsis, text: c.name, connInside: true });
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

  pageTest("the late-start dialog takes the focus, keeps Tab inside, and Escape cancels it as Отмена does",
    { view: view(), replies: { late_preview: [{ value: 25 }] } }, async ({ page, core }) => {
      await page.focus("#action-btn");
      await page.keyboard.press("Enter");
      await page.waitForSelector("#reason-modal:not([hidden])");
      assert.equal(await focused(page), "reason-text");
      await page.keyboard.type("Автобус");
      assert.deepEqual(await tabRound(page, 4), ["reason-btn", "reason-cancel", "reason-text", "reason-btn"]);
      await page.keyboard.press("Escape");
      assert.equal(await page.$eval("#reason-modal", (m) => m.hidden), true);
      assert.equal(await focused(page), "action-btn");
      assert.equal(await page.textContent("#action-btn"), "Начать рабочий день");
      assert.deepEqual(await core.actions(), [{ cmd: "late_preview", args: { account: null } }]);
    });

  pageTest("the dialog for an earlier day's reason has no Отмена and stays on Escape",
    { view: workingView({ reasons: [{ account: "a1", employee: "", date: "2025-05-12", late_minutes: 5 }] }) },
    async ({ page }) => {
      assert.equal(await focused(page), "reason-text");
      await page.keyboard.press("Escape");
      assert.equal(await page.$eval("#reason-modal", (m) => m.hidden), false);
      assert.deepEqual(await tabRound(page, 2), ["reason-btn", "reason-text"]);
    });

  pageTest("a dialog that passes to the next reason keeps the focus where it is",
    { view: workingView({ reasons: [{ account: "a1", employee: "", date: "2025-05-12", late_minutes: 5 }] }) },
    async ({ page, core }) => {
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
  pageTest("dialogs are modal dialogs named by their titles", { view: team(), replies: { late_preview: [{ value: 25 }] } },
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

  pageTest("the offline and notice banners are live regions",
    { view: view({ online: false, queued: 2, notice: "Сотрудник «Петров Пётр» отвязан администратором." }) }, async ({ page }) => {
      assert.equal(await page.getByRole("status").getAttribute("id"), "offline");
      assert.equal(await page.getByRole("status").getAttribute("aria-live"), "polite");
      assert.equal(await page.getByRole("alert").and(page.locator("#notice")).getAttribute("aria-live"), "assertive");
    });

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

