// Pieces shared by the e-mail dialogs: the modal frame over a darkened page
// and the preview frame that shows an e-mail without running it.

import { useEffect, useRef, useState, type ReactNode } from "react";
import { X } from "lucide-react";
import { Button } from "../components/ui";
import { claimToastSlot, releaseToastSlot } from "../components/ui/toastSlot";
import { useDialogFocus } from "../components/ui/useDialogFocus";
import { previewDocument } from "./html";

export function Modal({
  title,
  icon,
  onClose,
  children,
  footer,
  testId,
  unsavedEdits = false,
}: {
  title: string;
  icon?: ReactNode;
  onClose: () => void;
  children: ReactNode;
  footer: ReactNode;
  testId: string;
  /** While true, Escape keeps the dialog and its edits and says how to discard them. */
  unsavedEdits?: boolean;
}) {
  const dialog = useRef<HTMLDivElement>(null);
  const [escapeRefused, setEscapeRefused] = useState(false);
  useEffect(() => {
    if (!unsavedEdits) setEscapeRefused(false);
  }, [unsavedEdits]);
  const onKeyDown = useDialogFocus(dialog, () => (unsavedEdits ? setEscapeRefused(true) : onClose()));
  // Notifications are drawn here while the dialog is open, above its buttons.
  const toastSlot = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const slot = toastSlot.current;
    if (!slot) return;
    claimToastSlot(slot);
    return () => releaseToastSlot(slot);
  }, []);
  return (
    // The overlay covers the whole window: "!m-0" keeps a parent's space-y-*
    // margin from moving it down and uncovering the page behind.
    <div
      data-testid={`${testId}-overlay`}
      className="fixed inset-0 z-50 !m-0 flex items-center justify-center bg-black/60 p-4 backdrop-blur-sm"
      onKeyDown={onKeyDown}
    >
      <div
        ref={dialog}
        role="dialog"
        aria-modal="true"
        aria-label={title}
        tabIndex={-1}
        data-testid={testId}
        className="flex max-h-[90vh] w-full max-w-3xl flex-col overflow-hidden rounded-lg border bg-card text-card-foreground shadow-xl outline-none"
      >
        <div data-dialog-title-bar className="flex items-center justify-between border-b px-6 py-4">
          <h2 className="flex items-center gap-2 text-lg font-semibold">
            {icon}
            {title}
          </h2>
          <Button variant="ghost" size="icon" aria-label="Close" onClick={onClose}>
            <X size={18} />
          </Button>
        </div>
        <div className="flex min-h-0 flex-1 flex-col gap-4 overflow-y-auto px-6 py-4">{children}</div>
        {escapeRefused && (
          <p role="status" data-testid="unsaved-edits-kept" className="border-t px-6 py-2 text-sm text-muted-foreground">
            Your changes are kept. Press Cancel to discard them.
          </p>
        )}
        <div ref={toastSlot} data-testid={`${testId}-notifications`} className="shrink-0 px-6 empty:hidden" />
        <div className="flex items-center justify-end gap-2 border-t px-6 py-4">{footer}</div>
      </div>
    </div>
  );
}

/**
 * The e-mail shown as a document on a white ground. The sandbox grants
 * "allow-same-origin" alone: no script in the body runs, and without scripts
 * the document cannot reach the page around it. The document's own policy
 * (`previewDocument`) lets it load nothing from the network.
 */
export function EmailPreviewFrame({ html }: { html: string }) {
  return (
    <iframe
      title="Email Preview"
      sandbox="allow-same-origin"
      srcDoc={previewDocument(html)}
      className="h-[420px] w-full rounded-md border bg-white"
    />
  );
}
