// The Backup tab: export and import of a configuration backup, and the daily
// automated backup's switch and folder.

import { useRef, type ChangeEvent } from "react";
import { Download, Upload } from "lucide-react";
import { Button, Checkbox, Label } from "../../components/ui";
import { invoke } from "../../lib/bridge";
import { open, save } from "../../lib/shell";
import { applyBackup, backupText, buildBackup, parseBackup } from "../../storage";
import type { HistoryEntry, OnHistoryImport } from "../../types";
import { errorText, exportFileName, failureStatus, importedStatus, okStatus } from "./logic";
import { FolderField, Section, type FormProps, type SetStatus } from "./parts";

export interface BackupTabProps extends FormProps {
  history: HistoryEntry[];
  /** Merges a backup's history at once (it does not wait for Save); nothing is removed. */
  onHistoryImport: OnHistoryImport;
  lastBackupDate: string;
  setStatus: SetStatus;
}

export function BackupTab({ form, update, setForm, history, onHistoryImport, lastBackupDate, setStatus }: BackupTabProps) {
  const importInput = useRef<HTMLInputElement>(null);

  const exportConfig = async () => {
    try {
      const path = await save({
        defaultPath: exportFileName(new Date()),
        filters: [{ name: "Tavimor Config", extensions: ["json"] }],
      });
      if (typeof path !== "string") return;
      const doc = buildBackup({ ...form, history });
      await invoke("save_text_file", { path, content: backupText(doc) });
      setStatus(okStatus(`Configuration exported to: ${path}`));
    } catch (error) {
      console.error(error);
      setStatus(failureStatus(`Export failed: ${errorText(error)}`));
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
      const added = applied.history ? onHistoryImport(applied.history) : 0;
      setStatus(okStatus(importedStatus(added)));
    } catch (error) {
      console.error(error);
      setStatus(failureStatus(`Import failed: ${errorText(error)}`));
    }
  };

  const pickBackupFolder = async () => {
    try {
      const chosen = await open({ title: "Choose the Folder for Daily Backups", directory: true, multiple: false });
      if (typeof chosen === "string") update("dailyBackupPath", chosen);
    } catch (error) {
      console.error("Failed to open directory picker", error);
    }
  };

  return (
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
}
