// @vitest-environment jsdom
import { act, createElement } from "react";
import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import {
  allByText,
  byText,
  click,
  enter,
  installFakeNative,
  render,
  settle,
  type CommandHandler,
  type Rendered,
} from "../../testing/dom";
import { CommandError } from "../../lib/bridge";
import type { CalendarEvent, MeetingsViewProps } from "../../types";
import { MeetingsView } from "./MeetingsView";
import { parseUtcDateTime } from "./calendar";

const native = installFakeNative();
beforeAll(() => {
  process.env.TZ = "UTC";
});

const soon = (hours: number) => {
  const at = new Date(Date.now() + hours * 3600_000);
  return at.toISOString().replace("Z", "").replace(/\.(\d{3})$/, ".$10000");
};

const teams: CalendarEvent = {
  id: "e1",
  subject: "Weekly Sync",
  start: { dateTime: soon(3), timeZone: "UTC" },
  end: { dateTime: soon(4), timeZone: "UTC" },
  location: { displayName: "Room 4" },
  onlineMeeting: { joinUrl: "https://teams.example/join/e1" },
  body: { contentType: "html", content: '<p>Agenda</p><script>window.__ran = true</script><img src="x" onerror="window.__ran = true">' },
  bodyPreview: "Agenda",
  attendees: [
    { status: { response: "accepted" }, emailAddress: { name: "Ana", address: "ana@x.org" } },
    { status: { response: "tentativelyAccepted" }, emailAddress: { name: "", address: "bo@x.org" } },
  ],
};
const offline: CalendarEvent = {
  id: "e0",
  subject: "Lunch",
  start: { dateTime: soon(1), timeZone: "UTC" },
  end: { dateTime: soon(2), timeZone: "UTC" },
  onlineMeeting: null,
  bodyPreview: "",
};

// A native side with a stored token and a calendar; `overrides` replace single commands.
function nativeWith(overrides: Record<string, CommandHandler> = {}): CommandHandler {
  const base: Record<string, CommandHandler> = {
    read_secret: () => "stored-token",
    get_calendar_events: () => [teams, offline],
    get_available_models: () => [
      { id: "mixtral", name: "mixtral" },
      { id: "gemma", name: "gemma" },
    ],
    save_secret: () => null,
    delete_secret: () => null,
    "plugin:opener|open_url": () => null,
    "plugin:log|log": () => null,
  };
  const table = { ...base, ...overrides };
  return (cmd, args) => {
    const handler = table[cmd];
    if (!handler) throw `unexpected command ${cmd}`;
    return handler(cmd, args);
  };
}

let view: Rendered | undefined;
afterEach(() => {
  view?.unmount();
  view = undefined;
  localStorage.clear();
  delete (window as { __ran?: boolean }).__ran;
});

async function show(props: Partial<MeetingsViewProps> = {}) {
  const full: MeetingsViewProps = {
    azureClientId: "client-1",
    onStartRecording: vi.fn(),
    apiKey: "key",
    productId: "42",
    selectedModel: "mixtral",
    onModelChange: vi.fn(),
    addToast: vi.fn(),
    ...props,
  };
  view = await render(createElement(MeetingsView, full));
  return { ...full, container: view.container };
}

const button = (c: HTMLElement, text: string) => byText(c, "button", text) as HTMLButtonElement;
const grant = (accessToken: string, expiresIn: number | null = 3600) => ({ accessToken, expiresIn });
const BOTH_SECRETS = [{ name: "m365_token" }, { name: "m365_refresh_token" }];

describe("MeetingsView signed out", () => {
  it.each([
    ["with a client id", "client-1", "Client ID Configured", false],
    ["without a client id", "", "Client ID Missing in Settings", true],
  ])("shows the sign-in panel %s", async (_name, clientId, status, disabled) => {
    native.reset(nativeWith({ read_secret: () => null }));
    const { container } = await show({ azureClientId: clientId });
    expect(container.textContent).toContain("Connect Microsoft 365");
    expect(container.querySelector('[data-testid="client-id-status"]')?.textContent).toBe(status);
    expect(button(container, "Connect Account").disabled).toBe(disabled);
    expect(container.textContent).toContain("http://localhost/auth/callback");
    expect(native.callsOf("get_calendar_events")).toEqual([]);
  });

  it("signs in, stores the token and loads the events", async () => {
    native.reset(nativeWith({ read_secret: () => null, start_auth_flow: () => grant("fresh-token") }));
    const { container } = await show();
    await click(button(container, "Connect Account"));
    expect(native.callsOf("start_auth_flow")).toEqual([{ clientId: "client-1" }]);
    expect(localStorage.getItem("m365_client_id")).toBe("client-1");
    expect(native.callsOf("save_secret")).toEqual([{ name: "m365_token", value: "fresh-token" }]);
    expect(native.callsOf("get_calendar_events")).toEqual([{ token: "fresh-token" }]);
    expect(container.textContent).toContain("Next 7 Days");
    expect(localStorage.getItem("m365_token")).toBeNull();
  });

  it("keeps loading on until the events of a new sign-in are in", async () => {
    let deliver: (events: CalendarEvent[]) => void = () => {};
    native.reset(
      nativeWith({
        read_secret: () => null,
        start_auth_flow: () => grant("fresh-token"),
        get_calendar_events: () => new Promise<CalendarEvent[]>((resolve) => (deliver = resolve)),
      }),
    );
    const { container } = await show();
    await click(button(container, "Connect Account"));
    const refresh = container.querySelector('button[title="Refresh"]') as HTMLButtonElement;
    expect(refresh.disabled).toBe(true);
    expect(container.textContent).not.toContain("No upcoming meetings found");
    await act(async () => deliver([teams]));
    await settle();
    expect(refresh.disabled).toBe(false);
    expect(container.querySelectorAll('[data-testid="meeting-event"]')).toHaveLength(1);
  });

  it("stores the token of a sign-in that ends after the tab was left", async () => {
    let deliver: (tokens: ReturnType<typeof grant>) => void = () => {};
    native.reset(
      nativeWith({
        read_secret: () => null,
        start_auth_flow: () => new Promise<ReturnType<typeof grant>>((resolve) => (deliver = resolve)),
      }),
    );
    const { container } = await show();
    await click(button(container, "Connect Account"));
    view?.unmount();
    view = undefined;
    await act(async () => deliver(grant("late-token")));
    await settle();
    expect(native.callsOf("save_secret")).toEqual([{ name: "m365_token", value: "late-token" }]);
    expect(native.callsOf("get_calendar_events")).toEqual([]);
  });

  it("says that it waits for the browser and ends the wait with Cancel", async () => {
    let reject: (error: unknown) => void = () => {};
    native.reset(
      nativeWith({
        read_secret: () => null,
        start_auth_flow: () => new Promise((_resolve, fail) => (reject = fail)),
        cancel_auth_flow: () => {
          reject(new CommandError("The sign-in was cancelled"));
          return null;
        },
      }),
    );
    vi.spyOn(console, "error").mockImplementation(() => {});
    const { container } = await show();
    await click(button(container, "Connect Account"));
    const waiting = container.querySelector('[data-testid="sign-in-waiting"]');
    expect(waiting?.textContent).toContain("Waiting for the sign-in in your browser...");
    expect(button(container, "Connect Account").disabled).toBe(true);
    await click(button(container, "Cancel"));
    expect(native.callsOf("cancel_auth_flow")).toEqual([{}]);
    expect(container.querySelector('[data-testid="sign-in-waiting"]')).toBeNull();
    expect(button(container, "Connect Account").disabled).toBe(false);
    // The cancel's own failure is no error to show.
    expect(container.querySelector('[role="alert"]')).toBeNull();
    vi.restoreAllMocks();
  });

  // Whether there is a failure to show is not read from its text: one
  // without a text is still shown.
  it.each(["OAuth Error: access_denied (No description)", ""])(
    "shows a failed sign-in's error text %j and stays signed out",
    async (text) => {
      native.reset(
        nativeWith({
          read_secret: () => null,
          start_auth_flow: () => {
            throw text;
          },
        }),
      );
      const error = vi.spyOn(console, "error").mockImplementation(() => {});
      const { container } = await show();
      await click(button(container, "Connect Account"));
      expect(error).toHaveBeenCalledWith("Auth failed", new CommandError(text));
      error.mockRestore();
      expect(byText(container, '[role="alert"]', "Error:").textContent).toBe(`Error: ${text}`);
      expect(button(container, "Connect Account").disabled).toBe(false);
      expect(native.callsOf("save_secret")).toEqual([]);
    },
  );
});

describe("MeetingsView signed in", () => {
  it("lists the events by start with times, places and join buttons", async () => {
    native.reset(nativeWith());
    const { container } = await show();
    expect(native.callsOf("read_secret")).toEqual([{ name: "m365_token" }]);
    expect(native.callsOf("get_calendar_events")).toEqual([{ token: "stored-token" }]);
    const cards = [...container.querySelectorAll('[data-testid="meeting-event"]')];
    expect(cards.map((c) => c.querySelector("p")?.textContent)).toEqual(["Lunch", "Weekly Sync"]);
    expect(cards[0].textContent).toContain("No Link");
    expect(cards[1].textContent).toContain("Room 4");
    expect(cards[1].querySelector("svg.lucide-map-pin")).not.toBeNull();
    const join = byText(cards[1] as HTMLElement, "button", "JOIN");
    expect(join.title).toBe("Join & Summarize with mixtral");
  });

  it("joins: opens the link first, then hands the subject to the root", async () => {
    const order: string[] = [];
    native.reset(
      nativeWith({
        "plugin:opener|open_url": (_c, args) => {
          order.push(`open ${String(args.url)}`);
          return null;
        },
      }),
    );
    const onStartRecording = vi.fn((subject?: string, _endsAt?: number | null) => order.push(`record ${subject}`));
    const { container } = await show({ onStartRecording });
    await click(button(container, "JOIN"));
    expect(order).toEqual(["open https://teams.example/join/e1", "record Weekly Sync"]);
    // With the meeting's scheduled end, which keeps its recording open through silence until then.
    expect(onStartRecording.mock.calls[0]?.[1]).toBe(parseUtcDateTime(teams.end!.dateTime).getTime());
  });

  it("hands an empty subject to the root when the event has none", async () => {
    native.reset(nativeWith({ get_calendar_events: () => [{ ...teams, subject: undefined }] }));
    const { container, onStartRecording } = await show();
    await click(button(container, "JOIN"));
    expect(onStartRecording).toHaveBeenCalledWith("", parseUtcDateTime(teams.end!.dateTime).getTime());
  });

  it("tells the user when the link cannot be opened and still starts the recording", async () => {
    native.reset(
      nativeWith({
        "plugin:opener|open_url": () => {
          throw "no handler";
        },
      }),
    );
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const { container, onStartRecording, addToast } = await show();
    await click(button(container, "JOIN"));
    expect(addToast).toHaveBeenCalledWith(
      "Could not open the meeting link (no handler). The recording starts anyway: join the meeting in its own app.",
      "error",
    );
    expect(onStartRecording).toHaveBeenCalledWith("Weekly Sync", expect.any(Number));
    expect(error).toHaveBeenCalledWith("Failed to join", new CommandError("no handler"));
    error.mockRestore();
  });

  it("shows details sanitised, the preview text or the fallback, and the attendees", async () => {
    native.reset(nativeWith());
    const { container } = await show();
    for (const toggle of allByText(container, "button", "Show Details")) await click(toggle);
    const details = [...container.querySelectorAll('[data-testid="meeting-details"]')];
    expect(details).toHaveLength(2);
    expect(details[0].textContent).toContain("No details available.");
    expect(details[1].textContent).toContain("Agenda");
    expect(details[1].querySelector("script")).toBeNull();
    expect(details[1].innerHTML).not.toContain("onerror");
    expect((window as { __ran?: boolean }).__ran).toBeUndefined();
    expect(byText(details[1] as HTMLElement, "h4", "Attendees (2)").querySelector("svg.lucide-users")).not.toBeNull();
    const chips = [...details[1].querySelectorAll<HTMLElement>("span[title]")].filter((s) => s.title.includes("@"));
    expect(chips.map((c) => [c.textContent, c.getAttribute("title")])).toEqual([
      ["Ana", "ana@x.org"],
      ["bo@x.org", "bo@x.org"],
    ]);
    const dots = [...details[1].querySelectorAll('span[title^="Status: "]')];
    expect(dots.map((d) => [d.getAttribute("title"), d.className.includes("bg-green-500")])).toEqual([
      ["Status: accepted", true],
      ["Status: tentativelyAccepted", false],
    ]);
    expect(dots[1].className).toContain("bg-yellow-400");
    await click(allByText(container, "button", "Hide Details")[0]);
    expect(container.querySelectorAll('[data-testid="meeting-details"]')).toHaveLength(1);
  });

  it("opens a link of the details with the system, not in the window", async () => {
    const linked = { ...teams, body: { contentType: "html", content: '<p><a href="https://docs.example/agenda">agenda</a></p>' } };
    native.reset(nativeWith({ get_calendar_events: () => [linked] }));
    const { container } = await show();
    await click(button(container, "Show Details"));
    const link = container.querySelector('[data-testid="meeting-details"] a') as HTMLAnchorElement;
    const event = new MouseEvent("click", { bubbles: true, cancelable: true });
    await act(async () => {
      link.dispatchEvent(event);
    });
    await settle();
    expect(event.defaultPrevented).toBe(true);
    expect(native.callsOf("plugin:opener|open_url")).toEqual([{ url: "https://docs.example/agenda" }]);
  });

  const REFUSED = "HTTP status client error (401 Unauthorized) for url (https://graph.example/v1.0/me/calendarView)";
  const ENDED = "Your Microsoft sign-in has ended. Please connect your account again.";
  it.each([
    {
      name: "renews the token once and reads again",
      refresh: () => grant("renewed-token"),
      reads: [{ token: "stored-token" }, { token: "renewed-token" }],
      signedIn: true,
      alert: null,
    },
    {
      name: "signs out when the renewal is refused, saying the sign-in has ended",
      refresh: () => {
        throw new CommandError(ENDED, "unauthorized");
      },
      reads: [{ token: "stored-token" }],
      signedIn: false,
      alert: `Error: ${ENDED}`,
    },
    {
      name: "stays signed in when the renewal fails for another cause",
      refresh: () => {
        throw new CommandError("Failed to renew the Microsoft sign-in: Request failed", "failed");
      },
      reads: [{ token: "stored-token" }],
      signedIn: true,
      alert: "Fetch failed: Failed to renew the Microsoft sign-in: Request failedRetry", // the text and its Retry link
    },
  ])("on a refused token, $name", async ({ refresh, reads, signedIn, alert }) => {
    native.reset(
      nativeWith({
        get_calendar_events: (_c, args) => {
          if (args.token === "stored-token") throw new CommandError(REFUSED, "unauthorized");
          return [teams];
        },
        refresh_auth_token: refresh,
      }),
    );
    vi.spyOn(console, "error").mockImplementation(() => {});
    const { container } = await show();
    expect(native.callsOf("refresh_auth_token")).toEqual([{ clientId: "client-1" }]);
    expect(native.callsOf("get_calendar_events")).toEqual(reads);
    expect(container.textContent?.includes("Next 7 Days")).toBe(signedIn);
    expect(native.callsOf("delete_secret")).toEqual(signedIn ? [] : BOTH_SECRETS);
    expect(container.querySelector('[role="alert"]')?.textContent ?? null).toBe(alert);
    if (signedIn && alert === null) {
      expect(native.callsOf("save_secret")).toEqual([{ name: "m365_token", value: "renewed-token" }]);
      expect(container.querySelectorAll('[data-testid="meeting-event"]')).toHaveLength(1);
    }
    vi.restoreAllMocks();
  });

  it("stays signed in when the calendar refuses even a renewed token", async () => {
    native.reset(
      nativeWith({
        get_calendar_events: () => {
          throw new CommandError(REFUSED, "unauthorized");
        },
        refresh_auth_token: () => grant("renewed-token"),
      }),
    );
    vi.spyOn(console, "error").mockImplementation(() => {});
    const { container } = await show();
    expect(native.callsOf("get_calendar_events")).toHaveLength(2);
    expect(native.callsOf("delete_secret")).toEqual([]);
    expect(byText(container, '[role="alert"]', "Fetch failed: ").textContent).toBe(`Fetch failed: ${REFUSED}Retry`);
    vi.restoreAllMocks();
  });

  it("stays signed in on another calendar failure and loads again on Retry", async () => {
    let fail = true;
    native.reset(
      nativeWith({
        get_calendar_events: () => {
          // The URL's time stamp holds "401"; the status is 503.
          if (fail)
            throw "HTTP status server error (503 Service Unavailable) for url (https://graph.example/x?startDateTime=2026-03-02T09%3A15%3A07.401234%2B00%3A00)";
          return [teams];
        },
      }),
    );
    vi.spyOn(console, "error").mockImplementation(() => {});
    const { container } = await show();
    expect(native.callsOf("delete_secret")).toEqual([]);
    expect(container.textContent).toContain("Next 7 Days");
    expect(byText(container, '[role="alert"]', "Fetch failed: ").textContent).toContain(
      "Fetch failed: HTTP status server error (503 Service Unavailable)",
    );
    fail = false;
    await click(button(container, "Retry"));
    expect(container.querySelector('[role="alert"]')).toBeNull();
    expect(container.querySelectorAll('[data-testid="meeting-event"]')).toHaveLength(1);
    vi.restoreAllMocks();
  });

  it("shows the empty week and signs out with Logout", async () => {
    native.reset(nativeWith({ get_calendar_events: () => [] }));
    const { container } = await show();
    expect(container.textContent).toContain("No upcoming meetings found for the next 7 days.");
    await click(container.querySelector('button[title="Logout"]') as Element);
    expect(native.callsOf("delete_secret")).toEqual(BOTH_SECRETS);
    expect(container.textContent).toContain("Connect Microsoft 365");
    expect(native.callsOf("plugin:log|log")).toContainEqual({ level: "info", message: "Signed out of Microsoft 365 (by the user)" });
  });

  it("ignores the late answer of a load that a Logout overtook", async () => {
    let deliver: (events: CalendarEvent[]) => void = () => {};
    native.reset(
      nativeWith({
        start_auth_flow: () => grant("new-token"),
        get_calendar_events: (_c, args) => {
          if (args.token === "new-token") return [offline];
          // The first load answers at once; the Refresh's answer comes late.
          return native.callsOf("get_calendar_events").length === 1
            ? []
            : new Promise<CalendarEvent[]>((resolve) => (deliver = resolve));
        },
      }),
    );
    const { container } = await show();
    await click(container.querySelector('button[title="Refresh"]') as Element);
    await click(container.querySelector('button[title="Logout"]') as Element);
    expect(button(container, "Connect Account").disabled).toBe(false);
    await click(button(container, "Connect Account"));
    await act(async () => deliver([teams]));
    await settle();
    const cards = [...container.querySelectorAll('[data-testid="meeting-event"]')];
    expect(cards.map((c) => c.querySelector("p")?.textContent)).toEqual(["Lunch"]);
  });

  it("offers the models sorted by name and reports a choice", async () => {
    native.reset(nativeWith());
    const { container, onModelChange } = await show();
    expect(native.callsOf("get_available_models")).toEqual([{ apiKey: "key", productId: "42" }]);
    const select = container.querySelector('select[aria-label="Model"]') as HTMLSelectElement;
    expect([...select.options].map((o) => o.value)).toEqual(["gemma", "mixtral"]);
    expect(select.value).toBe("mixtral");
    await enter(select, "gemma");
    expect(onModelChange).toHaveBeenCalledWith("gemma");
  });

  it("asks for no models without an API key", async () => {
    native.reset(nativeWith());
    await show({ apiKey: "" });
    expect(native.callsOf("get_available_models")).toEqual([]);
  });
});
