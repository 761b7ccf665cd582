// The import tab: pick an audio or video file, then transcribe and summarise
// it with the middle of the recorder's chain. A running import goes on after
// the tab is left; its notifications and results still arrive.

import { useEffect, useRef, useState } from "react";
import { CheckCircle2, FileAudio, Loader2, Upload } from "lucide-react";
import { Button, Card, CardContent, Input, Label, cn } from "../../components/ui";
import { invoke } from "../../lib/bridge";
import { open } from "../../lib/shell";
import type { AddToast, AudioMetadata, ImportViewProps } from "../../types";
import {
  ACCEPTED_EXTENSIONS,
  baseName,
  formatDuration,
  formatSize,
  isAcceptedFile,
  runImportChain,
  UNSUPPORTED_FORMAT_MESSAGE,
  type ImportPhase,
} from "../../chain/importChain";
import { LogoBar, PromptSelect } from "../recorder";

const PHASE_BOX: Partial<Record<ImportPhase, { text: string; tone: string }>> = {
  validating: { text: "Validating file...", tone: "bg-blue-50 text-blue-700 border-blue-200" },
  transcribing: { text: "Transcribing audio...", tone: "bg-purple-50 text-purple-700 border-purple-200" },
  summarizing: { text: "Generating summary...", tone: "bg-green-50 text-green-700 border-green-200" },
  complete: { text: "Complete!", tone: "bg-green-50 text-green-700 border-green-200" },
};

/** Says why "Change file" is disabled while a file is being read or imported. */
export const CHANGE_FILE_NOTE = "Another file can be chosen once this one is done.";
/** Says why a second import does not start while one runs. */
export const IMPORT_RUNNING_NOTE = "An import is already running: start the next one when it is done.";

export function ImportView(props: ImportViewProps) {
  const { apiKey, prompts, addToast } = props;
  const [filePath, setFilePath] = useState<string | null>(null);
  const [metadata, setMetadata] = useState<AudioMetadata | null>(null);
  const [title, setTitle] = useState("");
  const [phase, setPhase] = useState<ImportPhase>("idle");
  const [selectedPrompt, setSelectedPrompt] = useState("");
  // The chunk under way while a large file is transcribed piece by piece.
  const [chunk, setChunk] = useState<{ n: number; count: number } | null>(null);
  // The last failure, shown in the view until the next attempt: the
  // notification can be closed, the view still says what went wrong.
  const [failure, setFailure] = useState<string | null>(null);
  const reportError: AddToast = (...args) => {
    if (args[1] === "error") setFailure(args[0]);
    addToast(...args);
  };
  const busy = phase !== "idle" && phase !== "complete";
  // Set from the click until the chain has ended: a second click that comes
  // before the view has drawn the busy state starts nothing either.
  const importing = useRef(false);

  useEffect(() => {
    if (prompts.length > 0 && !selectedPrompt) setSelectedPrompt(prompts[0]!.id);
  }, [prompts, selectedPrompt]);

  const browse = async () => {
    let chosen: string | null;
    try {
      chosen = await open({ title: "Choose an Audio or Video File to Import", multiple: false, filters: [{ name: "Audio/Video", extensions: [...ACCEPTED_EXTENSIONS] }] });
    } catch (error) {
      console.error("File picker error:", error);
      reportError("Failed to open file picker", "error");
      return;
    }
    if (!chosen) return;
    if (!isAcceptedFile(chosen)) {
      reportError(UNSUPPORTED_FORMAT_MESSAGE, "error", 5000);
      return;
    }
    setFailure(null);
    setPhase("validating");
    setFilePath(chosen);
    setMetadata(null);
    setTitle(baseName(chosen));
    try {
      const info = await invoke("get_audio_metadata", { filePath: chosen });
      setMetadata(info);
      setPhase("idle");
      addToast("File loaded successfully", "success", 2000);
    } catch (error) {
      console.error("Metadata error:", error);
      setMetadata(null);
      setPhase("idle");
    }
  };

  const process = () => {
    // One import at a time: a second one waits until this one is done.
    if (busy || importing.current) {
      addToast(IMPORT_RUNNING_NOTE, "info");
      return;
    }
    if (!filePath) return;
    // Busy from the click, not only once the file's size has been read.
    importing.current = true;
    setPhase("validating");
    setChunk(null);
    setFailure(null);
    // The import is a job of its own: it reports only into its own record. The
    // title as it stands when the import starts names its entry and file.
    const job = props.startJob("import", title.trim());
    return runImportChain(
      invoke,
      {
        filePath,
        apiKey: props.apiKey,
        productId: props.productId,
        prompts: props.prompts,
        selectedPromptId: selectedPrompt,
        selectedModel: props.selectedModel,
      },
      {
        setPhase,
        addToast: reportError,
        setTranscription: job.setTranscription,
        setSummary: job.setSummary,
        onSaveToHistory: job.saveToHistory,
        // The switch comes 1000 ms after the chain: the job ends only then, so
        // that its record is still there to be shown.
        onComplete: () => {
          job.complete();
          job.end();
        },
        later: (fn, ms) => void setTimeout(fn, ms),
        logError: console.error,
        onChunk: (n, count) => setChunk({ n, count }),
      },
    ).then((outcome) => {
      importing.current = false;
      if (outcome === "skipped") setPhase("idle");
      if (outcome !== "done") job.end();
      return outcome;
    });
  };

  // Only while no import runs: the running one finishes for its own file and
  // the view is never left half reset.
  const changeFile = () => {
    if (busy) return;
    setFilePath(null);
    setMetadata(null);
    setTitle("");
    setPhase("idle");
    setFailure(null);
  };

  const box = PHASE_BOX[phase];

  return (
    <div className="mx-auto flex w-full max-w-2xl flex-col gap-6 p-6" data-testid="import-view">
      <LogoBar />
      <div className="text-center">
        {/* While the import works, the heading names its step. */}
        <h2 className="text-2xl font-semibold" data-testid="import-heading">
          {busy && box ? box.text : "Import Audio File"}
        </h2>
        <p className="text-sm text-muted-foreground">Select an audio file for transcription and summarization</p>
      </div>

      <Card>
        <CardContent className="flex flex-col items-center gap-3 pt-6 text-center">
          {!filePath ? (
            <>
              <Upload className="h-10 w-10 text-muted-foreground" aria-hidden />
              <h3 className="font-medium">Select Audio File</h3>
              <p className="text-sm text-muted-foreground">Click below to browse your files</p>
              <Button onClick={() => void browse()} disabled={busy}>
                Browse Files
              </Button>
              <p className="text-xs text-muted-foreground">Supported: MP3, MP4, WAV, M4A, FLAC, OGG, AAC, WMA, WEBM, MKV, MOV, OPUS</p>
            </>
          ) : (
            <>
              <FileAudio className="h-10 w-10 text-primary" aria-hidden />
              <h3 className="font-medium" data-testid="import-file-title">
                {title}
              </h3>
              {metadata && (
                <p className="text-sm text-muted-foreground" data-testid="import-file-info">
                  {formatDuration(metadata.duration)} • {formatSize(metadata.size)} • {metadata.format.toUpperCase()}
                </p>
              )}
              <Button
                variant="link"
                size="sm"
                onClick={changeFile}
                disabled={busy}
                aria-describedby={busy ? "import-change-file-note" : undefined}
              >
                Change file
              </Button>
              {busy && (
                <p id="import-change-file-note" className="text-xs text-muted-foreground">
                  {CHANGE_FILE_NOTE}
                </p>
              )}
            </>
          )}
        </CardContent>
      </Card>

      {filePath && (
        <div className="flex flex-col gap-4">
          <div className="flex flex-col gap-1.5">
            <Label htmlFor="import-title">Meeting Title</Label>
            <Input
              id="import-title"
              placeholder="Enter meeting title..."
              value={title}
              disabled={busy}
              onChange={(e) => setTitle(e.target.value)}
            />
          </div>
          <PromptSelect
            id="import-prompt"
            prompts={prompts}
            value={selectedPrompt}
            onChange={setSelectedPrompt}
            disabled={busy}
          />
          <Button size="lg" onClick={() => void process()} disabled={!filePath || busy || !apiKey}>
            {busy ? <Loader2 className="h-4 w-4 animate-spin" aria-hidden /> : <Upload className="h-4 w-4" aria-hidden />}
            {busy ? "Processing..." : "Transcribe & Summarize"}
          </Button>
        </div>
      )}

      {failure !== null && !busy && (
        <div
          role="alert"
          data-testid="import-failure"
          className="rounded-md border border-destructive/40 bg-destructive/10 p-3 text-sm text-destructive [overflow-wrap:anywhere]"
        >
          {failure}
        </div>
      )}

      {box && (
        <div
          role="status"
          className={cn("flex items-center gap-2 rounded-md border p-3 text-sm", box.tone)}
          data-testid="import-phase"
        >
          {phase === "complete" ? (
            <CheckCircle2 className="h-4 w-4 shrink-0" aria-hidden />
          ) : (
            <Loader2 className="h-4 w-4 shrink-0 animate-spin" aria-hidden />
          )}
          {box.text}
          {phase === "transcribing" && chunk && (
            <span className="ml-auto font-medium" data-testid="import-chunk">
              Chunk {chunk.n} of {chunk.count}
            </span>
          )}
        </div>
      )}
    </div>
  );
}
