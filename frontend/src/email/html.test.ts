import { describe, expect, it } from "vitest";
import { escapeHtml, isHtmlBody, markdownToEmailHtml, wrapEmailHtml } from "./html";

const H1 =
  '<h1 style="color: #1a1a1a; font-size: 24px; margin-top: 20px; margin-bottom: 10px; border-bottom: 2px solid #eaeaea; padding-bottom: 10px;">';
const H2 = '<h2 style="color: #2d2d2d; font-size: 20px; margin-top: 25px; margin-bottom: 10px;">';
const H3 = '<h3 style="color: #404040; font-size: 18px; margin-top: 20px; margin-bottom: 8px;">';
const LI = '<li style="margin-bottom: 5px;">';
const TD = '<td style="border: 1px solid #ddd; padding: 8px;"';
const TH = '<th style="border: 1px solid #ddd; padding: 8px; background-color: #f4f4f5;"';
const TABLE = '<table style="width: 100%; border-collapse: collapse; margin-top: 10px; margin-bottom: 20px;">';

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
    ["h1", "# Title", `${H1}Title</h1>\n`],
    ["h2", "## Part", `${H2}Part</h2>\n`],
    ["h3", "### Point", `${H3}Point</h3>\n`],
    ["bold", "a **b** c", "<p>a <strong>b</strong> c</p>\n"],
    // Lines that the summary keeps apart stay apart, as in the transcription tab.
    ["single line breaks", "Datum: heute\nAnwesende: Ana, Ben", "<p>Datum: heute<br>Anwesende: Ana, Ben</p>\n"],
    ["paragraphs", "one\n\ntwo", "<p>one</p>\n<p>two</p>\n"],
    ["a dash list", "- one\n- two", `<ul>\n${LI}one</li>\n${LI}two</li>\n</ul>\n`],
    ["a numbered list", "1. one\n2. two", `<ol>\n${LI}one</li>\n${LI}two</li>\n</ol>\n`],
    [
      "a nested list",
      "1. plan\n   - Ana\n   - Ben\n2. ship",
      `<ol>\n${LI}plan<ul>\n${LI}Ana</li>\n${LI}Ben</li>\n</ul>\n</li>\n${LI}ship</li>\n</ol>\n`,
    ],
    ["a web link", "see [docs](https://example.org/a?b=1)", '<p>see <a href="https://example.org/a?b=1">docs</a></p>\n'],
    ["a mail link", "[write](mailto:ana@example.org)", '<p><a href="mailto:ana@example.org">write</a></p>\n'],
    // Any other address keeps only its text.
    ["a script link", "[click](javascript:alert(1))", "<p><a>click</a></p>\n"],
    ["a remote image", "![pixel](https://tracker.example/p.gif)", "<p>pixel</p>\n"],
  ])("%s", (_name, input, expected) => {
    expect(markdownToEmailHtml(input)).toBe(expected);
  });

  it.each([3, 5, 8])("a table of %i columns keeps every column", (columns) => {
    const cells = (prefix: string) => Array.from({ length: columns }, (_, i) => `${prefix}${i + 1}`);
    const line = (values: string[]) => `| ${values.join(" | ")} |`;
    const input = [line(cells("head")), line(cells("---").map(() => "---")), line(cells("cell"))].join("\n");
    const html = markdownToEmailHtml(input);
    expect(html.startsWith(TABLE)).toBe(true);
    expect(html.split(TH).length - 1).toBe(columns);
    expect(html.split(TD).length - 1).toBe(columns);
    for (const text of [...cells("head"), ...cells("cell")]) expect(html).toContain(`>${text}</t`);
  });

  it("keeps a column's alignment", () => {
    const html = markdownToEmailHtml("| a | b |\n| :-: | --: |\n| 1 | 2 |");
    expect(html).toContain(`${TD} align="center">1</td>`);
    expect(html).toContain(`${TD} align="right">2</td>`);
  });

  it.each([
    ["an HTML bold tag", "<b>bold</b>", "<p>&lt;b&gt;bold&lt;/b&gt;</p>\n"],
    ["a script element", "<script>alert(1)</script>", "&lt;script&gt;alert(1)&lt;/script&gt;"],
    ["an event handler", '<img src=x onerror="alert(1)">', "&lt;img src=x onerror=&quot;alert(1)&quot;&gt;"],
    ["an ampersand", "R&D", "<p>R&amp;D</p>\n"],
    ["a tag inside a heading", "# <i>x</i>", `${H1}&lt;i&gt;x&lt;/i&gt;</h1>\n`],
    ["a tag inside a table cell", "| <u>a</u> | b |\n|---|---|\n| c | d |", "&lt;u&gt;a&lt;/u&gt;"],
  ])("shows %s as text", (_name, input, expected) => {
    const html = markdownToEmailHtml(input);
    expect(html).toContain(expected);
    expect(html).not.toMatch(/<(script|img|b|i|u)[\s>]/i);
  });

  it("converts a whole summary", () => {
    const summary = [
      "# Protokoll",
      "Datum: heute",
      "Anwesende: Ana, Ben",
      "",
      "## Entscheidungen",
      "1. **A** gilt",
      "2. B gilt",
      "",
      "Mehr unter [Wiki](https://wiki.example/p).",
    ].join("\n");
    expect(markdownToEmailHtml(summary)).toBe(
      `${H1}Protokoll</h1>\n<p>Datum: heute<br>Anwesende: Ana, Ben</p>\n${H2}Entscheidungen</h2>\n` +
        `<ol>\n${LI}<strong>A</strong> gilt</li>\n${LI}B gilt</li>\n</ol>\n` +
        '<p>Mehr unter <a href="https://wiki.example/p">Wiki</a>.</p>\n',
    );
  });

  it("cleans the rendered HTML before the styles are added", () => {
    const seen: string[] = [];
    const html = markdownToEmailHtml("# A\n- b", (rendered) => {
      seen.push(rendered);
      return rendered.replace("b", "c");
    });
    expect(seen).toEqual(["<h1>A</h1>\n<ul>\n<li>b</li>\n</ul>\n"]);
    expect(html).toBe(`${H1}A</h1>\n<ul>\n${LI}c</li>\n</ul>\n`);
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
      "<p>Hello <strong>team</strong></p>",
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
