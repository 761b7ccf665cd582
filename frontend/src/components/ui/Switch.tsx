import type { InputHTMLAttributes } from "react";
import { cn } from "./cn";

interface ToggleProps extends Omit<InputHTMLAttributes<HTMLInputElement>, "type" | "onChange" | "checked"> {
  checked: boolean;
  onCheckedChange: (checked: boolean) => void;
}

/** An on/off switch drawn as a sliding knob. */
export function Switch({ checked, onCheckedChange, className, disabled, ...rest }: ToggleProps) {
  return (
    <label className={cn("relative inline-flex h-6 w-11 shrink-0 cursor-pointer items-center", disabled && "opacity-50", className)}>
      <input
        type="checkbox"
        role="switch"
        className="peer sr-only"
        checked={checked}
        disabled={disabled}
        onChange={(e) => onCheckedChange(e.target.checked)}
        {...rest}
      />
      <span className="absolute inset-0 rounded-full bg-input transition-colors peer-checked:bg-primary peer-focus-visible:ring-2 peer-focus-visible:ring-ring" />
      <span className="absolute left-0.5 h-5 w-5 rounded-full bg-background shadow transition-transform peer-checked:translate-x-5" />
    </label>
  );
}

/** A plain checkbox in the theme's colours. */
export function Checkbox({ checked, onCheckedChange, className, ...rest }: ToggleProps) {
  return (
    <input
      type="checkbox"
      className={cn("h-4 w-4 shrink-0 cursor-pointer rounded border-input accent-primary", className)}
      checked={checked}
      onChange={(e) => onCheckedChange(e.target.checked)}
      {...rest}
    />
  );
}
