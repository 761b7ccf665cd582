// The page's records in the application's log file (the one Settings -> Logs
// shows): the failures the user was told about, so that they can be read
// again after their notification is gone.

import { invoke, type PageLogLevel } from "./bridge";

/**
 * Writes one line to the log file. Never throws: a record that cannot be
 * written goes to the web console.
 */
export function logToFile(level: PageLogLevel, message: string): void {
  invoke("plugin:log|log", { level, message }).catch((error: unknown) =>
    console.error("Failed to write to the log file:", error),
  );
}
