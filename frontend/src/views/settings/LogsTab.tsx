// The Logs tab: the application's log file, refreshed and exported.

import { Download } from "lucide-react";
import { Button } from "../../components/ui";
import { invoke } from "../../lib/bridge";
import { save } from "../../lib/shell";
import { errorText, failureStatus, logsFileName, okStatus } from "./logic";
import type { SetStatus } from "./parts";

export interface LogsTabProps {
  /** The log text as the view last read it (or the failure to read it). */
  logText: string;
  onRefresh: () => void;
  setStatus: SetStatus;
}

export function LogsTab({ logText, onRefresh, setStatus }: LogsTabProps) {
  const exportLogs = async () => {
    try {
      const path = await save({
        defaultPath: logsFileName(new Date()),
        filters: [{ name: "Log File", extensions: ["log", "txt"] }],
      });
      if (typeof path !== "string") return;
      await invoke("save_text_file", { path, content: logText });
      setStatus(okStatus(`Logs exported to: ${path}`));
    } catch (error) {
      console.error(error);
      setStatus(failureStatus(`Failed to export logs: ${errorText(error)}`));
    }
  };

  return (
    <div className="flex h-full min-h-0 flex-col gap-4">
      <div className="flex items-center justify-between">
        <h3 className="text-sm font-semibold">Application Logs</h3>
        <div className="flex gap-2">
          <Button variant="outline" size="sm" onClick={exportLogs}>
            <Download size={16} /> Export Logs
          </Button>
          <Button variant="outline" size="sm" onClick={onRefresh}>
            Refresh Logs
          </Button>
        </div>
      </div>
      <pre
        data-testid="log-text"
        className="min-h-0 flex-1 select-text overflow-auto whitespace-pre-wrap break-words rounded-md bg-black p-4 font-mono text-xs text-white"
      >
        {logText}
      </pre>
    </div>
  );
}
