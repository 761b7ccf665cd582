// The Microsoft session as the meetings tab holds it: the access token and
// when it runs out. The refresh token stays on the native side (in the
// desktop's secret store); the tab asks for a new access token shortly
// before the old one ends, and once more when the calendar refuses one.

import { errorKind, errorText, type Invoke } from "../../lib/bridge";
import type { AuthTokens, CalendarEvent } from "../../types";

/** The secret store's name of the Microsoft access token. */
export const TOKEN_SECRET = "m365_token";
/** The secret store's name of the refresh token (written and read by the native side only). */
export const REFRESH_TOKEN_SECRET = "m365_refresh_token";

const FIVE_MINUTES_MS = 5 * 60 * 1000;

/** The sign-in has ended: the refresh was refused, or nothing is kept to refresh with. */
export class SessionEnded extends Error {
  override readonly name = "SessionEnded";
}

/** How long before its end a token of `lifetimeMs` is renewed: a quarter of its lifetime, at most five minutes. */
export function renewalMarginMs(lifetimeMs: number): number {
  return Math.min(FIVE_MINUTES_MS, lifetimeMs / 4);
}

export class CalendarSession {
  token = "";
  /** When the token is to be renewed (ms since the epoch); null when unknown. */
  private renewAt: number | null = null;
  private refreshing: Promise<string> | null = null;

  constructor(
    private readonly invoke: Invoke,
    private readonly clientId: () => string,
    private readonly now: () => number = Date.now,
  ) {}

  /** Takes the tokens of a sign-in or a refresh, and stores the access token. */
  take(tokens: AuthTokens): void {
    this.token = tokens.accessToken;
    const lifetime = typeof tokens.expiresIn === "number" ? tokens.expiresIn * 1000 : null;
    this.renewAt = lifetime === null ? null : this.now() + lifetime - renewalMarginMs(lifetime);
    this.invoke("save_secret", { name: TOKEN_SECRET, value: tokens.accessToken }).catch((e: unknown) =>
      console.error("Failed to store token:", e),
    );
  }

  /** A token read back from the secret store: its end is not known. */
  resume(token: string): void {
    this.token = token;
    this.renewAt = null;
  }

  clear(): void {
    this.token = "";
    this.renewAt = null;
  }

  /**
   * A new access token from the native side. Rejects with SessionEnded when
   * the sign-in has ended, else with the failure (the session stays).
   * Refreshes asked for while one runs share it.
   */
  refresh(): Promise<string> {
    this.refreshing ??= this.invoke("refresh_auth_token", { clientId: this.clientId() })
      .then(
        (tokens) => {
          this.take(tokens);
          return tokens.accessToken;
        },
        (error: unknown) => {
          if (errorKind(error) === "unauthorized") throw new SessionEnded(errorText(error));
          throw error;
        },
      )
      .finally(() => {
        this.refreshing = null;
      });
    return this.refreshing;
  }

  /** A token to send: renewed first when its end is near. */
  async current(): Promise<string> {
    if (this.renewAt !== null && this.now() >= this.renewAt) return this.refresh();
    return this.token;
  }

  /**
   * The calendar's events with a current token; a token the calendar
   * refuses is renewed once and the read tried again (a second refusal is a
   * failure like any other, and the session stays).
   */
  async readCalendar(): Promise<CalendarEvent[]> {
    const token = await this.current();
    try {
      return await this.invoke("get_calendar_events", { token });
    } catch (error) {
      if (errorKind(error) !== "unauthorized") throw error;
      return this.invoke("get_calendar_events", { token: await this.refresh() });
    }
  }
}
