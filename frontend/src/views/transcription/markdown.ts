// Summaries are Markdown written by a language model: they are rendered to
// HTML with raw HTML shown as text, and the result is sanitised by the page's
// policy for outside HTML before it reaches the page: links keep web and mail
// addresses only, images only inline data.

import { Marked } from "marked";
import { escapeHtml } from "../../email";
import { LINK_ADDRESS, sanitizeHtml } from "../../lib/safeHtml";

const markdown = new Marked({
  gfm: true,
  async: false,
  renderer: {
    // Block and inline HTML in the source is shown as the text it is.
    html({ text }) {
      return escapeHtml(text);
    },
  },
});

/** A link address the summary keeps: http, https or mailto. */
export function isSafeUrl(url: string): boolean {
  return LINK_ADDRESS.test(url.trim());
}

/** The HTML of `source`, sanitised; needs a DOM (the page's window). */
export function renderMarkdown(source: string): string {
  return sanitizeHtml(markdown.parse(source) as string);
}
