// The shell's own facilities that the front end uses: file and message
// dialogs, the URL opener and the application's identity. Each is one command
// of the bridge ("plugin:<facility>|<command>").

import { invoke } from "./bridge";

export interface DialogFilter {
  name: string;
  /** Extensions without the dot, e.g. ["json"]. */
  extensions: string[];
}

export interface OpenDialogOptions {
  title?: string;
  filters?: DialogFilter[];
  multiple?: boolean;
  directory?: boolean;
  defaultPath?: string;
}

export interface SaveDialogOptions {
  title?: string;
  filters?: DialogFilter[];
  defaultPath?: string;
}

export type MessageKind = "info" | "warning" | "error";

export interface MessageDialogOptions {
  title?: string;
  kind?: MessageKind;
  okLabel?: string;
  cancelLabel?: string;
}

/** The chosen path (a list of paths with `multiple`), or null when cancelled. */
export function open(options: OpenDialogOptions & { multiple: true }): Promise<string[] | null>;
export function open(options?: OpenDialogOptions): Promise<string | null>;
export function open(options: OpenDialogOptions = {}): Promise<string | string[] | null> {
  return invoke("plugin:dialog|open", { options });
}

/** The chosen path, or null when cancelled. */
export function save(options: SaveDialogOptions = {}): Promise<string | null> {
  return invoke("plugin:dialog|save", { options });
}

function messageDialog(kind: "ask" | "confirm" | "message", text: string, options: MessageDialogOptions | string): Promise<boolean> {
  const opts = typeof options === "string" ? { title: options } : options;
  return invoke(`plugin:dialog|${kind}`, { message: text, ...opts });
}

/** A yes/no question; true for yes. */
export function ask(text: string, options: MessageDialogOptions | string = {}): Promise<boolean> {
  return messageDialog("ask", text, options);
}

/** An ok/cancel question; true for ok. */
export function confirm(text: string, options: MessageDialogOptions | string = {}): Promise<boolean> {
  return messageDialog("confirm", text, options);
}

/** A message with one button; resolves (with true) once it is closed. */
export function message(text: string, options: MessageDialogOptions | string = {}): Promise<boolean> {
  return messageDialog("message", text, options);
}

/** Opens a "mailto:", "tel:", "http://" or "https://" URL with the desktop's handler. */
export function openUrl(url: string): Promise<null> {
  return invoke("plugin:opener|open_url", { url });
}

/** Shows the file in its folder in the desktop's file manager. */
export function revealItemInDir(path: string): Promise<null> {
  return invoke("plugin:opener|reveal_item_in_dir", { path });
}

export function getName(): Promise<string> {
  return invoke("plugin:app|name");
}

export function getVersion(): Promise<string> {
  return invoke("plugin:app|version");
}
