// @vitest-environment jsdom
import { describe, expect, it } from "vitest";
import { markdownToEmailHtml } from "./html";
import { wrapSummaryEmail } from "./summaryHtml";
import { sanitizeHtml } from "../lib/safeHtml";
import {
  cleanSummaryFence,
  composeFromTemplate,
  fillSubjectPattern,
  fillTemplateBody,
  finishTemplate,
} from "./templates";

describe("fillSubjectPattern", () => {
  it.each([
    ["Meeting Summary: {{subject}}", "Meeting Summary: Meeting"],
    ["Action Items: {{subject}}", "Action Items: Meeting"],
    ["{{date}} - {{subject}} - {{date}}", "1/2/2026 - Meeting - 1/2/2026"],
    ["{{summary}} stays", "{{summary}} stays"],
    // Placeholders are case-sensitive and written exactly.
    ["{{Date}} {{ subject }} {{SUBJECT}}", "{{Date}} {{ subject }} {{SUBJECT}}"],
    ["no placeholders", "no placeholders"],
  ])("%j -> %j", (pattern, expected) => {
    expect(fillSubjectPattern(pattern, "1/2/2026")).toBe(expected);
  });
});

describe("fillTemplateBody", () => {
  it.each([
    ["Markdown body", "On {{date}}, {{subject}}:\n{{summary}}", "**x**", "On 1/2/2026, the meeting:\n**x**"],
    ["every occurrence", "{{summary}}|{{summary}}", "s", "s|s"],
    // A Markdown body gets the summary raw: its conversion escapes it later.
    ["Markdown body keeps raw HTML for the conversion", "{{summary}}", "<b>x</b>", "<b>x</b>"],
    ["HTML body escapes the summary", "<div>{{summary}}</div>", "<b>x</b> & y", "<div>&lt;b&gt;x&lt;/b&gt; &amp; y</div>"],
    ["HTML document escapes the summary", "<!DOCTYPE html><p>{{summary}}</p>", "<i>", "<!DOCTYPE html><p>&lt;i&gt;</p>"],
    // Inside an attribute the summary stays the attribute's value: its quotes cannot end it.
    [
      "a double-quoted attribute keeps the summary inside",
      '<p title="{{summary}}">x</p>',
      'a" onmouseover="alert(1)',
      '<p title="a&quot; onmouseover=&quot;alert(1)">x</p>',
    ],
    [
      "a single-quoted attribute keeps the summary inside",
      "<div><a href='#' title='{{summary}}'>x</a></div>",
      "it's' onclick='alert(1)",
      "<div><a href='#' title='it&#39;s&#39; onclick=&#39;alert(1)'>x</a></div>",
    ],
    // Values are put in literally: no "$" patterns, no second round of placeholders.
    ["dollar sequences stay literal", "{{summary}}", "costs $& and $1 and $$", "costs $& and $1 and $$"],
    ["placeholders inside the summary stay", "{{summary}} {{date}}", "see {{date}}", "see {{date}} 1/2/2026"],
  ])("%s", (_name, body, summary, expected) => {
    expect(fillTemplateBody(body, "1/2/2026", summary)).toBe(expected);
  });
});

describe("cleanSummaryFence", () => {
  it.each([
    ["json fence", "```json\nThe text\n```", "The text"],
    ["JSON fence in capitals", "```JSON\nThe text\n```", "The text"],
    ["plain fence", "```\nThe text\n```", "The text"],
    ["no closing fence", "```\nThe text", "The text"],
    ["a blank before the fence keeps the opening fence", " ```json\nThe text\n```", "```json\nThe text"],
    ["a closing fence followed by a line feed stays", "```\nThe text\n```\n", "The text\n```"],
    ["another language word stays", "```markdown\n# T\n```", "markdown\n# T"],
    ["no fence: unchanged, not even trimmed", "  The text \n", "  The text \n"],
    ["a fence later in the text: unchanged", "Intro\n```\ncode\n```", "Intro\n```\ncode\n```"],
    ["empty", "", ""],
  ])("%s", (_name, summary, expected) => {
    expect(cleanSummaryFence(summary)).toBe(expected);
  });
});

describe("composeFromTemplate", () => {
  const standard = {
    subject: "Meeting Summary: {{subject}}",
    body: 'Hi everyone,\n\nHere is the summary of our meeting "{{subject}}" from {{date}}.\n\n{{summary}}\n\nBest regards,\nTavimor Assistant',
  };

  it("fills a Markdown template, converts it and puts it into the page", () => {
    const { subject, body } = composeFromTemplate(standard, "```json\n- **Done**\n```", "1/2/2026");
    expect(subject).toBe("Meeting Summary: Meeting");
    const filled =
      'Hi everyone,\n\nHere is the summary of our meeting "the meeting" from 1/2/2026.\n\n- **Done**\n\nBest regards,\nTavimor Assistant';
    // Converted as the summary's own text, and cleaned by the page's HTML policy.
    expect(body).toBe(wrapSummaryEmail(filled, "Meeting Summary: Meeting"));
    expect(body).toContain(markdownToEmailHtml(filled, sanitizeHtml));
    expect(body).toContain('"the meeting" from 1/2/2026.</p>');
    expect(body).toContain("<strong>Done</strong>");
    expect(body).not.toContain("```");
  });

  it.each([
    ["Markdown template", { subject: "S", body: "{{summary}}" }],
    ["HTML template", { subject: "S", body: "<div>{{summary}}</div>" }],
  ])("shows an HTML tag in the summary as characters (%s)", (_name, template) => {
    const { body } = composeFromTemplate(template, "<b>bold</b>", "d");
    expect(body).toContain("&lt;b&gt;bold&lt;/b&gt;");
    expect(body).not.toContain("<b>bold</b>");
  });

  it("escapes the filled subject in the header", () => {
    const { subject, body } = composeFromTemplate({ subject: "R&D <{{subject}}>", body: "x" }, "", "d");
    expect(subject).toBe("R&D <Meeting>");
    expect(body).toContain(">R&amp;D &lt;Meeting&gt;</h1>");
  });
});

describe("finishTemplate", () => {
  const fields = { name: "", subject: "New: {{subject}}", body: "<p>{{summary}}</p>" };

  it.each([
    [
      "an existing template keeps its id and other fields",
      { id: "2", name: "Old", subject: "Old", body: "Old", extra: "kept" },
      { id: "2", extra: "kept", ...fields },
    ],
    ["a new template gets the time as its id", null, { id: "1767225600000", ...fields }],
  ])("%s", (_name, template, expected) => {
    expect(finishTemplate(template, fields, 1767225600000)).toEqual(expected);
  });
});
