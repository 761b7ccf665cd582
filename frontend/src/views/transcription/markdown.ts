// Summaries are Markdown written by a language model: they are rendered to
// HTML as the e-mail renders them (lib/markdown.ts), and the result is
// sanitised by the page's policy for outside HTML before it reaches the
// page: links keep web and mail addresses only, images only inline data.

import { summaryMarkdownHtml } from "../../lib/markdown";
import { LINK_ADDRESS, sanitizeHtml } from "../../lib/safeHtml";

/** A link address the summary keeps: http, https or mailto. */
export function isSafeUrl(url: string): boolean {
  return LINK_ADDRESS.test(url.trim());
}

/** The HTML of `source`, sanitised; needs a DOM (the page's window). */
export function renderMarkdown(source: string): string {
  return sanitizeHtml(summaryMarkdownHtml(source));
}
