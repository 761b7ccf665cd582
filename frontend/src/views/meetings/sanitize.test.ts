// @vitest-environment jsdom
import { describe, expect, it } from "vitest";
import { sanitizeEventBody } from "./sanitize";

// The cleaned body parsed back, to look at what would be drawn.
function parse(html: string): HTMLElement {
  const host = document.createElement("div");
  host.innerHTML = sanitizeEventBody(html);
  return host;
}

describe("sanitizeEventBody", () => {
  it.each([
    ["script", "<p>Agenda</p><script>window.ran = true</script>"],
    ["style", "<style>body { display: none }</style><p>Agenda</p>"],
    ["iframe", '<iframe src="https://evil.example"></iframe><p>Agenda</p>'],
    ["object", '<object data="https://x.example/a.swf"></object><p>Agenda</p>'],
    ["embed", '<embed src="https://x.example/a.swf"><p>Agenda</p>'],
    ["form", '<form action="https://x.example"><input name="pw"></form><p>Agenda</p>'],
    ["base", '<base href="https://evil.example/"><p>Agenda</p>'],
  ])("removes %s elements and keeps the rest", (tag, html) => {
    const body = parse(html);
    expect(body.querySelector(tag)).toBeNull();
    expect(body.textContent).toContain("Agenda");
  });

  it.each([
    ['<img src="https://x.example/a.png" onerror="alert(1)">', "img", "onerror"],
    ['<a href="https://x.example" onclick="alert(1)">x</a>', "a", "onclick"],
    ['<div onmouseover="alert(1)">x</div>', "div", "onmouseover"],
    ['<body onload="alert(1)"><p>x</p></body>', "p", "onload"],
  ])("removes event handlers: %s", (html, tag, attribute) => {
    const body = parse(html);
    expect(body.innerHTML).not.toMatch(new RegExp(attribute, "i"));
    expect(body.querySelector(tag)).not.toBeNull();
  });

  it.each([
    ['<a href="https://teams.example/join">join</a>', "a", "href", "https://teams.example/join"],
    ['<a href="http://x.example/">x</a>', "a", "href", "http://x.example/"],
    ['<a href="mailto:ana@x.org">mail</a>', "a", "href", "mailto:ana@x.org"],
    ['<img src="https://x.example/logo.png">', "img", "src", "https://x.example/logo.png"],
    ['<a href="javascript:alert(1)">x</a>', "a", "href", null],
    ['<a href=" jav&#x09;ascript:alert(1)">x</a>', "a", "href", null],
    ['<a href="file:///etc/passwd">x</a>', "a", "href", null],
    ['<a href="/relative">x</a>', "a", "href", null],
    ['<img src="data:image/png;base64,iVBORw0KGgo=">', "img", "src", null],
    ['<img src="tavimor://x">', "img", "src", null],
    ['<img srcset="https://x.example/a.png 1x, data:image/png;base64,AA 2x">', "img", "srcset", null],
    ['<img srcset="https://x.example/a.png 1x, https://x.example/b.png 2x">', "img", "srcset", "https://x.example/a.png 1x, https://x.example/b.png 2x"],
  ])("keeps only web and mail addresses: %s", (html, tag, attribute, kept) => {
    const element = parse(html).querySelector(tag);
    expect(element).not.toBeNull();
    expect(element?.getAttribute(attribute) ?? null).toBe(kept);
  });

  it("keeps ordinary formatting", () => {
    const body = parse("<p>Hello <b>team</b></p><ul><li>One</li></ul><table><tr><td>cell</td></tr></table>");
    expect(body.querySelector("b")?.textContent).toBe("team");
    expect(body.querySelectorAll("li")).toHaveLength(1);
    expect(body.querySelector("td")?.textContent).toBe("cell");
  });
});
