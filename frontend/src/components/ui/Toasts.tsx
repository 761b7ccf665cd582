import { useEffect, useRef, useState } from "react";
import { createPortal } from "react-dom";
import type { Toast, ToastItemProps, ToastStackProps, ToastType } from "../../types";
import { CircleAlert, CircleCheck, Info, X, type LucideIcon } from "lucide-react";
import { logToFile } from "../../lib/appLog";
import { cn } from "./cn";
import { useToastSlot } from "./toastSlot";

/** How long a toast slides in or out. */
const TRANSITION_MS = 300;
/** How long a toast stays when its duration is 0 or missing. */
export const DEFAULT_TOAST_MS = 3000;

// White text on these grounds keeps a contrast of at least 4.5:1.
const looks: Record<ToastType, { className: string; Icon: LucideIcon }> = {
  success: { className: "bg-green-700 text-white", Icon: CircleCheck },
  error: { className: "bg-destructive text-white", Icon: CircleAlert },
  info: { className: "bg-blue-600 text-white", Icon: Info },
};

/**
 * One toast: slides in from the right, stays its duration, slides out and is
 * removed. An error stays until it is closed: it is what the user has to read.
 */
export function ToastItem({ toast, onClose }: ToastItemProps) {
  const [shown, setShown] = useState(false);
  const removal = useRef<number | undefined>(undefined);
  // The callback may change with every redraw of the root; the timers must not.
  const close = useRef(onClose);
  close.current = onClose;

  const dismiss = () => {
    setShown(false);
    if (removal.current === undefined) {
      removal.current = window.setTimeout(() => close.current(toast.id), TRANSITION_MS);
    }
  };

  useEffect(() => {
    const frame = window.requestAnimationFrame(() => setShown(true));
    const stay = toast.duration > 0 ? toast.duration : DEFAULT_TOAST_MS;
    const timer = toast.type === "error" ? undefined : window.setTimeout(dismiss, stay);
    return () => {
      window.cancelAnimationFrame(frame);
      window.clearTimeout(timer);
      if (removal.current !== undefined) window.clearTimeout(removal.current);
      removal.current = undefined;
    };
    // Started once per toast: later redraws do not restart the time.
  }, [toast.id]);

  const { className, Icon } = looks[toast.type] ?? looks.info;
  return (
    <div
      // Errors interrupt a screen reader; the others are read when it is idle.
      role={toast.type === "error" ? "alert" : "status"}
      data-toast-type={toast.type}
      className={cn(
        "pointer-events-auto mb-2 flex w-full min-w-[300px] max-w-[560px] items-center gap-3 rounded-lg px-4 py-3 shadow-lg",
        "transition-all duration-300 ease-out",
        shown ? "translate-x-0 opacity-100" : "translate-x-full opacity-0",
        className,
      )}
    >
      <Icon size={18} className="shrink-0" />
      {/* min-w-0 lets the text shrink below its longest word, which then
          breaks, so that a long message wraps and the close button stays in
          view; a message taller than half the window scrolls inside the toast. */}
      <span className="max-h-[50vh] min-w-0 flex-1 overflow-y-auto whitespace-pre-wrap text-sm font-medium [overflow-wrap:anywhere]">
        {toast.message}
      </span>
      {toast.action && (
        <button
          type="button"
          onClick={() => {
            toast.action?.run();
            dismiss();
          }}
          className="shrink-0 rounded px-2 py-0.5 text-sm font-semibold underline underline-offset-2 hover:bg-white/20"
        >
          {toast.action.label}
        </button>
      )}
      <button type="button" aria-label="Close" onClick={dismiss} className="shrink-0 opacity-80 hover:opacity-100">
        <X size={16} />
      </button>
    </div>
  );
}

/**
 * The toasts in a column, newest at the bottom, in the lane at the bottom of
 * the window: the lane takes its room from the view above it (which scrolls)
 * rather than lying over it, so a notification never covers a control or a
 * view's progress. While a modal dialog is open, the notes raised since it
 * opened are drawn in its slot above its buttons; older notes (another view's
 * errors) stay in the lane behind the dialog. Every error notification is
 * also written to the log file.
 */
export function ToastStack({ toasts, removeToast }: ToastStackProps) {
  const slot = useToastSlot();
  // The errors on show already written to the log file, by id.
  const logged = useRef(new Set<string>());
  useEffect(() => {
    const onShow = new Set<string>();
    for (const toast of toasts) {
      if (toast.type !== "error") continue;
      onShow.add(toast.id);
      if (!logged.current.has(toast.id)) logToFile("error", toast.message);
    }
    logged.current = onShow;
  }, [toasts]);
  // The notes that were on show when the dialog of `slot` opened.
  const before = useRef<{ slot: HTMLElement | null; ids: Set<string> }>({ slot: null, ids: new Set() });
  if (before.current.slot !== slot) before.current = { slot, ids: new Set(toasts.map((t) => t.id)) };
  const inDialog = slot ? toasts.filter((t) => !before.current.ids.has(t.id)) : [];
  const inLane = slot ? toasts.filter((t) => before.current.ids.has(t.id)) : toasts;
  const items = (list: Toast[]) => list.map((toast) => <ToastItem key={toast.id} toast={toast} onClose={removeToast} />);
  return (
    <>
      <div
        data-testid="toasts"
        className="flex max-h-[40vh] shrink-0 flex-col items-end overflow-y-auto overflow-x-hidden px-4 pt-2 empty:hidden"
      >
        {items(inLane)}
      </div>
      {slot &&
        createPortal(
          <div data-testid="toasts" data-in-dialog="true" className="flex flex-col items-end">
            {items(inDialog)}
          </div>,
          slot,
        )}
    </>
  );
}
