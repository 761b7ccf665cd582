// The summary is outside text: the AI service's answer, steered by what was
// said in the meeting. HTML of its own enters an e-mail only through the
// page's HTML policy, never as it stands.

import { sanitizeHtml } from "../lib/safeHtml";
import { emailPage, isHtmlBody, markdownToEmailHtml } from "./html";

/**
 * A summary (or a Markdown template filled with one) as e-mail HTML: one that
 * is HTML by the test of `wrapEmailHtml` (a document or a block fragment) is
 * cleaned by the page's HTML policy (no scripts, forms, frames, remote images
 * or styles); any other text is converted from Markdown, which escapes raw
 * HTML, and the converted HTML passes the same policy.
 * Needs a DOM (the page's window).
 */
export function summaryContent(summary: string): string {
  return isHtmlBody(summary) ? sanitizeHtml(summary) : markdownToEmailHtml(summary, sanitizeHtml);
}

/** The e-mail page around a summary, cleaned or converted by `summaryContent`. */
export function wrapSummaryEmail(summary: string, subject: string): string {
  return emailPage(summaryContent(summary), subject);
}
