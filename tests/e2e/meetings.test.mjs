// The meetings tab in a real browser against the test host: the signed-out
// panel, and sign-ins that end in an error before any request leaves the
// machine (the test plays the browser's redirect to the loopback listener).
// The calendar service itself is never reached: with no token stored the
// view makes no calendar request.
import assert from "node:assert/strict";
import { request } from "node:http";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, afterEach, before, describe, it } from "node:test";
import { seedLocalStorage } from "./ai-proxy.mjs";
import { launchBrowser, openPage, startHost } from "./harness.mjs";

// Hands the listener the redirect as its page's script does: the full URL in
// a "Full-Url" header. The listener closes the connection without an answer.
function deliverRedirect(redirectUri, query) {
  const target = new URL(redirectUri);
  const full = `${redirectUri}?${new URLSearchParams(query)}`;
  return new Promise((resolve) => {
    const req = request(
      { host: "127.0.0.1", port: Number(target.port), path: "/cb", headers: { "Full-Url": full } },
      (res) => res.resume().on("end", resolve),
    );
    req.on("error", resolve);
    req.end();
  });
}

describe("the meetings view", () => {
  let host;
  let browser;
  const scratch = mkdtempSync(join(tmpdir(), "tavimor-e2e-meetings-"));

  before(async () => {
    host = await startHost({ logDir: join(scratch, "logs") });
  });

  after(async () => {
    const exit = await host?.stop();
    rmSync(scratch, { recursive: true, force: true });
    assert.deepEqual(exit, { code: 0, signal: null });
  });

  afterEach(async () => {
    await browser?.close();
    browser = undefined;
  });

  // A fresh browser profile whose local storage holds `storage` before the page runs.
  async function openMeetings(storage) {
    browser = await launchBrowser();
    await seedLocalStorage(browser.context, storage);
    const { page, problems } = await openPage(browser.context, host);
    await page.locator(`header [data-tab="meetings"]`).click();
    await page.getByRole("heading", { name: "Upcoming Meetings" }).waitFor();
    page.problems = problems;
    return page;
  }

  const opened = async () => (await (await fetch(`${host.origin}/__test/opened`)).json()).filter((o) => o.kind === "url");

  async function waitForAuthorizeUrl(count) {
    for (;;) {
      const urls = await opened();
      if (urls.length >= count) return new URL(urls[count - 1].target);
      await new Promise((r) => setTimeout(r, 50));
    }
  }

  it("without a client id: the sign-in panel with its note and a disabled Connect button", async () => {
    const page = await openMeetings({});
    await page.getByRole("heading", { name: "Connect Microsoft 365" }).waitFor();
    assert.equal(await page.getByTestId("client-id-status").textContent(), "Client ID Missing in Settings");
    const connect = page.getByRole("button", { name: "Connect Account" });
    assert.equal(await connect.isDisabled(), true);
    assert.match(await page.locator("code").textContent(), /^http:\/\/localhost\/auth\/callback$/);
    assert.equal(await page.getByRole("alert").count(), 0);
    assert.deepEqual(await opened(), [], "no sign-in was started");
    assert.deepEqual(page.problems, []);
  });

  it("shows a sign-in that the identity platform refused under Error:", async () => {
    const before = (await opened()).length;
    const page = await openMeetings({ tavimor_azure_config: JSON.stringify({ clientId: "e2e-client", tenantId: "" }) });
    assert.equal(await page.getByTestId("client-id-status").textContent(), "Client ID Configured");
    const connect = page.getByRole("button", { name: "Connect Account" });
    await connect.click();
    // While the sign-in waits for the browser the button stays disabled.
    const authorize = await waitForAuthorizeUrl(before + 1);
    assert.equal(await connect.isDisabled(), true);
    assert.equal(authorize.pathname, "/common/oauth2/v2.0/authorize");
    assert.equal(authorize.searchParams.get("client_id"), "e2e-client");
    const redirectUri = authorize.searchParams.get("redirect_uri");
    assert.match(redirectUri, /^http:\/\/localhost:\d+\/auth\/callback$/);
    assert.equal(await page.evaluate(() => localStorage.getItem("m365_client_id")), "e2e-client");

    await deliverRedirect(redirectUri, {
      error: "access_denied",
      error_description: "The user cancelled",
      state: authorize.searchParams.get("state"),
    });
    const alert = page.getByRole("alert");
    await alert.filter({ hasText: "OAuth Error" }).waitFor();
    assert.equal(await alert.textContent(), "Error: OAuth Error: access_denied (The user cancelled)");
    assert.equal(await connect.isDisabled(), false);
    await page.getByRole("heading", { name: "Connect Microsoft 365" }).waitFor();
    // The one console error is the view's own report of the failed sign-in.
    assert.deepEqual(
      page.problems.map((p) => p.replace(/ OAuth Error.*/, "")),
      ["console error: Auth failed"],
    );
  });

  it("refuses a redirect whose state differs, before any token request", async () => {
    const before = (await opened()).length;
    const page = await openMeetings({ tavimor_azure_config: JSON.stringify({ clientId: "e2e-client", tenantId: "" }) });
    await page.getByRole("button", { name: "Connect Account" }).click();
    const authorize = await waitForAuthorizeUrl(before + 1);
    await deliverRedirect(authorize.searchParams.get("redirect_uri"), { code: "stolen-code", state: "not-the-state" });
    const alert = page.getByRole("alert");
    await alert.filter({ hasText: "state" }).waitFor();
    assert.equal(
      await alert.textContent(),
      "Error: The state of the sign-in redirect does not match the sign-in that was started",
    );
    assert.equal(await page.getByText("Next 7 Days").count(), 0, "still signed out");
  });
});
