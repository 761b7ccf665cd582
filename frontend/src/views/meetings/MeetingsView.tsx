// The meetings tab: signs in to Microsoft 365, lists the coming week's
// calendar events by local day, shows their details and joins a meeting,
// which opens its link and has the recorder start a meeting recording.

import { useCallback, useEffect, useRef, useState } from "react";
import { Calendar, Loader2, LogIn, MapPin, RefreshCw, Users, Video } from "lucide-react";
import { Button, Card, CardContent, Select } from "../../components/ui";
import { cn } from "../../components/ui/cn";
import { errorText, invoke } from "../../lib/bridge";
import { logActivity, logFailure } from "../../lib/activityLog";
import { openUrl } from "../../lib/shell";
import type { CalendarEvent, MeetingsViewProps, ModelInfo } from "../../types";
import {
  attendeeLabel,
  formatTime,
  groupByDay,
  joinUrlOf,
  parseUtcDateTime,
  responseKind,
  sortEvents,
  sortModels,
  type TimedEvent,
} from "./calendar";
import { sanitizeEventBody } from "./sanitize";
import { OUTSIDE_HTML_BOX, openLinksOutside } from "../../lib/safeHtml";
import { CalendarSession, REFRESH_TOKEN_SECRET, SessionEnded, TOKEN_SECRET } from "./session";

export { TOKEN_SECRET };
/** What the tab says while the browser has the sign-in. */
export const WAITING_TEXT = "Waiting for the sign-in in your browser...";
/** The redirect the app registration must allow; the port changes with every sign-in. */
export const REDIRECT_NOTE_ADDRESS = "http://localhost/auth/callback";

/** The note of a join whose meeting link the system could not open. */
export const joinLinkFailureNote = (reason: string) =>
  `Could not open the meeting link (${reason}). The recording starts anyway: join the meeting in its own app.`;

export function MeetingsView({
  azureClientId,
  onStartRecording,
  apiKey,
  productId,
  selectedModel,
  onModelChange,
  onOpenSettings,
  addToast,
}: MeetingsViewProps) {
  const [connected, setConnected] = useState(false);
  // A sign-in waits for the browser (it can be cancelled).
  const [waiting, setWaiting] = useState(false);
  const clientId = useRef(azureClientId);
  clientId.current = azureClientId;
  const session = useRef<CalendarSession | null>(null);
  session.current ??= new CalendarSession(invoke, () => clientId.current);
  const [events, setEvents] = useState<CalendarEvent[]>([]);
  const [loading, setLoading] = useState(false);
  // The last failure to show, none while there is none (also an empty text is one).
  const [error, setError] = useState<string | null>(null);
  const [openDetails, setOpenDetails] = useState<Set<string>>(() => new Set());
  const [models, setModels] = useState<ModelInfo[]>([]);

  // Answers that arrive after the tab was left change nothing.
  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  // Counts event loads and sign-outs: only the answer of the latest load
  // counts, so a late answer for a token already signed out changes nothing.
  const loadSeq = useRef(0);

  const signOut = useCallback((why: string) => {
    logActivity(`Signed out of Microsoft 365 (${why})`);
    loadSeq.current += 1;
    session.current?.clear();
    for (const name of [TOKEN_SECRET, REFRESH_TOKEN_SECRET]) {
      invoke("delete_secret", { name }).catch((e: unknown) => console.error("Failed to remove token:", e));
    }
    setConnected(false);
    setEvents([]);
    setLoading(false);
  }, []);

  const loadEvents = useCallback(
    async () => {
      const seq = ++loadSeq.current;
      const current = () => alive.current && seq === loadSeq.current;
      setLoading(true);
      setError(null);
      try {
        const answer = await session.current!.readCalendar();
        if (current()) setEvents(Array.isArray(answer) ? answer : []);
      } catch (e) {
        console.error("Fetch failed", e);
        if (current()) {
          logFailure(`Calendar not loaded: ${errorText(e)}`);
          // Signed out only when the sign-in itself has ended; a refused or
          // failed read leaves the session for the next try.
          if (e instanceof SessionEnded) {
            signOut("the sign-in has ended");
            setError(e.message);
          } else {
            setError(`Fetch failed: ${errorText(e)}`);
          }
        }
      } finally {
        if (current()) setLoading(false);
      }
    },
    [signOut],
  );

  useEffect(() => {
    if (!apiKey || !productId) return;
    invoke("get_available_models", { apiKey, productId })
      .then((list) => {
        if (alive.current && Array.isArray(list) && list.length > 0) setModels(sortModels(list));
      })
      .catch((e: unknown) => console.error("Failed to load models:", e));
  }, [apiKey, productId]);

  useEffect(() => {
    invoke("read_secret", { name: TOKEN_SECRET })
      .then((stored) => {
        if (!alive.current || typeof stored !== "string" || stored === "") return;
        session.current!.resume(stored);
        setConnected(true);
        void loadEvents();
      })
      .catch((e: unknown) => console.error("Failed to read token:", e));
  }, [loadEvents]);

  // Counts sign-ins and cancels: only the latest sign-in, not cancelled,
  // shows its outcome (a cancelled one rejects with the cancel's text).
  const signInSeq = useRef(0);

  const connect = async () => {
    localStorage.setItem("m365_client_id", azureClientId);
    const seq = ++signInSeq.current;
    const current = () => alive.current && seq === signInSeq.current;
    setLoading(true);
    setWaiting(true);
    setError(null);
    try {
      const tokens = await invoke("start_auth_flow", { clientId: azureClientId });
      // Stored even when the tab was left while the browser was open, so the
      // next visit finds the account connected.
      session.current!.take(tokens);
      logActivity("Signed in to Microsoft 365");
      if (!current()) return;
      setWaiting(false);
      setConnected(true);
      // Loading stays on until the events of the new sign-in are in.
      await loadEvents();
    } catch (e) {
      console.error("Auth failed", e);
      logFailure(`Sign-in to Microsoft 365 failed: ${errorText(e)}`);
      if (current()) setError(errorText(e));
    } finally {
      if (current()) {
        setWaiting(false);
        setLoading(false);
      }
    }
  };

  const cancelSignIn = () => {
    signInSeq.current += 1;
    setWaiting(false);
    setLoading(false);
    logActivity("Sign-in to Microsoft 365 cancelled");
    invoke("cancel_auth_flow").catch((e: unknown) => console.error("Failed to cancel the sign-in:", e));
  };

  // The recording starts even when the link cannot be opened: the user may
  // join the meeting another way, and is told to.
  const join = async (event: CalendarEvent, url: string) => {
    const named = event.subject ? `"${event.subject}"` : "a meeting without a subject";
    try {
      await openUrl(url);
      logActivity(`Joined ${named}: its link was opened, the recording is started`);
    } catch (e) {
      console.error("Failed to join", e);
      addToast(joinLinkFailureNote(errorText(e)), "error");
      logActivity(`Joined ${named}: its link could not be opened, the recording is started`);
    }
    // The scheduled end tells the recorder how long the meeting's silences are no end of it.
    const endsAt = parseUtcDateTime(event.end?.dateTime).getTime();
    onStartRecording(event.subject ?? "", Number.isNaN(endsAt) ? null : endsAt);
  };

  const toggleDetails = (id: string) =>
    setOpenDetails((open) => {
      const next = new Set(open);
      if (next.has(id)) next.delete(id);
      else next.add(id);
      return next;
    });

  const groups = groupByDay(sortEvents(events), new Date());

  return (
    <div data-testid="meetings-view" className="mx-auto flex w-full max-w-4xl flex-col gap-6 p-6">
      <h1 className="flex items-center gap-2 text-2xl font-bold">
        <Calendar size={24} />
        Upcoming Meetings
      </h1>

      {!connected ? (
        <SignInPanel
          azureClientId={azureClientId}
          loading={loading}
          waiting={waiting}
          error={error}
          onConnect={() => void connect()}
          onCancel={cancelSignIn}
          onOpenSettings={onOpenSettings}
        />
      ) : (
        <div className="flex flex-col gap-4">
          <div className="flex flex-wrap items-center justify-between gap-3">
            <h2 className="text-lg font-semibold">Next 7 Days</h2>
            <div className="flex items-center gap-2">
              <span className="text-sm text-muted-foreground">Using:</span>
              <Select
                aria-label="Model"
                className="h-9 w-48"
                value={selectedModel}
                onValueChange={onModelChange}
              >
                {!models.some((m) => m.id === selectedModel) && <option value={selectedModel}>{selectedModel}</option>}
                {models.map((m) => (
                  <option key={m.id} value={m.id}>
                    {m.name}
                  </option>
                ))}
              </Select>
              <Button
                variant="outline"
                size="icon"
                title="Refresh"
                aria-label="Refresh"
                disabled={loading}
                onClick={() => void loadEvents()}
              >
                <RefreshCw size={16} className={cn(loading && "animate-spin")} />
              </Button>
              <Button variant="outline" size="icon" title="Logout" aria-label="Logout" onClick={() => signOut("by the user")}>
                <LogIn size={16} className="rotate-180" />
              </Button>
            </div>
          </div>

          {error !== null && (
            <div role="alert" className="flex items-center justify-between gap-3 rounded-md border border-destructive/50 bg-destructive/10 p-3 text-sm text-destructive">
              <span className="select-text break-all">{error}</span>
              <Button variant="link" className="h-auto p-0" onClick={() => void loadEvents()}>
                Retry
              </Button>
            </div>
          )}

          {events.length === 0 && !loading && (
            <div className="flex flex-col items-center gap-3 py-16 text-muted-foreground">
              <Calendar size={48} className="opacity-30" />
              <p>No upcoming meetings found for the next 7 days.</p>
            </div>
          )}

          {groups.map((group) => (
            <section key={group.label} className="flex flex-col gap-2">
              <h3 className="sticky top-0 z-10 bg-background/95 py-2 text-sm font-semibold uppercase tracking-wide text-muted-foreground backdrop-blur">
                {group.label}
              </h3>
              {group.events.map((timed, index) => (
                <EventCard
                  key={timed.event.id ?? `${group.label}-${index}`}
                  timed={timed}
                  selectedModel={selectedModel}
                  detailsOpen={timed.event.id !== undefined && openDetails.has(timed.event.id)}
                  onToggleDetails={() => timed.event.id !== undefined && toggleDetails(timed.event.id)}
                  onJoin={(url) => void join(timed.event, url)}
                />
              ))}
            </section>
          ))}
        </div>
      )}
    </div>
  );
}

function SignInPanel({
  azureClientId,
  loading,
  waiting,
  error,
  onConnect,
  onCancel,
  onOpenSettings,
}: {
  azureClientId: string;
  loading: boolean;
  waiting: boolean;
  error: string | null;
  onConnect: () => void;
  onCancel: () => void;
  onOpenSettings?: MeetingsViewProps["onOpenSettings"];
}) {
  return (
    <Card>
      <CardContent className="flex flex-col items-center gap-4 p-8 text-center">
        <h2 className="text-xl font-semibold">Connect Microsoft 365</h2>
        <p className="max-w-md text-sm text-muted-foreground">
          Connect your account to see upcoming Teams &amp; Zoom meetings and join them with one click.
        </p>
        <div
          data-testid="client-id-status"
          className={cn(
            "rounded-md px-3 py-1 text-sm font-medium",
            azureClientId ? "bg-green-100 text-green-700" : "bg-red-100 text-red-700",
          )}
        >
          {azureClientId ? "Client ID Configured" : "Client ID Missing in Settings"}
        </div>
        {/* The Client ID is entered under Settings -> Email, "Microsoft 365". */}
        <Button variant="link" size="sm" onClick={() => onOpenSettings?.("email")} data-testid="client-id-settings">
          {azureClientId ? "Change the Client ID in Settings → Email" : "Enter the Client ID in Settings → Email"}
        </Button>
        <Button onClick={onConnect} disabled={!azureClientId || loading}>
          {loading ? <Loader2 size={16} className="animate-spin" /> : <LogIn size={16} />}
          Connect Account
        </Button>
        {waiting && (
          <div data-testid="sign-in-waiting" role="status" className="flex items-center gap-3 text-sm text-muted-foreground">
            <span>{WAITING_TEXT}</span>
            <Button variant="outline" size="sm" onClick={onCancel}>
              Cancel
            </Button>
          </div>
        )}
        {error !== null && (
          <div role="alert" className="w-full select-text break-all rounded-md border border-destructive/50 bg-destructive/10 p-3 text-left text-sm text-destructive">
            <strong>Error:</strong> {error}
          </div>
        )}
        <p className="text-xs text-muted-foreground">
          Note: Requires an Azure App Registration (Multitenant) with redirect URI:
          <br />
          <code className="select-text rounded bg-muted px-1 py-0.5">{REDIRECT_NOTE_ADDRESS}</code>
        </p>
      </CardContent>
    </Card>
  );
}

const DOT_CLASSES = {
  accepted: "bg-green-500 shadow-[0_0_6px_rgba(34,197,94,0.8)]",
  declined: "bg-red-500",
  other: "bg-yellow-400",
} as const;

function EventCard({
  timed,
  selectedModel,
  detailsOpen,
  onToggleDetails,
  onJoin,
}: {
  timed: TimedEvent;
  selectedModel: string;
  detailsOpen: boolean;
  onToggleDetails: () => void;
  onJoin: (url: string) => void;
}) {
  const { event, start, end } = timed;
  const url = joinUrlOf(event);
  const location = event.location?.displayName;
  return (
    <Card data-testid="meeting-event">
      <CardContent className="flex flex-col gap-3 p-4">
        <div className="flex items-start justify-between gap-4">
          <div className="flex min-w-0 flex-col gap-1">
            <div className="flex items-baseline gap-2">
              <span className="font-mono text-xl font-semibold">{formatTime(start)}</span>
              <span className="text-sm text-muted-foreground">- {formatTime(end)}</span>
            </div>
            <p className="truncate font-medium" title={event.subject} data-testid="meeting-subject">
              {event.subject}
            </p>
            {location && (
              <p className="flex items-center gap-1 text-sm text-muted-foreground">
                <MapPin size={14} className="shrink-0" aria-hidden />
                {location}
              </p>
            )}
          </div>
          {url ? (
            <Button
              className="bg-green-600 text-white hover:bg-green-700"
              title={`Join & Summarize with ${selectedModel}`}
              onClick={() => onJoin(url)}
            >
              <Video size={16} />
              JOIN
            </Button>
          ) : (
            <span className="rounded-full bg-secondary px-3 py-1 text-xs text-muted-foreground">No Link</span>
          )}
        </div>
        <Button variant="link" className="h-auto self-start p-0 text-xs" onClick={onToggleDetails}>
          {detailsOpen ? "Hide Details" : "Show Details"}
        </Button>
        {detailsOpen && <EventDetails event={event} />}
      </CardContent>
    </Card>
  );
}

function EventDetails({ event }: { event: CalendarEvent }) {
  const html = event.body?.content;
  const attendees = event.attendees ?? [];
  return (
    <div data-testid="meeting-details" className="flex flex-col gap-3 border-t pt-3">
      {event.subject && <p className="select-text font-medium [overflow-wrap:anywhere]">{event.subject}</p>}
      {html ? (
        <div
          className={`prose prose-sm max-w-none select-text ${OUTSIDE_HTML_BOX}`}
          onClick={openLinksOutside}
          dangerouslySetInnerHTML={{ __html: sanitizeEventBody(html) }}
        />
      ) : (
        <p className="select-text whitespace-pre-wrap text-sm">{event.bodyPreview || "No details available."}</p>
      )}
      {attendees.length > 0 && (
        <div className="flex flex-col gap-2">
          <h4 className="flex items-center gap-1.5 text-sm font-semibold">
            <Users size={14} aria-hidden />
            Attendees ({attendees.length})
          </h4>
          <div className="flex flex-wrap gap-2">
            {attendees.map((attendee, index) => {
              const response = attendee.status?.response ?? "";
              return (
                <span
                  key={index}
                  className="flex items-center gap-2 rounded-full bg-secondary px-3 py-1 text-xs"
                  title={attendee.emailAddress?.address}
                >
                  <span
                    className={cn("h-2 w-2 shrink-0 rounded-full", DOT_CLASSES[responseKind(response)])}
                    title={`Status: ${response}`}
                  />
                  <span className="max-w-[160px] truncate">{attendeeLabel(attendee)}</span>
                </span>
              );
            })}
          </div>
        </div>
      )}
    </div>
  );
}
