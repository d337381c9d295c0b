// Runs in the page, in Chromium for the page tests and in the program's own WebKit for the
// desktop tests: what a person could not see or reach. Every control of the open dialog, or else
// of the screen and its banners, must lie wholly inside the window once its scrolling container
// has brought it into view, with nothing covering it and with its focus ring inside too; every
// text must lie inside its own element, and nothing but a scrolling container may cut it off.
// Returns the problems found, each a sentence; none when the layout holds.
"use strict";

function layoutProblems() {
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
}

if (typeof module !== "undefined") module.exports = layoutProblems;
