// The meetings tab in the real window against loopback fakes of Microsoft's
// hosts (the test build's TAVIMOR_TEST_MS_LOGIN_BASE and _GRAPH_BASE): signed
// out, sign-ins refused by the identity platform or with a foreign state, a
// sign-in through the fake authorize page and token endpoint to the calendar,
// and a join that opens the meeting's link and records under its subject
// through the whole chain (fake AI service) into History, also after a quiet
// start longer than the silence stop and in place of a stand-by. The
// system's URL opener is a desktop entry of the test's HOME that records the
// URLs it gets.
import assert from "node:assert/strict";
import { readdirSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { startFakeAi } from "./fake-ai.mjs";
import { ACCESS_TOKEN, deliverRedirect, installUrlRecorder, startFakeMicrosoft } from "./fake-microsoft.mjs";
import { launchApp, waitUntil } from "./harness.mjs";
import { prepareRecording, SPEECH } from "./recording.mjs";
import { readWav } from "./wav.mjs";

const SUBJECT = "Quarterly Planning: Q1/2027";
const JOIN_URL = "https://teams.example.org/l/meetup-join/quarterly";
const SUMMARY = "# Quarterly planning\n- Budget agreed";
// The recorder's status while a joined meeting's recording has heard nothing yet.
const MEETING_AUDIO_WAIT = "Waiting for the meeting's audio...";

describe("the meetings view in the real window", () => {
  let app;
  let ms;
  let ai;
  let opened;
  let recordings;
  const inTwoHours = new Date(Date.now() + 2 * 3600_000);
  const graphTime = (d) => d.toISOString().replace("Z", "0000");
  const event = {
    id: "event-1",
    subject: SUBJECT,
    start: { dateTime: graphTime(inTwoHours), timeZone: "UTC" },
    end: { dateTime: graphTime(new Date(inTwoHours.getTime() + 3600_000)), timeZone: "UTC" },
    location: { displayName: "Room 4" },
    onlineMeeting: { joinUrl: JOIN_URL },
    bodyPreview: "Agenda",
    body: { contentType: "html", content: "<p>Agenda</p>" },
    attendees: [],
  };

  before(async () => {
    ms = await startFakeMicrosoft({ events: [event] });
    ai = await startFakeAi({ product: "4242", transcript: SPEECH, summary: SUMMARY });
    app = await launchApp({
      name: "meetings",
      env: { TAVIMOR_TEST_MS_LOGIN_BASE: ms.base, TAVIMOR_TEST_MS_GRAPH_BASE: ms.base, TAVIMOR_TEST_AI_API_BASE: ai.base },
      prepare: (folders) => {
        const recorder = installUrlRecorder(folders, join(folders.HOME, "opened-urls.txt"));
        opened = recorder.opened;
        return recorder.env;
      },
    });
    recordings = await prepareRecording(app);
  });
  after(async () => {
    try {
      await app?.quit();
    } finally {
      await ms?.close();
      await ai?.close();
    }
  });

  /** Reloads the page with `storage` added and opens the meetings tab. */
  async function openMeetings(storage) {
    await app.seedStorage(storage);
    await app.click({ role: "tab", name: "Meetings" });
    await app.find({ testId: "meetings-view", text: "Upcoming Meetings" });
  }
  const alertText = (part) =>
    app.waitInPage(`an alert with "${part}"`, 'const a = findOne({ role: "alert" }); return a && a.textContent.includes(args[0]) ? a.textContent : null;', part);
  const connect = { role: "button", name: "Connect Account" };
  const connectDisabled = async () => app.session.property(await app.find(connect), "disabled");
  /** Waits for the opener to get its `count`-th URL; answers it. */
  const nthOpened = (count) =>
    waitUntil(`URL number ${count} handed to the opener`, () => opened()[count - 1])
      .then((u) => new URL(u), (error) => { throw new Error(`${error.message}\n--- app log ---\n${app.log().slice(-3000)}`); });

  it("without a client id: the sign-in panel with its note and a disabled Connect button", async () => {
    await openMeetings({});
    await app.find({ testId: "meetings-view", text: "Connect Microsoft 365" });
    assert.equal(await app.script('return findOne({ testId: "client-id-status" }).textContent;'), "Client ID Missing in Settings");
    assert.equal(await connectDisabled(), true);
    assert.match(await app.script('return document.querySelector("code").textContent;'), /^http:\/\/localhost\/auth\/callback$/);
    assert.equal(await app.script('return findAll({ role: "alert" }).length;'), 0);
    assert.deepEqual(opened(), [], "no sign-in was started");
  });

  it("shows a sign-in that the identity platform refused under Error:", async () => {
    await openMeetings({ tavimor_azure_config: JSON.stringify({ clientId: "e2e-client", tenantId: "" }) });
    assert.equal(await app.script('return findOne({ testId: "client-id-status" }).textContent;'), "Client ID Configured");
    await app.click(connect);
    const authorize = await nthOpened(1);
    // While the sign-in waits for the browser the button stays disabled.
    assert.equal(await connectDisabled(), true);
    assert.equal(authorize.origin, ms.base);
    assert.equal(authorize.pathname, "/common/oauth2/v2.0/authorize");
    assert.equal(authorize.searchParams.get("client_id"), "e2e-client");
    assert.equal(authorize.searchParams.get("code_challenge_method"), "S256");
    const redirectUri = authorize.searchParams.get("redirect_uri");
    assert.match(redirectUri, /^http:\/\/localhost:\d+\/auth\/callback$/);
    const query = new URLSearchParams({ error: "access_denied", error_description: "The user cancelled", state: authorize.searchParams.get("state") });
    await deliverRedirect(redirectUri, `${redirectUri}?${query}`);
    assert.equal(await alertText("OAuth Error"), "Error: OAuth Error: access_denied (The user cancelled)");
    await app.waitForLog(/\[webview\]\[ERROR\] Sign-in to Microsoft 365 failed: OAuth Error: access_denied \(The user cancelled\)$/m);
    await app.waitInPage("the Connect button enabled again", 'const b = findOne(args[0]); return b && !b.disabled;', connect);
    assert.equal(ms.requests.filter((r) => r.path === "/common/oauth2/v2.0/token").length, 0, "no token was asked for");
  });

  it("refuses a redirect whose state differs, before any token request", async () => {
    await openMeetings({});
    await app.click(connect);
    const authorize = await nthOpened(2);
    const redirectUri = authorize.searchParams.get("redirect_uri");
    await deliverRedirect(redirectUri, `${redirectUri}?${new URLSearchParams({ code: "stolen-code", state: "not-the-state" })}`);
    assert.equal(await alertText("state"), "Error: The state of the sign-in redirect does not match the sign-in that was started");
    assert.equal(await app.script('return document.body.innerText.includes("Next 7 Days");'), false, "still signed out");
    assert.equal(ms.requests.filter((r) => r.path === "/common/oauth2/v2.0/token").length, 0, "no token was asked for");
  });

  it("signs in through the identity platform, lists the calendar and records a joined meeting under its subject", async () => {
    // The recorder takes the test microphone; a join switches it to meeting mode.
    await app.click({ role: "tab", name: "Recording" });
    await app.click({ role: "option", name: "Test_Microphone", within: { id: "recorder-device" }, visible: false });
    await app.click({ role: "tab", name: "Meetings" });
    await app.click(connect);
    const authorize = await nthOpened(3);
    // The browser's part: the authorize page redirects to the listener, whose
    // page hands the URL back.
    const page = await fetch(authorize, { redirect: "manual" });
    assert.equal(page.status, 302);
    const back = page.headers.get("location");
    assert.ok(back.startsWith(authorize.searchParams.get("redirect_uri") + "?code="), back);
    await deliverRedirect(authorize.searchParams.get("redirect_uri"), back);

    await app.find({ text: "Next 7 Days" });
    await app.find({ testId: "meeting-event", text: SUBJECT });
    const token = ms.requests.filter((r) => r.path === "/common/oauth2/v2.0/token");
    assert.equal(token.length, 1);
    const calendar = ms.requests.filter((r) => r.path === "/v1.0/me/calendarView");
    assert.ok(calendar.length >= 1);
    assert.equal(calendar[0].headers.authorization, `Bearer ${ACCESS_TOKEN}`);
    assert.equal(calendar[0].headers.prefer, 'outlook.timezone="UTC"');
    const from = Date.parse(calendar[0].query.get("startDateTime"));
    const to = Date.parse(calendar[0].query.get("endDateTime"));
    assert.ok(from <= Date.now() && to - from >= 6 * 86400_000, `${calendar[0].query}`);
    // The token is kept in the secret store, not in the page's storage.
    const stored = await app.run("secret-tool", ["lookup", "service", "tavimor-ai", "account", "m365_token"]);
    assert.equal(stored.stdout, ACCESS_TOKEN);
    assert.equal(JSON.stringify(await app.script("return Object.values(localStorage);")).includes(ACCESS_TOKEN), false);

    await app.click({ role: "button", nameMatch: "^Join & Summarize with ", within: { testId: "meeting-event", text: SUBJECT } });
    await waitUntil("the join link handed to the opener", () => opened().includes(JOIN_URL));
    await app.find({ testId: "recorder-status", text: MEETING_AUDIO_WAIT });
    const wavName = `${SUBJECT.replace(/[:/]/g, "_")}.wav`;
    await waitUntil(`the recording ${wavName}`, () => readdirSync(recordings).includes(wavName));
    const wav = join(recordings, wavName);
    const speech = join(app.scratch, "speech.wav");
    assert.equal((await app.run("espeak-ng", ["-s", "150", "-w", speech, SPEECH])).code, 0);
    assert.equal((await app.run("paplay", ["-d", "mic_feed", speech])).code, 0);
    await waitUntil("the speech in the WAV file", () => readWav(wav).seconds >= readWav(speech).seconds);
    await app.find({ testId: "recorder-status", text: "Recording..." });
    await app.click({ testId: "recorder-stop" });

    const entries = await app.waitForStoredHistory();
    assert.equal(entries.length, 1);
    assert.equal(entries[0].subject, SUBJECT);
    assert.equal(entries[0].summary, SUMMARY);
    const kept = readWav(wav);
    assert.equal(kept.complete, true);
    assert.ok(kept.peak > 0.05, `peak ${kept.peak}`);
    await app.click({ role: "tab", name: "History" });
    await app.find({ text: SUBJECT });

    // The log file tells the sign-in, the join and the recording it started, and the recording's chain.
    const escaped = SUBJECT.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
    for (const line of [
      /\[webview\]\[INFO\] Signed in to Microsoft 365$/m,
      new RegExp(`\\[webview\\]\\[INFO\\] Joined "${escaped}": its link was opened, the recording is started$`, "m"),
      new RegExp(`\\[webview\\]\\[INFO\\] Recording started for the joined meeting "${escaped}" \\(meeting mode, `, "m"),
      /\[webview\]\[INFO\] Recording: Converting to MP3\.\.\.$/m,
      /\[webview\]\[INFO\] Recording: done$/m,
    ]) await app.waitForLog(line);
    assert.equal(app.log().includes(ACCESS_TOKEN), false, "no token in the log file");
  });

  it("holds a join that arrives during an open recording until that one ends, then records it; a later join records again", async () => {
    const wavs = () => readdirSync(recordings).filter((f) => f.endsWith(".wav"));
    const safe = SUBJECT.replace(/[:/]/g, "_");
    await app.click({ role: "tab", name: "Recording" });
    await app.click({ testId: "recorder-start" });
    await app.find({ testId: "recorder-status", text: "Recording..." });
    const handMade = await waitUntil("the recording started by hand", () => wavs().length >= 2 && wavs());

    await app.click({ role: "tab", name: "Meetings" });
    await app.click({ role: "button", nameMatch: "^Join & Summarize with ", within: { testId: "meeting-event", text: SUBJECT } });
    await app.find({ testId: "join-waiting", text: `A recording is open: "${SUBJECT}" will be recorded when it ends.` });
    assert.deepEqual(wavs(), handMade, "no second recording while the first is open");

    // Stop ends the recording by hand (no speech: discarded); the join's recording starts.
    await app.click({ testId: "recorder-stop" });
    const joined = await waitUntil("the join's recording", () => wavs().find((f) => !handMade.includes(f)));
    assert.ok(joined.startsWith(safe), joined);
    await app.find({ testId: "recorder-status", text: MEETING_AUDIO_WAIT });
    assert.equal(await app.script('return findAll({ testId: "join-waiting" }).length;'), 0);
    await app.click({ testId: "recorder-stop" });
    await app.find({ testId: "recorder-start" });

    const soFar = wavs();
    await app.click({ role: "tab", name: "Meetings" });
    await app.click({ role: "button", nameMatch: "^Join & Summarize with ", within: { testId: "meeting-event", text: SUBJECT } });
    const again = await waitUntil("the second join's recording", () => wavs().find((f) => !soFar.includes(f)));
    assert.ok(again.startsWith(safe), again);
    await app.find({ testId: "recorder-status", text: MEETING_AUDIO_WAIT });
    await app.click({ testId: "recorder-stop" });
    await app.find({ testId: "recorder-start" });
  });

  /** The history entries stored so far. */
  const storedEntries = () => app.storedHistory();
  /** Plays SPEECH into the test microphone and waits until `wav` holds all of it. */
  async function speakInto(wav) {
    const speech = join(app.scratch, "speech.wav");
    assert.equal((await app.run("espeak-ng", ["-s", "150", "-w", speech, SPEECH])).code, 0);
    assert.equal((await app.run("paplay", ["-d", "mic_feed", speech])).code, 0);
    await waitUntil("the speech in the WAV file", () => readWav(wav).seconds >= readWav(speech).seconds);
  }
  const joinMeeting = () =>
    app.click({ role: "button", nameMatch: "^Join & Summarize with ", within: { testId: "meeting-event", text: SUBJECT } });

  it("keeps a joined meeting's recording open through a quiet start past the silence stop, and records the speech that follows", async () => {
    const wavs = () => readdirSync(recordings).filter((f) => f.endsWith(".wav"));
    const before = wavs();
    const entriesBefore = (await storedEntries()).length;
    await app.click({ role: "tab", name: "Meetings" });
    await joinMeeting();
    await app.find({ testId: "recorder-status", text: MEETING_AUDIO_WAIT });
    const name = await waitUntil("the joined meeting's recording", () => wavs().find((f) => !before.includes(f)));
    assert.ok(name.startsWith(SUBJECT.replace(/[:/]/g, "_")), name);
    // A hand-started recording is stopped at the first tick past 25 s of
    // silence; 27 s of silence here lies past it.
    await new Promise((resolve) => setTimeout(resolve, 27_000));
    assert.equal(await app.script('return findOne({ testId: "recorder-stop" }).disabled;'), false, "the recording is still open");
    assert.equal(await app.script('return document.body.innerText.includes("Auto-stopped due to silence");'), false);
    assert.equal(await app.script('return findOne({ testId: "recorder-status" }).textContent;'), MEETING_AUDIO_WAIT);

    const wav = join(recordings, name);
    await speakInto(wav);
    await app.find({ testId: "recorder-status", text: "Recording..." });
    await app.click({ testId: "recorder-stop" });
    const entries = await waitUntil("the meeting's entry in the stored history", async () => {
      const h = await app.storedHistory();
      return h.length > entriesBefore ? h : null;
    });
    assert.equal(entries[0].subject, SUBJECT);
    assert.equal(entries[0].summary, SUMMARY);
    assert.ok(readWav(wav).peak > 0.05, "the speech is in the meeting's file");
  });

  it("ends a stand-by that has recorded nothing when a meeting is joined, and records the meeting under its subject", async () => {
    const files = () => readdirSync(recordings);
    await app.click({ role: "tab", name: "Recording" });
    await app.find({ testId: "recorder-start", text: "Start Recording" });
    const earlier = files();
    await app.click({ role: "checkbox", name: "Auto-start when audio detected" });
    await app.click({ role: "button", name: "Standby (Auto-Start)" });
    await app.find({ testId: "recorder-status", text: "Waiting for audio..." });
    const standby = await waitUntil("the stand-by's file", () => {
      const found = files().filter((f) => f.endsWith(".wav") && !earlier.includes(f));
      return found.length > 0 && found;
    });
    const before = files();
    const entriesBefore = (await storedEntries()).length;

    await app.click({ role: "tab", name: "Meetings" });
    await joinMeeting();
    await app.find({ testId: "recorder-status", text: MEETING_AUDIO_WAIT });
    assert.equal(await app.script('return findAll({ testId: "join-waiting" }).length;'), 0, "the join did not wait behind the stand-by");
    const name = await waitUntil("the joined meeting's recording", () => files().find((f) => f.endsWith(".wav") && !before.includes(f)));
    assert.ok(name.startsWith(SUBJECT.replace(/[:/]/g, "_")), name);
    for (const file of standby) assert.equal(files().includes(file), false, `the stand-by left ${file}`);
    // A meeting's recording, not a second stand-by: Stop, not Cancel.
    assert.equal(await app.script('return findOne({ testId: "recorder-stop" }).textContent;'), "Stop");

    const wav = join(recordings, name);
    await speakInto(wav);
    await app.click({ testId: "recorder-stop" });
    const entries = await waitUntil("the meeting's entry in the stored history", async () => {
      const h = await app.storedHistory();
      return h.length > entriesBefore ? h : null;
    });
    assert.equal(entries.length, entriesBefore + 1, "one entry: the stand-by made none");
    assert.equal(entries[0].subject, SUBJECT);
    // With the box still on, the loop stands by again after the chain; Cancel and the box end it.
    await app.click({ role: "tab", name: "Recording" });
    await app.find({ testId: "recorder-status", text: "Waiting for audio..." });
    await app.click({ testId: "recorder-stop" });
    await app.click({ role: "checkbox", name: "Auto-start when audio detected" });
    await app.find({ testId: "recorder-start", text: "Start Recording" });
  });
});
