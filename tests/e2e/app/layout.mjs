// Checks of what the window shows, run in the page: which notifications lie
// over a control or a progress line, and which labels are cut. Boxes are
// what is visible of an element: its rectangle clipped by every scrolling or
// clipping ancestor and by the window.

const VISIBLE_BOX = `
  // With scrolls false, only ancestors that cut (hidden, clip) count: what a
  // scrolling ancestor hides can be scrolled to.
  const visibleBox = (el, scrolls = true) => {
    const style = getComputedStyle(el);
    if (style.display === "none" || style.visibility === "hidden" || Number(style.opacity) === 0) return null;
    const r = el.getBoundingClientRect();
    let box = { left: r.left, top: r.top, right: r.right, bottom: r.bottom };
    for (let p = el.parentElement; p; p = p.parentElement) {
      const s = getComputedStyle(p);
      if (s.overflowX === "visible" && s.overflowY === "visible") continue;
      if (!scrolls && /auto|scroll/.test(s.overflowX + s.overflowY)) continue;
      const c = p.getBoundingClientRect();
      box = { left: Math.max(box.left, c.left), top: Math.max(box.top, c.top), right: Math.min(box.right, c.right), bottom: Math.min(box.bottom, c.bottom) };
    }
    if (scrolls) box = { left: Math.max(box.left, 0), top: Math.max(box.top, 0), right: Math.min(box.right, innerWidth), bottom: Math.min(box.bottom, innerHeight) };
    return box.right - box.left >= 1 && box.bottom - box.top >= 1 ? box : null;
  };
  const meet = (a, b) => a.left < b.right - 0.5 && b.left < a.right - 0.5 && a.top < b.bottom - 0.5 && b.top < a.bottom - 0.5;
  const describe = (el) => (el.getAttribute("aria-label") || el.getAttribute("data-testid") || el.textContent || el.tagName).trim().slice(0, 60);
`;

/**
 * Page script: args[0] is the selector of what is checked (the view, or an
 * open dialog). Answers the visible notifications, the enabled controls and
 * progress lines counted (each scrolled into view), and every pair of a
 * notification and a control whose boxes meet.
 */
export const NOTES_OVER_CONTROLS = `${VISIBLE_BOX}
  const scope = document.querySelector(args[0]);
  if (!scope) return null;
  const notes = [...document.querySelectorAll("[data-toast-type]")].map((n) => [n, visibleBox(n)]).filter(([, b]) => b);
  // Each control is brought into view first, as the user would scroll to it,
  // and measured there.
  const controls = [];
  const overlaps = [];
  for (const c of scope.querySelectorAll('button, input, select, textarea, a[href], [role="tab"], [role="status"], [role="progressbar"], [role="alert"], [data-testid="import-phase"], iframe')) {
    if (c.closest("[data-toast-type]") || c.disabled) continue;
    c.scrollIntoView({ block: "nearest", inline: "nearest" });
    const cb = visibleBox(c);
    if (!cb) continue;
    controls.push(c);
    for (const [n, nb] of notes) if (meet(nb, cb)) overlaps.push(describe(n) + " over " + describe(c));
  }
  // None yet: the view is still being drawn.
  if (controls.length === 0) return null;
  return { notes: notes.map(([n]) => describe(n)), controls: controls.length, overlaps };
`;

/**
 * Page script: every text of the element args[0] (buttons, labels, headings,
 * status lines, options' shown value aside) that is cut: wider or taller than
 * the box that shows it, or drawn beyond a clipping ancestor.
 */
export const CUT_LABELS = `${VISIBLE_BOX}
  const scope = document.querySelector(args[0]);
  if (!scope) return null;
  const cut = [];
  const walker = document.createTreeWalker(scope, NodeFilter.SHOW_TEXT);
  for (let t = walker.nextNode(); t; t = walker.nextNode()) {
    if (!t.textContent.trim() || t.parentElement.closest("select, option")) continue;
    const el = t.parentElement;
    let box = visibleBox(el, false);
    if (!box) continue;
    // A label that runs out of its button or tab is cut too, clipped or not.
    const holder = el.closest("button, [role=tab], a");
    if (holder && scope.contains(holder)) {
      const h = holder.getBoundingClientRect();
      box = { left: Math.max(box.left, h.left), top: Math.max(box.top, h.top), right: Math.min(box.right, h.right), bottom: Math.min(box.bottom, h.bottom) };
    }
    const range = document.createRange();
    range.selectNodeContents(t);
    for (const r of range.getClientRects()) {
      if (r.width === 0) continue;
      if (r.left < box.left - 1 || r.right > box.right + 1 || r.top < box.top - 1 || r.bottom > box.bottom + 1) {
        cut.push(t.textContent.trim());
        break;
      }
    }
  }
  for (const el of scope.querySelectorAll("*")) {
    const s = getComputedStyle(el);
    if (s.textOverflow === "ellipsis" && el.scrollWidth > el.clientWidth + 1) cut.push(el.textContent.trim());
  }
  return [...new Set(cut)];
`;
