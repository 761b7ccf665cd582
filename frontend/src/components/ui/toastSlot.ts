// Where the notifications are drawn: in their corner of the window, or, while
// a modal dialog is open, in the slot that dialog keeps above its buttons, so
// that no notification ever covers a dialog's buttons. With dialogs over
// dialogs, the one opened last holds them.

import { useSyncExternalStore } from "react";

let slots: HTMLElement[] = [];
const listeners = new Set<() => void>();

function changed() {
  for (const listener of listeners) listener();
}

/** A dialog's slot, from its mount: the notifications are drawn in it. */
export function claimToastSlot(element: HTMLElement): void {
  slots = [...slots.filter((s) => s !== element), element];
  changed();
}

/** At the dialog's unmount: the slot is given back. */
export function releaseToastSlot(element: HTMLElement): void {
  slots = slots.filter((s) => s !== element);
  changed();
}

function subscribe(listener: () => void) {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}

const current = () => slots[slots.length - 1] ?? null;

/** The slot of the dialog opened last, or null while no dialog is open. */
export function useToastSlot(): HTMLElement | null {
  return useSyncExternalStore(subscribe, current, () => null);
}
