import { useEffect, useState, type ReactNode } from "react";
import { FileText, Headphones, Lock, Mail, Save, Scroll } from "lucide-react";
import { Button, Tabs, cn, type TabDefinition } from "../../components/ui";
import { EmailTemplateEditor } from "../../email";
import { invoke } from "../../lib/bridge";
import { pickSettings, saveArguments } from "../../storage";
import type { AddToast, AppSettings, EmailTemplate, RunningApp, SettingsViewProps } from "../../types";
import { AppsTab } from "./AppsTab";
import { BackupTab } from "./BackupTab";
import { EmailTab } from "./EmailTab";
import { GeneralTab } from "./GeneralTab";
import { errorText, isFailureStatus, toastAsStatus, upsertTemplate, type SettingsTab } from "./logic";
import { LogsTab } from "./LogsTab";
import type { FormProps } from "./parts";
import { PromptsTab } from "./PromptsTab";

const TABS: Array<TabDefinition<SettingsTab>> = [
  { id: "general", label: "General", icon: <Save size={16} /> },
  { id: "prompts", label: "Prompts", icon: <FileText size={16} /> },
  { id: "email", label: "Email", icon: <Mail size={16} /> },
  { id: "backup", label: "Backup", icon: <Lock size={16} /> },
  { id: "apps", label: "Apps", icon: <Headphones size={16} /> },
  { id: "logs", label: "Logs", icon: <Scroll size={16} /> },
];

/**
 * The settings screen: edits a copy of every setting and hands the whole form
 * back through `onSave`; besides, logo, audio device, configuration backups,
 * blocked applications and the log file. One component per tab; this one
 * holds what outlives a tab change: the form, the status line, the running
 * applications, the log text and the template editor.
 */
export function SettingsView(props: SettingsViewProps) {
  const { onSave, onClose, history, onHistoryUpdate, lastBackupDate } = props;

  // The form, filled once when the screen opens.
  const [form, setForm] = useState<AppSettings>(() => pickSettings(props));
  const update: FormProps["update"] = (key, value) => setForm((f) => ({ ...f, [key]: value }));
  const formProps: FormProps = { form, update, setForm };

  const [tab, setTab] = useState<SettingsTab>("general");
  const [status, setStatus] = useState<string | null>(null);
  const [runningApps, setRunningApps] = useState<RunningApp[]>([]);
  const [logText, setLogText] = useState("Loading logs...");
  const [editorOpen, setEditorOpen] = useState(false);
  const [editing, setEditing] = useState<EmailTemplate | null>(null);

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

  const openEditor = (template: EmailTemplate | null) => {
    setEditing(template);
    setEditorOpen(true);
  };
  const editorToast: AddToast = (message, type) => setStatus(toastAsStatus(message, type));

  const content: Record<SettingsTab, () => ReactNode> = {
    general: () => <GeneralTab form={form} update={update} setStatus={setStatus} />,
    prompts: () => <PromptsTab {...formProps} />,
    email: () => <EmailTab {...formProps} onEdit={openEditor} />,
    backup: () => (
      <BackupTab
        {...formProps}
        history={history}
        onHistoryUpdate={onHistoryUpdate}
        lastBackupDate={lastBackupDate}
        setStatus={setStatus}
      />
    ),
    apps: () => <AppsTab form={form} update={update} runningApps={runningApps} />,
    logs: () => <LogsTab logText={logText} onRefresh={() => void loadLogs()} setStatus={setStatus} />,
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
      <div className="min-h-0 flex-1 overflow-y-auto px-6 py-6">{content[tab]()}</div>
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
