import { describe, expect, it } from "vitest";
import { CommandError } from "../../lib/bridge";
import { fakeInvoke } from "../../testing/chain";
import { CalendarSession, renewalMarginMs, SessionEnded } from "./session";

function session(answers: Record<string, unknown>) {
  let now = 1_000_000;
  const fake = fakeInvoke({ save_secret: null, get_calendar_events: [], ...answers });
  const s = new CalendarSession(fake.invoke, () => "client-1", () => now);
  return { s, fake, later: (ms: number) => (now += ms) };
}
const tokensOf = (fake: ReturnType<typeof fakeInvoke>) =>
  fake.calls.filter((c) => c.command === "get_calendar_events").map((c) => c.args.token);

describe("the calendar session", () => {
  it.each([
    [3_600_000, 300_000],
    [4_000, 1_000],
    [60_000, 15_000],
  ])("renews a token of %i ms %i ms before its end", (lifetime, margin) => {
    expect(renewalMarginMs(lifetime)).toBe(margin);
  });

  it("renews before the token's end, across several ends, and only then", async () => {
    let issued = 0;
    const { s, fake, later } = session({
      refresh_auth_token: () => ({ accessToken: `t${++issued}`, expiresIn: 4 }),
    });
    s.take({ accessToken: "t0", expiresIn: 4 });
    await s.readCalendar();
    later(2_500); // 0.5 s before the renewal point (3 s)
    await s.readCalendar();
    for (let i = 0; i < 3; i += 1) {
      later(3_000);
      await s.readCalendar();
    }
    expect(tokensOf(fake)).toEqual(["t0", "t0", "t1", "t2", "t3"]);
    expect(fake.calls.filter((c) => c.command === "refresh_auth_token").map((c) => c.args)).toEqual([
      { clientId: "client-1" },
      { clientId: "client-1" },
      { clientId: "client-1" },
    ]);
  });

  it("a token of unknown end is used until the calendar refuses it", async () => {
    const { s, fake, later } = session({ refresh_auth_token: { accessToken: "new", expiresIn: null } });
    s.resume("stored");
    later(10 * 3_600_000);
    await s.readCalendar();
    expect(tokensOf(fake)).toEqual(["stored"]);
  });

  it("refreshes asked for at once share one request", async () => {
    let release: () => void = () => {};
    const { s, fake } = session({
      refresh_auth_token: () => new Promise((resolve) => (release = () => resolve({ accessToken: "n", expiresIn: 60 }))),
    });
    const both = Promise.all([s.refresh(), s.refresh()]);
    release();
    expect(await both).toEqual(["n", "n"]);
    expect(fake.commands().filter((c) => c === "refresh_auth_token")).toHaveLength(1);
  });

  it("a refused refresh ends the session; another failure does not", async () => {
    const ended = session({
      refresh_auth_token: () => {
        throw new CommandError("Your Microsoft sign-in has ended. Please connect your account again.", "unauthorized");
      },
    });
    await expect(ended.s.refresh()).rejects.toBeInstanceOf(SessionEnded);
    const failed = session({
      refresh_auth_token: () => {
        throw new CommandError("Failed to renew the Microsoft sign-in: Request failed", "timed_out");
      },
    });
    const error = await failed.s.refresh().catch((e: unknown) => e);
    expect(error).not.toBeInstanceOf(SessionEnded);
    expect(String(error)).toBe("Failed to renew the Microsoft sign-in: Request failed");
  });
});
