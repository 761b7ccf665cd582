// The transcription tab: the transcript and its summary side by side, copy
// buttons, a panel to generate a new summary with another model or prompt,
// and the e-mail composition of the summary.

import { useEffect, useMemo, useRef, useState } from "react";
import { Check, Copy, Mail, RefreshCw } from "lucide-react";
import { Button, Label, Select } from "../../components/ui";
import { EmailComposeDialog } from "../../email";
import { invoke } from "../../lib/bridge";
import { OUTSIDE_HTML_BOX, openLinksOutside } from "../../lib/safeHtml";
import { chainLog } from "../../lib/activityLog";
import type { ModelInfo, TranscriptionViewProps } from "../../types";
import { DEFAULT_PROMPT_TEXT, errorText } from "../../chain/common";
import { sortModels } from "../../chain/recorderRules";
import { renderMarkdown } from "./markdown";

/** Copies `text` and shows "Copied" on its button for two seconds. */
function useCopy(): [boolean, (text: string) => void] {
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout>>(undefined);
  useEffect(() => () => clearTimeout(timer.current), []);
  const copy = (text: string) => {
    navigator.clipboard
      .writeText(text)
      .then(() => {
        setCopied(true);
        clearTimeout(timer.current);
        timer.current = setTimeout(() => setCopied(false), 2000);
      })
      .catch((error: unknown) => console.error("Failed to copy!", error));
  };
  return [copied, copy];
}

function CopyButton({ text, testId }: { text: string; testId: string }) {
  const [copied, copy] = useCopy();
  return (
    <Button variant="ghost" size="sm" disabled={!text} onClick={() => copy(text)} data-testid={testId}>
      {copied ? <Check className="h-4 w-4" aria-hidden /> : <Copy className="h-4 w-4" aria-hidden />}
      {copied ? "Copied" : "Copy"}
    </Button>
  );
}

export function TranscriptionView(props: TranscriptionViewProps) {
  const { transcription, summary, apiKey, productId, prompts, selectedModel, summaryPending, addToast } = props;
  const [composeOpen, setComposeOpen] = useState(false);
  const [regenerating, setRegenerating] = useState(false);
  const [panelOpen, setPanelOpen] = useState(false);
  // The panel's own choice, starting from the model the user has selected.
  const [model, setModel] = useState(selectedModel);
  const [prompt, setPrompt] = useState("");
  const [models, setModels] = useState<ModelInfo[]>([]);

  const summaryHtml = useMemo(() => (summary ? renderMarkdown(summary) : ""), [summary]);

  const togglePanel = () => {
    if (panelOpen) {
      setPanelOpen(false);
      return;
    }
    setPanelOpen(true);
    if (models.length === 0) {
      invoke("get_available_models", { apiKey, productId })
        .then((list) => setModels(sortModels(list)))
        .catch((error: unknown) => console.error("Failed to load models:", error));
    }
    if (!prompt && prompts.length > 0) setPrompt(prompts[0]!.id);
  };

  // The chain's own summary would replace one asked for now: Redo waits for it.
  const canRedo = transcription !== "" && apiKey !== "" && !summaryPending;

  const regenerate = async () => {
    if (!canRedo || !productId) return;
    setRegenerating(true);
    const log = chainLog("Redo", "");
    try {
      const chosen = prompts.find((p) => p.id === prompt);
      log.step(`summarizing with ${model}${chosen ? ` and the template "${chosen.name}"` : ""}`);
      const answer = await invoke("summarize_text", {
        text: transcription,
        apiKey,
        productId,
        prompt: chosen ? chosen.content : DEFAULT_PROMPT_TEXT,
        model,
      });
      props.onUpdateSummary(answer);
      log.outcome("done");
      addToast("Summary regenerated!", "success");
      setPanelOpen(false);
    } catch (error) {
      console.error("Regeneration failed:", error);
      log.outcome("failed", errorText(error));
      addToast("Regeneration failed: " + errorText(error), "error");
    } finally {
      setRegenerating(false);
    }
  };

  return (
    <div className="grid h-full w-full gap-4 p-6 text-sm lg:grid-cols-2" data-testid="transcription-view">
      <section className="flex min-h-0 flex-col rounded-lg border bg-card">
        <header className="flex items-center justify-between border-b px-4 py-2">
          <h2 className="font-semibold">Original Transcription</h2>
          <CopyButton text={transcription} testId="copy-transcription" />
        </header>
        <div className="flex-1 overflow-auto whitespace-pre-wrap p-4 select-text" data-testid="transcription-text">
          {transcription || <span className="italic text-muted-foreground">No transcription available yet...</span>}
        </div>
      </section>

      <section className="flex min-h-0 flex-col rounded-lg border bg-card">
        <header className="flex items-center justify-between gap-2 border-b px-4 py-2">
          <h2 className="font-semibold">AI Summary</h2>
          <div className="flex gap-1">
            <Button
              variant="ghost"
              size="sm"
              title={summaryPending ? "The summary is still being written" : "Regenerate Summary"}
              disabled={!canRedo}
              onClick={togglePanel}
            >
              <RefreshCw className={regenerating ? "h-4 w-4 animate-spin" : "h-4 w-4"} aria-hidden />
              {panelOpen ? "Close" : "Redo"}
            </Button>
            <Button variant="ghost" size="sm" title="Send via Email" disabled={!summary} onClick={() => setComposeOpen(true)}>
              <Mail className="h-4 w-4" aria-hidden />
              Email
            </Button>
            <CopyButton text={summary} testId="copy-summary" />
          </div>
        </header>

        {panelOpen && (
          <div className="flex flex-wrap items-end gap-3 border-b bg-muted/40 px-4 py-3" data-testid="regenerate-panel">
            <div className="flex min-w-[10rem] flex-1 flex-col gap-1">
              <Label htmlFor="regen-model">Model</Label>
              <Select
                id="regen-model"
                value={model}
                onValueChange={setModel}
                options={
                  models.length === 0
                    ? [{ value: model, label: "Loading..." }]
                    : (models.some((m) => m.id === model) ? models : [{ id: model, name: model }, ...models]).map((m) => ({
                        value: m.id,
                        label: m.name,
                      }))
                }
              />
            </div>
            <div className="flex min-w-[10rem] flex-1 flex-col gap-1">
              <Label htmlFor="regen-prompt">Template</Label>
              <Select
                id="regen-prompt"
                value={prompt}
                onValueChange={setPrompt}
                options={prompts.map((p) => ({ value: p.id, label: p.name }))}
              />
            </div>
            <Button size="sm" disabled={regenerating} onClick={() => void regenerate()}>
              {regenerating ? "Running..." : "Generate New"}
            </Button>
          </div>
        )}

        <div className="flex-1 overflow-auto p-4 select-text" data-testid="summary-text">
          {summary ? (
            <div
              className={`prose prose-sm max-w-none dark:prose-invert ${OUTSIDE_HTML_BOX}`}
              onClick={openLinksOutside}
              dangerouslySetInnerHTML={{ __html: summaryHtml }}
            />
          ) : (
            <span className="italic text-muted-foreground">No summary available yet...</span>
          )}
        </div>
      </section>

      <EmailComposeDialog
        isOpen={composeOpen}
        onClose={() => setComposeOpen(false)}
        initialRecipients={[]}
        initialSubject="Meeting Summary"
        initialBody={summary}
        emailTemplates={props.emailTemplates}
        smtpConfig={props.smtpConfig}
        addToast={addToast}
      />
    </div>
  );
}
