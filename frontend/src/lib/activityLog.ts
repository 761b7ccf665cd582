// What the user did and what came of it, as lines of the application's log
// file (Settings -> Logs shows them with their time): each chain's steps and
// outcome, each e-mail sent, each sign-in and sign-out, each join and the
// recording it started. The lines name what happened and how many, never an
// address, a password, a token or the text of a mail or a transcript.

import { logToFile } from "./appLog";

/** One line of what happened. Never throws. */
export function logActivity(message: string): void {
  logToFile("info", message);
}

/** One line of a failure. Never throws. */
export function logFailure(message: string): void {
  logToFile("error", message);
}

/**
 * The log of one run of a chain ("Recording", "Import", "Redo"): its start,
 * every step once (a step entered again is not written again) and its
 * outcome.
 */
export function chainLog(chain: string, subject: string) {
  const steps = new Set<string>();
  const named = subject.trim() === "" ? chain : `${chain} "${subject.trim()}"`;
  logActivity(`${named}: started`);
  return {
    step(text: string) {
      if (text === "" || steps.has(text)) return;
      steps.add(text);
      logActivity(`${named}: ${text}`);
    },
    outcome(outcome: string, detail?: string) {
      const line = `${named}: ${outcome}${detail ? ` (${detail})` : ""}`;
      if (outcome === "failed") logFailure(line);
      else logActivity(line);
    },
  };
}

/** The line of a recording's start: stand-by or recording, its mode and device, the joined meeting. */
export function startedLine(standBy: boolean, mode: string, deviceId: string, joinedSubject: string): string {
  const what = standBy ? "Stand-by for audio started" : "Recording started";
  const on = deviceId === "" ? "the default input device" : deviceId;
  const joined = joinedSubject === "" ? "" : ` for the joined meeting "${joinedSubject}"`;
  return `${what}${joined} (${mode} mode, ${on})`;
}
