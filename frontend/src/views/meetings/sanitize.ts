// The HTML body of a calendar event comes from whoever sent the invitation;
// it is shown only after this cleaning.

import { sanitizeHtml } from "../../lib/safeHtml";

/** The body cleaned by the page's policy for outside HTML (see lib/safeHtml). */
export function sanitizeEventBody(html: string): string {
  return sanitizeHtml(html);
}
