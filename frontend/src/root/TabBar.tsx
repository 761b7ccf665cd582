import { Calendar, FileText, Mic, Upload, type LucideIcon } from "lucide-react";
import { cn } from "../components/ui/cn";
import type { TabBarProps, TabId } from "../types";

const tabs: Array<{ id: TabId; label: string; Icon: LucideIcon }> = [
  { id: "recorder", label: "Recording", Icon: Mic },
  { id: "import", label: "Import", Icon: Upload },
  { id: "transcription", label: "Transcription", Icon: FileText },
  { id: "meetings", label: "Meetings", Icon: Calendar },
  { id: "history", label: "History", Icon: FileText },
];

/** The five tabs in a pill-shaped row. */
export function TabBar({ currentTab, onTabChange }: TabBarProps) {
  return (
    <nav role="tablist" aria-label="Views" className="flex items-center gap-1 rounded-full border bg-background/60 p-1">
      {tabs.map(({ id, label, Icon }) => (
        <button
          key={id}
          type="button"
          role="tab"
          data-tab={id}
          aria-selected={currentTab === id}
          onClick={() => onTabChange(id)}
          className={cn(
            "flex items-center gap-2 rounded-full px-4 py-1.5 text-sm font-medium transition-colors",
            currentTab === id
              ? "bg-secondary text-foreground"
              : "text-muted-foreground hover:bg-secondary/50",
          )}
        >
          <Icon size={16} />
          {label}
        </button>
      ))}
    </nav>
  );
}
