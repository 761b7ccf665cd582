// The history tab: one card per stored transcription, newest first. A card
// opens the entry in the transcription tab; its buttons rename, e-mail or
// delete it. Cards are drawn a page at a time: the first page at once, the
// next ones as the list's end scrolls near (or on "Show more"), so a history
// of years opens as fast as one of days.

import { memo, useEffect, useRef, useState, type KeyboardEvent, type RefObject } from "react";
import { Calendar, Check, FileText, Mail, Pencil, Trash2, X } from "lucide-react";
import { Button, Card, Input } from "../../components/ui";
import { EmailComposeDialog } from "../../email";
import type { HistoryEntry, HistoryViewProps } from "../../types";

export const UNTITLED = "Untitled Recording";

/** The summary as plain text for the card: Markdown's marks removed, lines joined. */
export function plainSummary(summary: string): string {
  return summary
    .replace(/!?\[([^\]]*)\]\([^)]*\)/g, "$1") // links and images: their text
    .replace(/^\s{0,3}(#{1,6}\s+|>\s?|[-*+]\s+|\d+[.)]\s+)/gm, "") // headings, quotes, list marks
    .replace(/(\*\*|__|~~|`)/g, "")
    .replace(/(^|[\s(])[*_]([^*_\s][^*_]*?)[*_](?=[\s).,;:!?]|$)/gm, "$1$2") // *emphasis*
    .replace(/\s+/g, " ")
    .trim();
}

/** The first 150 characters of the plain summary followed by "...", or null when there is none. */
export function summaryPreview(summary: string): string | null {
  const text = plainSummary(summary);
  if (text === "") return null;
  return text.slice(0, 150) + "...";
}

/** Cards drawn when the tab opens: what a tall window shows. */
export const FIRST_PAGE = 12;
/** Cards added each time the end of the list comes near. */
export const NEXT_PAGE = 50;
/** How far below the visible part the list's end starts drawing the next page. */
const AHEAD = "1200px";

/** The nearest ancestor that scrolls, the root of the list's visible part (null: the window). */
function scrollingAncestor(el: Element): Element | null {
  for (let p = el.parentElement; p; p = p.parentElement) {
    if (/(auto|scroll)/.test(getComputedStyle(p).overflowY)) return p;
  }
  return null;
}

/** What a card does, read when it is used: the cards need not be drawn again when it changes. */
interface CardActions {
  openUnlessEditing: (entry: HistoryEntry) => void;
  onLoad: (entry: HistoryEntry) => void;
  onDelete: (id: string) => void;
  beginRename: (entry: HistoryEntry) => void;
  confirmRename: () => void;
  cancelRename: () => void;
  setEditName: (name: string) => void;
  onKey: (e: KeyboardEvent<HTMLInputElement>) => void;
  mail: (entry: HistoryEntry) => void;
}

interface HistoryCardProps {
  entry: HistoryEntry;
  editing: boolean;
  /** The edited name while `editing`. */
  editName: string;
  actions: RefObject<CardActions>;
}

/** One card; drawn again only when its entry or its editing changes. */
const HistoryCard = memo(function HistoryCard({ entry, editing, editName, actions }: HistoryCardProps) {
  const preview = summaryPreview(entry.summary);
  return (
    <li key={entry.id} data-testid="history-entry">
      {/* The whole card opens the entry, its padding too; its buttons and the
          rename field keep their own clicks. */}
      <Card
        className="group relative cursor-pointer p-4 transition-shadow hover:shadow-md"
        data-testid="history-card"
        onClick={(e) => {
          if (!(e.target as Element).closest("button, input")) actions.current.openUnlessEditing(entry);
        }}
      >
        {editing ? (
          <div className="flex items-center gap-2 pr-2">
            <Input
              autoFocus
              aria-label="New title"
              value={editName}
              onChange={(e) => actions.current.setEditName(e.target.value)}
              onKeyDown={(e) => actions.current.onKey(e)}
              onClick={(e) => e.stopPropagation()}
            />
            <Button variant="ghost" size="icon" title="Save" onClick={() => actions.current.confirmRename()}>
              <Check className="h-4 w-4" aria-hidden />
            </Button>
            <Button variant="ghost" size="icon" title="Cancel" onClick={() => actions.current.cancelRename()}>
              <X className="h-4 w-4" aria-hidden />
            </Button>
          </div>
        ) : (
          <h3 className="pr-28 font-semibold" data-testid="history-title" onClick={() => actions.current.onLoad(entry)}>
            {/* A button, so that Tab reaches the title and Enter or Space opens the
                entry; its click reaches the heading's handler. */}
            <button
              type="button"
              className="rounded-sm text-left hover:underline focus-visible:underline focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-ring"
            >
              {entry.subject || UNTITLED}
            </button>
          </h3>
        )}

        <div className="mt-1 flex flex-wrap items-center gap-2 text-xs text-muted-foreground">
          <Calendar className="h-3.5 w-3.5" aria-hidden />
          <span>{entry.date}</span>
          {entry.filename && (
            <span className="rounded bg-secondary px-1.5 py-0.5 font-mono">{entry.filename}</span>
          )}
        </div>

        <p className="mt-2 line-clamp-2 text-sm text-muted-foreground" data-testid="history-preview">
          {preview ?? <span className="italic">No summary available.</span>}
        </p>

        {!editing && (
          <div className="absolute right-3 top-3 flex gap-1 opacity-0 transition-opacity group-hover:opacity-100 group-focus-within:opacity-100">
            <Button variant="ghost" size="icon" title="Rename" onClick={() => actions.current.beginRename(entry)}>
              <Pencil className="h-4 w-4" aria-hidden />
            </Button>
            <Button variant="ghost" size="icon" title="Send Email" onClick={() => actions.current.mail(entry)}>
              <Mail className="h-4 w-4" aria-hidden />
            </Button>
            <Button variant="ghost" size="icon" title="Delete" onClick={() => actions.current.onDelete(entry.id)}>
              <Trash2 className="h-4 w-4" aria-hidden />
            </Button>
          </div>
        )}
      </Card>
    </li>
  );
});

export function HistoryView(props: HistoryViewProps) {
  const { history, onLoad, onDelete, onRename } = props;
  const [drawn, setDrawn] = useState(FIRST_PAGE);
  const more = history.length - drawn;
  const showMore = () => setDrawn((n) => n + NEXT_PAGE);
  const end = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const marker = end.current;
    if (more <= 0 || !marker || typeof IntersectionObserver === "undefined") return;
    const observer = new IntersectionObserver((seen) => {
      if (seen.some((e) => e.isIntersecting)) showMore();
    }, { root: scrollingAncestor(marker), rootMargin: AHEAD });
    observer.observe(marker);
    return () => observer.disconnect();
  }, [more > 0, drawn]);
  const [editingId, setEditingId] = useState<string | null>(null);
  const [editName, setEditName] = useState("");
  const [mailEntry, setMailEntry] = useState<HistoryEntry | null>(null);

  const beginRename = (entry: HistoryEntry) => {
    setEditingId(entry.id);
    setEditName(entry.subject || UNTITLED);
  };

  const confirmRename = () => {
    const name = editName.trim();
    if (!editingId || !name) return;
    onRename(editingId, name);
    setEditingId(null);
  };

  const onKey = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === "Enter") confirmRename();
    else if (e.key === "Escape") setEditingId(null);
  };

  // Date lines and summaries do nothing while a title is being edited; titles still open.
  const openUnlessEditing = (entry: HistoryEntry) => {
    if (editingId === null) onLoad(entry);
  };

  const actions = useRef<CardActions>(null as unknown as CardActions);
  actions.current = {
    openUnlessEditing,
    onLoad,
    onDelete,
    beginRename,
    confirmRename,
    cancelRename: () => setEditingId(null),
    setEditName,
    onKey,
    mail: setMailEntry,
  };

  return (
    <div className="mx-auto flex w-full max-w-3xl flex-col gap-4 p-6" data-testid="history-view">
      <h2 className="flex items-center gap-2 text-2xl font-semibold">
        <FileText className="h-6 w-6" aria-hidden />
        Recording History
      </h2>

      {history.length === 0 ? (
        <div className="flex flex-col items-center gap-2 py-16 text-muted-foreground">
          <FileText className="h-12 w-12 opacity-30" aria-hidden />
          <p>No history found.</p>
        </div>
      ) : (
        <ul className="flex flex-col gap-3">
          {history.slice(0, drawn).map((entry) => (
            <HistoryCard
              key={entry.id}
              entry={entry}
              editing={editingId === entry.id}
              editName={editingId === entry.id ? editName : ""}
              actions={actions}
            />
          ))}
        </ul>
      )}
      {more > 0 && (
        <div ref={end} className="flex justify-center">
          <Button variant="outline" size="sm" onClick={showMore}>
            Show more ({more} more)
          </Button>
        </div>
      )}

      <EmailComposeDialog
        isOpen={mailEntry !== null}
        onClose={() => setMailEntry(null)}
        initialRecipients={[]}
        initialSubject={mailEntry?.subject || "Meeting Summary"}
        initialBody={mailEntry?.summary ?? ""}
        emailTemplates={props.emailTemplates}
        smtpConfig={props.smtpConfig}
        addToast={props.addToast}
      />
    </div>
  );
}
