// The page as loaded, its banners and indicator, and what comes from outside shown as text.
"use strict";

const assert = require("node:assert/strict");
const { describe, test } = require("node:test");
const h = require("./harness");
const { view, workingView, account, pageTest, openPage } = h;

h.setup();

const hidden = (page, id) => page.$eval(`#${id}`, (e) => e.hidden);
const text = (page, id) => page.textContent(`#${id}`);

describe("before the first view", () => {
  test("everything is hidden and the scene rests at sunrise; only the page's own files load", async () => {
    const before = h.requested.length;
    const { context, page, problems } = await openPage({ view: null, replies: { get_view: [{ hold: true }] }, ready: false });
    try {
      await page.waitForFunction(() => window.__fake.held.length === 1);
      const state = await page.evaluate(() => {
        const $ = (id) => document.getElementById(id);
        return {
          hidden: ["offline", "notice", "screen-bind", "screen-main", "pick-modal", "reason-modal"].map((id) => $(id).hidden),
          scene: $("scene").getAttribute("class"),
          sun: $("sun").getAttribute("transform"),
          moonHidden: $("moon").classList.contains("is-hidden"),
          arc: $("arc-done").getAttribute("d"),
          labels: $("lbl-start").textContent + $("lbl-end").textContent,
          inline: document.querySelectorAll("[style], script:not([src]), style").length,
          title: document.title,
          lang: document.documentElement.lang,
        };
      });
      assert.deepEqual(state, {
        hidden: [true, true, true, true, true, true],
        scene: "scene sky-day",
        sun: "translate(26 206)",
        moonHidden: true,
        arc: "",
        labels: "",
        inline: 0,
        title: "Тарвель офис",
        lang: "ru",
      });
      assert.deepEqual(h.requested.slice(before), ["/index.html", "/style.css", "/app.js"]);
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });
});

describe("offline banner and connection indicator", () => {
  const cases = [
    { online: true, queued: 0, banner: null, conn: "conn", label: "На связи" },
    // Events on their way after an action: no delay to speak of.
    { online: true, queued: 3, banner: null, conn: "conn", label: "На связи" },
    {
      online: true,
      queued: 3,
      delayed: true,
      banner: "Отправка данных задерживается (в очереди: 3). Они будут отправлены автоматически.",
      conn: "conn warn",
      label: "Связь есть, данные ещё отправляются",
    },
    {
      online: false,
      queued: 0,
      banner: "Нет связи с сервером. Время записывается и будет отправлено позже.",
      conn: "conn bad",
      label: "Нет связи с сервером",
    },
    {
      online: false,
      queued: 2,
      delayed: true,
      banner: "Нет связи с сервером. Время записывается и будет отправлено позже (в очереди: 2).",
      conn: "conn bad",
      label: "Нет связи с сервером",
    },
    // Each failure by its kind, with what to do.
    {
      online: false,
      queued: 1,
      delayed: true,
      failure: { kind: "certificate", status: 0 },
      banner: "Не удаётся проверить сертификат сервера. Время записывается и будет отправлено позже. " +
        "Сообщите администратору.",
      conn: "conn bad",
      label: "Нет связи с сервером",
    },
    {
      online: false,
      queued: 0,
      failure: { kind: "not_the_server", status: 403 },
      banner: "Вместо сервера отвечает другой узел сети (ответ 403). Время записывается и будет " +
        "отправлено позже. Сообщите администратору.",
      conn: "conn bad",
      label: "Нет связи с сервером",
    },
    {
      online: true,
      queued: 1,
      delayed: true,
      failure: { kind: "server_unavailable", status: 0 },
      banner: "Отправка данных задерживается (в очереди: 1). Они будут отправлены автоматически.",
      conn: "conn warn",
      label: "Связь есть, данные ещё отправляются",
    },
  ];
  for (const c of cases) {
    const delayed = Boolean(c.delayed);
    const failure = c.failure || null;
    const name = `online ${c.online}, queued ${c.queued}, delayed ${delayed}` +
      (failure ? `, ${failure.kind}` : "");
    pageTest(name, { view: view() }, async ({ page, core }) => {
      // Pushed after a view with a different state, so every part is really rewritten.
      await core.push(view({ online: !c.online, queued: c.queued ? 0 : 5, delayed: !delayed }));
      await core.push(view({ online: c.online, queued: c.queued, delayed, failure }));
      const shown = await page.evaluate(() => {
        const $ = (id) => document.getElementById(id);
        return {
          banner: $("offline").hidden ? null : $("offline").textContent,
          conn: $("conn").className,
          label: $("conn").getAttribute("aria-label"),
          title: $("conn").title,
        };
      });
      assert.deepEqual(shown, { banner: c.banner, conn: c.conn, label: c.label, title: c.label });
    });
  }

  pageTest("the banner shows on the binding screen too", { view: h.unboundView({ online: false }) }, async ({ page }) => {
    assert.equal(await text(page, "offline"), "Нет связи с сервером. Время записывается и будет отправлено позже.");
  });
});

describe("notice banner", () => {
  pageTest("shows a view's notice for 8000 ms; a new notice restarts the time",
    { view: view({ notice: "Сотрудник отвязан администратором" }) }, async ({ page, core }) => {
      assert.equal(await hidden(page, "notice"), false);
      assert.equal(await text(page, "notice"), "Сотрудник отвязан администратором");
      await page.clock.runFor(5000);
      await core.push(view({ notice: "Данные отправлены" }));
      await page.clock.runFor(7999);
      assert.equal(await hidden(page, "notice"), false);
      assert.equal(await text(page, "notice"), "Данные отправлены");
      await page.clock.runFor(1);
      assert.equal(await hidden(page, "notice"), true);
    });

  pageTest("every notice of a view is shown, in order, equal ones in a row once",
    { view: view({ notice: "Отказ второй", notices: ["Отказ первый", "Отказ второй", "Отказ второй"] }) },
    async ({ page, core }) => {
      const lines = () => page.$$eval("#notice > div", (divs) => divs.map((div) => div.textContent));
      assert.deepEqual(await lines(), ["Отказ первый", "Отказ второй"]);
      assert.equal(await hidden(page, "notice"), false);
      // The screen reader hears both, the first first.
      assert.equal(await page.$eval("#announce-assertive", (region) => region.textContent),
        "Отказ первый\nОтказ второй");
      await core.push(view({ notice: "Сотрудник «Петров Пётр» отвязан администратором.",
        notices: ["Сотрудник «Петров Пётр» отвязан администратором."] }));
      assert.deepEqual(await lines(), ["Сотрудник «Петров Пётр» отвязан администратором."]);
    });

  pageTest("a view without a notice leaves the banner alone", { view: view({ notice: "Раз" }) }, async ({ page, core }) => {
    await core.push(view({ notice: null }));
    await core.push(view({ notice: "" }));
    assert.equal(await text(page, "notice"), "Раз");
    assert.equal(await hidden(page, "notice"), false);
  });

  const failures = [
    { name: "a text", error: "Сервер недоступен", shown: "Сервер недоступен" },
    { name: "an object with a message", error: { message: "Ошибка сервера (500)" }, shown: "Ошибка сервера (500)" },
    { name: "an object without a message", error: { code: 7 }, shown: "Неизвестная ошибка" },
    { name: "an empty text", error: "", shown: "Неизвестная ошибка" },
    { name: "nothing", error: null, shown: "Неизвестная ошибка" },
  ];
  for (const f of failures) {
    pageTest(`a failing get_view with ${f.name}`,
      { view: null, replies: { get_view: [{ error: f.error }] } }, async ({ page }) => {
        assert.equal(await text(page, "notice"), f.shown);
        assert.equal(await hidden(page, "screen-bind"), true);
        assert.equal(await hidden(page, "screen-main"), true);
      });
  }
});

describe("texts from outside stay text", () => {
  const markup = "<img src=x onerror=\"console.error('ran')\"><b>Зло</b>";
  const v = view({
    employee: markup,
    notice: markup,
    multi: true,
    accounts: [account("a1", markup, "idle"), account("a2", "Петров Пётр", "idle")],
    reasons: [{ account: "a1", employee: markup, date: "2025-05-12", late_minutes: 5 }],
  });
  pageTest("names, notices and reasons", { view: v }, async ({ page }) => {
    assert.equal(await text(page, "employee"), markup);
    assert.equal(await text(page, "notice"), markup);
    assert.equal(await text(page, "reason-info"), `${markup} · Дата: 12.05.2025 · опоздание 5 мин`);
    await page.evaluate(() => window.__fake.push({ ...window.__fake.latest, reasons: [] }));
    await page.click("#action-btn");
    assert.equal(await page.textContent("#pick-list > button:first-child span"), markup);
    assert.equal(await page.locator("img, b:not(#employee)").count(), 0);
  });
});

describe("layout", () => {
  pageTest("a very long name wraps instead of pushing the indicator out",
    { view: view({ employee: "Константинопольская-Длиннофамильная Александра Вячеславовна" }) }, async ({ page }) => {
      const box = await page.locator("#conn").boundingBox();
      assert.ok(box.x + box.width <= 360 - 20 + 0.5, `indicator ends at ${box.x + box.width}`);
    });

  pageTest("a low window keeps the scene at 120 px and never scrolls", { view: workingView() }, async ({ page }) => {
    await page.setViewportSize({ width: 360, height: 380 });
    const sizes = await page.evaluate(() => ({
      scene: document.getElementById("scene").getBoundingClientRect().height,
      scroll: document.scrollingElement.scrollHeight,
    }));
    assert.equal(sizes.scene, 120);
    assert.equal(sizes.scroll, 380);
  });

  pageTest("the page fills the window; the scene takes what the rest leaves", { view: workingView() }, async ({ page }) => {
    const layout = await page.evaluate(() => {
      const r = (id) => document.getElementById(id).getBoundingClientRect();
      return { body: document.body.getBoundingClientRect().height, scene: r("scene").height, links: r("add-btn").bottom };
    });
    assert.equal(layout.body, 560);
    assert.ok(layout.scene > 200, `scene is ${layout.scene} px high`);
    assert.ok(layout.links <= 560 - 14, `links end at ${layout.links}`);
  });
});

// The resolved sky of each theme: day values by default, the other themes
// overriding what differs, the dark appearance overriding per theme.
const SKY = {
  light: {
    morning: ["#C5D5FF", "#FFE9D6", "#FFA62B", "#B7C6EA", "#0B4CC9", ".85", "0", "#FFFFFF"],
    day: ["#BFD5FF", "#EEF4FF", "#FFB02E", "#A9C3F3", "#0B4CC9", ".85", "0", "#FFFFFF"],
    evening: ["#F6B896", "#FFEBD9", "#FF7A2F", "#E3A98A", "#0B4CC9", ".6", "0", "#FFFFFF"],
    night: ["#162A63", "#3C5399", "#FFB02E", "#2A3F7E", "#08266B", "0", "1", "#8FA4E0"],
  },
  dark: {
    morning: ["#3A4A86", "#9C7F8C", "#FFA62B", "#4A5A93", "#0B4CC9", ".2", "0", "#FFFFFF"],
    day: ["#2A4682", "#5C7DC4", "#FFB02E", "#3A5593", "#0B4CC9", ".25", "0", "#FFFFFF"],
    evening: ["#6A3E4F", "#C07A62", "#FF7A2F", "#8A5445", "#0B4CC9", ".2", "0", "#FFFFFF"],
    night: ["#0B1534", "#24376F", "#FFB02E", "#1A2A5C", "#061B52", "0", "1", "#8FA4E0"],
  },
};
const SKY_TOKENS = ["--sky0", "--sky1", "--sun", "--bld", "--ground", "--cloud", "--stars", "--track"];

function rgb(hex) {
  const n = parseInt(hex.slice(1), 16);
  return `rgb(${n >> 16}, ${(n >> 8) & 255}, ${n & 255})`;
}

describe("sky themes", () => {
  for (const colorScheme of ["light", "dark"]) {
    for (const [theme, values] of Object.entries(SKY[colorScheme])) {
      pageTest(`${theme}, ${colorScheme}`, { view: workingView(), colorScheme }, async ({ page }) => {
        const shown = await page.evaluate(([t, tokens]) => {
          const scene = document.getElementById("scene");
          scene.className = `scene sky-${t}`;
          const css = getComputedStyle(scene);
          const style = (sel) => getComputedStyle(document.querySelector(sel));
          return {
            tokens: tokens.map((k) => css.getPropertyValue(k).trim().toUpperCase()),
            drawn: [
              style(".sky0").stopColor,
              style(".sky1").stopColor,
              style(".sun-disc").fill,
              style(".bld").fill,
              style(".ground").fill,
              style(".clouds").opacity,
              style(".stars").opacity,
              style(".arc-track").stroke,
            ],
          };
        }, [theme, SKY_TOKENS]);
        assert.deepEqual(shown.tokens, values.map((v) => v.toUpperCase()));
        assert.deepEqual(shown.drawn, values.map((v) => (v.startsWith("#") ? rgb(v) : String(Number(v)))));
      });
    }
  }
});

describe("colours that differ by appearance", () => {
  const cases = [
    { what: "done arc", sel: "#arc-done", prop: "stroke", light: "#0B4CC9", dark: "#7BA3FF" },
    { what: "done arc at night", sel: "#arc-done", prop: "stroke", night: true, light: "#8FA4E0", dark: "#8FA4E0" },
    { what: "offline banner", sel: "#offline", prop: "backgroundColor", light: "#8A5A00", dark: "#FFC37A" },
    { what: "offline banner text", sel: "#offline", prop: "color", light: "#FFFFFF", dark: "#2A1A00" },
    { what: "notice banner", sel: "#notice", prop: "backgroundColor", light: "#B3261E", dark: "#FF8F86" },
    { what: "notice banner text", sel: "#notice", prop: "color", light: "#FFFFFF", dark: "#1A0604" },
    { what: "confirm button", sel: "#action-btn", prop: "backgroundColor", confirm: true, light: "#B3261E", dark: "#FF8F86" },
    { what: "confirm button text", sel: "#action-btn", prop: "color", confirm: true, light: "#FFFFFF", dark: "#1A0604" },
    { what: "end button", sel: "#action-btn", prop: "backgroundColor", light: "#14161F", dark: "#EEF0F6" },
    { what: "connection dot", sel: "#conn .dot", prop: "backgroundColor", online: true, light: "#1B7A41", dark: "#5FD38A" },
    { what: "connection dot offline", sel: "#conn .dot", prop: "backgroundColor", light: "#B3261E", dark: "#FF8F86" },
  ];
  for (const colorScheme of ["light", "dark"]) {
    for (const c of cases) {
      const v = workingView({ notice: "Сообщение", online: Boolean(c.online) });
      pageTest(`${c.what}, ${colorScheme}`, { view: v, colorScheme },
        async ({ page }) => {
          if (c.confirm) await page.click("#action-btn");
          if (c.night) await page.$eval("#scene", (s) => { s.className = "scene sky-night"; });
          const value = await page.$eval(c.sel, (e, p) => getComputedStyle(e)[p], c.prop);
          assert.equal(value, rgb(c[colorScheme]));
        });
    }
  }
});

describe("reduced motion", () => {
  const cases = [
    { reducedMotion: "no-preference", transition: "0.1s, 0.15s" },
    { reducedMotion: "reduce", transition: "0s" },
  ];
  for (const c of cases) {
    pageTest(c.reducedMotion, { view: view(), reducedMotion: c.reducedMotion }, async ({ page }) => {
      assert.equal(await page.$eval("#action-btn", (b) => getComputedStyle(b).transitionDuration), c.transition);
    });
  }
});
