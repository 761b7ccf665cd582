// Keyboard handling of a modal dialog: it takes the focus when it opens,
// keeps Tab and Shift+Tab inside, closes on Escape and gives the focus back
// to the element that had it when it closes. An Escape that ends an input
// method's composition closes nothing.

import { useEffect, useRef, type KeyboardEvent, type RefObject } from "react";

const FOCUSABLE = [
  "a[href]",
  "button:not([disabled])",
  "input:not([disabled]):not([type='hidden'])",
  "select:not([disabled])",
  "textarea:not([disabled])",
  "iframe",
  "[tabindex]:not([tabindex='-1'])",
].join(",");

/** The elements inside `root` that Tab reaches, in document order. */
export function focusableIn(root: HTMLElement): HTMLElement[] {
  return [...root.querySelectorAll<HTMLElement>(FOCUSABLE)].filter((el) => !el.closest("[hidden],[inert]"));
}

/** The control a dialog starts with: the first one outside its title bar. */
function initialFocus(root: HTMLElement): HTMLElement {
  const items = focusableIn(root);
  return items.find((el) => !el.closest("[data-dialog-title-bar]")) ?? items[0] ?? root;
}

/**
 * For a dialog that is mounted while open: focuses its first control outside
 * the title bar (the dialog itself when it has none) at mount and restores the earlier focus at
 * unmount. Returns the key handler to put on the dialog's outermost element.
 * `onClose` is read when Escape is pressed, so it may change between renders.
 */
export function useDialogFocus(dialog: RefObject<HTMLElement | null>, onClose: () => void) {
  const close = useRef(onClose);
  close.current = onClose;

  useEffect(() => {
    const before = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    const root = dialog.current;
    if (root) initialFocus(root).focus();

    // Focus that lands outside (a click on the darkened page) is brought back.
    const keepInside = (event: FocusEvent) => {
      const inside = dialog.current;
      if (inside && event.target instanceof Node && !inside.contains(event.target)) {
        initialFocus(inside).focus();
      }
    };
    document.addEventListener("focusin", keepInside);
    return () => {
      document.removeEventListener("focusin", keepInside);
      if (before?.isConnected) before.focus();
    };
  }, [dialog]);

  return (event: KeyboardEvent<HTMLElement>) => {
    const root = dialog.current;
    if (!root) return;
    if (event.key === "Escape") {
      // An input method's composition ends with this Escape; the dialog stays.
      // (keyCode 229 marks keys an input method handles, in engines that end
      // the composition before the key event arrives.)
      if (event.nativeEvent.isComposing || event.keyCode === 229) return;
      event.preventDefault();
      event.stopPropagation();
      close.current();
      return;
    }
    if (event.key !== "Tab") return;
    const items = focusableIn(root);
    if (items.length === 0) {
      event.preventDefault();
      root.focus();
      return;
    }
    const first = items[0]!;
    const last = items[items.length - 1]!;
    const active = document.activeElement;
    if (event.shiftKey && (active === first || active === root)) {
      event.preventDefault();
      last.focus();
    } else if (!event.shiftKey && active === last) {
      event.preventDefault();
      first.focus();
    }
  };
}
