import { useEffect, useRef, useState, type ReactNode } from "react";
import { FileText, Headphones, Lock, Mail, Save, Scroll, X } from "lucide-react";
import { Button, Tabs, cn, type TabDefinition } from "../../components/ui";
import { EmailTemplateEditor } from "../../email";
import { invoke } from "../../lib/bridge";
import { ask } from "../../lib/shell";
import { pickSettings } from "../../storage";
import type { AddToast, AppSettings, EmailTemplate, RunningApp, SettingsViewProps } from "../../types";
import { AppsTab } from "./AppsTab";
import { BackupTab } from "./BackupTab";
import { EmailTab } from "./EmailTab";
import { GeneralTab } from "./GeneralTab";
import { errorText, toastAsStatus, upsertTemplate, type SettingsStatus, type SettingsTab } from "./logic";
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
  const { onSave, onClose, history, onHistoryImport, lastBackupDate } = props;

  // The form, filled once when the screen opens, and what it was then.
  const [form, setForm] = useState<AppSettings>(() => pickSettings(props));
  const [opened] = useState(form);
  const update: FormProps["update"] = (key, value) => setForm((f) => ({ ...f, [key]: value }));
  const formProps: FormProps = { form, update, setForm };

  const [tab, setTab] = useState<SettingsTab>(props.initialTab ?? "general");
  const [status, setStatus] = useState<SettingsStatus | null>(null);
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

  // A save that storage refused keeps the form open with its edits; the root shows why.
  const saveAll = () => {
    if (!onSave(form)) return;
    props.addToast?.("Settings saved", "success", 2000);
    onClose();
  };

  // Cancel and Escape: straight out when nothing was edited, else only once
  // the user agrees to lose the edits. One question at a time.
  const asking = useRef(false);
  const cancel = async () => {
    if (asking.current) return;
    if (JSON.stringify(form) !== JSON.stringify(opened)) {
      asking.current = true;
      const discard = await ask("Discard your unsaved changes to the settings?", {
        title: "Unsaved Changes",
        kind: "warning",
        okLabel: "Discard",
        cancelLabel: "Keep Editing",
      }).catch(() => false);
      asking.current = false;
      if (!discard) return;
    }
    onClose();
  };
  const cancelRef = useRef(cancel);
  cancelRef.current = cancel;
  useEffect(() => {
    // The template editor handles its own Escape; a key that ends an input
    // method's composition is no Escape for the screen.
    if (editorOpen) return;
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== "Escape" || event.isComposing || event.defaultPrevented) return;
      void cancelRef.current();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [editorOpen]);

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
        onHistoryImport={onHistoryImport}
        lastBackupDate={lastBackupDate}
        setStatus={setStatus}
      />
    ),
    apps: () => <AppsTab form={form} update={update} runningApps={runningApps} />,
    logs: () => <LogsTab logText={logText} onRefresh={() => void loadLogs()} setStatus={setStatus} />,
  };

  return (
    <div data-testid="settings-view" className="flex h-full flex-col text-sm">
      <div className="flex items-center justify-between border-b px-6 py-4">
        <h2 className="text-lg font-semibold">Settings</h2>
        <div className="flex items-center gap-2">
          <Button variant="outline" onClick={() => void cancel()} aria-keyshortcuts="Escape">
            <X size={16} /> Cancel
          </Button>
          <Button onClick={saveAll}>
            <Save size={16} /> Save Changes
          </Button>
        </div>
      </div>
      <Tabs
        tabs={TABS}
        value={tab}
        onChange={setTab}
        className="border-b px-6"
        activeClassName="-mb-px border-b-2 border-primary text-primary"
        inactiveClassName="-mb-px border-b-2 border-transparent text-muted-foreground hover:text-foreground"
      />
      {/* Fields stay at a readable width on a wide window. */}
      <div className="min-h-0 flex-1 overflow-y-auto px-6 py-6">
        <div className="mx-auto h-full w-full max-w-3xl">{content[tab]()}</div>
      </div>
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
          role={status.failure ? "alert" : "status"}
          data-testid="settings-status"
          data-failure={status.failure}
          className={cn(
            "border-t px-6 py-2 text-center text-xs [overflow-wrap:anywhere]",
            status.failure ? "bg-destructive/10 text-destructive" : "text-green-700",
          )}
        >
          {status.text}
        </div>
      )}
    </div>
  );
}
