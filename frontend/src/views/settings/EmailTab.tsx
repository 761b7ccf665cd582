// The Email tab: the e-mail templates (edited in the template editor, which
// the view opens), the SMTP settings and the Microsoft 365 client id.

import { Button, Card, Input } from "../../components/ui";
import type { EmailTemplate, SmtpSettings } from "../../types";
import { Field, Section, type FormProps } from "./parts";

export interface EmailTabProps extends FormProps {
  /** Opens the template editor on `template`, or on a new one for null. */
  onEdit: (template: EmailTemplate | null) => void;
}

export function EmailTab({ form, update, setForm, onEdit }: EmailTabProps) {
  const updateSmtp = (key: keyof SmtpSettings, value: string) =>
    setForm((f) => ({ ...f, smtpConfig: { ...f.smtpConfig, [key]: value } }));

  const smtpField = (key: keyof SmtpSettings, label: string, placeholder?: string, extra?: { type?: string; wide?: boolean }) => (
    <Field label={label} htmlFor={`settings-smtp-${key}`} className={extra?.wide ? "col-span-2" : undefined}>
      <Input
        id={`settings-smtp-${key}`}
        type={extra?.type ?? "text"}
        autoComplete="off"
        placeholder={placeholder}
        value={form.smtpConfig[key]}
        onChange={(e) => updateSmtp(key, e.target.value)}
      />
    </Field>
  );

  return (
    <div className="space-y-8">
      <Section title="Email Templates">
        <div className="flex justify-end">
          <Button size="sm" variant="outline" onClick={() => onEdit(null)}>
            + Add Template
          </Button>
        </div>
        {form.emailTemplates.length === 0 ? (
          <p className="text-muted-foreground">No templates created yet.</p>
        ) : (
          form.emailTemplates.map((template) => (
            <Card key={template.id} data-testid="template-card" className="flex items-center gap-4 p-4">
              <div className="min-w-0 flex-1">
                <p className="truncate font-medium">{template.name}</p>
                <p className="truncate text-xs text-muted-foreground">{template.subject}</p>
              </div>
              <Button size="sm" variant="ghost" onClick={() => onEdit(template)}>
                Edit
              </Button>
              <Button
                size="sm"
                variant="ghost"
                className="text-destructive"
                onClick={() => update("emailTemplates", form.emailTemplates.filter((t) => t.id !== template.id))}
              >
                Remove
              </Button>
            </Card>
          ))
        )}
      </Section>

      <Section title="SMTP Configuration">
        <div className="grid grid-cols-2 gap-4">
          {smtpField("host", "SMTP Host", "smtp.office365.com")}
          {smtpField("port", "Port", "587")}
          {smtpField("sender", "Sender Email", "assistant@example.com", { wide: true })}
          {smtpField("senderName", "Sender Name (Optional)", "Tavimor Assistant", { wide: true })}
          {smtpField("user", "Username")}
          {smtpField("pass", "Password", undefined, { type: "password" })}
        </div>
      </Section>

      <Section title="Microsoft 365 (Azure AD)">
        <p className="text-xs text-muted-foreground">The Client ID of your Azure app registration: the Meetings tab signs in to Microsoft 365 with it to show your calendar.</p>
        <Field label="Client ID" htmlFor="settings-client-id">
          <Input
            id="settings-client-id"
            placeholder="Application (client) ID"
            value={form.azureConfig.clientId}
            onChange={(e) => update("azureConfig", { ...form.azureConfig, clientId: e.target.value })}
          />
        </Field>
      </Section>
    </div>
  );
}
