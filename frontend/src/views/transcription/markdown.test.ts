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
    ["irc://irc.example.org/chan", true],
    ["xmpp:user@example.org", true],
    ["/relative/path", true],
    ["notes.html", true],
    ["#section", true],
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
});
