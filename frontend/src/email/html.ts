// E-mail HTML: escaping, the Markdown subset that summaries use, and the
// fixed page every sent e-mail is put into.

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

const td = (cell: string) => `<td style="${TD_STYLE}">${cell}</td>`;

// The conversion is a fixed sequence of replacements over the escaped text.
// Every pattern is case-insensitive and global; "^" and "$" match at every
// line break, and "." never crosses one, so "the rest of the line" stays on
// its line.
const MARKDOWN_STEPS: ReadonlyArray<readonly [RegExp, string | ((...groups: string[]) => string)]> = [
  [/^# (.*)$/gim, `<h1 style="${H1_STYLE}">$1</h1>`],
  [/^## (.*)$/gim, `<h2 style="${H2_STYLE}">$1</h2>`],
  [/^### (.*)$/gim, `<h3 style="${H3_STYLE}">$1</h3>`],
  [/\*\*(.*?)\*\*/gim, "<strong>$1</strong>"],
  // Leading white space includes line breaks, so blank lines before an item
  // disappear with it and the items of a list sit on adjacent lines.
  [/^\s*-\s+(.*)$/gim, `<li style="${LI_STYLE}">$1</li>`],
  [/(<li.*<\/li>)/gim, "<ul>$1</ul>"],
  [/<\/ul>\s*<ul>/gim, ""],
  // The alignment row of a three-column table carries no content.
  [/\| :--- \| :--- \| :--- \|/gim, ""],
  [/\| (.*?) \| (.*?) \| (.*?) \|/gim, (_m, a, b, c) => `<tr>${td(a)}${td(b)}${td(c)}</tr>`],
  [/(<tr.*<\/tr>)/gim, `<table style="${TABLE_STYLE}">$1</table>`],
  [/<\/table>\s*<table[^>]*>/gim, ""],
  [/\n\n/gim, "<br><br>"],
];

/**
 * Turns a Markdown summary into e-mail HTML: headings (#, ##, ###), bold,
 * dash lists, three-column tables and paragraph breaks. Raw HTML in the text
 * is escaped first, so it shows as characters and never as markup.
 */
export function markdownToEmailHtml(markdown: string): string {
  let html = escapeHtml(markdown);
  for (const [pattern, replacement] of MARKDOWN_STEPS) {
    html = typeof replacement === "string" ? html.replace(pattern, replacement) : html.replace(pattern, replacement);
  }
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
