// Filling an e-mail template's placeholders and cleaning a summary for it.

import type { EmailTemplate } from "../types";
import { escapeHtml, isHtmlBody, wrapEmailHtml } from "./html";
import { wrapSummaryEmail } from "./summaryHtml";

/** What a new template in the editor starts with. */
export const NEW_TEMPLATE: Readonly<Pick<EmailTemplate, "name" | "subject" | "body">> = {
  name: "New Template",
  subject: "Subject: {{subject}}",
  body: "{{summary}}",
};

/** The template as saved: an existing one keeps its id and other fields. */
export function finishTemplate(
  template: EmailTemplate | null | undefined,
  fields: Pick<EmailTemplate, "name" | "subject" | "body">,
  now: number = Date.now(),
): EmailTemplate {
  return template ? { ...template, ...fields } : { id: String(now), ...fields };
}

/** Today's date as the web view writes a local short date. */
export function todayShortDate(now: Date = new Date()): string {
  return now.toLocaleDateString();
}

// One pass over the text, so a value put in is never searched for
// placeholders again, and "$" sequences in a value stay literal.
function fill(text: string, values: Partial<Record<"date" | "subject" | "summary", string>>): string {
  return text.replace(/\{\{(date|subject|summary)\}\}/g, (whole, name: "date" | "subject" | "summary") => {
    const value = values[name];
    return value === undefined ? whole : value;
  });
}

/** The subject pattern filled: {{date}} and {{subject}} ("Meeting"); {{summary}} stays. */
export function fillSubjectPattern(pattern: string, date: string): string {
  return fill(pattern, { date, subject: "Meeting" });
}

/**
 * The template body filled: {{date}}, {{subject}} ("the meeting") and
 * {{summary}}. Into an HTML body the summary goes escaped; a Markdown body
 * gets it as it is, since its conversion escapes the whole text.
 */
export function fillTemplateBody(body: string, date: string, summary: string): string {
  return fill(body, { date, subject: "the meeting", summary: isHtmlBody(body) ? escapeHtml(summary) : summary });
}

/**
 * A summary that starts with a code fence (``` or ```json, as language models
 * often answer) loses the fence at its first character and a closing fence at
 * its last character, and is trimmed; any other summary is used as it is.
 */
export function cleanSummaryFence(summary: string): string {
  if (!summary.trim().startsWith("```")) return summary;
  return summary
    .replace(/^```(?:json)?/i, "")
    .replace(/```$/, "")
    .trim();
}

/**
 * Subject and HTML body of the compose dialog once a template is chosen. An
 * HTML template keeps its markup, the summary going in escaped; a Markdown
 * template filled with the summary is outside text as a whole, so HTML that
 * the summary brings to its start is cleaned by the page's HTML policy.
 */
export function composeFromTemplate(
  template: Pick<EmailTemplate, "subject" | "body">,
  summary: string,
  date: string,
): { subject: string; body: string } {
  const subject = fillSubjectPattern(template.subject, date);
  const filled = fillTemplateBody(template.body, date, cleanSummaryFence(summary));
  return { subject, body: isHtmlBody(template.body) ? wrapEmailHtml(filled, subject) : wrapSummaryEmail(filled, subject) };
}
