// The recorder tab: records a voice memo or a meeting, can stand by until
// audio begins, follows the speech reports, stops itself after a long
// silence, and after each stop runs the processing chain. The root keeps this
// view mounted while other tabs are shown, so a recording, its listeners and
// a running chain survive tab changes.

import { useCallback, useEffect, useRef, useState } from "react";
import { createStore, useStore } from "../../root/store";
import { Headphones, Loader2, Lock, Mic, Pause, Play, Settings2, Square, Users } from "lucide-react";
import { Button, Checkbox, Label, Select, cn } from "../../components/ui";
import { invoke, listen, type UnlistenFn } from "../../lib/bridge";
import type { ModelInfo, RecorderViewProps, RecordingMode, VadEvent } from "../../types";
import { errorText } from "../../chain/common";
import { READY_STATUS, runRecordingChain } from "../../chain/recordingChain";
import {
  isOpen,
  isPaused,
  meetingDevice,
  RECORDER_IDLE,
  recorderLook,
  recorderStep,
  shouldAutoStop,
  silenceStopApplies,
  waitingForMeetingAudio,
  yieldsToJoin,
  silenceSeconds,
  sortModels,
  SILENCE_NOTE_SECONDS,
  startRecordingArgs,
  type RecordingMeeting,
} from "../../chain/recorderRules";
import {
  chainHeading,
  chunkProgress,
  failedStatus,
  statusLine,
  type StatusLine,
} from "../../chain/chainProgress";
import { LogoBar } from "./LogoBar";
import { PromptSelect } from "./PromptSelect";
import { useInputDevices } from "./useInputDevices";
import { logActivity, startedLine } from "../../lib/activityLog";

interface StartOptions {
  /** The device to record from; else the selected one. */
  device?: string;
  /** A start made by joining a meeting: meeting mode, and its subject names the files. */
  meeting?: RecordingMeeting;
  /** The start that takes the place of a stand-by just ended for a join. */
  afterStandby?: boolean;
}

/** Shown while a joined meeting's recording has heard nothing yet. */
export const MEETING_AUDIO_WAIT_STATUS = "Waiting for the meeting's audio...";

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

export function RecorderView(props: RecorderViewProps) {
  const { apiKey, productId, prompts, selectedModel, join, addToast } = props;

  // The recorder's phase, its running chains and what belongs to the open
  // recording, in one store over the pure step: `recorder` is drawn, and
  // async work reads `machine.getState()` at the moment it runs (a double
  // click's second stop sees the first). Changed only through `dispatch`.
  const [recorder, machine] = useStore(() => createStore(recorderStep, RECORDER_IDLE));
  const { dispatch } = machine;
  const [autoStartBox, setAutoStartBox] = useState(false);
  const [status, setStatusLine] = useState<StatusLine>(() => statusLine(READY_STATUS));
  const [selectedDevice, setSelectedDevice] = useState("");
  const [selectedPrompt, setSelectedPrompt] = useState("");
  const [mode, setMode] = useState<RecordingMode>("voice");
  const [models, setModels] = useState<ModelInfo[]>([]);
  const [silence, setSilence] = useState(0);

  // What async work reads at the moment it runs, not when it was started.
  const snapshot = { props, mode, selectedDevice, selectedPrompt, autoStartBox };
  const latest = useRef(snapshot);
  latest.current = snapshot;
  // Counts starts: a chain writes the status line only while no recording
  // has been started after its own, so it never overwrites a newer status.
  const startCount = useRef(0);
  // Counts status changes, so that a delayed reset can tell whether the status moved on.
  const statusVersion = useRef(0);

  // A text alone is a line of no chain step.
  const setStatus = useCallback((line: StatusLine | string) => {
    statusVersion.current += 1;
    setStatusLine(typeof line === "string" ? statusLine(line) : line);
  }, []);

  // Timers that outlive a step (the status reset, the auto-start restart):
  // cleared when the view goes, so none fires into an unmounted view.
  const pendingTimers = useRef(new Set<ReturnType<typeof setTimeout>>());
  const later = useCallback((ms: number, work: () => void) => {
    const timer = setTimeout(() => {
      pendingTimers.current.delete(timer);
      work();
    }, ms);
    pendingTimers.current.add(timer);
  }, []);
  useEffect(() => {
    const timers = pendingTimers.current;
    return () => {
      for (const timer of timers) clearTimeout(timer);
      timers.clear();
    };
  }, []);

  const resetStatusLater = useCallback(
    (ms: number) => {
      const version = statusVersion.current;
      later(ms, () => {
        if (statusVersion.current === version) setStatus(READY_STATUS);
      });
    },
    [later, setStatus],
  );

  // Device list: at creation, whenever the credentials change and whenever
  // the sound server's devices change. A join waits until it has been read.
  const { devices, read: devicesRead } = useInputDevices([apiKey, productId], {
    current: () => ({ selected: latest.current.selectedDevice, mode: latest.current.mode }),
    choose: setSelectedDevice,
    note: (text) => latest.current.props.addToast(text, "info", 6000),
  });

  // Model list: only with both credentials; an empty answer or a failure keeps the list.
  useEffect(() => {
    if (!apiKey || !productId) return;
    let current = true;
    invoke("get_available_models", { apiKey, productId })
      .then((list) => {
        if (current && list.length > 0) setModels(sortModels(list));
      })
      .catch((error: unknown) => console.error("Failed to load models dynamically, using defaults:", error));
    return () => {
      current = false;
    };
  }, [apiKey, productId]);

  // Prompt selection: the first prompt when none (or a vanished one) is selected.
  useEffect(() => {
    if (prompts.length > 0 && !prompts.some((p) => p.id === selectedPrompt)) setSelectedPrompt(prompts[0]!.id);
  }, [prompts, selectedPrompt]);

  const start = useCallback(
    async (options: StartOptions = {}) => {
      // One start at a time: a second click, or the loop's restart, while a
      // start is under way or a recording is open does nothing.
      const { phase } = machine.getState();
      if ((phase.kind === "starting" && !options.afterStandby) || isOpen(phase)) return;
      const now = latest.current;
      const meeting = options.meeting ?? null;
      const joined = meeting !== null;
      const recordingMode: RecordingMode = joined ? "meeting" : now.mode;
      // A meeting's recording records from its start: it waits for the
      // meeting's audio itself, and a stand-by's trigger would miss the
      // user's own first words.
      const waitForSpeech = joined ? false : now.autoStartBox;
      startCount.current += 1;
      dispatch({ type: "start", meeting });
      setStatus("Starting...");
      try {
        await invoke("start_recording", {
          ...startRecordingArgs({
            deviceId: options.device ?? now.selectedDevice,
            savePath: now.props.savePath,
            customFilename: meeting ? meeting.subject : null,
            waitForSpeech,
            mode: recordingMode,
            blockedApps: now.props.blockedApps,
          }),
        });
      } catch (error) {
        const message = errorText(error);
        console.error("Error starting recording:", error);
        setStatus(failedStatus(message));
        now.props.addToast("Error starting recording: " + message, "error");
        dispatch({ type: "startFailed" });
        return;
      }
      dispatch({ type: "started", waitForSpeech, at: Date.now() });
      logActivity(startedLine(waitForSpeech, recordingMode, options.device ?? now.selectedDevice, meeting ? meeting.subject : ""));
      setSilence(0);
      if (waitForSpeech) {
        setStatus("Waiting for audio...");
        now.props.addToast("Standing by for audio...", "info", 3000);
      } else {
        setStatus(joined ? MEETING_AUDIO_WAIT_STATUS : "Recording...");
        now.props.addToast("Recording started", "success", 2000);
      }
    },
    [dispatch, setStatus],
  );

  const stop = useCallback(async () => {
    // Once per recording; a new recording can be stopped while an earlier
    // recording's chain still runs.
    const closing = machine.getState();
    if (!isOpen(closing.phase)) return;
    dispatch({ type: "stop" });
    const now = latest.current;
    const seen = closing.speechSeen;
    // The chain is a job of its own: it reports only into its own record.
    const job = now.props.startJob("recording", closing.meeting?.subject ?? "");
    const ownStart = startCount.current;
    setStatus(statusLine("Saving recording...", "saving"));
    const setOwnStatus = (line: StatusLine) => {
      if (startCount.current === ownStart) setStatus(line);
    };
    try {
      await runRecordingChain(
        invoke,
        {
          mode: now.mode,
          speechSeen: seen,
          apiKey: now.props.apiKey,
          productId: now.props.productId,
          prompts: now.props.prompts,
          selectedPromptId: now.selectedPrompt,
          selectedModel: now.props.selectedModel,
        },
        {
          setStatus: setOwnStatus,
          addToast: now.props.addToast,
          setTranscription: job.setTranscription,
          setSummary: job.setSummary,
          onSaveToHistory: job.saveToHistory,
          onRecordingComplete: job.complete,
          resetStatusLater,
          wait: sleep,
          log: console.log,
          logError: console.error,
        },
      );
    } finally {
      dispatch({ type: "chainDone" });
      job.end();
      const looping = () => latest.current.autoStartBox && !machine.getState().loopCancelled;
      if (looping()) {
        console.log("Auto-Start enabled: Restarting listener loop...");
        // start() does nothing over a recording that was opened by hand
        // while the chain ran.
        later(1000, () => {
          if (looping()) void start();
        });
      }
    }
  }, [machine, dispatch, later, resetStatusLater, setStatus, start]);

  const open = isOpen(recorder.phase);
  const paused = isPaused(recorder.phase);
  const waiting = recorder.phase.kind === "waiting";
  const starting = recorder.phase.kind === "starting";
  // The silence monitor runs while recording, neither paused nor waiting.
  const ticking = recorder.phase.kind === "recording" && !paused;

  // Speech reports and the trigger, only while a recording is open.
  useEffect(() => {
    if (!open) return;
    console.log("Setting up VAD listeners...");
    let active = true;
    const unlisteners: UnlistenFn[] = [];
    const keep = (pending: Promise<UnlistenFn>) =>
      pending
        .then((unlisten) => (active ? unlisteners.push(unlisten) : unlisten()))
        .catch((error: unknown) => console.error("Failed to listen:", error));
    keep(
      listen<VadEvent>("vad-event", ({ payload }) => {
        if (!payload?.is_speech) return;
        const before = machine.getState();
        dispatch({ type: "speech", at: Date.now() });
        setSilence(0);
        // A joined meeting's first words: it records now.
        if (waitingForMeetingAudio(before)) setStatus("Recording...");
      }),
    );
    // The native side ended the recording on its own (the microphone's
    // stream failed, the sound server went): it has closed the file; the
    // chain runs on what was recorded, as after Stop.
    keep(
      listen<string>("recording-error", ({ payload }) => {
        console.error("Recording ended on an error:", payload);
        latest.current.props.addToast(`Recording stopped: ${String(payload || "the audio stream failed")}`, "error", 10000);
        void stop();
      }),
    );
    keep(
      listen<null>("auto-recording-triggered", () => {
        console.log("Auto-Start Triggered from Backend!");
        if (machine.getState().phase.kind === "waiting") {
          latest.current.props.addToast("Audio detected! Recording started.", "success", 4000);
        }
        dispatch({ type: "audioDetected", at: Date.now() });
        setStatus("Recording (Auto-Started)...");
      }),
    );
    return () => {
      active = false;
      for (const unlisten of unlisteners) unlisten();
    };
  }, [open, machine, dispatch, setStatus, stop]);

  // Silence monitor.
  useEffect(() => {
    if (!ticking) return;
    const timer = setInterval(() => {
      const now = Date.now();
      const state = machine.getState();
      setSilence(silenceSeconds(now, state.lastSpeechAt));
      if (shouldAutoStop(state, now, latest.current.props.isVisible)) {
        dispatch({ type: "autoStop" });
        console.log("Auto-stopping due to silence...");
        latest.current.props.addToast("Auto-stopped due to silence", "info");
        void stop();
      }
    }, 1000);
    return () => clearInterval(timer);
  }, [ticking, mode, machine, dispatch, stop]);

  // The root tells whether a recording is open or being started, and whether
  // it only stands by: a join waits for a recording, takes a stand-by's
  // place, and a finished chain does not switch away from either.
  const recordingNow = open || recorder.phase.kind === "starting";
  const standingBy = yieldsToJoin(recorder);
  const { onRecordingChange } = props;
  useEffect(() => onRecordingChange(recordingNow, standingBy), [recordingNow, standingBy, onRecordingChange]);

  // A stand-by that gives way to a join: the native side ends it, and since
  // nothing was recorded it leaves no file; no chain runs for it.
  const endStandby = useCallback(async () => {
    dispatch({ type: "standbyYielded" });
    setStatus("Starting...");
    try {
      await invoke("stop_recording");
      console.log("Stand-by ended for the joined meeting's recording.");
    } catch (error) {
      console.error("Failed to end the stand-by:", error);
    }
  }, [dispatch, setStatus]);

  // A join asks for a meeting recording on the meeting device, once no
  // recording is open or being started (a stand-by gives way at once);
  // each join is taken once.
  const phaseKind = recorder.phase.kind;
  // The last join this view has started: one join never records twice,
  // whenever the root hears that it was taken.
  const takenJoin = useRef(0);
  useEffect(() => {
    if (!join || !devicesRead || takenJoin.current === join.id) return;
    const yielding = yieldsToJoin(machine.getState());
    if (!yielding && phaseKind !== "idle" && phaseKind !== "processing") return;
    takenJoin.current = join.id;
    props.onJoinTaken(join.id);
    setMode("meeting");
    const options: StartOptions = { meeting: { subject: join.subject, endsAt: join.endsAt ?? null }, afterStandby: yielding };
    const device = meetingDevice(devices);
    if (device) {
      setSelectedDevice(device.id);
      console.log("Auto-starting with device:", device.name);
      options.device = device.id;
    } else {
      console.warn("Auto-start: No meeting device found, trying default.");
    }
    void (yielding ? endStandby().then(() => start(options)) : start(options));
  }, [join, devicesRead, phaseKind, devices, machine, endStandby, start]);

  const togglePause = async () => {
    try {
      if (paused) {
        await invoke("resume_recording");
        dispatch({ type: "resumed", at: Date.now() });
        setSilence(0);
        setStatus("Recording...");
      } else {
        await invoke("pause_recording");
        dispatch({ type: "paused" });
        setStatus("Paused");
      }
    } catch (error) {
      console.error("Pause/Resume error:", error);
    }
  };

  const chooseMode = (next: RecordingMode) => {
    setMode(next);
    setSelectedDevice("");
  };

  const checkPermission = async () => {
    const granted = await invoke("check_screen_recording_permission").catch(() => false);
    // On Linux no permission guards system audio: what counts is that the
    // sound server answers and has an output whose sound can be recorded.
    if (granted) addToast("System Audio: AVAILABLE (the PulseAudio sound server answers)", "success");
    else
      addToast(
        "System Audio: NOT AVAILABLE. The PulseAudio sound server cannot be reached or has no output device; check that PulseAudio or PipeWire (pipewire-pulse) is running.",
        "error",
        5000,
      );
  };

  const openAudioSetup = async () => {
    try {
      await invoke("open_audio_midi_setup");
    } catch (error) {
      console.error("Failed to open PulseAudio Volume Control:", error);
      addToast("Failed to open PulseAudio Volume Control (pavucontrol): " + errorText(error), "error");
      setStatus("Failed to open PulseAudio Volume Control");
    }
  };

  const hue = recorderLook(recorder);
  const chainShown = hue === "processing";
  const heading = {
    idle: "Ready to Record",
    processing: chainHeading(status),
    waiting: "Waiting for Audio...",
    paused: "Paused",
    recording: "Listening...",
  }[hue];
  const chunks = chainShown ? chunkProgress(status) : null;
  const failed = status.step === "failed";
  // The count shows where a silence can end the recording.
  const showSilence = ticking && silence > SILENCE_NOTE_SECONDS && silenceStopApplies(recorder, Date.now());
  const needsSetup = !apiKey || !productId;
  const startLabel = !apiKey
    ? "Configure API Key First"
    : !productId
      ? "Configure Product ID First"
      : autoStartBox
        ? "Standby (Auto-Start)"
        : "Start Recording";
  const onStartClick = () => {
    if (needsSetup) {
      props.onOpenSettings?.("general");
      return;
    }
    void start();
  };
  const modelOptions = models.some((m) => m.id === selectedModel)
    ? models
    : [{ id: selectedModel, name: selectedModel }, ...models];

  const disc = {
    idle: "bg-primary ring-secondary",
    processing: "bg-primary ring-secondary",
    waiting: "bg-blue-500 ring-blue-200 animate-pulse",
    paused: "bg-yellow-500 ring-yellow-200",
    recording: "bg-red-500 ring-red-200 shadow-[0_0_30px_rgba(239,68,68,0.6)]",
  }[hue];

  return (
    <div className="mx-auto flex w-full max-w-2xl flex-col items-center gap-6 p-6" data-testid="recorder-view">
      <LogoBar />

      <div className="relative flex h-28 w-28 items-center justify-center">
        {hue === "recording" && <span className="absolute inset-0 animate-ping rounded-full bg-red-400/40" />}
        <div className={cn("relative flex h-24 w-24 items-center justify-center rounded-full ring-8", disc)}>
          {hue === "processing" ? (
            <Loader2 className="h-10 w-10 animate-spin text-primary-foreground" aria-hidden />
          ) : (
            <Mic
              className={cn("h-10 w-10", open ? "animate-bounce text-white" : "text-primary-foreground")}
              aria-hidden
            />
          )}
        </div>
      </div>

      <div className="w-full min-w-0 text-center">
        <h2 className="text-2xl font-semibold" data-testid="recorder-heading">
          {heading}
        </h2>
        {/* A long error text wraps inside the view, also within a long word. */}
        <p
          role={failed ? "alert" : "status"}
          data-busy={chainShown}
          className={cn(
            "mt-1 text-sm [overflow-wrap:anywhere]",
            failed ? "text-destructive" : "text-muted-foreground",
            chainShown && "inline-flex items-center justify-center gap-2",
          )}
          data-testid="recorder-status"
        >
          {chainShown && <Loader2 className="h-4 w-4 shrink-0 animate-spin" aria-hidden data-testid="recorder-spinner" />}
          {status.text}
          {showSilence && <span className="ml-1 text-amber-700">Silence detected: {Math.floor(silence)}s</span>}
        </p>
        {chunks && (
          <div
            role="progressbar"
            aria-label="Chunks transcribed"
            aria-valuemin={0}
            aria-valuemax={chunks.count}
            aria-valuenow={chunks.done}
            className="mx-auto mt-2 h-1.5 w-64 max-w-full overflow-hidden rounded-full bg-secondary"
          >
            <div className="h-full bg-primary transition-all" style={{ width: `${(100 * chunks.done) / chunks.count}%` }} />
          </div>
        )}
      </div>

      <div className="flex gap-2 rounded-full bg-secondary p-1">
        {(
          [
            ["voice", "Voice Memo", Headphones],
            ["meeting", "Meeting", Users],
          ] as const
        ).map(([value, label, Icon]) => (
          <button
            key={value}
            type="button"
            aria-pressed={mode === value}
            onClick={() => chooseMode(value)}
            className={cn(
              "flex items-center gap-2 rounded-full px-4 py-1.5 text-sm font-medium transition-colors",
              mode === value ? "bg-background text-foreground shadow" : "text-muted-foreground hover:text-foreground",
            )}
          >
            <Icon className="h-4 w-4" aria-hidden />
            {label}
          </button>
        ))}
      </div>

      {/* Every control keeps its place in every phase: a click aimed at Stop
          that lands just after an auto-stop meets a disabled Stop, never a
          Start or the box that took its place. */}
      <div className="flex w-full flex-col items-center gap-3">
        <div className="grid w-full max-w-xl grid-cols-[minmax(0,1.5fr)_minmax(0,1fr)_minmax(0,1fr)] gap-3">
          <Button
            size="lg"
            onClick={onStartClick}
            disabled={open || starting}
            aria-busy={starting}
            data-testid="recorder-start"
            // The label wraps rather than being cut: "Configure Product ID
            // First" is wider than its column at every window size.
            className="h-auto min-h-11 min-w-0 whitespace-normal px-4 py-2 leading-tight"
          >
            {starting ? <Loader2 className="h-4 w-4 shrink-0 animate-spin" aria-hidden /> : <Mic className="h-4 w-4 shrink-0" aria-hidden />}
            <span className="min-w-0 text-center">{startLabel}</span>
          </Button>
          {/* Offered only while recording; its place stays when hidden. */}
          <Button
            size="lg"
            variant="secondary"
            onClick={() => void togglePause()}
            disabled={!open || waiting}
            className={cn("min-w-0", (!open || waiting) && "invisible")}
          >
            {paused ? <Play className="h-4 w-4" aria-hidden /> : <Pause className="h-4 w-4" aria-hidden />}
            {paused ? "Resume" : "Pause"}
          </Button>
          <Button
            size="lg"
            variant="destructive"
            onClick={() => void stop()}
            disabled={!open}
            data-testid="recorder-stop"
            className="min-w-0"
          >
            <Square className="h-4 w-4 fill-current" aria-hidden />
            {waiting ? "Cancel" : "Stop"}
          </Button>
        </div>
        <label className="flex items-center gap-2 text-sm">
          <Checkbox checked={autoStartBox} onCheckedChange={setAutoStartBox} />
          Auto-start when audio detected
        </label>
      </div>

      {/* Two columns, the template on a row of its own: a long template name
          is never cut. */}
      <div className="grid w-full gap-4 sm:grid-cols-2">
        <div className="flex flex-col gap-1.5">
          <Label htmlFor="recorder-device">{mode === "meeting" ? "Meeting Device" : "Microphone"}</Label>
          <Select
            id="recorder-device"
            value={selectedDevice}
            disabled={open}
            onValueChange={setSelectedDevice}
          >
            {devices.length === 0 ? (
              <option value="">{mode === "meeting" ? "No Meeting Device (Create in Settings)" : "No Microphone Found"}</option>
            ) : (
              <>
                {selectedDevice === "" && <option value="">Default input device</option>}
                {devices.map((d) => (
                  <option key={d.id} value={d.id}>
                    {d.name}
                  </option>
                ))}
              </>
            )}
          </Select>
        </div>
        <div className="flex flex-col gap-1.5">
          <Label htmlFor="recorder-model">LLM Model</Label>
          <Select
            id="recorder-model"
            value={selectedModel}
            onValueChange={props.onModelChange}
            options={modelOptions.map((m) => ({ value: m.id, label: m.name }))}
          />
        </div>
        <PromptSelect
          id="recorder-prompt"
          prompts={prompts}
          value={selectedPrompt}
          onChange={setSelectedPrompt}
          className="sm:col-span-2"
        />
      </div>

      <div className="flex flex-wrap justify-center gap-2">
        {mode === "meeting" && (
          <Button variant="outline" size="sm" onClick={() => void checkPermission()}>
            <Lock className="h-4 w-4" aria-hidden />
            Check System Audio
          </Button>
        )}
        <Button variant="outline" size="sm" onClick={() => void openAudioSetup()}>
          <Settings2 className="h-4 w-4" aria-hidden />
          Open Volume Control (PulseAudio)
        </Button>
      </div>
    </div>
  );
}
