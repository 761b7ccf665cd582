// @vitest-environment jsdom
import { act, createElement } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { CommandError } from "../lib/bridge";
import type { EmailComposeDialogProps, EmailTemplateEditorProps, SmtpSettings } from "../types";
import { byText, click, enter, installFakeNative, render, settle, type Rendered } from "../testing/dom";
import { EmailComposeDialog } from "./EmailComposeDialog";
import { EmailTemplateEditor } from "./EmailTemplateEditor";
import { previewDocument, wrapEmailHtml } from "./html";

const native = installFakeNative();

const smtp: SmtpSettings = {
  host: "smtp.example.org",
  port: "587",
  user: "ana",
  pass: "pw",
  sender: "ana@example.org",
  senderName: "",
};
const templates = [
  { id: "1", name: "Meeting Summary (Standard)", subject: "Meeting Summary: {{subject}}", body: "Hi,\n\n{{summary}}" },
  { id: "2", name: "HTML", subject: "{{date}} notes", body: "<div>{{summary}} on {{date}}</div>" },
];

let shown: Rendered | undefined;
afterEach(() => {
  shown?.unmount();
  shown = undefined;
  vi.restoreAllMocks();
});

function composeProps(props: Partial<EmailComposeDialogProps> = {}): EmailComposeDialogProps {
  return {
    isOpen: true,
    onClose: vi.fn(),
    initialRecipients: [],
    initialSubject: "Weekly <Sync> & more",
    initialBody: "# Summary\n- **done**",
    smtpConfig: smtp,
    addToast: vi.fn(),
    emailTemplates: templates,
    ...props,
  };
}

async function compose(props: Partial<EmailComposeDialogProps> = {}) {
  const full = composeProps(props);
  shown = await render(createElement(EmailComposeDialog, full));
  const c = shown.container;
  return {
    ...full,
    container: c,
    to: c.querySelector("#email-to") as HTMLInputElement,
    subject: c.querySelector("#email-subject") as HTMLInputElement,
    template: c.querySelector("#email-template") as HTMLSelectElement | null,
    frame: () => c.querySelector("iframe"),
    source: async () => {
      await click(byText(c, '[role="tab"]', "HTML Source"));
      return c.querySelector("textarea") as HTMLTextAreaElement;
    },
    send: () => click(byText(c, "button", "Send Email")),
  };
}

describe("EmailComposeDialog", () => {
  it("shows nothing while closed", async () => {
    const { container } = await compose({ isOpen: false });
    expect(container.innerHTML).toBe("");
  });

  it("opens with the summary in the e-mail page, previewed without scripts", async () => {
    const d = await compose({ initialRecipients: ["a@x.org", "b@x.org"] });
    expect(d.to.value).toBe("a@x.org, b@x.org");
    expect(d.subject.value).toBe("Weekly <Sync> & more");
    const frame = d.frame();
    expect(frame?.getAttribute("sandbox")).toBe("allow-same-origin");
    expect(frame?.getAttribute("title")).toBe("Email Preview");
    const page = wrapEmailHtml("# Summary\n- **done**", "Weekly <Sync> & more");
    expect(frame?.getAttribute("srcdoc")).toBe(previewDocument(page));
    expect((await d.source()).value).toBe(page);
  });

  it("fills a template into subject and body; the empty entry only clears the choice", async () => {
    const d = await compose({ initialBody: "```json\n<b>x</b>\n```" });
    const today = new Date().toLocaleDateString();
    await enter(d.template as HTMLSelectElement, "2");
    expect(d.subject.value).toBe(`${today} notes`);
    const body = (await d.source()).value;
    expect(body).toBe(wrapEmailHtml(`<div>&lt;b&gt;x&lt;/b&gt; on ${today}</div>`, `${today} notes`));
    await enter(d.template as HTMLSelectElement, "");
    expect(d.subject.value).toBe(`${today} notes`);
    expect((d.container.querySelector("textarea") as HTMLTextAreaElement).value).toBe(body);
  });

  it("offers no template list without templates", async () => {
    const d = await compose({ emailTemplates: [] });
    expect(d.template).toBeNull();
    expect(d.container.textContent).not.toContain("Load Template");
  });

  it("sends the fields through send_smtp_email, then reports and closes", async () => {
    native.reset(() => "Email sent successfully");
    const d = await compose();
    await enter(d.to, "a@x.org, b@y.org;  ;");
    await enter(d.subject, "Typed subject");
    const source = await d.source();
    await enter(source, "<p>edited</p>");
    await d.send();
    expect(native.callsOf("send_smtp_email")).toEqual([
      {
        config: {
          host: "smtp.example.org",
          port: 587,
          username: "ana",
          password: "pw",
          sender_email: "ana@example.org",
          sender_name: "",
        },
        message: { to: ["a@x.org", "b@y.org"], subject: "Typed subject", body_html: "<p>edited</p>" },
      },
    ]);
    expect(d.addToast).toHaveBeenCalledWith("Email sent successfully!", "success");
    expect(d.onClose).toHaveBeenCalledTimes(1);
  });

  it("keeps everything after a failed send and shows the error", async () => {
    native.reset(() => {
      throw new CommandError(
        "Failed to send: permanent error (535): bad login. (Check Host/Port/Password)",
        "failed",
        "permanent error (535): bad login. (Check Host/Port/Password)",
      );
    });
    vi.spyOn(console, "error").mockImplementation(() => {});
    const d = await compose();
    await enter(d.to, "a@x.org");
    await d.send();
    expect(d.addToast).toHaveBeenCalledWith(
      "Failed to send email: permanent error (535): bad login. (Check Host/Port/Password)",
      "error",
    );
    expect(d.onClose).not.toHaveBeenCalled();
    expect(d.to.value).toBe("a@x.org");
    expect(d.subject.value).toBe("Weekly <Sync> & more");
    expect(byText(d.container, "button", "Send Email").hasAttribute("disabled")).toBe(false);
  });

  it.each([
    ["no SMTP settings", undefined],
    ["an empty host", { ...smtp, host: "" }],
  ])("sends nothing with %s", async (_name, smtpConfig) => {
    native.reset(() => "Email sent successfully");
    const d = await compose({ smtpConfig });
    await d.send();
    expect(native.callsOf("send_smtp_email")).toEqual([]);
    expect(d.addToast).toHaveBeenCalledWith("SMTP Settings not configured. Please go to Settings.", "error");
  });

  it("a send cancelled while it runs leaves the next compose dialog alone and still reports", async () => {
    let deliver: (answer: string) => void = () => {};
    const answered = new Promise<string>((resolve) => (deliver = resolve));
    native.reset((cmd) => (cmd === "send_smtp_email" ? answered : null));
    const d = await compose();
    await enter(d.to, "first@x.org");
    await d.send();
    expect(byText(d.container, "button", "Sending...").hasAttribute("disabled")).toBe(true);

    // Cancel closes this dialog; Email opens the next one while the first send runs.
    await shown?.rerender(createElement(EmailComposeDialog, composeProps({ ...d, isOpen: false })));
    await shown?.rerender(createElement(EmailComposeDialog, composeProps({ ...d, isOpen: true, initialBody: "second" })));
    const next = {
      to: d.container.querySelector("#email-to") as HTMLInputElement,
      button: () => byText(d.container, "button", "Send Email"),
    };
    expect(next.button().hasAttribute("disabled")).toBe(false);
    await enter(next.to, "second@x.org");

    await act(async () => deliver("Email sent successfully"));
    await settle();
    expect(d.addToast).toHaveBeenCalledWith("Email sent successfully!", "success");
    expect(d.onClose).not.toHaveBeenCalled();
    expect(next.to.value).toBe("second@x.org");
    expect(next.button().hasAttribute("disabled")).toBe(false);
    expect(native.callsOf("send_smtp_email").map((c) => (c.message as { to: string[] }).to)).toEqual([["first@x.org"]]);
  });

  it("puts a summary's own HTML through the page's policy, in the preview and in what is sent", async () => {
    native.reset(() => "Email sent successfully");
    const d = await compose({
      initialBody: '<p>Numbers are up<img src="https://tracker.example/p.gif"></p><form action="https://x.example"><input name="pw"></form>',
    });
    const previewed = d.frame()?.getAttribute("srcdoc") ?? "";
    const source = (await d.source()).value;
    for (const shown of [source, previewed]) {
      expect(shown).toContain("Numbers are up");
      expect(shown).not.toMatch(/tracker\.example|<form|<input|x\.example/);
    }
    await enter(d.to, "a@x.org");
    await d.send();
    expect((native.callsOf("send_smtp_email")[0]?.message as { body_html: string }).body_html).toBe(source);
  });

  it("starts afresh when the initial body changes, not on a mere redraw", async () => {
    const d = await compose();
    await enter(d.subject, "edited");
    await shown?.rerender(createElement(EmailComposeDialog, composeProps({ initialRecipients: [] })));
    expect(d.subject.value).toBe("edited");
    await shown?.rerender(createElement(EmailComposeDialog, composeProps({ initialBody: "new" })));
    expect(d.subject.value).toBe("Weekly <Sync> & more");
  });
});

describe("EmailTemplateEditor", () => {
  async function edit(props: Partial<EmailTemplateEditorProps> = {}) {
    const full: EmailTemplateEditorProps = {
      isOpen: true,
      onClose: vi.fn(),
      template: null,
      onSave: vi.fn(),
      smtpConfig: smtp,
      addToast: vi.fn(),
      ...props,
    };
    shown = await render(createElement(EmailTemplateEditor, full));
    const c = shown.container;
    return {
      ...full,
      container: c,
      name: c.querySelector("#template-name") as HTMLInputElement,
      subject: c.querySelector("#template-subject") as HTMLInputElement,
      body: c.querySelector("textarea") as HTMLTextAreaElement,
      address: c.querySelector('input[type="email"]') as HTMLInputElement,
      sendTest: byText(c, "button", "Send Test") as HTMLButtonElement,
    };
  }

  it("starts a new template with its defaults and saves it under a new id", async () => {
    vi.spyOn(Date, "now").mockReturnValue(1767225600000);
    const e = await edit();
    expect(e.container.textContent).toContain("Create Email Template");
    expect([e.name.value, e.subject.value, e.body.value]).toEqual(["New Template", "Subject: {{subject}}", "{{summary}}"]);
    await enter(e.name, "");
    await click(byText(e.container, "button", "Save Template"));
    expect(e.onSave).toHaveBeenCalledWith({ id: "1767225600000", name: "", subject: "Subject: {{subject}}", body: "{{summary}}" });
    expect(e.onClose).toHaveBeenCalled();
  });

  it("edits an existing template and keeps its id", async () => {
    const e = await edit({ template: templates[1] });
    expect(e.container.textContent).toContain("Edit Email Template");
    await enter(e.body, "<p>{{summary}}</p>");
    await click(byText(e.container, "button", "Save Template"));
    expect(e.onSave).toHaveBeenCalledWith({ ...templates[1], body: "<p>{{summary}}</p>" });
  });

  it("previews the body exactly as typed in a frame without scripts", async () => {
    const e = await edit({ template: templates[0] });
    await click(byText(e.container, '[role="tab"]', "Preview"));
    const frame = e.container.querySelector("iframe");
    expect(frame?.getAttribute("sandbox")).toBe("allow-same-origin");
    expect(frame?.getAttribute("srcdoc")).toBe(previewDocument(templates[0].body));
  });

  it("sends the raw template as a test", async () => {
    native.reset(() => "Email sent successfully");
    const e = await edit({ template: templates[0] });
    expect(e.sendTest.disabled).toBe(true);
    await enter(e.address, "me@x.org");
    await click(e.sendTest);
    expect(native.callsOf("send_smtp_email").map((a) => a.message)).toEqual([
      { to: ["me@x.org"], subject: "[TEST] Meeting Summary: {{subject}}", body_html: "Hi,\n\n{{summary}}" },
    ]);
    expect(e.addToast).toHaveBeenCalledWith("Test email sent!", "success");
  });

  it.each([
    ["a failed send", smtp, "Failed to send test: Connection timed out"],
    ["an empty host", { ...smtp, host: "" }, "SMTP settings missing in main settings"],
  ])("reports %s", async (_name, smtpConfig, message) => {
    native.reset(() => {
      throw "Connection timed out";
    });
    vi.spyOn(console, "error").mockImplementation(() => {});
    const e = await edit({ smtpConfig });
    await enter(e.address, "me@x.org");
    await click(e.sendTest);
    expect(e.addToast).toHaveBeenCalledWith(message, "error");
    expect(e.onClose).not.toHaveBeenCalled();
  });
});
