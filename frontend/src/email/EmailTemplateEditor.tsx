// The editor of one e-mail template: name, subject pattern and body with a
// preview, saved back to the settings, and a test send of the raw template.

import { useEffect, useState } from "react";
import { Code, Eye, Loader2, Mail, Send } from "lucide-react";
import { Button, Input, Label, Tabs, Textarea, cn } from "../components/ui";
import type { AddToast, EmailTemplateEditorProps, ToastType } from "../types";
import { EmailPreviewFrame, Modal } from "./dialog";
import { sendAndReport } from "./smtp";
import { finishTemplate, NEW_TEMPLATE } from "./templates";

type EditorView = "edit" | "preview";

const VIEW_TABS = [
  { id: "edit" as const, label: "Edit HTML", icon: <Code size={16} /> },
  { id: "preview" as const, label: "Preview", icon: <Eye size={16} /> },
];

export function EmailTemplateEditor({ isOpen, onClose, template, onSave, smtpConfig, addToast }: EmailTemplateEditorProps) {
  // Filled from the template at once: the dialog mounts when it opens, and its
  // first field takes the focus before the effect below has run.
  const [name, setName] = useState(() => (template ?? NEW_TEMPLATE).name);
  const [subject, setSubject] = useState(() => (template ?? NEW_TEMPLATE).subject);
  const [body, setBody] = useState(() => (template ?? NEW_TEMPLATE).body);
  const [view, setView] = useState<EditorView>("edit");
  const [testAddress, setTestAddress] = useState("");
  const [sending, setSending] = useState(false);
  // The last test-send result, shown inside the editor: the page behind is
  // covered by the overlay, so a result shown only there would go unseen.
  const [result, setResult] = useState<{ message: string; type: ToastType } | null>(null);

  useEffect(() => {
    if (!isOpen) return;
    const source = template ?? NEW_TEMPLATE;
    setName(source.name);
    setSubject(source.subject);
    setBody(source.body);
    setResult(null);
  }, [isOpen, template]);

  const report: AddToast = (...args) => {
    setResult({ message: args[0], type: args[1] ?? "info" });
    addToast(...args);
  };

  if (!isOpen) return null;

  const source = template ?? NEW_TEMPLATE;
  const unsaved = name !== source.name || subject !== source.subject || body !== source.body;

  const save = () => {
    onSave(finishTemplate(template, { name, subject, body }));
    onClose();
  };

  const sendTest = async () => {
    if (testAddress.trim() === "") {
      report("Please enter a test email address", "error");
      return;
    }
    if (!smtpConfig?.host) {
      report("SMTP settings missing in main settings", "error");
      return;
    }
    setSending(true);
    setResult(null);
    // The template exactly as typed: no placeholder filled, no page added.
    await sendAndReport(smtpConfig, { to: [testAddress], subject: `[TEST] ${subject}`, body_html: body }, report, {
      success: "Test email sent!",
      failure: "Failed to send test",
    });
    setSending(false);
  };

  return (
    <Modal
      testId="email-template-editor"
      title={template ? "Edit Email Template" : "Create Email Template"}
      icon={<Mail size={20} />}
      onClose={onClose}
      unsavedEdits={unsaved}
      footer={
        <>
          {/* In the footer, which never scrolls away, so the result is seen. */}
          {result && (
            <p
              role={result.type === "error" ? "alert" : "status"}
              data-testid="template-test-result"
              className={cn(
                "mr-auto min-w-0 text-sm [overflow-wrap:anywhere]",
                result.type === "error" ? "text-destructive" : "text-green-700",
              )}
            >
              {result.message}
            </p>
          )}
          <Button variant="outline" onClick={onClose}>
            Cancel
          </Button>
          <Button onClick={save}>Save Template</Button>
        </>
      }
    >
      <div className="grid gap-4 sm:grid-cols-2">
        <div className="flex flex-col gap-2">
          <Label htmlFor="template-name">Template Name</Label>
          <Input id="template-name" value={name} onChange={(e) => setName(e.target.value)} />
        </div>
        <div className="flex flex-col gap-2">
          <Label htmlFor="template-subject">Subject Pattern</Label>
          <Input id="template-subject" value={subject} onChange={(e) => setSubject(e.target.value)} />
        </div>
      </div>
      <div className="flex flex-col gap-2">
        <Tabs tabs={VIEW_TABS} value={view} onChange={setView} className="border-b" />
        {view === "edit" ? (
          <Textarea
            aria-label="Template Body"
            className="h-[360px] font-mono text-xs"
            value={body}
            onChange={(e) => setBody(e.target.value)}
            placeholder="<html><body>...</body></html> or Markdown"
          />
        ) : (
          <EmailPreviewFrame html={body} />
        )}
      </div>
      <div className="flex items-center gap-2">
        <Input
          type="email"
          aria-label="Test email address"
          value={testAddress}
          onChange={(e) => setTestAddress(e.target.value)}
          placeholder="you@example.com"
        />
        <Button variant="secondary" onClick={() => void sendTest()} disabled={sending || testAddress.trim() === ""}>
          {sending ? <Loader2 size={16} className="animate-spin" /> : <Send size={16} />}
          {sending ? "Sending..." : "Send Test"}
        </Button>
      </div>
    </Modal>
  );
}
