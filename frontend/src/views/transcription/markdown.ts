// Summaries are Markdown written by a language model: they are rendered to
// HTML with raw HTML shown as text, and the result is sanitised before it
// reaches the page, keeping link and image addresses only when they are
// relative or use a web, mail, IRC or XMPP scheme.

import DOMPurify from "dompurify";
import { Marked } from "marked";
import { escapeHtml } from "../../email";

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

/** Relative addresses, or one of the schemes http, https, mailto, irc, ircs, xmpp. */
const SAFE_URL = /^(?:(?:https?|mailto|ircs?|xmpp):|[^a-z]|[a-z+.-]+(?:[^a-z+.\-:]|$))/i;

export function isSafeUrl(url: string): boolean {
  return SAFE_URL.test(url.trim());
}

/** The HTML of `source`, sanitised; needs a DOM (the page's window). */
export function renderMarkdown(source: string): string {
  const html = markdown.parse(source) as string;
  return DOMPurify.sanitize(html, {
    ALLOWED_URI_REGEXP: SAFE_URL,
    FORBID_TAGS: ["style", "form", "input", "button", "textarea", "select"],
    FORBID_ATTR: ["style"],
  });
}
