// Helpers for component tests under jsdom: a fake native side behind the
// page's bridge channel, rendering with React's act, and user input.

import { act, type ReactElement } from "react";
import { createRoot, type Root } from "react-dom/client";
import { errorDetail, errorKind, errorText, type IpcChannel } from "../lib/bridge";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

export interface Call {
  cmd: string;
  args: Record<string, unknown>;
}

/**
 * Answers a command: the value resolves the call, a thrown text rejects it
 * (kind "failed"), a thrown CommandError rejects it with its text, kind and detail.
 */
export type CommandHandler = (cmd: string, args: Record<string, unknown>) => unknown;

/**
 * Puts a fake native side behind the page's bridge. The bridge binds to the
 * channel once per test file, so tests change `answer` rather than the channel.
 */
export function installFakeNative() {
  const fake = {
    calls: [] as Call[],
    answer: (() => null) as CommandHandler,
    /** The calls of one command, in order. */
    callsOf(cmd: string): Record<string, unknown>[] {
      return fake.calls.filter((c) => c.cmd === cmd).map((c) => c.args);
    },
    reset(answer: CommandHandler) {
      fake.calls = [];
      fake.answer = answer;
    },
  };
  const channel: IpcChannel = {
    key: "test-key",
    post(text: string) {
      const message = JSON.parse(text) as { id: number; cmd: string; args: Record<string, unknown> };
      fake.calls.push({ cmd: message.cmd, args: message.args });
      Promise.resolve()
        .then(() => fake.answer(message.cmd, message.args))
        .then(
          (value) => channel.onMessage?.({ kind: "reply", id: message.id, ok: true, value: value ?? null }),
          (error: unknown) =>
            channel.onMessage?.({
              kind: "reply",
              id: message.id,
              ok: false,
              error: errorText(error),
              errorKind: errorKind(error),
              errorDetail: errorDetail(error),
            }),
        );
    },
  };
  window.__TAVIMOR_IPC__ = channel;
  return fake;
}

/** Lets pending answers, effects and redraws run. */
export async function settle(rounds = 5): Promise<void> {
  for (let i = 0; i < rounds; i++) {
    await act(() => new Promise<void>((resolve) => setTimeout(resolve, 0)));
  }
}

export interface Rendered {
  container: HTMLElement;
  root: Root;
  rerender(element: ReactElement): Promise<void>;
  unmount(): void;
}

export async function render(element: ReactElement): Promise<Rendered> {
  const container = document.createElement("div");
  document.body.append(container);
  const root = createRoot(container);
  await act(async () => root.render(element));
  await settle();
  return {
    container,
    root,
    async rerender(next) {
      await act(async () => root.render(next));
      await settle();
    },
    unmount() {
      act(() => root.unmount());
      container.remove();
    },
  };
}

/** The elements matching `selector` whose text contains `text`. */
export function allByText(container: ParentNode, selector: string, text: string): HTMLElement[] {
  return [...container.querySelectorAll<HTMLElement>(selector)].filter((el) => el.textContent?.includes(text));
}

/** The one element matching `selector` whose text contains `text`; fails otherwise. */
export function byText(container: ParentNode, selector: string, text: string): HTMLElement {
  const found = allByText(container, selector, text);
  if (found.length !== 1) throw new Error(`${found.length} ${selector} elements hold "${text}"`);
  return found[0];
}

export async function click(element: Element): Promise<void> {
  await act(async () => {
    element.dispatchEvent(new MouseEvent("click", { bubbles: true }));
  });
  await settle();
}

/** Types into an input or text area, or chooses an option of a select, as a user would. */
export async function enter(element: HTMLInputElement | HTMLTextAreaElement | HTMLSelectElement, value: string) {
  const prototype = Object.getPrototypeOf(element) as object;
  const setter = Object.getOwnPropertyDescriptor(prototype, "value")?.set;
  await act(async () => {
    setter?.call(element, value);
    element.dispatchEvent(new Event(element instanceof HTMLSelectElement ? "change" : "input", { bubbles: true }));
  });
  await settle();
}
