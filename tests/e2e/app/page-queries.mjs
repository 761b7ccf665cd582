// In-page element queries by what a user sees: role and accessible name,
// label, title, test id and text; never by CSS layout. Prepended to the
// scripts that the harness runs in the page.
//
// A query: { role?, name?, nameMatch?, text?, within?, testId?, visible? }
//   role       ARIA role, explicit or implied by the element (button, link,
//              textbox, combobox, checkbox, tab, tablist, dialog, status, iframe)
//   name       the accessible name, exactly (white space collapsed)
//   nameMatch  a regular expression's source the accessible name matches
//   text       the element's text contains this
//   within     a query for an ancestor
//   nth        the nth match (from 0) of findOne; in "within", that one ancestor
//   visible    false to include hidden elements (default: only rendered ones)
export const PAGE_QUERIES = String.raw`
function squash(t) { return (t || "").replace(/\s+/g, " ").trim(); }
function impliedRole(el) {
  const tag = el.tagName.toLowerCase();
  if (tag === "button") return "button";
  if (tag === "a" && el.hasAttribute("href")) return "link";
  if (tag === "textarea") return "textbox";
  if (tag === "select") return "combobox";
  if (tag === "iframe") return "iframe";
  if (tag === "dialog") return "dialog";
  if (tag === "option") return "option";
  if (tag === "input") {
    const type = (el.getAttribute("type") || "text").toLowerCase();
    if (type === "checkbox") return "checkbox";
    if (type === "radio") return "radio";
    if (type === "button" || type === "submit") return "button";
    return "textbox";
  }
  return null;
}
function roleOf(el) { return el.getAttribute("role") || impliedRole(el); }
function labelText(el) {
  const parts = [];
  if (el.labels) for (const l of el.labels) parts.push(l.textContent);
  const by = el.getAttribute("aria-labelledby");
  if (by) for (const id of by.split(/\s+/)) { const l = document.getElementById(id); if (l) parts.push(l.textContent); }
  return squash(parts.join(" "));
}
function accessibleName(el) {
  return squash(el.getAttribute("aria-label")) || labelText(el) || squash(el.getAttribute("title")) ||
    (["textbox", "combobox"].includes(roleOf(el)) ? squash(el.getAttribute("placeholder")) : squash(el.textContent));
}
function rendered(el) { return el.getClientRects().length > 0 && getComputedStyle(el).visibility !== "hidden"; }
function matches(el, q) {
  if (q.role && roleOf(el) !== q.role) return false;
  if (q.testId && el.getAttribute("data-testid") !== q.testId) return false;
  if (q.id && el.id !== q.id) return false;
  if (q.name !== undefined && accessibleName(el) !== squash(q.name)) return false;
  if (q.nameMatch !== undefined && !new RegExp(q.nameMatch).test(accessibleName(el))) return false;
  if (q.text !== undefined && !squash(el.textContent).includes(squash(q.text))) return false;
  if (q.visible !== false && !rendered(el)) return false;
  return true;
}
function findAll(q) {
  // An ancestor query with "nth" names one ancestor; without, any that matches.
  const roots = !q.within ? [document] : q.within.nth !== undefined ? [findOne(q.within)].filter(Boolean) : findAll(q.within);
  const out = [];
  for (const root of roots) for (const el of root.querySelectorAll("*")) if (matches(el, q) && !out.includes(el)) out.push(el);
  return out;
}
function findOne(q) { const all = findAll(q); return all.length ? all[q.nth || 0] || null : null; }
`;
