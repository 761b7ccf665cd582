// Steps shared by the real-window tests that record: the credentials and a
// recordings folder in the page's storage, and speech recorded through the
// test microphone.
import assert from "node:assert/strict";
import { mkdirSync, readdirSync } from "node:fs";
import { join } from "node:path";
import { waitUntil } from "./harness.mjs";
import { readWav } from "./wav.mjs";

export const SPEECH = "Good morning team. This is the weekly meeting about the project.";

/** Stores the credentials and a new recordings folder; answers the folder. */
export async function prepareRecording(app) {
  const recordings = join(app.scratch, "recordings");
  mkdirSync(recordings);
  await app.seedStorage({
    tavimor_api_key: "e2e-api-key",
    tavimor_product_id: "4242",
    tavimor_save_path: recordings,
  });
  return recordings;
}

/**
 * Chooses the test microphone, starts a recording, plays SPEECH into the
 * microphone and waits until the new WAV file holds all of it. Answers
 * {wav, spoken} (the file's path, the speech's length in seconds).
 */
export async function recordSpeech(app, recordings) {
  const speech = join(app.scratch, "speech.wav");
  assert.equal((await app.run("espeak-ng", ["-s", "150", "-w", speech, SPEECH])).code, 0);
  const spoken = readWav(speech).seconds;
  await app.click({ role: "option", name: "Test_Microphone", within: { id: "recorder-device" }, visible: false });
  assert.equal(await app.value({ id: "recorder-device" }), "Test_Microphone");
  const earlier = new Set(readdirSync(recordings));
  await app.click({ testId: "recorder-start" });
  await app.find({ testId: "recorder-status", text: "Recording..." });
  const name = await waitUntil("the recording's WAV file",
    () => readdirSync(recordings).find((f) => f.endsWith(".wav") && !earlier.has(f)));
  const wav = join(recordings, name);
  assert.equal((await app.run("paplay", ["-d", "mic_feed", speech])).code, 0);
  await waitUntil("the speech in the WAV file", () => readWav(wav).seconds >= spoken);
  return { wav, spoken };
}
