// E-mail HTML: escaping, Markdown converted as the transcription tab shows
// it, and the fixed page every sent e-mail is put into.

import { summaryMarkdownHtml } from "../lib/markdown";

/**
 * Replaces "&", "<", ">", '"' and "'" by their character references, "&"
 * first, so that the text is safe both between tags and inside a quoted
 * attribute value.
 */
export function escapeHtml(text: string): string {
  return text
    .replace(/&/g, "&amp;")
    .replace(/</g, "&lt;")
    .replace(/>/g, "&gt;")
    .replace(/"/g, "&quot;")
    .replace(/'/g, "&#39;");
}

const H1_STYLE =
  "color: #1a1a1a; font-size: 24px; margin-top: 20px; margin-bottom: 10px; border-bottom: 2px solid #eaeaea; padding-bottom: 10px;";
const H2_STYLE = "color: #2d2d2d; font-size: 20px; margin-top: 25px; margin-bottom: 10px;";
const H3_STYLE = "color: #404040; font-size: 18px; margin-top: 20px; margin-bottom: 8px;";
const LI_STYLE = "margin-bottom: 5px;";
const TD_STYLE = "border: 1px solid #ddd; padding: 8px;";
const TABLE_STYLE = "width: 100%; border-collapse: collapse; margin-top: 10px; margin-bottom: 20px;";

const TH_STYLE = "border: 1px solid #ddd; padding: 8px; background-color: #f4f4f5;";

// E-mail programs ignore style sheets, so each element the Markdown makes
// carries its look in a style attribute. Raw HTML in the summary is escaped
// by the rendering, so every tag matched here is the rendering's own.
const MARKDOWN_STEPS: ReadonlyArray<readonly [RegExp, string]> = [
  [/<h1(?=[\s>])/g, `<h1 style="${H1_STYLE}"`],
  [/<h2(?=[\s>])/g, `<h2 style="${H2_STYLE}"`],
  [/<h3(?=[\s>])/g, `<h3 style="${H3_STYLE}"`],
  [/<li(?=[\s>])/g, `<li style="${LI_STYLE}"`],
  [/<table(?=[\s>])/g, `<table style="${TABLE_STYLE}"`],
  [/<th(?=[\s>])/g, `<th style="${TH_STYLE}"`],
  [/<td(?=[\s>])/g, `<td style="${TD_STYLE}"`],
];

/**
 * Turns a Markdown summary into e-mail HTML as the transcription tab renders
 * it (lib/markdown.ts: headings, bold and italics, single line breaks,
 * numbered, dashed and nested lists, links, tables of any width), then gives
 * its elements their inline styles. Raw HTML in the text shows as
 * characters, never as markup. `clean` runs on the rendered HTML before the
 * styles are added (the page's HTML policy, for a summary); without it the
 * conversion needs no DOM.
 */
export function markdownToEmailHtml(markdown: string, clean: (html: string) => string = (html) => html): string {
  let html = clean(summaryMarkdownHtml(markdown));
  for (const [pattern, replacement] of MARKDOWN_STEPS) html = html.replace(pattern, replacement);
  return html;
}

/** A body that already is a whole HTML document. */
export function isHtmlDocument(body: string): boolean {
  return /^\s*(?:<!DOCTYPE html|<html)/i.test(body);
}

/**
 * A body that starts with a block element (div, p, table, section, header,
 * footer, or a longer tag name beginning like one, such as pre).
 */
export function isHtmlFragment(body: string): boolean {
  return /^\s*<(?:div|p|table|section|header|footer)/i.test(body);
}

/** HTML by the rule of `wrapEmailHtml`: a document or a block fragment. */
export function isHtmlBody(body: string): boolean {
  return isHtmlDocument(body) || isHtmlFragment(body);
}

const BODY_STYLE =
  "margin: 0; padding: 0; font-family: -apple-system, BlinkMacSystemFont, 'Segoe UI', Roboto, Helvetica, Arial, sans-serif; background-color: #f4f4f5; color: #333;";
const CARD_STYLE =
  "max-width: 640px; margin: 40px auto; background-color: #ffffff; border-radius: 12px; overflow: hidden; box-shadow: 0 4px 6px -1px rgba(0, 0, 0, 0.1), 0 2px 4px -1px rgba(0, 0, 0, 0.06);";
const HEADER_STYLE = "background-color: #000000; padding: 30px 40px;";
const TITLE_STYLE = "color: #ffffff; margin: 0; font-size: 24px; font-weight: 600; letter-spacing: -0.5px;";
const CONTENT_STYLE = "padding: 40px; line-height: 1.6;";
const FOOTER_STYLE = "background-color: #f9fafb; padding: 20px 40px; text-align: center; border-top: 1px solid #e5e7eb;";
const FOOTER_TEXT_STYLE = "margin: 0; font-size: 12px; color: #6b7280;";

/**
 * The e-mail as sent: a whole HTML document is kept as it is; anything else
 * goes into the fixed page with the escaped subject in its dark header. A
 * block fragment is used as the content directly, other text is converted
 * from Markdown. For the user's own text (a template); a summary goes through
 * `wrapSummaryEmail`.
 */
export function wrapEmailHtml(body: string, subject: string): string {
  if (isHtmlDocument(body)) return body;
  return emailPage(isHtmlFragment(body) ? body : markdownToEmailHtml(body), subject);
}

/** The fixed page around `content` (HTML), with the escaped subject in its header. */
export function emailPage(content: string, subject: string): string {
  return `
<!DOCTYPE html>
<html>
<body style="${BODY_STYLE}">
  <div style="${CARD_STYLE}">
    <!-- Header -->
    <div style="${HEADER_STYLE}">
      <h1 style="${TITLE_STYLE}">${escapeHtml(subject)}</h1>
    </div>
    <!-- Content -->
    <div style="${CONTENT_STYLE}">
      ${content}
    </div>
    <!-- Footer -->
    <div style="${FOOTER_STYLE}">
      <p style="${FOOTER_TEXT_STYLE}">Generated by <strong>Tavimor AI</strong> • Secure & Local Meeting Intelligence</p>
    </div>
  </div>
</body>
</html>
`;
}

/**
 * Keeps a previewed e-mail from loading anything: a Content Security Policy
 * put at the start of the document's head allows inline styles and images
 * from data: addresses only, so no remote image (a tracking pixel), style
 * sheet, font or frame is fetched while it is shown. A leading doctype stays
 * first, so the document keeps its rendering mode.
 */
export function previewDocument(html: string): string {
  const doctype = /^\s*<!DOCTYPE[^>]*>/i.exec(html);
  const start = doctype ? doctype[0].length : 0;
  return `${html.slice(0, start)}<meta http-equiv="Content-Security-Policy" content="${PREVIEW_POLICY}">${html.slice(start)}`;
}

export const PREVIEW_POLICY = "default-src 'none'; style-src 'unsafe-inline'; img-src data:";
