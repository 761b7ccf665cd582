// @vitest-environment jsdom
import { describe, expect, it } from "vitest";
import { sanitizeHtml } from "./safeHtml";

function parse(html: string): HTMLElement {
  const host = document.createElement("div");
  host.innerHTML = sanitizeHtml(html);
  return host;
}

describe("sanitizeHtml keeps outside markup inside its box", () => {
  // Each markup could draw over the next card or the whole window; after the
  // cleaning nothing matching the selector is left, and the words are kept
  // where the element carried any.
  it.each([
    ["an open dialog", '<dialog open><a href="https://x.example">Session expired, sign in again</a></dialog>', "dialog", "Session expired"],
    ["a modal-looking dialog", "<dialog open style=\"position:fixed;inset:0\">Sign in</dialog>", "dialog, [style]", ""],
    ["a popover", '<div popover="manual">Session expired</div>', "[popover]", "Session expired"],
    ["an auto popover", "<p popover>Sign in again</p>", "[popover]", "Sign in again"],
    ["a popover target", '<a href="https://x.example" popovertarget="p" popovertargetaction="show">x</a>', "[popovertarget], [popovertargetaction]", "x"],
    ["an anchored element", '<div anchor="root">over</div>', "[anchor]", "over"],
    ["a marquee", "<marquee>Moving text</marquee>", "marquee", ""],
    ["fixed positioning", '<div style="position:fixed;top:0;left:0;width:100vw;height:100vh">x</div>', "[style]", "x"],
    ["absolute positioning", '<p style="position:absolute;top:-200px">x</p>', "[style]", "x"],
    ["a negative margin", '<p style="margin-top:-500px">x</p>', "[style]", "x"],
    ["a transform", '<span style="transform:translateY(-300px)">x</span>', "[style]", "x"],
    ["the page's own overlay classes", '<div class="fixed inset-0 z-50 bg-background">x</div>', "[class]", "x"],
    ["an id of the page", '<div id="root">x</div>', "[id]", "x"],
    ["an SVG that paints beyond itself", '<svg width="10" height="10" overflow="visible"><rect x="-900" y="-900" width="9999" height="9999"></rect></svg>', "[overflow]", ""],
    ["an SVG style", "<svg><style>rect{fill:red}</style><rect></rect></svg>", "style", ""],
    ["a portal", '<portal src="https://x.example"></portal><p>x</p>', "portal", "x"],
    ["a fenced frame", '<fencedframe src="https://x.example"></fencedframe><p>x</p>', "fencedframe", "x"],
  ])("%s", (_name, html, selector, words) => {
    const body = parse(html);
    expect(body.querySelector(selector)).toBeNull();
    expect(body.textContent).toContain(words);
  });

  it("keeps ordinary formatting and links", () => {
    const body = parse('<h2>Agenda</h2><details open><summary>More</summary><p>Notes</p></details><a href="https://x.example">link</a>');
    expect(body.querySelector("h2")?.textContent).toBe("Agenda");
    expect(body.querySelector("details")).not.toBeNull();
    expect(body.querySelector("a")?.getAttribute("href")).toBe("https://x.example");
  });
});
