// The HTML body of a calendar event comes from whoever sent the invitation;
// it is shown only after this cleaning.

import createDOMPurify, { type DOMPurify } from "dompurify";

const FORBIDDEN_TAGS = ["script", "style", "iframe", "frame", "frameset", "object", "embed", "form", "base", "meta", "link"];
// Attributes that hold an address; only web and mail addresses may stay.
const ADDRESS_ATTRIBUTES = ["href", "src", "srcset", "xlink:href", "action", "formaction", "poster", "background", "cite"];
const ALLOWED_ADDRESS = /^(?:https?|mailto):/i;

let purifier: DOMPurify | undefined;

function instance(): DOMPurify {
  if (purifier) return purifier;
  const own = createDOMPurify(window);
  own.addHook("afterSanitizeAttributes", (node) => {
    for (const name of ADDRESS_ATTRIBUTES) {
      const value = node.getAttribute?.(name);
      if (value === null || value === undefined) continue;
      // srcset lists several addresses; every one of them must pass.
      const addresses = name === "srcset" ? value.split(",").map((part) => part.trim().split(/\s+/)[0]) : [value];
      if (!addresses.every((address) => ALLOWED_ADDRESS.test(address.replace(/[\s\u0000-\u001f]/g, "")))) {
        node.removeAttribute(name);
      }
    }
  });
  purifier = own;
  return own;
}

/**
 * The body without scripts, styles, frames, objects, embeds and forms, without
 * event-handler attributes, and without link or image addresses other than
 * http, https and mailto.
 */
export function sanitizeEventBody(html: string): string {
  return instance().sanitize(html, {
    FORBID_TAGS: FORBIDDEN_TAGS,
    ALLOWED_URI_REGEXP: ALLOWED_ADDRESS,
  });
}
