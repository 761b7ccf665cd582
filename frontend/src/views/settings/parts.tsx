// Pieces the Settings tabs share: a titled section, a labelled field, a folder
// field with a picker button, and the properties of a tab that edits the form.

import type { Dispatch, ReactNode, SetStateAction } from "react";
import { Folder } from "lucide-react";
import { Button, Input, Label, cn } from "../../components/ui";
import type { AppSettings } from "../../types";
import type { SettingsStatus } from "./logic";

/** What a tab that edits the form is given: the form and the ways to change it. */
export interface FormProps {
  form: AppSettings;
  /** Sets one value of the form. */
  update: <K extends keyof AppSettings>(key: K, value: AppSettings[K]) => void;
  /** Changes the form from its latest state. */
  setForm: Dispatch<SetStateAction<AppSettings>>;
}

/** Shows a status in the view's status line; a failure as an alert. */
export type SetStatus = (status: SettingsStatus) => void;

export function Section({ title, children, className }: { title: ReactNode; children: ReactNode; className?: string }) {
  return (
    <section className={cn("space-y-3", className)}>
      <h3 className="text-sm font-semibold">{title}</h3>
      {children}
    </section>
  );
}

export function Field({ label, htmlFor, children, className }: { label: string; htmlFor: string; children: ReactNode; className?: string }) {
  return (
    <div className={cn("space-y-1.5", className)}>
      <Label htmlFor={htmlFor}>{label}</Label>
      {children}
    </div>
  );
}

/** A folder path field with a button that picks the folder in a dialog. */
export function FolderField(props: { id: string; placeholder: string; value: string; onChange: (v: string) => void; onPick: () => void }) {
  return (
    <div className="flex gap-2">
      <Input id={props.id} placeholder={props.placeholder} value={props.value} onChange={(e) => props.onChange(e.target.value)} />
      <Button variant="outline" size="icon" title="Pick Folder" aria-label="Pick Folder" onClick={props.onPick}>
        <Folder size={16} />
      </Button>
    </div>
  );
}
