// The Prompts tab: the summary prompts, added, renamed, edited and removed.

import { Button, Card, Input, Textarea } from "../../components/ui";
import type { SummaryPrompt } from "../../types";
import type { FormProps } from "./parts";

export function PromptsTab({ form, update, setForm }: FormProps) {
  const updatePrompt = (id: string, change: Partial<SummaryPrompt>) =>
    setForm((f) => ({ ...f, prompts: f.prompts.map((p) => (p.id === id ? { ...p, ...change } : p)) }));

  return (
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
}
