import { useEffect, useRef, useState, type ChangeEvent, type ReactNode } from "react";
import { Camera, Download, FileText, Folder, Headphones, Lock, Mail, Save, Scroll, Upload, WandSparkles } from "lucide-react";
import { Button, Card, Checkbox, Input, Label, Tabs, Textarea, cn, type TabDefinition } from "../../components/ui";
import { EmailTemplateEditor } from "../../email";
import { invoke } from "../../lib/bridge";
import { open, save } from "../../lib/shell";
import { defaultLogo, logoSrc } from "../../root/logo";
import {
  applyBackup,
  backupText,
  buildBackup,
  KEYS,
  parseBackup,
  pickSettings,
  saveArguments,
  type BackupForm,
} from "../../storage";
import type { AddToast, EmailTemplate, RunningApp, SettingsViewProps, SmtpSettings, SummaryPrompt } from "../../types";
import {
  errorText,
  exportFileName,
  isFailureStatus,
  logsFileName,
  QUICK_SELECT,
  setBlocked,
  toastAsStatus,
  toggleBlocked,
  upsertTemplate,
  type SettingsTab,
} from "./logic";

const TABS: Array<TabDefinition<SettingsTab>> = [
  { id: "general", label: "General", icon: <Save size={16} /> },
  { id: "prompts", label: "Prompts", icon: <FileText size={16} /> },
  { id: "email", label: "Email", icon: <Mail size={16} /> },
  { id: "backup", label: "Backup", icon: <Lock size={16} /> },
  { id: "apps", label: "Apps", icon: <Headphones size={16} /> },
  { id: "logs", label: "Logs", icon: <Scroll size={16} /> },
];

function Section({ title, children, className }: { title: ReactNode; children: ReactNode; className?: string }) {
  return (
    <section className={cn("space-y-3", className)}>
      <h3 className="text-sm font-semibold">{title}</h3>
      {children}
    </section>
  );
}

function Field({ label, htmlFor, children, className }: { label: string; htmlFor: string; children: ReactNode; className?: string }) {
  return (
    <div className={cn("space-y-1.5", className)}>
      <Label htmlFor={htmlFor}>{label}</Label>
      {children}
    </div>
  );
}

/** A folder path field with a button that picks the folder in a dialog. */
function FolderField(props: { id: string; placeholder: string; value: string; onChange: (v: string) => void; onPick: () => void }) {
  return (
    <div className="flex gap-2">
      <Input id={props.id} placeholder={props.placeholder} value={props.value} onChange={(e) => props.onChange(e.target.value)} />
      <Button variant="outline" size="icon" title="Pick Folder" aria-label="Pick Folder" onClick={props.onPick}>
        <Folder size={16} />
      </Button>
    </div>
  );
}

/**
 * The settings screen: edits a copy of every setting and hands the whole form
 * back through `onSave`; besides, logo, audio device, configuration backups,
 * blocked applications and the log file.
 */
export function SettingsView(props: SettingsViewProps) {
  const { onSave, onClose, history, onHistoryUpdate, lastBackupDate } = props;

  // The form, filled once when the screen opens.
  const [form, setForm] = useState<BackupForm>(() => pickSettings(props));
  const update = <K extends keyof BackupForm>(key: K, value: BackupForm[K]) => setForm((f) => ({ ...f, [key]: value }));
  const updateSmtp = (key: keyof SmtpSettings, value: string) =>
    setForm((f) => ({ ...f, smtpConfig: { ...f.smtpConfig, [key]: value } }));
  const updatePrompt = (id: string, change: Partial<SummaryPrompt>) =>
    setForm((f) => ({ ...f, prompts: f.prompts.map((p) => (p.id === id ? { ...p, ...change } : p)) }));

  const [tab, setTab] = useState<SettingsTab>("general");
  const [status, setStatus] = useState<string | null>(null);
  const [runningApps, setRunningApps] = useState<RunningApp[]>([]);
  const [logText, setLogText] = useState("Loading logs...");
  const [editorOpen, setEditorOpen] = useState(false);
  const [editing, setEditing] = useState<EmailTemplate | null>(null);
  const [logo, setLogo] = useState(logoSrc);
  const importInput = useRef<HTMLInputElement>(null);

  const loadLogs = () =>
    invoke("read_log_file")
      .then((text) => setLogText(text))
      .catch((error: unknown) => setLogText(`Failed to load logs: ${errorText(error)}`));

  useEffect(() => {
    if (tab === "logs") void loadLogs();
    if (tab === "general") {
      invoke("get_running_apps")
        .then((apps) => setRunningApps(Array.isArray(apps) ? apps : []))
        .catch((error: unknown) => console.error("Failed to load running apps:", error));
    }
  }, [tab]);

  const saveAll = () => {
    onSave(...saveArguments(form));
    onClose();
  };

  // --- General -------------------------------------------------------------

  const pickRecordingsFolder = async () => {
    try {
      const chosen = await open({ directory: true, multiple: false, defaultPath: form.savePath || undefined });
      if (typeof chosen === "string") update("savePath", chosen);
    } catch (error) {
      console.error("Failed to open directory picker", error);
      setStatus("Error: Failed to open directory picker.");
    }
  };

  const uploadLogo = async () => {
    try {
      const chosen = await open({ filters: [{ name: "Images", extensions: ["png", "jpg", "jpeg", "svg"] }] });
      if (typeof chosen !== "string") return;
      const dataUrl = await invoke("read_image_as_base64", { filePath: chosen });
      window.localStorage.setItem(KEYS.customLogo, dataUrl);
      setLogo(dataUrl);
      setStatus("Logo uploaded! Save settings to apply.");
    } catch (error) {
      setStatus(`Logo upload failed: ${errorText(error)}`);
    }
  };

  const resetLogo = () => {
    window.localStorage.removeItem(KEYS.customLogo);
    setLogo(defaultLogo);
    setStatus("Logo reset to default. Save to apply.");
  };

  const createAudioDevice = async () => {
    setStatus("Creating Tavimor Audio device...");
    try {
      await invoke("create_tavimor_audio_device");
      setStatus('Success! "Tavimor Audio" device created.');
    } catch (error) {
      setStatus(`Error: ${errorText(error)}`);
    }
  };

  // --- Email ---------------------------------------------------------------

  const editorToast: AddToast = (message, type) => setStatus(toastAsStatus(message, type));

  // --- Backup --------------------------------------------------------------

  const exportConfig = async () => {
    try {
      const path = await save({
        defaultPath: exportFileName(new Date()),
        filters: [{ name: "Tavimor Config", extensions: ["json"] }],
      });
      if (typeof path !== "string") return;
      const doc = buildBackup({ ...form, history });
      await invoke("save_text_file", { path, content: backupText(doc) });
      setStatus(`Configuration exported to: ${path}`);
    } catch (error) {
      console.error(error);
      setStatus(`Export failed: ${errorText(error)}`);
    }
  };

  const importConfig = async (event: ChangeEvent<HTMLInputElement>) => {
    const input = event.target;
    const file = input.files?.[0];
    // Emptied at once, so that choosing the same file again imports it again.
    input.value = "";
    if (!file) return;
    try {
      const doc = parseBackup(await file.text());
      const applied = applyBackup(form, doc);
      setForm(applied.form);
      if (applied.history) onHistoryUpdate(applied.history);
      setStatus("Configuration imported! Click Save to apply.");
    } catch (error) {
      console.error(error);
      setStatus(`Import failed: ${errorText(error)}`);
    }
  };

  const pickBackupFolder = async () => {
    try {
      const chosen = await open({ directory: true, multiple: false });
      if (typeof chosen === "string") update("dailyBackupPath", chosen);
    } catch (error) {
      console.error("Failed to open directory picker", error);
    }
  };

  // --- Logs ----------------------------------------------------------------

  const exportLogs = async () => {
    try {
      const path = await save({
        defaultPath: logsFileName(new Date()),
        filters: [{ name: "Log File", extensions: ["log", "txt"] }],
      });
      if (typeof path !== "string") return;
      await invoke("save_text_file", { path, content: logText });
      setStatus(`Logs exported to: ${path}`);
    } catch (error) {
      console.error(error);
      setStatus(`Failed to export logs: ${errorText(error)}`);
    }
  };

  // --- Tabs ----------------------------------------------------------------

  const general = (
    <div className="space-y-8">
      <Section title="Application Keys">
        <Field label="API Key" htmlFor="settings-api-key">
          <Input
            id="settings-api-key"
            type="password"
            autoComplete="off"
            value={form.apiKey}
            onChange={(e) => update("apiKey", e.target.value)}
          />
        </Field>
        <Field label="Product ID" htmlFor="settings-product-id">
          <Input id="settings-product-id" value={form.productId} onChange={(e) => update("productId", e.target.value)} />
        </Field>
      </Section>

      <Section title="Storage">
        <Field label="Custom Recordings Folder" htmlFor="settings-save-path">
          <FolderField
            id="settings-save-path"
            placeholder="/home/username/Recordings"
            value={form.savePath}
            onChange={(v) => update("savePath", v)}
            onPick={pickRecordingsFolder}
          />
        </Field>
      </Section>

      <Section
        title={
          <span className="flex items-center gap-2">
            <Camera size={16} aria-hidden /> Branding
          </span>
        }
      >
        <div className="space-y-1">
          <p className="font-medium">Custom Logo</p>
          <p className="text-xs text-muted-foreground">
            Upload your company logo to replace the default Norvel branding throughout the app.
          </p>
        </div>
        <div className="flex items-center gap-4">
          <div className="flex h-20 w-20 items-center justify-center overflow-hidden rounded-md border bg-muted">
            <img data-testid="logo-preview" src={logo} alt="Logo" className="max-h-full max-w-full object-contain" />
          </div>
          <div className="flex flex-col items-start gap-2">
            <Button variant="outline" size="sm" onClick={uploadLogo}>
              <Upload size={16} /> Upload Logo
            </Button>
            <Button variant="link" size="sm" className="h-auto px-0" onClick={resetLogo}>
              Reset to Default
            </Button>
          </div>
        </div>
        <p className="text-xs text-muted-foreground">Supported: PNG, JPG, SVG. Recommended: Square format, transparent background.</p>
      </Section>

      <Section title="System Intergration">
        <div className="flex items-center justify-between gap-4 rounded-md border p-4">
          <div>
            <p className="font-medium">Tavimor Audio Device</p>
            <p className="text-xs text-muted-foreground">Required for recording system audio (Teams, Zoom, etc.)</p>
          </div>
          <Button variant="outline" size="sm" onClick={createAudioDevice}>
            <WandSparkles size={16} aria-hidden /> Create / Repair
          </Button>
        </div>
      </Section>
    </div>
  );

  const promptsTab = (
    <div className="space-y-4">
      <div className="flex items-center justify-between">
        <h3 className="text-sm font-semibold">AI Prompts</h3>
        <Button
          size="sm"
          variant="outline"
          onClick={() =>
            update("prompts", [...form.prompts, { id: String(Date.now()), name: "New Prompt", content: "" }])
          }
        >
          + Add Prompt
        </Button>
      </div>
      {form.prompts.map((prompt) => (
        <Card key={prompt.id} data-testid="prompt-card" className="group relative space-y-2 p-4">
          <button
            type="button"
            className="absolute right-3 top-2 rounded-sm text-xs text-destructive opacity-0 transition-opacity hover:underline focus-visible:underline focus-visible:opacity-100 focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-ring group-hover:opacity-100 group-focus-within:opacity-100"
            onClick={() => update("prompts", form.prompts.filter((p) => p.id !== prompt.id))}
          >
            Remove
          </button>
          <Input
            aria-label="Prompt Name"
            placeholder="Prompt Name"
            value={prompt.name}
            onChange={(e) => updatePrompt(prompt.id, { name: e.target.value })}
          />
          <Textarea
            aria-label="Prompt Content"
            placeholder="Prompt Content"
            className="min-h-[100px] resize-y font-mono"
            value={prompt.content}
            onChange={(e) => updatePrompt(prompt.id, { content: e.target.value })}
          />
        </Card>
      ))}
    </div>
  );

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

  const emailTab = (
    <div className="space-y-8">
      <Section title="Email Templates">
        <div className="flex justify-end">
          <Button
            size="sm"
            variant="outline"
            onClick={() => {
              setEditing(null);
              setEditorOpen(true);
            }}
          >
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
              <Button
                size="sm"
                variant="ghost"
                onClick={() => {
                  setEditing(template);
                  setEditorOpen(true);
                }}
              >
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
        <p className="text-xs text-muted-foreground">Optional configuration for advanced MS Graph integrations.</p>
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

  const backupTab = (
    <div className="space-y-8">
      <Section title="Manual Configuration Backup">
        <p className="text-xs text-muted-foreground">
          Export your settings, prompts, e-mail templates and history as a JSON file. API keys and passwords stay in the
          system keyring and are not part of the file.
        </p>
        <div className="flex gap-2">
          <Button variant="outline" size="sm" onClick={exportConfig}>
            <Download size={16} /> Export Config
          </Button>
          <Button variant="outline" size="sm" onClick={() => importInput.current?.click()}>
            <Upload size={16} /> Import Config
          </Button>
          <input
            ref={importInput}
            data-testid="import-config-input"
            type="file"
            accept=".json"
            className="hidden"
            onChange={importConfig}
          />
        </div>
      </Section>

      <Section title="Daily Automated Backup">
        <p className="text-xs text-muted-foreground">
          Automatically backup your configuration once per day to prevent data loss. Backups are saved as JSON files.
        </p>
        <label className="flex items-center gap-2">
          <Checkbox
            checked={form.dailyBackupEnabled}
            onCheckedChange={(on) => update("dailyBackupEnabled", on)}
          />
          Enable daily automated backup
        </label>
        {form.dailyBackupEnabled && (
          <div className="space-y-2">
            <Label htmlFor="settings-backup-path">Backup Location</Label>
            <FolderField
              id="settings-backup-path"
              placeholder="Leave empty to use recordings folder"
              value={form.dailyBackupPath}
              onChange={(v) => update("dailyBackupPath", v)}
              onPick={pickBackupFolder}
            />
            <p className="text-xs text-muted-foreground">Last backup: {lastBackupDate || "Never"}</p>
          </div>
        )}
      </Section>
    </div>
  );

  const appsTab = (
    <div className="flex h-full min-h-0 flex-col gap-4">
      <div>
        <h3 className="flex items-center gap-2 text-sm font-semibold">
          <Lock size={16} /> Recording Filters
        </h3>
        <p className="text-xs text-muted-foreground">
          Block specific apps to keep their audio out of your recordings (e.g., music or browser sounds).
        </p>
      </div>
      <div className="min-h-0 flex-1 space-y-6 overflow-y-auto">
        <div className="space-y-3">
          <h4 className="font-medium">Quick Select (Classic Apps)</h4>
          <div className="grid grid-cols-2 gap-4">
            {QUICK_SELECT.map(({ category, apps }) => (
              <div key={category} className="space-y-2">
                <p className="text-xs text-muted-foreground">{category}</p>
                <div className="flex flex-wrap gap-1">
                  {apps.map((app) => {
                    const on = form.blockedApps.includes(app.bundleId);
                    return (
                      <button
                        key={app.bundleId}
                        type="button"
                        data-bundle-id={app.bundleId}
                        aria-pressed={on}
                        onClick={() => update("blockedApps", toggleBlocked(form.blockedApps, app.bundleId))}
                        className={cn(
                          "rounded-md border px-2 py-1 text-xs transition-colors",
                          on ? "border-primary bg-primary text-primary-foreground" : "hover:bg-secondary",
                        )}
                      >
                        {app.name}
                      </button>
                    );
                  })}
                </div>
              </div>
            ))}
          </div>
        </div>
        <div className="space-y-2">
          <h4 className="font-medium">Currently Running</h4>
          {runningApps.length === 0 ? (
            <p className="text-muted-foreground">No running applications detected.</p>
          ) : (
            runningApps.map((app) => (
              <label key={app.bundle_id} className="flex items-center justify-between gap-4 rounded-md border px-3 py-2">
                <span className="min-w-0 capitalize">
                  <span className="block truncate">{app.name}</span>
                  <span className="block truncate font-mono text-xs text-muted-foreground">{app.bundle_id}</span>
                </span>
                <Checkbox
                  checked={form.blockedApps.includes(app.bundle_id)}
                  onCheckedChange={(on) => update("blockedApps", setBlocked(form.blockedApps, app.bundle_id, on))}
                />
              </label>
            ))
          )}
        </div>
      </div>
    </div>
  );

  const logsTab = (
    <div className="flex h-full min-h-0 flex-col gap-4">
      <div className="flex items-center justify-between">
        <h3 className="text-sm font-semibold">Application Logs</h3>
        <div className="flex gap-2">
          <Button variant="outline" size="sm" onClick={exportLogs}>
            <Download size={16} /> Export Logs
          </Button>
          <Button variant="outline" size="sm" onClick={() => void loadLogs()}>
            Refresh Logs
          </Button>
        </div>
      </div>
      <pre
        data-testid="log-text"
        className="min-h-0 flex-1 select-text overflow-auto whitespace-pre-wrap break-words rounded-md bg-black p-4 font-mono text-xs text-white"
      >
        {logText}
      </pre>
    </div>
  );

  const content: Record<SettingsTab, ReactNode> = {
    general,
    prompts: promptsTab,
    email: emailTab,
    backup: backupTab,
    apps: appsTab,
    logs: logsTab,
  };

  return (
    <div data-testid="settings-view" className="flex h-full flex-col font-mono text-sm">
      <div className="flex items-center justify-between border-b px-6 py-4">
        <h2 className="text-lg font-semibold">Settings</h2>
        <Button onClick={saveAll}>
          <Save size={16} /> Save Changes
        </Button>
      </div>
      <Tabs
        tabs={TABS}
        value={tab}
        onChange={setTab}
        className="border-b px-6"
        activeClassName="-mb-px border-b-2 border-primary text-primary"
        inactiveClassName="-mb-px border-b-2 border-transparent text-muted-foreground hover:text-foreground"
      />
      <div className="min-h-0 flex-1 overflow-y-auto px-6 py-6">{content[tab]}</div>
      {/* Mounted only while open, so that it starts with the template's fields. */}
      {tab === "email" && editorOpen && (
        <EmailTemplateEditor
          isOpen={editorOpen}
          onClose={() => setEditorOpen(false)}
          template={editing}
          onSave={(template) => update("emailTemplates", upsertTemplate(form.emailTemplates, template))}
          smtpConfig={form.smtpConfig}
          addToast={editorToast}
        />
      )}
      {status !== null && (
        <div
          role={isFailureStatus(status) ? "alert" : "status"}
          data-testid="settings-status"
          data-failure={isFailureStatus(status)}
          className={cn(
            "border-t px-6 py-2 text-center text-xs [overflow-wrap:anywhere]",
            isFailureStatus(status) ? "bg-destructive/10 text-destructive" : "text-green-700",
          )}
        >
          {status}
        </div>
      )}
    </div>
  );
}
