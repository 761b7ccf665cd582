// The page's side of the bridge to the native shell.
//
// The shell injects `window.__TAVIMOR_IPC__` before the page's scripts run: a
// per-launch `key`, `post(text)` carrying one JSON message to the native side,
// and `deliver(message)` through which the native side hands messages back;
// `deliver` buffers them until `onMessage` is set.
//
// page -> native: {"key", "id", "cmd", "args"}
// native -> page: {"kind":"reply","id","ok":true,"value"}
//                 {"kind":"reply","id","ok":false,"error"}
//                 {"kind":"event","event","payload"}
//
// The native side sends an event only while the page listens for it, so every
// handler is announced with "plugin:event|listen" and withdrawn with
// "plugin:event|unlisten".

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

interface Pending {
  resolve: (value: unknown) => void;
  reject: (error: string) => void;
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
   * Calls a command. Resolves with its value; rejects with its error text (a
   * string), also when the message cannot be sent.
   */
  invoke<T>(command: string, args: InvokeArgs = {}): Promise<T> {
    return new Promise<T>((resolve, reject) => {
      const channel = this.channel;
      if (!channel) {
        reject("The native bridge is not available");
        return;
      }
      const id = this.nextId++;
      let text: string;
      try {
        text = messageText(channel.key, id, command, args);
      } catch (error) {
        reject(errorText(error));
        return;
      }
      this.pending.set(id, { resolve: (v) => resolve(v as T), reject });
      try {
        channel.post(text);
      } catch (error) {
        this.pending.delete(id);
        reject(errorText(error));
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
  emit(event: string, payload?: unknown): Promise<void> {
    return this.invoke<void>("plugin:event|emit", { event, payload: payload ?? null });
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
      else call.reject(typeof message.error === "string" ? message.error : errorText(message.error));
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

export function invoke<T>(command: string, args?: InvokeArgs): Promise<T> {
  return bridge().invoke<T>(command, args);
}

export function listen<T>(event: string, handler: EventHandler<T>): Promise<UnlistenFn> {
  return bridge().listen<T>(event, handler);
}

export function emit(event: string, payload?: unknown): Promise<void> {
  return bridge().emit(event, payload);
}
