// The page's side of the bridge to the native shell.
//
// The shell injects `window.__TAVIMOR_IPC__` before the page's scripts run: a
// per-launch `key`, `post(text)` carrying one JSON message to the native side,
// and `deliver(message)` through which the native side hands messages back;
// `deliver` buffers them until `onMessage` is set.
//
// page -> native: {"key", "id", "cmd", "args"}
// native -> page: {"kind":"reply","id","ok":true,"value"}
//                 {"kind":"reply","id","ok":false,"error","errorKind","errorDetail"}
//                 {"kind":"event","event","payload"}
//
// The native side sends an event only while the page listens for it, so every
// handler is announced with "plugin:event|listen" and withdrawn with
// "plugin:event|unlisten".
//
// `Commands` names every command the page may call with its arguments and its
// answer, so that `invoke` refuses a misspelt command or argument at compile
// time. The names and argument keys are those of the native command table;
// the answer is what the native side replies (null for a command without one).

import type { MessageDialogOptions, OpenDialogOptions, SaveDialogOptions } from "./shell";
import type {
  AudioDevice,
  AudioMetadata,
  AuthTokens,
  CalendarEvent,
  EmailMessage,
  ModelInfo,
  RecordingMode,
  RunningApp,
  SmtpConfig,
} from "../types";

export interface IpcChannel {
  key: string;
  post(text: string): void;
  onMessage?: (message: unknown) => void;
}

declare global {
  interface Window {
    __TAVIMOR_IPC__?: IpcChannel;
  }
}

export interface BridgeEvent<T> {
  event: string;
  /** The handler's id, unique within the page. */
  id: number;
  payload: T;
}

export type EventHandler<T> = (event: BridgeEvent<T>) => void;
export type UnlistenFn = () => void;

export type InvokeArgs = Record<string, unknown>;

/** The arguments of a command that takes none. */
type NoArgs = Record<string, never>;

/** The AI service's credentials, as the commands that reach it take them. */
interface CredentialArgs {
  apiKey: string;
  productId: string;
}

/** Every command the page calls: `args` as the native side reads them, `answer` as it replies. */
export interface Commands {
  greet: { args: { name: string }; answer: string };

  // Recording
  start_recording: {
    args: {
      deviceId: string;
      /** The recordings folder; null for the default one. */
      savePath: string | null;
      /** The file name's subject; null for none. */
      customFilename: string | null;
      waitForSpeech: boolean;
      mode: RecordingMode;
      /** Application ids whose sound is left out. */
      excludedApps: string[];
    };
    answer: null;
  };
  /** Answers the WAV file's path. */
  stop_recording: { args: NoArgs; answer: string };
  pause_recording: { args: NoArgs; answer: null };
  resume_recording: { args: NoArgs; answer: null };
  /** The recordings folder used when the settings name none (made when missing). */
  get_default_recordings_folder: { args: NoArgs; answer: string };
  get_input_devices: { args: NoArgs; answer: AudioDevice[] };
  /** Has the native side send "input-devices-changed" whenever the sound server's input devices change. */
  watch_input_devices: { args: NoArgs; answer: null };
  check_screen_recording_permission: { args: NoArgs; answer: boolean };
  open_audio_midi_setup: { args: NoArgs; answer: null };
  /** Answers a success text. */
  create_tavimor_audio_device: { args: NoArgs; answer: string };

  // Audio files
  get_audio_metadata: { args: { filePath: string }; answer: AudioMetadata };
  /** Answers the MP3 file's path. */
  convert_to_mp3: { args: { wavPath: string }; answer: string };
  /** Answers the path of the MP3 made in the app's work folder (removed with remove_work_files). */
  convert_import_to_mp3: { args: { filePath: string }; answer: string };
  /** Answers the chunks' paths in order, in the app's work folder (removed with remove_work_files). */
  chunk_audio: { args: { filePath: string; chunkMinutes: number }; answer: string[] };
  /** Removes files of the work folder; answers how many were removed. */
  remove_work_files: { args: { paths: string[] }; answer: number };
  /** Answers a data URL. */
  read_image_as_base64: { args: { filePath: string }; answer: string };

  // The AI service
  transcribe_audio: { args: CredentialArgs & { filePath: string }; answer: string };
  get_available_models: { args: CredentialArgs; answer: ModelInfo[] };
  summarize_text: { args: CredentialArgs & { text: string; prompt: string; model: string }; answer: string };

  // Files, log, applications
  save_text_file: { args: { path: string; content: string }; answer: null };
  /** Writes under `path` or the first free "_2", "_3", ... name; answers the path written. */
  save_new_text_file: { args: { path: string; content: string }; answer: string };
  read_log_file: { args: NoArgs; answer: string };
  get_running_apps: { args: NoArgs; answer: RunningApp[] };

  // Mail, Microsoft sign-in and calendar, secrets
  /** Answers a success text. */
  send_smtp_email: { args: { config: SmtpConfig; message: EmailMessage }; answer: string };
  /** Answers the access token; the refresh token stays on the native side. */
  start_auth_flow: { args: { clientId: string }; answer: AuthTokens };
  /** Ends a sign-in that waits for the browser; the waiting start_auth_flow rejects. */
  cancel_auth_flow: { args: NoArgs; answer: null };
  /** A new access token for the kept refresh token; rejects "unauthorized" when the sign-in has ended. */
  refresh_auth_token: { args: { clientId: string }; answer: AuthTokens };
  get_calendar_events: { args: { token: string }; answer: CalendarEvent[] };
  save_secret: { args: { name: string; value: string }; answer: null };
  /** Answers null when the store holds no such secret. */
  read_secret: { args: { name: string }; answer: string | null };
  delete_secret: { args: { name: string }; answer: null };

  // The shell's own facilities
  "plugin:event|listen": { args: { event: string; handler: number }; answer: null };
  "plugin:event|unlisten": { args: { event: string; handler: number }; answer: null };
  "plugin:event|emit": { args: { event: string; payload: unknown }; answer: null };
  /** Answers the chosen path (paths with `multiple`), null when cancelled. */
  "plugin:dialog|open": { args: { options: OpenDialogOptions }; answer: string | string[] | null };
  "plugin:dialog|save": { args: { options: SaveDialogOptions }; answer: string | null };
  /** Answers true for yes. */
  "plugin:dialog|ask": { args: MessageDialogArgs; answer: boolean };
  /** Answers true for ok. */
  "plugin:dialog|confirm": { args: MessageDialogArgs; answer: boolean };
  "plugin:dialog|message": { args: MessageDialogArgs; answer: boolean };
  "plugin:opener|open_url": { args: { url: string }; answer: null };
  "plugin:opener|reveal_item_in_dir": { args: { path: string }; answer: null };
  /** One record of the page's own in the log file (target "webview"). */
  "plugin:log|log": { args: { level: PageLogLevel; message: string }; answer: null };
  "plugin:app|name": { args: NoArgs; answer: string };
  "plugin:app|version": { args: NoArgs; answer: string };
}

type MessageDialogArgs = MessageDialogOptions & { message: string };
export type PageLogLevel = "error" | "warn" | "info";

export type CommandName = keyof Commands;
export type ArgsOf<C extends CommandName> = Commands[C]["args"];
export type AnswerOf<C extends CommandName> = Commands[C]["answer"];
/** The arguments parameter: optional for a command that takes none, else required. */
export type ArgsParam<C extends CommandName> = {} extends ArgsOf<C> ? [args?: ArgsOf<C>] : [args: ArgsOf<C>];

/** Calls a native command; resolves with its answer, rejects with a `CommandError`. */
export type Invoke = <C extends CommandName>(command: C, ...args: ArgsParam<C>) => Promise<AnswerOf<C>>;

/**
 * What kind of failure an error is; the page decides on the kind, never on
 * the text. "failed" for anything else, also for a kind this page does not know.
 */
export type ErrorKind = "failed" | "timed_out" | "unauthorized" | "refused_input";

const ERROR_KINDS: readonly ErrorKind[] = ["failed", "timed_out", "unauthorized", "refused_input"];

/**
 * A command's failure: `message` is the native side's error text, unchanged,
 * `kind` its kind and `detail` the failure without the context the text puts
 * around it (the text itself when the native side names no detail), for a
 * caller that puts its own words before it. Converting it to a string
 * (`String(e)`, a template) gives the text alone, as callers that only read
 * the text expect.
 */
export class CommandError extends Error {
  override readonly name = "CommandError";
  readonly detail: string;
  constructor(
    message: string,
    readonly kind: ErrorKind = "failed",
    detail?: string,
  ) {
    super(message);
    this.detail = detail ?? message;
  }
  override toString(): string {
    return this.message;
  }
}

/** The kind of anything thrown or answered as an error: "failed" unless it is a `CommandError`. */
export function errorKind(error: unknown): ErrorKind {
  return error instanceof CommandError ? error.kind : "failed";
}

/** The detail of anything thrown or answered as an error: a `CommandError`'s detail, else its whole text. */
export function errorDetail(error: unknown): string {
  return error instanceof CommandError ? error.detail : errorText(error);
}

function readErrorKind(value: unknown): ErrorKind {
  return ERROR_KINDS.find((kind) => kind === value) ?? "failed";
}

interface Pending {
  resolve: (value: unknown) => void;
  reject: (error: CommandError) => void;
}

/** Turns anything thrown or answered as an error into the text shown to the user. */
export function errorText(error: unknown): string {
  if (typeof error === "string") return error;
  if (error instanceof Error) return error.message;
  try {
    return JSON.stringify(error) ?? String(error);
  } catch {
    return String(error);
  }
}

// A UTF-16 surrogate without its partner: text that has no UTF-8 form.
const LONE_SURROGATE = /[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/g;

/** `text` with every lone surrogate replaced by U+FFFD (as `String.prototype.toWellFormed`). */
export function wellFormed(text: string): string {
  return text.replace(LONE_SURROGATE, "\uFFFD");
}

// JSON.stringify replacer that keeps every text, keys included, well-formed,
// so that the message is valid UTF-8 when the native side reads it.
function wellFormedReplacer(this: unknown, _key: string, value: unknown): unknown {
  if (typeof value === "string") return wellFormed(value);
  if (isRecord(value)) {
    const keys = Object.keys(value);
    if (keys.some((k) => wellFormed(k) !== k)) {
      const out: Record<string, unknown> = {};
      for (const k of keys) out[wellFormed(k)] = value[k];
      return out;
    }
  }
  return value;
}

/** The message text that the page posts for one call: well-formed JSON. */
export function messageText(key: string, id: number, cmd: string, args: InvokeArgs): string {
  return JSON.stringify({ key, id, cmd, args }, wellFormedReplacer);
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

export class Bridge {
  private nextId = 1;
  private readonly pending = new Map<number, Pending>();
  // event name -> handler id -> handler
  private readonly handlers = new Map<string, Map<number, EventHandler<unknown>>>();

  constructor(private readonly channel: IpcChannel | undefined) {
    if (channel) channel.onMessage = (message) => this.receive(message);
  }

  /**
   * Calls a command. Resolves with its value; rejects with a `CommandError`
   * (the error text and its kind), also when the message cannot be sent.
   */
  invoke<C extends CommandName>(command: C, ...[args]: ArgsParam<C>): Promise<AnswerOf<C>> {
    return this.send(command, (args ?? {}) as InvokeArgs) as Promise<AnswerOf<C>>;
  }

  // Posts one call and waits for its reply: the transport under `invoke`.
  private send(command: string, args: InvokeArgs): Promise<unknown> {
    return new Promise<unknown>((resolve, reject) => {
      const channel = this.channel;
      if (!channel) {
        reject(new CommandError("The native bridge is not available"));
        return;
      }
      const id = this.nextId++;
      let text: string;
      try {
        text = messageText(channel.key, id, command, args);
      } catch (error) {
        reject(new CommandError(errorText(error), "refused_input"));
        return;
      }
      this.pending.set(id, { resolve, reject });
      try {
        channel.post(text);
      } catch (error) {
        this.pending.delete(id);
        reject(new CommandError(errorText(error)));
      }
    });
  }

  /**
   * Registers `handler` for `event`. Resolves, once the native side has taken
   * note, with the function that removes the handler again.
   */
  async listen<T>(event: string, handler: EventHandler<T>): Promise<UnlistenFn> {
    const id = this.nextId++;
    let forEvent = this.handlers.get(event);
    if (!forEvent) {
      forEvent = new Map();
      this.handlers.set(event, forEvent);
    }
    forEvent.set(id, handler as EventHandler<unknown>);
    try {
      await this.invoke("plugin:event|listen", { event, handler: id });
    } catch (error) {
      this.dropHandler(event, id);
      throw error;
    }
    let active = true;
    return () => {
      if (!active) return;
      active = false;
      this.dropHandler(event, id);
      this.invoke("plugin:event|unlisten", { event, handler: id }).catch((error: unknown) =>
        console.error("unlisten failed:", error),
      );
    };
  }

  /** Sends an event to the native side and to every page that listens for it. */
  async emit(event: string, payload?: unknown): Promise<void> {
    await this.invoke("plugin:event|emit", { event, payload: payload ?? null });
  }

  /** Number of calls still waiting for their answer. */
  get pendingCount(): number {
    return this.pending.size;
  }

  private dropHandler(event: string, id: number): void {
    const forEvent = this.handlers.get(event);
    if (!forEvent) return;
    forEvent.delete(id);
    if (forEvent.size === 0) this.handlers.delete(event);
  }

  private receive(raw: unknown): void {
    let message: unknown = raw;
    if (typeof raw === "string") {
      try {
        message = JSON.parse(raw);
      } catch {
        console.error("bridge: message is not JSON:", raw);
        return;
      }
    }
    if (!isRecord(message)) return;
    if (message.kind === "reply" && typeof message.id === "number") {
      const call = this.pending.get(message.id);
      if (!call) return;
      this.pending.delete(message.id);
      if (message.ok === true) call.resolve(message.value ?? null);
      else {
        const text = typeof message.error === "string" ? message.error : errorText(message.error);
        const detail = typeof message.errorDetail === "string" ? message.errorDetail : undefined;
        call.reject(new CommandError(text, readErrorKind(message.errorKind), detail));
      }
    } else if (message.kind === "event" && typeof message.event === "string") {
      const forEvent = this.handlers.get(message.event);
      if (!forEvent) return;
      // A handler may unlisten (itself or others) while the event is handed out.
      for (const [id, handler] of [...forEvent]) {
        try {
          handler({ event: message.event, id, payload: message.payload ?? null });
        } catch (error) {
          console.error(`bridge: handler of "${message.event}" failed:`, error);
        }
      }
    }
  }
}

let defaultBridge: Bridge | undefined;

/** The bridge of this page, bound to the channel that the shell injected. */
export function bridge(): Bridge {
  if (!defaultBridge) {
    defaultBridge = new Bridge(typeof window === "undefined" ? undefined : window.__TAVIMOR_IPC__);
  }
  return defaultBridge;
}

export const invoke: Invoke = (command, ...args) => bridge().invoke(command, ...args);

export function listen<T>(event: string, handler: EventHandler<T>): Promise<UnlistenFn> {
  return bridge().listen<T>(event, handler);
}

export function emit(event: string, payload?: unknown): Promise<void> {
  return bridge().emit(event, payload);
}
