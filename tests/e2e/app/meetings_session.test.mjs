// The meetings tab's sign-in in the real window against a real authorization
// server on loopback (oidc-provider, oidc-server.mjs: public client, PKCE
// S256 required, refresh tokens on, access tokens of a few seconds) with a
// calendar that checks each token against it: a sign-in that waits for the
// browser ended at once by Cancel; a sign-in that stays signed in across
// three ends of its access token by refreshing it, its refresh token kept
// in the secret store only, and that ends with a clear message once its
// grant is revoked.
import assert from "node:assert/strict";
import net from "node:net";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { deliverRedirect, installUrlRecorder } from "./fake-microsoft.mjs";
import { launchApp, waitUntil } from "./harness.mjs";
import { browse, startOidcServer } from "./oidc-server.mjs";

const CLIENT = "e2e-public-client";
const SUBJECT = "Board meeting";
const TOKEN_SECONDS = 3;
const ENDED = "Your Microsoft sign-in has ended. Please connect your account again.";

/** Whether something accepts a connection on 127.0.0.1:`port`. */
const accepts = (port) =>
  new Promise((resolve) => {
    const socket = net.connect({ host: "127.0.0.1", port }, () => {
      socket.destroy();
      resolve(true);
    });
    socket.on("error", () => resolve(false));
  });
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

describe("the Microsoft sign-in against a real authorization server", () => {
  let app;
  let oidc;
  let opened;
  const start = new Date(Date.now() + 3600_000);
  const graphTime = (d) => d.toISOString().replace("Z", "0000");
  const event = {
    id: "event-1",
    subject: SUBJECT,
    start: { dateTime: graphTime(start), timeZone: "UTC" },
    end: { dateTime: graphTime(new Date(start.getTime() + 3600_000)), timeZone: "UTC" },
    onlineMeeting: { joinUrl: "https://teams.example.org/l/meetup-join/board" },
    bodyPreview: "",
    attendees: [],
  };

  before(async () => {
    oidc = await startOidcServer({ clientId: CLIENT, events: [event], accessTokenSeconds: TOKEN_SECONDS });
    app = await launchApp({
      name: "meetings-session",
      env: { TAVIMOR_TEST_MS_LOGIN_BASE: oidc.base, TAVIMOR_TEST_MS_GRAPH_BASE: oidc.base },
      prepare: (folders) => {
        const recorder = installUrlRecorder(folders, join(folders.HOME, "opened-urls.txt"));
        opened = recorder.opened;
        return recorder.env;
      },
    });
    await app.seedStorage({ tavimor_azure_config: JSON.stringify({ clientId: CLIENT, tenantId: "" }) });
    await app.click({ role: "tab", name: "Meetings" });
    await app.find({ testId: "meetings-view", text: "Connect Microsoft 365" });
  });
  after(async () => {
    try {
      await app?.quit();
    } finally {
      await oidc?.close();
    }
  });

  const connect = { role: "button", name: "Connect Account" };
  const connectEnabled = () =>
    app.waitInPage("the Connect button enabled", 'const b = findOne(args[0]); return b && !b.disabled;', connect);
  const nthOpened = (count) => waitUntil(`URL number ${count} handed to the opener`, () => opened()[count - 1]).then((u) => new URL(u));
  const alerts = () => app.script('return findAll({ role: "alert" }).map((a) => a.textContent);');
  const secret = async (name) => (await app.run("secret-tool", ["lookup", "service", "tavimor-ai", "account", name])).stdout;

  it("ends a sign-in that waits for the browser at once with Cancel", async () => {
    await app.click(connect);
    const authorize = await nthOpened(1);
    await app.find({ testId: "sign-in-waiting", text: "Waiting for the sign-in in your browser..." });
    const port = Number(new URL(authorize.searchParams.get("redirect_uri")).port);
    assert.equal(await accepts(port), true, "the listener waits for the browser");
    const cancelled = Date.now();
    await app.click({ role: "button", name: "Cancel", within: { testId: "sign-in-waiting" } });
    await connectEnabled();
    await waitUntil("the listener to close", async () => !(await accepts(port)), 5000);
    assert.ok(Date.now() - cancelled < 5000, `${Date.now() - cancelled} ms from Cancel to the end of the wait`);
    assert.equal(await app.script('return findAll({ testId: "sign-in-waiting" }).length;'), 0);
    assert.deepEqual(await alerts(), [], "a cancel is no error");
    assert.equal(oidc.tokenRequests.length, 0);
  });

  it("stays signed in across three ends of its access token, then ends with a clear message once its grant is revoked", async () => {
    await app.click(connect);
    const authorize = await nthOpened(2);
    assert.deepEqual(authorize.searchParams.get("scope").split(" ").sort(), ["Calendars.Read", "User.Read", "offline_access"]);
    await deliverRedirect(authorize.searchParams.get("redirect_uri"), await browse(authorize));
    await app.find({ testId: "meeting-event", text: SUBJECT });

    // The refresh token is in the secret store, nowhere in the page's storage.
    const refreshToken = await secret("m365_refresh_token");
    assert.ok(refreshToken.length >= 20, "a refresh token is kept");
    assert.equal(JSON.stringify(await app.script("return Object.values(localStorage);")).includes(refreshToken), false);

    for (let end = 1; end <= 3; end += 1) {
      await sleep(TOKEN_SECONDS * 1000 + 300);
      const reads = oidc.calendarRequests.length;
      await app.click({ role: "button", name: "Refresh" });
      await waitUntil(`the calendar read after end ${end}`, () => oidc.calendarRequests.length > reads);
      await app.waitInPage("the read to finish", 'const b = findOne({ role: "button", name: "Refresh" }); return b && !b.disabled;');
      await app.find({ testId: "meeting-event", text: SUBJECT });
    }
    const refreshes = oidc.tokenRequests.filter((form) => form.get("grant_type") === "refresh_token");
    assert.equal(refreshes.length, 3, "one refresh before each end");
    assert.ok(refreshes.every((form) => form.get("client_id") === CLIENT));
    // Each token was renewed before it ran out: the calendar never saw a spent one.
    assert.deepEqual(oidc.calendarRequests.map((r) => r.accepted), [true, true, true, true]);
    assert.deepEqual(await alerts(), []);
    // No token in the log.
    const spent = [refreshToken, ...refreshes.map((form) => form.get("refresh_token"))];
    assert.ok(spent.every((token) => !app.log().includes(token)), "a refresh token was logged");

    await oidc.revokeGrants();
    await app.click({ role: "button", name: "Refresh" });
    await app.find({ testId: "meetings-view", text: "Connect Microsoft 365" });
    assert.deepEqual(await alerts(), [`Error: ${ENDED}`]);
    assert.equal(oidc.calendarRequests.at(-1).accepted, false, "the calendar refused the revoked grant's token");
    assert.equal(oidc.tokenRequests.filter((form) => form.get("grant_type") === "refresh_token").length, 4, "one refresh, refused");
    assert.equal(await secret("m365_refresh_token"), "", "the refused refresh token is gone");
    assert.equal(await secret("m365_token"), "");
  });
});
