import type { ReactNode } from "react";
import { cn } from "./cn";

export interface TabDefinition<T extends string> {
  id: T;
  label: string;
  icon?: ReactNode;
}

export interface TabsProps<T extends string> {
  tabs: TabDefinition<T>[];
  value: T;
  onChange: (id: T) => void;
  className?: string;
  /** Classes of the button on show and of the others. */
  activeClassName?: string;
  inactiveClassName?: string;
}

/** A row of tab buttons; the caller draws the content of the tab on show. */
export function Tabs<T extends string>({
  tabs,
  value,
  onChange,
  className,
  activeClassName = "border-b-2 border-primary text-primary",
  inactiveClassName = "text-muted-foreground hover:text-foreground",
}: TabsProps<T>) {
  return (
    <div role="tablist" className={cn("flex gap-1", className)}>
      {tabs.map((tab) => (
        <button
          key={tab.id}
          type="button"
          role="tab"
          aria-selected={tab.id === value}
          data-tab={tab.id}
          onClick={() => onChange(tab.id)}
          className={cn(
            "inline-flex items-center gap-2 px-3 py-2 text-sm font-medium transition-colors",
            tab.id === value ? activeClassName : inactiveClassName,
          )}
        >
          {tab.icon}
          {tab.label}
        </button>
      ))}
    </div>
  );
}
