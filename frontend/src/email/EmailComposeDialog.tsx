// The dialog that sends a summary by e-mail: recipients, subject, an optional
// template, the HTML body with its preview, and the send through SMTP.

import { useEffect, useRef, useState, type ChangeEvent } from "react";
import { Code, Eye, Loader2, Mail, Send } from "lucide-react";
import { Button, Input, Label, Select, Tabs, Textarea } from "../components/ui";
import type { EmailComposeDialogProps } from "../types";
import { EmailPreviewFrame, Modal } from "./dialog";
import { wrapSummaryEmail } from "./summaryHtml";
import { parseRecipients, sendAndReport } from "./smtp";
import { composeFromTemplate, todayShortDate } from "./templates";

type ComposeView = "preview" | "source";

const VIEW_TABS = [
  { id: "preview" as const, label: "Preview", icon: <Eye size={16} /> },
  { id: "source" as const, label: "HTML Source", icon: <Code size={16} /> },
];

export function EmailComposeDialog({
  isOpen,
  onClose,
  initialRecipients,
  initialSubject,
  initialBody,
  smtpConfig,
  addToast,
  emailTemplates,
}: EmailComposeDialogProps) {
  const [recipients, setRecipients] = useState("");
  const [subject, setSubject] = useState("");
  const [body, setBody] = useState("");
  const [sending, setSending] = useState(false);
  const [templateId, setTemplateId] = useState("");
  // Whether the user changed a field or chose a template since the opening.
  const [edited, setEdited] = useState(false);
  // Kept across openings: the last tab the user chose.
  const [view, setView] = useState<ComposeView>("preview");

  // Each opening is a compose session of its own, ended by closing or
  // unmounting. A send started in an earlier one (cancelled while it ran)
  // reports its outcome as a notification only: it never touches the button,
  // the fields or the closing of a later one.
  const session = useRef(0);
  useEffect(() => {
    if (isOpen) setSending(false);
    return () => {
      session.current += 1;
    };
  }, [isOpen]);

  // The callers pass a new recipients list with every redraw; only opening
  // and a new subject or body start the fields afresh.
  const recipientsRef = useRef(initialRecipients);
  recipientsRef.current = initialRecipients;
  useEffect(() => {
    if (!isOpen) return;
    setRecipients(recipientsRef.current.join(", "));
    setSubject(initialSubject);
    setBody(wrapSummaryEmail(initialBody, initialSubject));
    setTemplateId("");
    setEdited(false);
  }, [isOpen, initialSubject, initialBody]);

  if (!isOpen) return null;

  const change = (set: (value: string) => void) => (e: ChangeEvent<HTMLInputElement | HTMLTextAreaElement>) => {
    set(e.target.value);
    setEdited(true);
  };

  const chooseTemplate = (id: string) => {
    setTemplateId(id);
    setEdited(true);
    const template = emailTemplates.find((t) => t.id === id);
    if (!template) return; // "-- Select a Template --" only clears the choice
    const composed = composeFromTemplate(template, initialBody, todayShortDate());
    setSubject(composed.subject);
    setBody(composed.body);
  };

  const send = async () => {
    if (!smtpConfig || !smtpConfig.host) {
      addToast("SMTP Settings not configured. Please go to Settings.", "error");
      return;
    }
    const started = session.current;
    setSending(true);
    const sent = await sendAndReport(
      smtpConfig,
      { to: parseRecipients(recipients), subject, body_html: body },
      addToast,
      { success: "Email sent successfully!", failure: "Failed to send email" },
    );
    if (started !== session.current) return;
    setSending(false);
    if (sent) onClose();
  };

  return (
    <Modal
      testId="email-compose"
      title="Send Summary via Email"
      icon={<Mail size={20} />}
      onClose={onClose}
      unsavedEdits={edited}
      footer={
        <>
          <Button variant="outline" onClick={onClose}>
            Cancel
          </Button>
          <Button onClick={() => void send()} disabled={sending}>
            {sending ? <Loader2 size={16} className="animate-spin" /> : <Send size={16} />}
            {sending ? "Sending..." : "Send Email"}
          </Button>
        </>
      }
    >
      {emailTemplates.length > 0 && (
        <div className="flex flex-col gap-2">
          <Label htmlFor="email-template">Load Template</Label>
          <Select id="email-template" value={templateId} onValueChange={chooseTemplate}>
            <option value="">-- Select a Template --</option>
            {emailTemplates.map((t) => (
              <option key={t.id} value={t.id}>
                {t.name}
              </option>
            ))}
          </Select>
        </div>
      )}
      <div className="flex flex-col gap-2">
        <Label htmlFor="email-to">To</Label>
        <Input
          id="email-to"
          value={recipients}
          onChange={change(setRecipients)}
          placeholder="colleague@example.com, team@example.com"
        />
      </div>
      <div className="flex flex-col gap-2">
        <Label htmlFor="email-subject">Subject</Label>
        <Input id="email-subject" value={subject} onChange={change(setSubject)} />
      </div>
      <div className="flex flex-col gap-2">
        <Tabs tabs={VIEW_TABS} value={view} onChange={setView} className="border-b" />
        {view === "preview" ? (
          <EmailPreviewFrame html={body} />
        ) : (
          <Textarea
            aria-label="HTML Source"
            className="h-[420px] font-mono text-xs"
            value={body}
            onChange={change(setBody)}
            placeholder="<html>...</html>"
          />
        )}
      </div>
    </Modal>
  );
}
