// @vitest-environment jsdom
import { describe, expect, it } from "vitest";
import { isSafeUrl, renderMarkdown } from "./markdown";

function dom(html: string): HTMLElement {
  const div = document.createElement("div");
  div.innerHTML = html;
  return div;
}

describe("summary Markdown", () => {
  it("renders headings, lists, emphasis and tables", () => {
    const root = dom(
      renderMarkdown("# Title\n\n- **one**\n- *two*\n\n| a | b |\n|:---|:---|\n| 1 | 2 |\n"),
    );
    expect(root.querySelector("h1")?.textContent).toBe("Title");
    expect([...root.querySelectorAll("li")].map((li) => li.innerHTML)).toEqual(["<strong>one</strong>", "<em>two</em>"]);
    expect([...root.querySelectorAll("td")].map((td) => td.textContent)).toEqual(["1", "2"]);
  });

  it.each([
    ["a block of HTML", '<div onclick="x()">hi</div>\n\ntext'],
    ["inline HTML", "say <b>bold</b> and <img src=x onerror=alert(1)>"],
    ["a script", "<script>alert(1)</script>"],
  ])("shows %s as text, creating no element from it", (_name, source) => {
    const root = dom(renderMarkdown(source));
    expect(root.querySelector("div, b, img, script")).toBeNull();
    expect(root.textContent).toContain(source.split("\n")[0]!.slice(0, 10));
  });

  it.each([
    ["https://example.org/x", true],
    ["http://example.org", true],
    ["mailto:a@b.c", true],
    // Only web and mail links: anything else would be followed inside the window.
    ["irc://irc.example.org/chan", false],
    ["xmpp:user@example.org", false],
    ["/relative/path", false],
    ["notes.html", false],
    ["#section", false],
    ["javascript:alert(1)", false],
    ["JavaScript:alert(1)", false],
    ["data:text/html,hi", false],
    ["vbscript:x", false],
    ["file:///etc/passwd", false],
  ])("the address %s is kept: %s", (url, kept) => {
    expect(isSafeUrl(url)).toBe(kept);
    const link = dom(renderMarkdown(`[link](${url})`)).querySelector("a");
    expect(link?.textContent).toBe("link");
    expect(link?.getAttribute("href") ?? null).toBe(kept ? url : null);
  });

  it.each([
    ["a web image (a tracking pixel)", "see ![pixel](https://track.example/p.gif?u=ana)", null],
    ["an image of the app", "see ![logo](/assets/logo.png)", null],
    ["an inline image", "see ![dot](data:image/png;base64,iVBORw0KGgo=)", "data:image/png;base64,iVBORw0KGgo="],
  ])("%s", (_name, source, src) => {
    const root = dom(renderMarkdown(source));
    expect(root.querySelector("img")?.getAttribute("src") ?? null).toBe(src);
    expect(root.textContent).toContain("see");
  });
});
