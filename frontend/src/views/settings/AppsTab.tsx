// The Apps tab: the applications whose sound is kept out of recordings, from
// the quick-select list and from the applications running now.

import { Lock } from "lucide-react";
import { Checkbox, cn } from "../../components/ui";
import type { RunningApp } from "../../types";
import { QUICK_SELECT, setBlocked, toggleBlocked } from "./logic";
import type { FormProps } from "./parts";

export interface AppsTabProps extends Omit<FormProps, "setForm"> {
  /** The applications running now, as the view last read them. */
  runningApps: RunningApp[];
}

export function AppsTab({ form, update, runningApps }: AppsTabProps) {
  return (
    <div className="flex h-full min-h-0 flex-col gap-4">
      <div>
        <h3 className="flex items-center gap-2 text-sm font-semibold">
          <Lock size={16} /> Recording Filters
        </h3>
        <p className="text-xs text-muted-foreground">
          Block specific apps to keep their audio out of your recordings (e.g., music or browser sounds).
        </p>
      </div>
      <div className="min-h-0 flex-1 space-y-6 overflow-y-auto">
        <div className="space-y-3">
          <h4 className="font-medium">Quick Select (Classic Apps)</h4>
          <div className="grid grid-cols-2 gap-4">
            {QUICK_SELECT.map(({ category, apps }) => (
              <div key={category} className="space-y-2">
                <p className="text-xs text-muted-foreground">{category}</p>
                <div className="flex flex-wrap gap-1">
                  {apps.map((app) => {
                    const on = form.blockedApps.includes(app.bundleId);
                    return (
                      <button
                        key={app.bundleId}
                        type="button"
                        data-bundle-id={app.bundleId}
                        aria-pressed={on}
                        onClick={() => update("blockedApps", toggleBlocked(form.blockedApps, app.bundleId))}
                        className={cn(
                          "rounded-md border px-2 py-1 text-xs transition-colors",
                          on ? "border-primary bg-primary text-primary-foreground" : "hover:bg-secondary",
                        )}
                      >
                        {app.name}
                      </button>
                    );
                  })}
                </div>
              </div>
            ))}
          </div>
        </div>
        <div className="space-y-2">
          <h4 className="font-medium">Currently Running</h4>
          {runningApps.length === 0 ? (
            <p className="text-muted-foreground">No running applications detected.</p>
          ) : (
            runningApps.map((app) => (
              <label key={app.bundle_id} className="flex items-center justify-between gap-4 rounded-md border px-3 py-2">
                <span className="min-w-0 capitalize">
                  <span className="block truncate">{app.name}</span>
                  <span className="block truncate font-mono text-xs text-muted-foreground">{app.bundle_id}</span>
                </span>
                <Checkbox
                  checked={form.blockedApps.includes(app.bundle_id)}
                  onCheckedChange={(on) => update("blockedApps", setBlocked(form.blockedApps, app.bundle_id, on))}
                />
              </label>
            ))
          )}
        </div>
      </div>
    </div>
  );
}
