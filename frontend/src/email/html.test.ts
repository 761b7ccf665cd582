import { describe, expect, it } from "vitest";
import { escapeHtml, isHtmlBody, markdownToEmailHtml, wrapEmailHtml } from "./html";

const H1 =
  '<h1 style="color: #1a1a1a; font-size: 24px; margin-top: 20px; margin-bottom: 10px; border-bottom: 2px solid #eaeaea; padding-bottom: 10px;">';
const H2 = '<h2 style="color: #2d2d2d; font-size: 20px; margin-top: 25px; margin-bottom: 10px;">';
const H3 = '<h3 style="color: #404040; font-size: 18px; margin-top: 20px; margin-bottom: 8px;">';
const LI = '<li style="margin-bottom: 5px;">';
const TD = '<td style="border: 1px solid #ddd; padding: 8px;">';
const TABLE = '<table style="width: 100%; border-collapse: collapse; margin-top: 10px; margin-bottom: 20px;">';
const row = (a: string, b: string, c: string) => `<tr>${TD}${a}</td>${TD}${b}</td>${TD}${c}</td></tr>`;

describe("escapeHtml", () => {
  it.each([
    ["plain", "plain"],
    ["a & b", "a &amp; b"],
    ["<b>x</b>", "&lt;b&gt;x&lt;/b&gt;"],
    // The ampersand goes first, so a reference already in the text is escaped once, not twice.
    ["&lt;", "&amp;lt;"],
    // Quotes too, so an escaped text can stand inside a quoted attribute value.
    ['"quoted" \'single\'', "&quot;quoted&quot; &#39;single&#39;"],
    ['a" onclick="x', "a&quot; onclick=&quot;x"],
  ])("%j -> %j", (input, expected) => {
    expect(escapeHtml(input)).toBe(expected);
  });
});

describe("markdownToEmailHtml", () => {
  it.each([
    ["h1", "# Title", `${H1}Title</h1>`],
    ["h2", "## Part", `${H2}Part</h2>`],
    ["h3", "### Point", `${H3}Point</h3>`],
    ["headings on their lines", "# A\n## B\ntext", `${H1}A</h1>\n${H2}B</h2>\ntext`],
    ["hash directly followed by a letter is text", "#Tag", "#Tag"],
    ["heading only at a line start", "see # not", "see # not"],
    ["four hashes are no heading", "#### deep", "#### deep"],
    ["bold", "a **b** c", "a <strong>b</strong> c"],
    ["two bolds on one line", "**a** and **b**", "<strong>a</strong> and <strong>b</strong>"],
    ["bold never spans lines", "**a\nb**", "**a\nb**"],
    ["one item", "- one", `<ul>${LI}one</li></ul>`],
    ["adjacent items form one list", "- one\n- two", `<ul>${LI}one</li>${LI}two</li></ul>`],
    ["the blank line before an item goes with it", "Intro\n\n- item", `Intro\n<ul>${LI}item</li></ul>`],
    ["a dash without a blank is text", "-x", "-x"],
    ["bold inside an item", "- **Owner**: Ana", `<ul>${LI}<strong>Owner</strong>: Ana</li></ul>`],
    ["paragraph break", "one\n\ntwo", "one<br><br>two"],
    ["single line break stays", "one\ntwo", "one\ntwo"],
    ["link text stays as it is", "see [docs](https://example.org)", "see [docs](https://example.org)"],
  ])("%s", (_name, input, expected) => {
    expect(markdownToEmailHtml(input)).toBe(expected);
  });

  it.each([
    [
      "header, separator and body row give one table of two rows",
      "| Task | Owner | Due |\n| :--- | :--- | :--- |\n| Plan | Ana | Fri |",
      `${TABLE}${row("Task", "Owner", "Due")}${row("Plan", "Ana", "Fri")}</table>`,
    ],
    ["a four-column row keeps its rest as text", "| a | b | c | d |", `${TABLE}${row("a", "b", "c")}</table> d |`],
    ["a row without the blanks is text", "|a|b|c|", "|a|b|c|"],
    ["text around a row stays", "x | a | b | c | y", `x ${TABLE}${row("a", "b", "c")}</table> y`],
    ["the separator row alone leaves nothing", "| :--- | :--- | :--- |", ""],
  ])("table: %s", (_name, input, expected) => {
    expect(markdownToEmailHtml(input)).toBe(expected);
  });

  it.each([
    ["an HTML bold tag", "<b>bold</b>", "&lt;b&gt;bold&lt;/b&gt;"],
    ["a script element", "<script>alert(1)</script>", "&lt;script&gt;alert(1)&lt;/script&gt;"],
    ["an event handler", '<img src=x onerror="alert(1)">', "&lt;img src=x onerror=&quot;alert(1)&quot;&gt;"],
    ["an ampersand", "R&D", "R&amp;D"],
    ["a tag inside a heading", "# <i>x</i>", `${H1}&lt;i&gt;x&lt;/i&gt;</h1>`],
    ["a tag inside a table cell", "| <u>a</u> | b | c |", `${TABLE}${row("&lt;u&gt;a&lt;/u&gt;", "b", "c")}</table>`],
  ])("escapes %s before converting", (_name, input, expected) => {
    const html = markdownToEmailHtml(input);
    expect(html).toBe(expected);
    expect(html).not.toMatch(/<(script|img|b|i|u)[\s>]/i);
  });

  it("converts a whole summary", () => {
    const summary = [
      "# Protokoll",
      "Datum: heute",
      "",
      "## Entscheidungen",
      "- **A** gilt",
      "- B gilt",
      "",
      "## Action Items",
      "| Was | Wer | Wann |",
      "| :--- | :--- | :--- |",
      "| Plan | Ana | Fr |",
    ].join("\n");
    expect(markdownToEmailHtml(summary)).toBe(
      `${H1}Protokoll</h1>\nDatum: heute<br><br>${H2}Entscheidungen</h2>\n` +
        `<ul>${LI}<strong>A</strong> gilt</li>${LI}B gilt</li></ul><br><br>` +
        `${H2}Action Items</h2>\n${TABLE}${row("Was", "Wer", "Wann")}${row("Plan", "Ana", "Fr")}</table>`,
    );
  });
});

describe("wrapEmailHtml", () => {
  const page = (content: string, title: string) => {
    const html = wrapEmailHtml(content, title);
    const doc = new HtmlText(html);
    return { html, doc };
  };

  it("builds the fixed page around a Markdown body", () => {
    const { html, doc } = page("Hello **team**", "Weekly");
    expect(html.startsWith("\n<!DOCTYPE html>")).toBe(true);
    expect(doc.between('<h1 style="color: #ffffff; margin: 0; font-size: 24px; font-weight: 600; letter-spacing: -0.5px;">', "</h1>")).toBe(
      "Weekly",
    );
    expect(doc.between('<div style="padding: 40px; line-height: 1.6;">', "</div>").trim()).toBe(
      "Hello <strong>team</strong>",
    );
    expect(html).toContain('<div style="background-color: #000000; padding: 30px 40px;">');
    expect(html).toContain(
      '<p style="margin: 0; font-size: 12px; color: #6b7280;">Generated by <strong>Tavimor AI</strong> • Secure & Local Meeting Intelligence</p>',
    );
    // The comments stand in order: header, content, footer.
    const order = ["<!-- Header -->", "<!-- Content -->", "<!-- Footer -->"].map((c) => html.indexOf(c));
    expect(order.every((at, i) => at > 0 && (i === 0 || at > order[i - 1]))).toBe(true);
  });

  it.each([
    ["a subject with < and &", "Q&A <draft>", "Q&amp;A &lt;draft&gt;"],
    ["a subject with a script", "<script>x()</script>", "&lt;script&gt;x()&lt;/script&gt;"],
  ])("escapes %s in the header", (_name, subject, shown) => {
    const { doc } = page("body", subject);
    expect(doc.between('letter-spacing: -0.5px;">', "</h1>")).toBe(shown);
  });

  it.each([
    ["a document type declaration", "<!DOCTYPE html><html><body>x</body></html>"],
    ["lower-case declaration after white space", "  \n<!doctype html><p>x</p>"],
    ["an html element", "<HTML><body>x</body></HTML>"],
  ])("sends %s unchanged", (_name, body) => {
    expect(wrapEmailHtml(body, "S")).toBe(body);
  });

  it.each([
    ["div", "<div>**kept**</div>"],
    ["p", "  <p>**kept**</p>"],
    ["table", "<TABLE><tr><td>**kept**</td></tr></TABLE>"],
    ["section", "<section>**kept**</section>"],
    ["header", "<header>**kept**</header>"],
    ["footer", "<footer>**kept**</footer>"],
    ["pre (a longer name)", "<pre>**kept**\n\nx</pre>"],
  ])("uses a %s fragment as content without conversion", (_name, body) => {
    const html = wrapEmailHtml(body, "S");
    expect(html).toContain(body);
    expect(html).not.toContain("<strong>kept</strong>");
  });

  it.each([
    ["a span", "<span>x</span>", "&lt;span&gt;x&lt;/span&gt;"],
    ["text before a div", "Hi <div>x</div>", "Hi &lt;div&gt;x&lt;/div&gt;"],
  ])("converts a body beginning with %s as Markdown", (_name, body, content) => {
    expect(wrapEmailHtml(body, "S")).toContain(content);
  });

  it.each([
    ["<div>x</div>", true],
    ["\t<P>x", true],
    ["<!DOCTYPE html>", true],
    ["<html>", true],
    ["<span>", false],
    ["# Title", false],
    ["", false],
  ])("isHtmlBody(%j) is %s", (body, expected) => {
    expect(isHtmlBody(body)).toBe(expected);
  });
});

// The text between the first occurrence of `open` and the next `close`.
class HtmlText {
  constructor(private readonly html: string) {}
  between(open: string, close: string): string {
    const start = this.html.indexOf(open);
    if (start < 0) throw new Error(`not found: ${open}`);
    const from = start + open.length;
    return this.html.slice(from, this.html.indexOf(close, from));
  }
}
