// HTML that comes from outside the application (a calendar invitation's body,
// a language model's summary rendered from Markdown) is put into the page only
// through this policy. It must neither run code, nor draw over the window
// (no style attributes, no classes matching the page's own style sheet, no
// form controls to fake a password prompt with), nor load anything from the
// network while it is shown (images only from data: addresses). Links keep
// web and mail addresses only and are opened by the desktop, never inside the
// application's window (`openLinksOutside`).

import createDOMPurify, { type DOMPurify } from "dompurify";
import type { MouseEvent } from "react";
import { openUrl } from "./shell";

const FORBIDDEN_TAGS = [
  "script",
  "style",
  "iframe",
  "frame",
  "frameset",
  "object",
  "embed",
  "base",
  "meta",
  "link",
  // Form controls, with the labels and groups of a removed form; their text stays.
  "form",
  "input",
  "button",
  "select",
  "option",
  "optgroup",
  "textarea",
  "label",
  "fieldset",
  "legend",
  "datalist",
  "output",
  // Elements that leave the flow of the box they are shown in: a `<dialog open>`
  // is laid out absolutely over what follows it, `marquee` moves its content
  // around, `portal` and `fencedframe` show another document.
  "dialog",
  "marquee",
  "portal",
  "fencedframe",
];
// `class` and `id` would let a body use the page's own rules (a "fixed inset-0"
// overlay) as well as `style` would. `popover` puts an element into the top
// layer over the whole window, `anchor` positions it against another element,
// and SVG's `overflow` lets a drawing paint beyond its own box.
const FORBIDDEN_ATTRIBUTES = [
  "style",
  "class",
  "id",
  "popover",
  "popovertarget",
  "popovertargetaction",
  "anchor",
  "overflow",
];

/**
 * Classes for the element that outside HTML is put into: it is the containing
 * block of anything positioned inside it and clips its painting to its own box,
 * a second line behind the policy for whatever a web engine later adds.
 */
export const OUTSIDE_HTML_BOX = "relative isolate [contain:paint]";

/** The addresses a link may keep. */
export const LINK_ADDRESS = /^(?:https?|mailto):/i;
/** The addresses an image may keep: inline data, never a request to a server. */
export const IMAGE_ADDRESS = /^data:image\//i;

// Every attribute that holds an address the web engine would fetch or follow.
const ADDRESS_ATTRIBUTES = [
  "href",
  "src",
  "srcset",
  "xlink:href",
  "action",
  "formaction",
  "poster",
  "background",
  "cite",
  "ping",
  "longdesc",
  "data",
];

// Control characters and blanks inside an address are ignored by the web
// engine when it reads the scheme, so they are ignored here too.
const bare = (address: string) => address.replace(/[\s\u0000-\u001f]/g, "");

/** The one attribute of `element` that may keep an address, with the rule for it. */
function addressRule(element: Element): [string, RegExp] | null {
  const tag = element.nodeName.toLowerCase();
  if (tag === "a" || tag === "area") return ["href", LINK_ADDRESS];
  if (tag === "img") return ["src", IMAGE_ADDRESS];
  return null;
}

let purifier: DOMPurify | undefined;

function instance(): DOMPurify {
  if (purifier) return purifier;
  const own = createDOMPurify(window);
  own.addHook("afterSanitizeAttributes", (node) => {
    if (!(node instanceof Element)) return;
    const rule = addressRule(node);
    for (const name of ADDRESS_ATTRIBUTES) {
      const value = node.getAttribute(name);
      if (value === null) continue;
      const kept = rule !== null && rule[0] === name && rule[1].test(bare(value));
      if (!kept) node.removeAttribute(name);
    }
    // An image without an inline source would show a broken frame at best.
    if (node.nodeName.toLowerCase() === "img" && !node.hasAttribute("src")) node.remove();
  });
  purifier = own;
  return own;
}

/**
 * `html` cleaned by the policy above: no scripts, styles, frames, objects,
 * embeds, forms or form controls, dialogs or marquees, no event handlers,
 * style, class, id or popover attributes, links only to web and mail addresses, images only from data:.
 * Needs a DOM (the page's window).
 */
export function sanitizeHtml(html: string): string {
  return instance().sanitize(html, {
    FORBID_TAGS: FORBIDDEN_TAGS,
    FORBID_ATTR: FORBIDDEN_ATTRIBUTES,
    ALLOWED_URI_REGEXP: LINK_ADDRESS,
  });
}

/**
 * Click handler for a container of sanitised HTML: a click on a link opens its
 * address with the desktop's handler and never navigates the window.
 */
export function openLinksOutside(e: MouseEvent<HTMLElement>) {
  const link = (e.target as Element).closest?.("a[href]");
  if (!link) return;
  e.preventDefault();
  const href = link.getAttribute("href");
  if (href && LINK_ADDRESS.test(bare(href))) {
    openUrl(href).catch((err: unknown) => console.error("Failed to open link:", err));
  }
}
