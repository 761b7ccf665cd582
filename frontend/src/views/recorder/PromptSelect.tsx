import { Label, Select, cn } from "../../components/ui";
import type { SummaryPrompt } from "../../types";

interface PromptSelectProps {
  id: string;
  prompts: readonly SummaryPrompt[];
  value: string;
  onChange: (id: string) => void;
  disabled?: boolean;
  className?: string;
}

/** The "AI Template" list: one entry per prompt, or a disabled "No templates". */
export function PromptSelect({ id, prompts, value, onChange, disabled = false, className }: PromptSelectProps) {
  const chosen = prompts.find((p) => p.id === value)?.name;
  return (
    <div className={cn("flex min-w-0 flex-col gap-1.5", className)}>
      <Label htmlFor={id}>AI Template</Label>
      <Select
        id={id}
        value={value}
        disabled={disabled || prompts.length === 0}
        onValueChange={onChange}
        title={chosen}
        options={
          prompts.length === 0
            ? [{ value: "", label: "No templates" }]
            : prompts.map((p) => ({ value: p.id, label: p.name }))
        }
      />
    </div>
  );
}
