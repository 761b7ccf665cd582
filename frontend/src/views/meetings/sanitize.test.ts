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
    ['<img src="data:image/png;base64,AA" onerror="alert(1)">', "img", "onerror"],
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
    ['<a href="javascript:alert(1)">x</a>', "a", "href", null],
    ['<a href=" jav&#x09;ascript:alert(1)">x</a>', "a", "href", null],
    ['<a href="file:///etc/passwd">x</a>', "a", "href", null],
    ['<a href="/relative">x</a>', "a", "href", null],
    ['<img src="data:image/png;base64,iVBORw0KGgo=">', "img", "src", "data:image/png;base64,iVBORw0KGgo="],
    ['<img src="data:image/png;base64,AA" srcset="data:image/png;base64,AA 2x">', "img", "srcset", null],
    ['<table background="https://x.example/t.png"><tr><td>x</td></tr></table>', "table", "background", null],
    ['<video poster="https://x.example/p.png"></video>', "video", "poster", null],
    ['<svg><image href="https://x.example/i.png"></image></svg>', "image", "href", null],
    ['<a href="https://x.example" ping="https://track.example/p">x</a>', "a", "ping", null],
  ])("keeps only web and mail links and inline images: %s", (html, tag, attribute, kept) => {
    const element = parse(html).querySelector(tag);
    expect(element).not.toBeNull();
    expect(element?.getAttribute(attribute) ?? null).toBe(kept);
  });

  it.each([
    ["a web address", '<p>x</p><img src="https://track.example/pixel.gif?u=ana" alt="">'],
    ["a web srcset", '<p>x</p><img srcset="https://x.example/a.png 1x" alt="logo">'],
    ["an address of the app", '<p>x</p><img src="tavimor://localhost/assets/logo.png">'],
    ["no address", "<p>x</p><img>"],
    ["data that is no image", '<p>x</p><img src="data:text/html,hi">'],
  ])("leaves out an image from %s: nothing is fetched", (_name, html) => {
    const body = parse(html);
    expect(body.querySelector("img")).toBeNull();
    expect(body.textContent).toBe("x");
  });

  it("keeps no style, class or id, so a body cannot lay itself over the window", () => {
    const body = parse(
      '<div id="root" class="fixed inset-0 z-50" style="position:fixed; inset:0; z-index:99999; background:white">' +
        '<p style="color:red">Your session expired</p></div>',
    );
    expect(body.querySelectorAll("[style], [class], [id]")).toHaveLength(0);
    expect(body.querySelector("div p")?.textContent).toBe("Your session expired");
  });

  it("removes form controls and keeps their words as text", () => {
    const body = parse(
      '<div><label for="pw">Password</label><input id="pw" type="password"><input type="image" src="https://x.example/b.png">' +
        "<select><option>One</option></select><textarea>notes</textarea><button>Sign in</button>" +
        "<fieldset><legend>Login</legend></fieldset></div>",
    );
    expect(body.querySelector("label, input, select, option, textarea, button, fieldset, legend")).toBeNull();
    expect(body.textContent).toBe("PasswordOnenotesSign inLogin");
  });

  it("keeps ordinary formatting", () => {
    const body = parse("<p>Hello <b>team</b></p><ul><li>One</li></ul><table><tr><td>cell</td></tr></table>");
    expect(body.querySelector("b")?.textContent).toBe("team");
    expect(body.querySelectorAll("li")).toHaveLength(1);
    expect(body.querySelector("td")?.textContent).toBe("cell");
  });
});
