// Test doubles for the chains and views: a command caller answering from a table and
// recording every call, and hooks that write everything they are told into
// one timeline, so that a test can check both what happened and its order.

import type { Invoke } from "../chain/common";
import { CommandError, type ErrorKind } from "../lib/bridge";

export type Answer = unknown | ((args: Record<string, unknown>) => unknown);

export interface FakeInvoke {
  invoke: Invoke;
  calls: Array<{ command: string; args: Record<string, unknown> }>;
  commands: () => string[];
}

/** A rejected answer: the command fails with `text`, `kind` and `detail`, as the bridge rejects. */
export class Failure {
  constructor(
    readonly text: string,
    readonly kind: ErrorKind = "failed",
    readonly detail?: string,
  ) {}
}

/**
 * Answers each command from `answers` (a value, a function of the arguments,
 * or a Failure); a command missing from the table fails with "unexpected".
 */
export function fakeInvoke(answers: Record<string, Answer>): FakeInvoke {
  const calls: FakeInvoke["calls"] = [];
  const invoke = (async (command: string, args: Record<string, unknown> = {}) => {
    calls.push({ command, args });
    if (!(command in answers)) throw `unexpected command ${command}`;
    const answer = answers[command];
    const value = typeof answer === "function" ? (answer as (a: Record<string, unknown>) => unknown)(args) : answer;
    if (value instanceof Failure) throw new CommandError(value.text, value.kind, value.detail);
    return value;
  }) as Invoke;
  return { invoke, calls, commands: () => calls.map((c) => c.command) };
}

export type TimelineEntry = [string, ...unknown[]];

/** Records every call of a hook named in `names` as [name, ...arguments]. */
export function timelineHooks<T extends string>(names: readonly T[]) {
  const timeline: TimelineEntry[] = [];
  const hooks = {} as Record<T, (...args: unknown[]) => unknown>;
  for (const name of names) {
    hooks[name] = (...args: unknown[]) => {
      timeline.push([name, ...args]);
      return undefined;
    };
  }
  return { timeline, hooks, of: (name: T) => timeline.filter((e) => e[0] === name).map((e) => e.slice(1)) };
}

/**
 * A fake native side's answers from a table of command handlers; a command
 * missing from the table fails with "unexpected command".
 */
export function commandTable(
  table: Record<string, (cmd: string, args: Record<string, unknown>) => unknown>,
): (cmd: string, args: Record<string, unknown>) => unknown {
  return (cmd, args) => {
    const handler = table[cmd];
    if (!handler) throw `unexpected command ${cmd}`;
    return handler(cmd, args);
  };
}
