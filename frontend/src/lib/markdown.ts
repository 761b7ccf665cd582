// Summaries are Markdown written by a language model. One rendering serves
// the transcription tab and the e-mail, so that both read alike: GitHub's
// flavour (tables of any width, task lists, nested and numbered lists), a
// single line break kept as a break, raw HTML shown as the text it is, links
// only to web and mail addresses and images only from inline data (any
// other link keeps its text without an address, any other image shows as
// its text). Pure: needs no DOM.

import { Marked, type Tokens } from "marked";
import { IMAGE_ADDRESS, LINK_ADDRESS } from "./safeHtml";

/**
 * "&", "<", ">", '"' and "'" as character references, "&" first, so that the
 * text is safe both between tags and inside a quoted attribute value.
 */
export function escapeHtml(text: string): string {
  return text
    .replace(/&/g, "&amp;")
    .replace(/</g, "&lt;")
    .replace(/>/g, "&gt;")
    .replace(/"/g, "&quot;")
    .replace(/'/g, "&#39;");
}

const bare = (address: string) => address.replace(/[\s\u0000-\u001f]/g, "");

const summaryMarked = new Marked({
  gfm: true,
  breaks: true,
  async: false,
  renderer: {
    html({ text }: Tokens.HTML | Tokens.Tag) {
      return escapeHtml(text);
    },
    link(token: Tokens.Link) {
      if (LINK_ADDRESS.test(bare(token.href))) return false;
      // A link without an address: its text, which nothing can follow.
      return `<a>${this.parser.parseInline(token.tokens)}</a>`;
    },
    image(token: Tokens.Image) {
      if (IMAGE_ADDRESS.test(bare(token.href))) return false;
      return escapeHtml(token.text);
    },
  },
});

/** The HTML of a Markdown summary by the rules above; the caller still cleans it for its place. */
export function summaryMarkdownHtml(source: string): string {
  return summaryMarked.parse(source) as string;
}
