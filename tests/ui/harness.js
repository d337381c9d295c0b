// Shared set-up of the page tests: the three ui files served from a local origin
// under the program's content security policy, Debian's Chromium driven by
// playwright-core, and a fake core standing in for the native one.
"use strict";

const assert = require("node:assert/strict");
const fs = require("node:fs");
const http = require("node:http");
const path = require("node:path");
const { before, after, test } = require("node:test");
const { chromium } = require("playwright-core");

const ROOT = path.join(__dirname, "..", "..");
const UI_DIR = path.join(ROOT, "ui");
const SHOTS_DIR = path.join(ROOT, "build", "ui-screenshots");

// The page's files and its content security policy, as the program serves them: both are stated
// once, in ui/page.json.
const PAGE = JSON.parse(fs.readFileSync(path.join(UI_DIR, "page.json"), "utf8"));
const CSP = PAGE.policy;
const FILES = Object.fromEntries(
  Object.entries(PAGE.files).map(([name, type]) => [`/${name}`, type]),
);

// The View's keys and types as the core sends them, stated once in ui/view.json; the core's own
// tests check its views against the same file, and every view a fake core hands the page here is
// checked against it too.
const CONTRACT = JSON.parse(fs.readFileSync(path.join(UI_DIR, "view.json"), "utf8"));

// Where `value` differs from the contract's `type`, one line each; none when it conforms.
function contractProblems(type, value, where) {
  if (Array.isArray(type)) {
    if (!Array.isArray(value)) return [`${where}: not a list`];
    return value.flatMap((item, i) => contractProblems(type[0], item, `${where}[${i}]`));
  }
  let name = type;
  if (name.endsWith(" | null")) {
    if (value === null) return [];
    name = name.slice(0, -" | null".length);
  }
  const record = CONTRACT.records[name];
  if (record) {
    if (value === null || typeof value !== "object" || Array.isArray(value)) {
      return [`${where}: not a ${name}`];
    }
    const problems = Object.entries(record).flatMap(([key, keyType]) => (key in value
      ? contractProblems(keyType, value[key], `${where}.${key}`)
      : [`${where}.${key}: missing`]));
    for (const key of Object.keys(value)) {
      if (!(key in record)) problems.push(`${where}.${key}: not in the contract`);
    }
    return problems;
  }
  const fits = {
    boolean: typeof value === "boolean",
    integer: Number.isInteger(value),
    string: typeof value === "string",
    null: value === null,
  }[name];
  return fits ? [] : [`${where}: not ${name}`];
}

function assertView(value, where = "view") {
  assert.deepEqual(contractProblems("view", value, where), [], "a fake view off ui/view.json");
}

// Every scripted answer with a value keeps to the type its command answers with.
function assertReplies(cmd, list) {
  const type = CONTRACT.answers[cmd];
  assert.ok(type, `no command ${cmd} in ui/view.json`);
  for (const reply of list) {
    if ("value" in reply) {
      assert.deepEqual(contractProblems(type, reply.value, cmd), [],
        `a fake answer of ${cmd} off ui/view.json`);
    }
  }
}

const OFFSET = 10800;
const DATE = "2025-05-14";

let browser;
let server;
let origin;
// Every path the page asked the server for, in order.
const requested = [];

function findChromium() {
  for (const dir of (process.env.PATH || "").split(path.delimiter)) {
    const candidate = path.join(dir, "chromium");
    try {
      fs.accessSync(candidate, fs.constants.X_OK);
      return candidate;
    } catch {
      // not in this directory
    }
  }
  return "/usr/bin/chromium";
}

function startServer() {
  server = http.createServer((req, res) => {
    const url = new URL(req.url, "http://127.0.0.1");
    if (url.pathname === "/favicon.ico") {
      // Chromium asks for it on its own; the page itself never does.
      res.writeHead(204);
      res.end();
      return;
    }
    requested.push(url.pathname);
    const type = FILES[url.pathname];
    if (!type) {
      res.writeHead(404, { "Content-Security-Policy": CSP });
      res.end();
      return;
    }
    res.writeHead(200, {
      "Content-Type": type,
      "Content-Security-Policy": CSP,
      "Cache-Control": "no-store",
    });
    res.end(fs.readFileSync(path.join(UI_DIR, url.pathname)));
  });
  return new Promise((resolve) => {
    server.listen(0, "127.0.0.1", () => {
      origin = `http://127.0.0.1:${server.address().port}`;
      resolve();
    });
  });
}

// Registers the browser and the server for the whole test file.
function setup() {
  before(async () => {
    await startServer();
    browser = await chromium.launch({
      executablePath: findChromium(),
      headless: true,
      args: [
        "--disable-gpu",
        "--disable-background-networking",
        "--disable-component-update",
        "--disable-sync",
        "--no-first-run",
      ],
    });
  });
  after(async () => {
    await browser?.close();
    await new Promise((resolve) => server.close(resolve));
  });
}

// Runs in the page before app.js: the bridge that the shell would inject.
// Replies are scripted per command as a list; the last one stays for later calls.
// Unless scripted, sync_now answers with the latest view handed out, as the
// real core would when nothing changed; window focus calls it at any time.
function installFakeCore({ replies }) {
  const listeners = {};
  const held = [];
  const fake = {
    calls: [],
    keeps: [],
    replies,
    held,
    latest: null,
    push(v) {
      fake.latest = v;
      fake.emit("view", v);
    },
    emit(event, payload) {
      for (const h of listeners[event] || []) h(payload);
    },
    release(cmd, reply) {
      const i = held.findIndex((h) => h.cmd === cmd);
      const [h] = held.splice(i, 1);
      if ("error" in reply) {
        h.reject(reply.error);
      } else {
        if (reply.value && typeof reply.value === "object") fake.latest = reply.value;
        h.resolve(reply.value);
      }
    },
  };
  window.__fake = fake;
  window.addEventListener("securitypolicyviolation", (e) => {
    console.error(`CSP violation: ${e.violatedDirective} ${e.blockedURI}`);
  });
  window.core = {
    invoke(cmd, args) {
      // The page's reports of what it holds of its own reach the page's host; kept apart from
      // the calls about the work day.
      if (cmd === "page_state") {
        fake.keeps.push(args.keeps);
        return Promise.resolve(null);
      }
      fake.calls.push({ cmd, args: args === undefined ? undefined : JSON.parse(JSON.stringify(args)) });
      if (cmd === "sync_now" && !fake.replies.sync_now) return Promise.resolve(fake.latest);
      const list = fake.replies[cmd];
      if (!list || !list.length) {
        console.error(`unexpected command ${cmd}`);
        return new Promise(() => {});
      }
      const r = list.length > 1 ? list.shift() : list[0];
      if (r.hold) return new Promise((resolve, reject) => held.push({ cmd, resolve, reject }));
      if ("error" in r) return Promise.reject(r.error);
      if (r.value && typeof r.value === "object") fake.latest = r.value;
      return Promise.resolve(r.value);
    },
    listen(event, handler) {
      (listeners[event] ||= []).push(handler);
    },
  };
}

// Unix seconds of a local time "HH:MM" or "HH:MM:SS" on a date, at an offset.
function at(hhmm, { date = DATE, offset = OFFSET, dayShift = 0 } = {}) {
  const [y, m, d] = date.split("-").map(Number);
  const [hh, mm, ss = 0] = hhmm.split(":").map(Number);
  return Date.UTC(y, m - 1, d + dayShift, hh, mm, ss) / 1000 - offset;
}

const NAME = "Иванова Мария Петровна";

function account(id, employee, status) {
  return { id, employee, status, can_start: status === "idle", can_end: status === "working", start_late: null };
}

// An account's start_late for a start that, by the page's clock (13:30 unless told), is `minutes`
// late: the schedule began that long ago, and its grace of 59 seconds is over.
function lateBy(minutes, now = at("13:30")) {
  const scheduled = now - minutes * 60;
  return { owed_minutes: null, scheduled_at: scheduled, late_after: scheduled + 59, until: at("24:00") };
}

// The view with every employee yet to start `minutes` late, should they start now.
function startingLate(v, minutes, now) {
  return { ...v, accounts: v.accounts.map((a) => (a.can_start ? { ...a, start_late: lateBy(minutes, now) } : a)) };
}

// A bound single-employee view; `over` replaces any top-level field.
function view(over = {}) {
  return {
    bound: true,
    employee: NAME,
    online: true,
    queued: 0,
    date: DATE,
    utc_offset: OFFSET,
    today: null,
    schedule: { start: "09:00", end: "18:00" },
    reasons: [],
    accounts: [account("a1", NAME, "idle")],
    current: "a1",
    multi: false,
    can_start: true,
    can_end: false,
    notice: null,
    server_url: "https://office.example.ru",
    // As the core sends them: "notice" is the last of "notices".
    notices: over.notice ? [over.notice] : [],
    sequence: 0,
    earlier_records: null,
    delayed: false,
    failure: null,
    ...over,
  };
}

function day(over = {}) {
  return {
    status: "working",
    started_at: at("09:00"),
    ended_at: null,
    auto_ended: false,
    off_schedule: false,
    late_minutes: 0,
    unsent: false,
    ...over,
  };
}

// A view of the current employee at work since `startedAt`.
function workingView(over = {}, dayOver = {}) {
  return view({
    today: day(dayOver),
    accounts: [account("a1", NAME, "working")],
    can_start: false,
    can_end: true,
    ...over,
  });
}

const unboundView = (over = {}) => view({
  bound: false,
  employee: "",
  schedule: null,
  accounts: [],
  current: "",
  can_start: false,
  ...over,
});

// Test-side handle on the fake core of one page.
class FakeCore {
  constructor(page) {
    this.page = page;
  }
  calls() {
    return this.page.evaluate(() => window.__fake.calls);
  }
  // The calls made after start-up, leaving out the syncs that window focus makes.
  async actions() {
    return (await this.calls()).filter((c) => c.cmd !== "get_view" && c.cmd !== "sync_now");
  }
  // Every report of the page's own state so far, oldest first.
  keeps() {
    return this.page.evaluate(() => window.__fake.keeps);
  }
  reply(cmd, ...list) {
    assertReplies(cmd, list);
    return this.page.evaluate(([c, l]) => { window.__fake.replies[c] = l; }, [cmd, list]);
  }
  push(v) {
    assertView(v);
    return this.page.evaluate((x) => window.__fake.push(x), v);
  }
  // An event of the program's other than a view ("screen_reader", say).
  emit(event, payload) {
    return this.page.evaluate(([e, p]) => window.__fake.emit(e, p), [event, payload]);
  }
  // Waits until a held call of that command is in flight.
  held(cmd) {
    return this.page.waitForFunction((c) => window.__fake.held.some((h) => h.cmd === c), cmd);
  }
  release(cmd, reply) {
    assertReplies(cmd, [reply]);
    return this.page.evaluate(([c, r]) => window.__fake.release(c, r), [cmd, reply]);
  }
}

// Opens the page with the clock paused at `now` (Unix seconds) and, when ready,
// waits for the first view to be rendered (or for its failure to be shown).
// `viewport` and `deviceScaleFactor` stand for the window at a text scale (TEXT_SCALES).
async function openPage({
  view: first,
  replies = {},
  now = at("13:30"),
  colorScheme = "light",
  contrast = "no-preference",
  timezoneId = "UTC",
  reducedMotion = "no-preference",
  ready = true,
  viewport = { width: 360, height: 560 },
  deviceScaleFactor = 1,
} = {}) {
  const context = await browser.newContext({
    viewport,
    deviceScaleFactor,
    colorScheme,
    contrast,
    reducedMotion,
    timezoneId,
    locale: "ru-RU",
  });
  const page = await context.newPage();
  const problems = [];
  page.on("console", (m) => {
    if (m.type() === "error") problems.push(m.text());
  });
  page.on("pageerror", (e) => problems.push(e.message));
  await page.clock.install({ time: now * 1000 - 1000 });
  await page.clock.pauseAt(now * 1000);
  const scripted = { get_view: [{ value: first }], ...replies };
  for (const [cmd, list] of Object.entries(scripted)) assertReplies(cmd, list);
  await page.addInitScript(installFakeCore, { replies: scripted });
  await page.goto(`${origin}/index.html`);
  if (ready) {
    await page.waitForFunction(() =>
    !document.getElementById("screen-bind").hidden ||
    !document.getElementById("screen-main").hidden ||
    !document.getElementById("notice").hidden);
  }
  return { context, page, core: new FakeCore(page), problems };
}

// A test on one fresh page; it fails on any console error, page error or CSP violation.
function pageTest(name, options, fn) {
  test(name, async () => {
    const ctx = await openPage(options);
    try {
      await fn(ctx);
      assert.deepEqual(ctx.problems, [], "console errors or policy violations");
    } finally {
      await ctx.context.close();
    }
  });
}

// What the main screen shows, read from the page.
function readMain(page) {
  return page.evaluate(() => {
    const $ = (id) => document.getElementById(id);
    return {
      headline: $("headline").textContent,
      subline: $("subline").textContent,
      theme: $("scene").getAttribute("class"),
      sun: $("sun").getAttribute("transform"),
      sunHidden: $("sun").classList.contains("is-hidden"),
      moon: $("moon").getAttribute("transform"),
      moonHidden: $("moon").classList.contains("is-hidden"),
      arc: $("arc-done").getAttribute("d"),
      label: $("scene-svg").getAttribute("aria-label"),
      lblStart: $("lbl-start").textContent,
      lblEnd: $("lbl-end").textContent,
      chips: [...$("chips").children].map((c) => `${c.className}: ${c.textContent}`),
    };
  });
}

function subset(actual, expected) {
  return Object.fromEntries(Object.keys(expected).map((k) => [k, actual[k]]));
}

// What the page gets from the program at each text scale on the 1280 × 800 screen of the desktop
// tests: the window grows with the scale up to the screen's height less the title bar (752 px),
// and WebKit zooms the page by the scale, so the page sees the window's size over the scale.
// The desktop tests check the same figures in the real window.
const TEXT_SCALES = [
  { scale: 1, viewport: { width: 360, height: 560 } },
  { scale: 1.25, viewport: { width: 360, height: 560 } },
  { scale: 1.5, viewport: { width: 360, height: 501 } },
  { scale: 2, viewport: { width: 360, height: 376 } },
];

async function screenshot(page, name) {
  fs.mkdirSync(SHOTS_DIR, { recursive: true });
  await page.screenshot({ path: path.join(SHOTS_DIR, `${name}.png`), animations: "disabled" });
}

module.exports = {
  setup,
  pageTest,
  openPage,
  readMain,
  subset,
  screenshot,
  TEXT_SCALES,
  at,
  lateBy,
  startingLate,
  view,
  day,
  workingView,
  unboundView,
  account,
  requested,
  NAME,
};
