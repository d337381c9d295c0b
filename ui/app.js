// Тарвель офис: the page's behaviour. It renders the view record that the core
// sends and turns clicks into core commands; it keeps only presentation state.
"use strict";

(() => {
  const core = window.core;
  const $ = (id) => document.getElementById(id);

  const CONFIRM_MS = 4000;
  // Read out and pressed again at a screen reader's or the keyboard's pace, the confirmation
  // lasts until the focus leaves the button, up to this.
  const CONFIRM_LASTING_MS = 20000;
  const NOTICE_MS = 8000;
  const REPAINT_MS = 30000;

  const WEEKDAYS = ["воскресенье", "понедельник", "вторник", "среда", "четверг", "пятница", "суббота"];
  const MONTHS = ["января", "февраля", "марта", "апреля", "мая", "июня",
    "июля", "августа", "сентября", "октября", "ноября", "декабря"];
  const PICK_STATUS = { working: "на работе", finished: "день завершён", idle: "день не начат" };

  const el = {
    offline: $("offline"),
    notice: $("notice"),
    screenBind: $("screen-bind"),
    screenMain: $("screen-main"),
    bindTitle: $("bind-title"),
    bindText: $("bind-text"),
    bindForm: $("bind-form"),
    bindCode: $("bind-code"),
    bindError: $("bind-error-text"),
    bindBtn: $("bind-btn"),
    bindCancel: $("bind-cancel"),
    serverUrl: $("server-url"),
    avatar: $("avatar"),
    employee: $("employee"),
    date: $("date"),
    conn: $("conn"),
    scene: $("scene"),
    sceneSvg: $("scene-svg"),
    arcDone: $("arc-done"),
    sun: $("sun"),
    moon: $("moon"),
    lblStart: $("lbl-start"),
    lblEnd: $("lbl-end"),
    headline: $("headline"),
    subline: $("subline"),
    chips: $("chips"),
    actionBtn: $("action-btn"),
    addBtn: $("add-btn"),
    switchBtn: $("switch-btn"),
    pickModal: $("pick-modal"),
    pickTitle: $("pick-title"),
    pickList: $("pick-list"),
    pickAdd: $("pick-add"),
    pickCancel: $("pick-cancel"),
    reasonModal: $("reason-modal"),
    reasonForm: $("reason-form"),
    reasonTitle: $("reason-title"),
    reasonInfo: $("reason-info"),
    reasonText: $("reason-text"),
    reasonError: $("reason-error-text"),
    reasonBtn: $("reason-btn"),
    reasonCancel: $("reason-cancel"),
    recordsModal: $("records-modal"),
    recordsText: $("records-text"),
    recordsList: $("records-list"),
    recordsError: $("records-error-text"),
    recordsYes: $("records-yes"),
    recordsNo: $("records-no"),
    said: $("said"),
  };

  let view = null;
  let busy = false;
  // The last view pushed while an action was in flight: its answer is newer and is rendered
  // instead, unless the action fails.
  let pushedWhileBusy = null;
  let adding = false;
  let confirmTimer = null;
  let noticeTimer = null;
  // The texts announced in the running task, polite and urgent, read out as it ends.
  let waitingTexts = null;
  // The control that had the focus when a dialog opened; it takes the focus back when the last
  // open dialog closes.
  let dialogOpener = null;
  // Whether the program says a screen reader may be listening.
  let screenReader = false;

  // ---- text helpers ----

  const two = (n) => (n < 10 ? "0" : "") + n;

  // Times of day are the server's local time: shift by the offset, read as UTC.
  function clock(t, offset) {
    const d = new Date((t + offset) * 1000);
    return two(d.getUTCHours()) + ":" + two(d.getUTCMinutes());
  }

  function longDate(ymd) {
    const [y, m, d] = ymd.split("-").map(Number);
    const weekday = WEEKDAYS[new Date(Date.UTC(y, m - 1, d)).getUTCDay()];
    return weekday.charAt(0).toUpperCase() + weekday.slice(1) + ", " + d + " " + MONTHS[m - 1];
  }

  function shortDate(ymd) {
    const parts = ymd.split("-");
    return parts.length === 3 ? parts.reverse().join(".") : ymd;
  }

  function initials(name) {
    return name.split(/\s+/).filter(Boolean).slice(0, 2)
      .map((w) => Array.from(w)[0].toUpperCase()).join("");
  }

  function durationSec(sec) {
    const m = Math.max(0, Math.floor(sec / 60));
    return m >= 60 ? Math.floor(m / 60) + " ч " + (m % 60) + " мин" : m + " мин";
  }

  function durationMin(min) {
    if (min < 60) return min + " мин";
    const rest = min % 60;
    return Math.floor(min / 60) + " ч" + (rest ? " " + rest + " мин" : "");
  }

  function minutesOf(hhmm) {
    const [h, m] = hhmm.split(":").map(Number);
    return h * 60 + m;
  }

  function errorText(err) {
    if (typeof err === "string" && err) return err;
    if (err && typeof err.message === "string" && err.message) return err.message;
    return "Неизвестная ошибка";
  }

  const nowSec = () => Date.now() / 1000;

  // ---- rendering ----

  // Has a screen reader read the text out once, when the running task ends: by then a dialog
  // closed in the same task is gone, and the texts of one change go out together. While a dialog
  // is open the page behind it is out of the accessibility tree, so the dialog's own live line
  // speaks instead. Orca, which reads no live region of a WebKitGTK page, hears it aside.
  function announce(text, urgent) {
    if (!waitingTexts) {
      waitingTexts = { polite: [], urgent: [] };
      queueMicrotask(readOut);
    }
    waitingTexts[urgent ? "urgent" : "polite"].push(text);
  }

  // WebKitGTK reports a new line only in a live region it has reported itself, which it does for a
  // region added to the page: each line goes into a fresh copy of its region.
  function readOut() {
    const { polite, urgent } = waitingTexts;
    waitingTexts = null;
    const modal = openDialog();
    const lines = modal ? [[modal.querySelector("[aria-live]"), polite.concat(urgent)]]
      : [[$("announce-polite"), polite], [$("announce-assertive"), urgent]];
    for (const [old, texts] of lines) {
      if (!texts.length) continue;
      const region = old.cloneNode(false);
      const line = document.createElement("div");
      line.textContent = texts.join("\n");
      region.append(line);
      old.replaceWith(region);
      // Read by now; the screen shows the text as long as it holds, and a screen reader that
      // browses the page later must not meet it again.
      setTimeout(() => line.remove(), NOTICE_MS);
    }
    sayAside(polite.concat(urgent).join("\n"));
  }

  // Orca 43 hears a WebKitGTK page only through the focus: it reads the control that takes the
  // focus, with the text its aria-describedby names (unless that is a live region), and keeps
  // the name it first read of each control, as WebKitGTK reports no change of a name. Put back
  // in its place, an element is new to the accessibility tree and is read afresh; one that had
  // the focus takes it again. Callers leave a focused text field alone: put back, it would tell
  // Orca of its caret before its focus, and Orca, its old one gone, would take it as read.
  let renewing = false;
  function renew(e) {
    const focused = document.activeElement === e;
    renewing = true;
    e.parentNode.insertBefore(e, e.nextSibling);
    if (focused) e.focus();
    renewing = false;
  }

  const isTextField = (e) => e instanceof HTMLInputElement || e instanceof HTMLTextAreaElement;

  // A control's new text, read afresh by a screen reader (without what it carried aside, which
  // it has said).
  function relabel(e, text) {
    if (e.textContent === text) return;
    e.textContent = text;
    if (saidOn === e) forgetSaid();
    renew(e);
  }

  function describedBy(e, id, on) {
    const ids = (e.getAttribute("aria-describedby") || "").split(" ").filter((x) => x && x !== id);
    if (on) ids.push(id);
    if (ids.length) e.setAttribute("aria-describedby", ids.join(" "));
    else e.removeAttribute("aria-describedby");
  }

  // What arrives on its own (a notice, the connection lost or back) is read as the description
  // of the control that has the focus, which keeps it: the control is read again with the text.
  // A text field being typed in is not interrupted: the control the person goes on to carries
  // the text. With no control focused (the window in the background, a button busy) the next
  // one to take the focus soon carries it. The text goes as soon as the focus leaves the
  // control that carried it, never to be read again.
  let saidOn = null;
  let saidTimer = null;
  function sayAside(text) {
    if (!text) return;
    forgetSaid();
    el.said.textContent = text;
    const target = document.activeElement;
    const focused = target && target !== document.body && document.hasFocus();
    if (focused && !isTextField(target)) {
      attachSaid(target);
      renew(target);
      return;
    }
    document.addEventListener("focusin", onFocusForSaid);
    if (!focused) saidTimer = setTimeout(forgetSaid, NOTICE_MS);
  }

  function onFocusForSaid(e) {
    document.removeEventListener("focusin", onFocusForSaid);
    clearTimeout(saidTimer);
    attachSaid(e.target);
  }

  function attachSaid(target) {
    // Inside an open dialog, as what lies outside it is out of the accessibility tree.
    (target.closest(".modal-box") || document.body).append(el.said);
    describedBy(target, "said", true);
    saidOn = target;
    target.addEventListener("blur", forgetSaid);
  }

  function forgetSaid() {
    if (renewing) return;
    document.removeEventListener("focusin", onFocusForSaid);
    clearTimeout(saidTimer);
    el.said.textContent = "";
    if (!saidOn) return;
    saidOn.removeEventListener("blur", forgetSaid);
    describedBy(saidOn, "said", false);
    saidOn = null;
  }

  // An error in what the person sent takes the focus, which is how Orca hears it (its line is
  // put back in place first, to be read with its new text); `field`, where there is one, is
  // marked as the one in error, and a key typed on the message goes on in the field.
  function showError(line, field, text) {
    line.textContent = text;
    if (field) field.setAttribute("aria-invalid", "true");
    const message = line.parentElement;
    renew(message);
    message.focus();
  }

  for (const [line, field] of [[el.bindError, el.bindCode], [el.reasonError, el.reasonText]]) {
    line.parentElement.addEventListener("keydown", (e) => {
      if (e.key.length === 1 || ["Backspace", "Delete", "Enter"].includes(e.key)) field.focus();
    });
  }

  function clearError(line, field) {
    line.textContent = "";
    field.removeAttribute("aria-invalid");
  }

  function showNotice(text) {
    showNotices([text]);
  }

  // Every notice one view carries, oldest first, each on a line of its own and read out together.
  function showNotices(texts) {
    announce(texts.join("\n"), true);
    el.notice.replaceChildren(...texts.map((text) => {
      const line = document.createElement("div");
      line.textContent = text;
      return line;
    }));
    el.notice.hidden = false;
    clearTimeout(noticeTimer);
    noticeTimer = setTimeout(() => { el.notice.hidden = true; }, NOTICE_MS);
  }

  // The core hands out every notice in "notices"; "notice" alone is the last of them. Equal ones
  // in a row are shown once.
  function noticesOf(v) {
    const all = Array.isArray(v.notices) && v.notices.length ? v.notices : [v.notice];
    return all.filter((text) => typeof text === "string" && text)
      .filter((text, i, list) => text !== list[i - 1]);
  }

  function cancelConfirm() {
    clearTimeout(confirmTimer);
    el.actionBtn.removeEventListener("blur", expireConfirm);
    if (el.actionBtn.classList.contains("confirm")) {
      el.actionBtn.classList.remove("confirm");
      relabel(el.actionBtn, "Завершить рабочий день");
    }
  }

  function render(v) {
    const hadFocus = document.activeElement;
    renderView(v);
    keepFocus(hadFocus);
  }

  // Views are numbered as the core builds them. A command's answer and a view pushed while it was
  // on its way may reach the page in either order, and the older one must not undo the newer.
  function olderThan(a, b) {
    return b !== null && typeof a.sequence === "number" && typeof b.sequence === "number" &&
      a.sequence < b.sequence;
  }

  // Of `v` and a view whose notices are on screen already, the one to render: `v` unless it is
  // the older. An older view's notices were handed out once, with it alone, and are shown now;
  // the newer view is rendered again without its own, for what the page changed meanwhile (an
  // employee added, say).
  function newerOf(v, seen) {
    if (!olderThan(v, seen)) return v;
    const notices = noticesOf(v);
    if (notices.length) showNotices(notices);
    return { ...seen, notice: null, notices: [] };
  }

  // The banner's text while the server cannot be reached, by what the core ran into on the way.
  function unreachableText(v) {
    const failure = v.failure || {};
    const later = "Время записывается и будет отправлено позже";
    if (failure.kind === "certificate") {
      return "Не удаётся проверить сертификат сервера. " + later + ". Сообщите администратору.";
    }
    if (failure.kind === "not_the_server") {
      return "Вместо сервера отвечает другой узел сети (ответ " + failure.status + "). " + later +
        ". Сообщите администратору.";
    }
    return "Нет связи с сервером. " + later + (v.queued ? " (в очереди: " + v.queued + ")" : "") + ".";
  }

  function renderView(v) {
    v = newerOf(v, view);
    view = v;
    $("announce-polite").hidden = false;
    $("announce-assertive").hidden = false;

    const bindShown = !v.bound || adding;
    const bindAppears = bindShown && el.screenBind.hidden;
    el.screenBind.hidden = !bindShown;
    el.screenMain.hidden = bindShown;
    // The code field's autofocus cannot act while the screen is still hidden at load.
    if (bindAppears) el.bindCode.focus();

    if (v.bound) {
      el.bindTitle.textContent = "Добавьте сотрудника";
      el.bindText.textContent = "Введите 8 цифр кода нового сотрудника. Он будет работать на этом компьютере вместе с остальными.";
    } else {
      el.bindTitle.textContent = "Привяжите этот компьютер";
      el.bindText.textContent = "Введите 8 цифр, которые выдал руководитель. Код действует сутки.";
    }
    el.bindCancel.hidden = !v.bound;
    el.serverUrl.textContent = "Сервер: " + String(v.server_url).replace(/^https?:\/\//, "");

    // Queued data is no delay while it is on its way: the core says when it waits.
    if (v.online && !v.delayed) {
      // The person heard that the server could not be reached; now that it can.
      if (!el.offline.hidden && el.offline.dataset.unreachable === "1") announce("На связи", false);
      el.offline.hidden = true;
    } else {
      const text = v.online
        ? "Отправка данных задерживается (в очереди: " + v.queued + "). Они будут отправлены автоматически."
        : unreachableText(v);
      // Every pushed view carries the banner's text: a screen reader hears it only when the banner
      // appears or its text changes, not every 30 seconds.
      if (el.offline.hidden || el.offline.textContent !== text) announce(text, false);
      if (el.offline.textContent !== text) el.offline.textContent = text;
      el.offline.dataset.unreachable = v.online ? "" : "1";
      el.offline.hidden = false;
    }

    const notices = noticesOf(v);
    if (notices.length) showNotices(notices);

    if (!v.bound) {
      adding = false;
      closeRecords();
      closeReason();
      closePicker();
      // Behind an open dialog the code field could not take the focus above.
      if (bindAppears) el.bindCode.focus();
      return;
    }

    // With several employees adding is offered in the picker, which also hands the computer over.
    el.addBtn.hidden = v.multi;
    el.switchBtn.hidden = !v.multi;

    el.employee.textContent = v.employee;
    el.avatar.textContent = initials(v.employee);
    el.date.textContent = longDate(v.date);

    let label = "На связи";
    el.conn.className = "conn";
    if (!v.online) {
      el.conn.classList.add("bad");
      label = "Нет связи с сервером";
    } else if (v.delayed) {
      el.conn.classList.add("warn");
      label = "Связь есть, данные ещё отправляются";
    }
    el.conn.setAttribute("aria-label", label);
    el.conn.title = label;

    cancelConfirm();
    el.actionBtn.hidden = !(v.can_start || v.can_end);
    el.actionBtn.classList.toggle("end", v.can_end);
    relabel(el.actionBtn, v.can_end ? "Завершить рабочий день" : "Начать рабочий день");
    el.actionBtn.disabled = busy;

    // Records from before the binding are asked about first: one of them may be the very reason
    // the reason dialog would ask for.
    if (v.earlier_records) {
      openRecords(v.earlier_records);
    } else {
      closeRecords();
      if (v.reasons.length) {
        openReason(v.reasons[0], false);
      } else if (el.reasonForm.dataset.starting !== "1") {
        closeReason();
      }
    }
    if (!el.pickModal.hidden) fillPicker();

    paint();
  }

  function chip(text, warn) {
    const c = document.createElement("span");
    c.className = warn ? "chip warn" : "chip";
    // WebKitGTK leaves plain spans of a flex row out of the accessibility tree; list items stay.
    c.setAttribute("role", "listitem");
    c.textContent = text;
    el.chips.append(c);
  }

  // Recomputes everything that depends on the clock; never calls the core.
  function paint() {
    if (!view || !view.bound) return;
    const v = view;
    const now = nowSec();
    const offset = v.utc_offset;
    const nowMin = ((((now + offset) % 86400) + 86400) % 86400) / 60;
    const sch = v.schedule;
    const day = v.today;

    el.lblStart.textContent = sch ? sch.start : "";
    el.lblEnd.textContent = sch ? sch.end : "";
    el.chips.replaceChildren();

    let headline, subline, label, theme, p;
    let finished = false;

    if (!day) {
      if (sch) {
        headline = "Рабочий день не начат";
        subline = "График сегодня " + sch.start + "–" + sch.end;
      } else {
        headline = "Сегодня выходной по графику";
        subline = "Если нужно поработать, начните день";
      }
      theme = "sky-morning";
      p = 0;
      label = "Рабочий день ещё не начался: солнце у горизонта";
    } else if (day.status === "working") {
      subline = "Отработано " + durationSec(now - day.started_at);
      if (sch) {
        const s = minutesOf(sch.start);
        const e = minutesOf(sch.end);
        // A night shift runs across midnight; equal start and end make a 24-hour day.
        const dur = e > s ? e - s : e + 1440 - s;
        let elapsed = (((nowMin - s) % 1440) + 1440) % 1440;
        // Up to 6 hours past the end is overtime; later means an early arrival for the next start.
        if (elapsed > dur + 360) elapsed -= 1440;
        p = Math.min(1, Math.max(0, elapsed / dur));
        subline += elapsed < dur
          ? " · ещё " + durationSec((dur - elapsed) * 60)
          : " · график закончился";
      } else {
        p = 0.5;
      }
      theme = p < 0.2 ? "sky-morning" : p >= 0.75 ? "sky-evening" : "sky-day";
      headline = sch && p >= 0.9 && p < 1 ? "Скоро конец дня" : "Рабочий день идёт";
      label = "Рабочий день идёт, пройдено " + Math.round(p * 100) + "% времени по графику";
      chip("Пришёл в " + clock(day.started_at, offset), false);
      if (day.late_minutes) chip("Опоздание " + durationMin(day.late_minutes), true);
      if (day.off_schedule) chip("Вне графика", false);
    } else {
      finished = true;
      p = 1;
      theme = "sky-night";
      headline = "Рабочий день завершён";
      subline = "Отработано " + durationSec(day.ended_at - day.started_at) + " · " +
        clock(day.started_at, offset) + "–" + clock(day.ended_at, offset);
      label = "Рабочий день завершён: на небе луна";
      if (day.late_minutes) chip("Опоздание " + durationMin(day.late_minutes), true);
      if (day.auto_ended) chip("Завершён автоматически в 23:59", false);
    }

    el.headline.textContent = headline;
    el.subline.textContent = subline;
    placeScene(theme, p, finished, label);
  }

  function placeScene(theme, p, finished, label) {
    el.scene.className = "scene " + theme;
    // The sun never quite reaches the right end of the arc.
    const q = Math.min(0.999, Math.max(0, p)) * Math.PI;
    const x = (156 - 130 * Math.cos(q)).toFixed(1);
    const y = (206 - 130 * Math.sin(q)).toFixed(1);
    el.sun.setAttribute("transform", "translate(" + x + " " + y + ")");
    el.moon.setAttribute("transform", "translate(222 78)");
    el.sun.classList.toggle("is-hidden", finished);
    el.moon.classList.toggle("is-hidden", !finished);
    el.arcDone.setAttribute("d", p > 0.002 ? "M26 206 A130 130 0 0 1 " + x + " " + y : "");
    el.sceneSvg.setAttribute("aria-label", label);
  }

  // ---- actions ----

  // The core answers an action as soon as its event is on disk; the delivery's outcome arrives
  // later as a pushed view. So busy covers only that short call.
  async function action(command, args) {
    if (busy) return;
    busy = true;
    const hadFocus = document.activeElement;
    el.actionBtn.disabled = true;
    let answer = null;
    let failure = null;
    try {
      answer = await core.invoke(command, args);
    } catch (err) {
      failure = err;
    }
    busy = false;
    const pushed = pushedWhileBusy;
    pushedWhileBusy = null;
    if (failure === null) {
      // The pushed view's notices were shown as it came.
      renderView(pushed ? newerOf(answer, pushed) : answer);
    } else {
      // Its notice is on screen already.
      if (pushed) renderView({ ...pushed, notice: null, notices: [] });
      showNotice(errorText(failure));
    }
    el.actionBtn.disabled = false;
    // Disabled while busy, the button may have lost the focus: a keyboard user gets it back.
    keepFocus(hadFocus);
  }

  // Minutes late a start now would be, as the program reckons them: the view says from when and
  // against what, so that a start asks the program once. Past the view's day the program reckons
  // another day, of which no view has told yet, and no start of it is late.
  function lateMinutes(entry) {
    const late = entry && entry.start_late;
    const now = Math.floor(nowSec());
    if (!late || now >= late.until) return 0;
    if (late.owed_minutes !== null) return late.owed_minutes;
    if (late.late_after === null || now <= late.late_after) return 0;
    return Math.floor((now - late.scheduled_at) / 60);
  }

  function startDay(account) {
    const id = account === null ? view.current : account;
    const entry = view.accounts.find((a) => a.id === id);
    const late = lateMinutes(entry);
    if (late > 0) {
      const employee = view.multi && entry ? entry.employee : "";
      openReason({ account, employee, date: view.date, late_minutes: late }, true);
    } else {
      action("start_day", { account });
    }
  }

  function expireConfirm() {
    if (!renewing) render(view);
  }

  el.actionBtn.addEventListener("click", (e) => {
    if (!view) return;
    if (!view.can_end) {
      if (view.multi) openPicker("start");
      else startDay(null);
    } else if (!el.actionBtn.classList.contains("confirm")) {
      el.actionBtn.classList.add("confirm");
      relabel(el.actionBtn, view.multi
        ? "Завершить: " + view.employee + "? Нажмите ещё раз"
        : "Нажмите ещё раз для завершения");
      // A press from the keyboard (or a screen reader's) clicks with no count of clicks.
      const lasting = screenReader || e.detail === 0;
      confirmTimer = setTimeout(() => render(view), lasting ? CONFIRM_LASTING_MS : CONFIRM_MS);
      if (lasting) el.actionBtn.addEventListener("blur", expireConfirm);
    } else {
      cancelConfirm();
      action("end_day", { account: view.current });
    }
  });

  // ---- dialogs ----

  // Later dialogs in the page lie over earlier ones: the records question over the reason dialog,
  // which lies over the picker.
  const openDialog = () =>
    [el.recordsModal, el.reasonModal, el.pickModal].find((m) => !m.hidden) || null;
  const screens = [el.screenBind, el.screenMain];

  // Opening moves the focus into the dialog and takes the screens behind it out of reach; a
  // dialog already open keeps its focus, as rendering re-opens the reason dialog with every view.
  function showDialog(modal, target) {
    if (!modal.hidden) return;
    if (!openDialog()) {
      const active = document.activeElement;
      dialogOpener = active && active !== document.body ? active : null;
    }
    modal.hidden = false;
    for (const s of screens) s.inert = true;
    target.focus();
  }

  function hideDialog(modal) {
    if (modal.hidden) return;
    const hadFocus = document.activeElement;
    modal.hidden = true;
    if (openDialog()) {
      keepFocus(hadFocus);
      return;
    }
    for (const s of screens) s.inert = false;
    const back = dialogOpener;
    dialogOpener = null;
    if (back && usable(back)) {
      back.focus();
    } else {
      // A dialog the page opened on its own (a reason owed) has no opener to go back to.
      const target = focusTarget();
      if (target) focusOn(target);
    }
  }

  const usable = (e) => e.isConnected && !e.disabled && e.getClientRects().length > 0 &&
    !e.closest("[inert]");
  const focusable = (root) => [...root.querySelectorAll("button, input, textarea")].filter(usable);

  // Where the focus goes when the element that held it disappears: into the open dialog, or to the
  // shown screen's main control, or to the picture of the day when it has none (read by its name,
  // which tells what the heading does: Orca reads no heading that takes the focus), so it never
  // falls to the body, where a keyboard user is lost and a screen reader says nothing.
  function focusTarget() {
    const modal = openDialog();
    if (modal) return focusable(modal)[0] || null;
    if (!el.screenBind.hidden) return el.bindCode;
    if (!el.screenMain.hidden) return usable(el.actionBtn) ? el.actionBtn : el.sceneSvg;
    return null;
  }

  // The picture's name changes with the time: it is put back in place to be read as it is now.
  function focusOn(target) {
    if (target === el.sceneSvg) renew(target);
    target.focus();
  }

  // Called after anything that may hide or disable the focused element, with the element that
  // had the focus before: a focus that was somewhere is kept somewhere meaningful.
  function keepFocus(hadFocus) {
    if (!hadFocus || hadFocus === document.body) return;
    const now = document.activeElement;
    const modal = openDialog();
    const lost = !now || now === document.body || !usable(now) || (modal && !modal.contains(now));
    if (!lost) return;
    const target = focusTarget();
    if (target) focusOn(target);
  }

  document.addEventListener("keydown", (e) => {
    const modal = openDialog();
    if (!modal) return;
    if (e.key === "Escape") {
      // As "Отмена" does; the dialog for an earlier day's reason has none and stays, and so does
      // the records question, which must be answered.
      if (modal === el.pickModal) closePicker();
      else if (modal === el.reasonModal && !el.reasonCancel.hidden) closeReason();
      e.preventDefault();
    } else if (e.key === "Tab") {
      // The focus goes round the dialog's own controls and never reaches what lies behind it.
      const items = focusable(modal);
      e.preventDefault();
      if (!items.length) return;
      const i = items.indexOf(document.activeElement);
      const next = e.shiftKey ? (i <= 0 ? items.length - 1 : i - 1) : (i + 1) % items.length;
      items[next].focus();
    }
  });

  // ---- employee picker ----

  // The picker serves two purposes: choosing who starts a day ("start"), and handing the
  // computer over to another employee ("switch"), where every entry can be chosen.
  let pickPurpose = "start";

  // Builds the entries from the current view; an entry that had the focus keeps it.
  function fillPicker() {
    const focusedId = el.pickList.contains(document.activeElement)
      ? document.activeElement.dataset.account : null;
    const switching = pickPurpose === "switch";
    el.pickTitle.textContent = switching ? "Выберите сотрудника" : "Кто начинает рабочий день?";
    el.pickList.replaceChildren(...view.accounts.map((a) => {
      const item = document.createElement("button");
      item.type = "button";
      item.className = a.id === view.current ? "pick-item on" : "pick-item";
      if (a.id === view.current) item.setAttribute("aria-current", "true");
      item.dataset.account = a.id;
      item.disabled = !switching && !a.can_start;
      const name = document.createElement("span");
      name.textContent = a.employee;
      const status = document.createElement("small");
      status.textContent = PICK_STATUS[a.status] || "";
      item.append(name, status);
      item.addEventListener("click", () => {
        if (switching) {
          switchTo(a.id);
        } else {
          closePicker();
          startDay(a.id);
        }
      });
      return item;
    }));
    if (focusedId === null) return;
    const again = [...el.pickList.children].find((b) => b.dataset.account === focusedId);
    (again && !again.disabled ? again : focusable(el.pickModal)[0] || el.pickCancel).focus();
  }

  function openPicker(purpose) {
    pickPurpose = purpose;
    fillPicker();
    const first = purpose === "switch"
      ? el.pickList.querySelector(".pick-item.on")
      : el.pickList.querySelector("button:not(:disabled)");
    showDialog(el.pickModal, first || el.pickCancel);
  }

  function closePicker() {
    hideDialog(el.pickModal);
  }

  // The picker closes once the employee is switched, so that the focus goes back to
  // "Сменить сотрудника", which a screen reader reads with the employee now shown.
  async function switchTo(id) {
    let v;
    try {
      v = await core.invoke("switch_account", { id });
    } catch (err) {
      closePicker();
      showNotice(errorText(err));
      return;
    }
    render(v);
    closePicker();
  }

  el.pickCancel.addEventListener("click", closePicker);
  el.switchBtn.addEventListener("click", () => {
    if (view && view.multi) openPicker("switch");
  });

  // ---- adding an employee and binding ----

  function openAdding() {
    closePicker();
    adding = true;
    clearError(el.bindError, el.bindCode);
    el.bindCode.value = "";
    maskedCode = "";
    render(view);
    el.bindCode.focus();
  }

  el.addBtn.addEventListener("click", openAdding);
  el.pickAdd.addEventListener("click", openAdding);

  el.bindCancel.addEventListener("click", () => {
    adding = false;
    render(view);
  });

  const digitsOf = (text) => text.replace(/\D/g, "");
  const formatCode = (digits) => (digits.length > 4 ? digits.slice(0, 4) + "-" + digits.slice(4) : digits);

  // The masked text of the field, as it was after the last input.
  let maskedCode = "";

  // Digits only, at most 8, with a dash after the fourth: 1234-5678. The caret stays after the
  // same digit it followed, so a person can correct one digit in the middle of the code.
  function maskCode(e) {
    const f = el.bindCode;
    let text = f.value;
    let caret = f.selectionStart === null ? text.length : f.selectionStart;
    // Backspace over the dash takes the digit before it, as it looks like the person meant.
    if (e && e.inputType === "deleteContentBackward" && digitsOf(text) === digitsOf(maskedCode) &&
        text.length < maskedCode.length) {
      const before = text.slice(0, caret).replace(/\d(\D*)$/, "$1");
      text = before + text.slice(caret);
      caret = before.length;
    }
    const typedBefore = Math.min(8, digitsOf(text.slice(0, caret)).length);
    const digits = digitsOf(text).slice(0, 8);
    f.value = formatCode(digits);
    maskedCode = f.value;
    // After the fourth digit the caret goes past the dash only when a digit follows it there.
    const at = typedBefore + (typedBefore > 4 || (typedBefore === 4 && caretPastDash(text, caret)) ? 1 : 0);
    if (document.activeElement === f) f.setSelectionRange(Math.min(at, f.value.length), Math.min(at, f.value.length));
  }

  // Whether the caret stood after the dash that follows the fourth digit.
  function caretPastDash(text, caret) {
    return /^\D*(\d\D*){4}-$/.test(text.slice(0, caret)) && digitsOf(text).length > 4;
  }

  el.bindCode.addEventListener("input", maskCode);

  // A pasted code may carry spaces and dashes that would exceed the field's
  // 9 characters before the mask could drop them, so the whole text is masked.
  el.bindCode.addEventListener("paste", (e) => {
    e.preventDefault();
    const f = el.bindCode;
    f.setRangeText(e.clipboardData.getData("text"), f.selectionStart, f.selectionEnd, "end");
    maskCode(null);
  });

  el.bindForm.addEventListener("submit", async (e) => {
    e.preventDefault();
    clearError(el.bindError, el.bindCode);
    // An empty code is not sent; the core words what is missing as it would.
    if (el.bindCode.value.trim() === "") {
      showError(el.bindError, el.bindCode, "Введите код привязки");
      return;
    }
    el.bindBtn.disabled = true;
    try {
      const v = await core.invoke("bind", { code: el.bindCode.value });
      adding = false;
      render(v);
    } catch (err) {
      showError(el.bindError, el.bindCode, errorText(err));
    } finally {
      el.bindBtn.disabled = false;
    }
  });

  // ---- late-reason dialog ----

  const reasonHeard = () => el.reasonTitle.textContent + ". " + el.reasonInfo.textContent;

  function openReason(r, starting) {
    const form = el.reasonForm;
    const heard = el.reasonModal.hidden ? null : reasonHeard();
    form.dataset.starting = starting ? "1" : "";
    if (starting) {
      el.reasonTitle.textContent = "Вы опаздываете: укажите причину";
      relabel(el.reasonBtn, "Начать рабочий день");
    } else {
      el.reasonTitle.textContent = "Напишите причину опоздания";
      relabel(el.reasonBtn, "Отправить руководителю");
    }
    el.reasonCancel.hidden = !starting;
    el.reasonInfo.textContent = (r.employee ? r.employee + " · " : "") +
      (starting ? "Опоздание" : "Дата: " + shortDate(r.date) + " · опоздание") +
      " " + durationMin(r.late_minutes);
    form.dataset.account = r.account || "";
    form.dataset.date = r.date;
    if (el.reasonModal.hidden) {
      el.reasonText.value = "";
      clearError(el.reasonError, el.reasonText);
    }
    // The dialog itself takes the focus, so that a screen reader reads what it asks for and
    // why; a text field taking it would be read alone. Typing goes on in the text area.
    showDialog(el.reasonModal, el.reasonModal);
    // Passed on to another reason, the open dialog says what it asks for now.
    if (heard !== null && heard !== reasonHeard()) sayAside(reasonHeard());
  }

  el.reasonModal.addEventListener("keydown", (e) => {
    if (e.target === el.reasonModal && (e.key.length === 1 || e.key === "Backspace")) el.reasonText.focus();
  });

  function closeReason() {
    hideDialog(el.reasonModal);
    el.reasonForm.dataset.starting = "";
  }

  el.reasonCancel.addEventListener("click", closeReason);

  el.reasonForm.addEventListener("submit", async (e) => {
    e.preventDefault();
    const data = el.reasonForm.dataset;
    const starting = data.starting === "1";
    const reason = el.reasonText.value;
    const hadFocus = document.activeElement;
    clearError(el.reasonError, el.reasonText);
    // A reason of fewer than 3 characters, white space aside, is not sent.
    if (Array.from(reason.split(/\s+/).filter(Boolean).join(" ")).length < 3) {
      showError(el.reasonError, el.reasonText, "Причина: от 3 до 500 символов");
      return;
    }
    el.reasonBtn.disabled = true;
    try {
      const v = starting
        ? await core.invoke("start_day_late", { account: data.account || null, reason })
        : await core.invoke("send_reason", { account: data.account, date: data.date, reason });
      render(v);
      // Rendering clears the flag when it has just passed the dialog on to an earlier day's reason.
      if (starting && data.starting === "1") closeReason();
    } catch (err) {
      showError(el.reasonError, el.reasonText, errorText(err));
    } finally {
      el.reasonBtn.disabled = false;
      keepFocus(hadFocus);
    }
  });

  // ---- records made before this binding ----

  const RECORD_WORDS = {
    start: (r) => "начало дня " + shortDate(r.date) + " в " + r.time,
    end: (r) => "окончание дня " + shortDate(r.date) + " в " + r.time,
    late_reason: (r) => "причина опоздания за " + shortDate(r.date),
  };
  const recordWords = (r) => (RECORD_WORDS[r.type] || ((x) => "запись за " + shortDate(x.date)))(r);

  // The question being asked: the account and the key of its records, handed back with the answer.
  let recordsAsked = null;

  function openRecords(asked) {
    const text = "На этом компьютере остались записи сотрудника «" + asked.employee +
      "», сделанные до этой привязки:";
    const words = asked.records.map(recordWords);
    const same = recordsAsked && recordsAsked.key === asked.key &&
      recordsAsked.account === asked.account;
    recordsAsked = { account: asked.account, key: asked.key };
    if (!same || el.recordsModal.hidden) {
      el.recordsText.textContent = text;
      el.recordsList.replaceChildren(...words.map((w) => {
        const item = document.createElement("li");
        item.textContent = w;
        return item;
      }));
      el.recordsError.textContent = "";
    }
    // The answer that sends nothing has the focus: an Enter pressed before reading sends no one's
    // records to someone else.
    showDialog(el.recordsModal, el.recordsNo);
  }

  function closeRecords() {
    recordsAsked = null;
    hideDialog(el.recordsModal);
  }

  async function answerRecords(command) {
    if (!recordsAsked) return;
    const hadFocus = document.activeElement;
    el.recordsError.textContent = "";
    el.recordsYes.disabled = true;
    el.recordsNo.disabled = true;
    let answer;
    try {
      answer = await core.invoke(command, recordsAsked);
    } catch (err) {
      el.recordsYes.disabled = false;
      el.recordsNo.disabled = false;
      showError(el.recordsError, null, errorText(err));
      return;
    }
    el.recordsYes.disabled = false;
    el.recordsNo.disabled = false;
    render(answer);
    keepFocus(hadFocus);
  }

  el.recordsYes.addEventListener("click", () => answerRecords("records_mine"));
  el.recordsNo.addEventListener("click", () => answerRecords("records_not_mine"));

  // ---- start ----

  // A hidden page is not repainted: nobody would see it, and the timer would wake the program
  // every 30 s while it sits in the tray. Shown again, it catches up at once.
  let repaintTimer = null;
  function repaintWhileVisible() {
    clearInterval(repaintTimer);
    repaintTimer = document.hidden ? null : setInterval(paint, REPAINT_MS);
  }
  document.addEventListener("visibilitychange", () => {
    if (!document.hidden) paint();
    repaintWhileVisible();
  });
  repaintWhileVisible();

  core.listen("screen_reader", (on) => { screenReader = on === true; });

  core.listen("view", (v) => {
    // A view pushed while an action is in flight waits for the action's answer, which follows at
    // once, and the newer of the two is shown; its notice is shown now, as the core hands each
    // notice out once.
    if (busy) {
      pushedWhileBusy = v;
      const notices = noticesOf(v);
      if (notices.length) showNotices(notices);
      return;
    }
    render(v);
  });

  // WebKitGTK delivers the window's focus event twice for one gain of the focus: only a focus
  // after a blur (or the first one) is a gain, and only a gain syncs.
  let windowFocused = false;
  window.addEventListener("blur", () => { windowFocused = false; });
  window.addEventListener("focus", () => {
    if (windowFocused) return;
    windowFocused = true;
    // Orca reads a window that comes forward as itself alone: the page's own word of its focus
    // reaches it first, from another process. Put back in place, the focused control tells it
    // again, after the window (a dialog opened meanwhile with it).
    const focused = document.activeElement;
    if (focused && focused !== document.body && !isTextField(focused)) renew(focused);
    core.invoke("sync_now", {}).then(render, () => {});
  });

  // While the window is hidden the program may end a page that holds nothing but its view and
  // load it anew when the window is shown; so the page tells it whenever that changes.
  let reportedKeeps = null;
  function reportKeeps() {
    const keeps = busy || adding || !el.reasonModal.hidden || !el.pickModal.hidden ||
      el.actionBtn.classList.contains("confirm") || el.bindBtn.disabled ||
      (!el.screenBind.hidden && el.bindCode.value !== "");
    if (keeps === reportedKeeps) return;
    reportedKeeps = keeps;
    core.invoke("page_state", { keeps }).catch(() => {});
  }
  const watched = new MutationObserver(reportKeeps);
  for (const node of [el.reasonModal, el.pickModal, el.screenBind, el.actionBtn, el.bindBtn]) {
    watched.observe(node, { attributes: true, attributeFilter: ["hidden", "class", "disabled"] });
  }
  document.addEventListener("input", reportKeeps);

  // The first report also tells the program that the page has rendered and listens for views.
  core.invoke("get_view", {}).then(render, (err) => showNotice(errorText(err))).then(reportKeeps);
})();
