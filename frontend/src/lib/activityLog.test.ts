// @vitest-environment jsdom
// What the chains and sends write to the log file: steps once each, the
// outcome, the number of recipients and never an address, password or body.
import { describe, expect, it } from "vitest";
import { installFakeNative, settle } from "../testing/dom";
import { commandTable, fakeInvoke, Failure, timelineHooks } from "../testing/chain";
import { runImportChain, type ImportChainHooks } from "../chain/importChain";
import { sendEmail } from "../email/smtp";

const native = installFakeNative();
const logged = () => native.callsOf("plugin:log|log").map((c) => `${String(c.level)} ${String(c.message)}`);

const HOOKS = ["setPhase", "addToast", "setTranscription", "setSummary", "onSaveToHistory", "onComplete", "later", "logError", "onChunk"] as const;

describe("the log file", () => {
  it("gets an import's start, each step once and its outcome", async () => {
    native.reset(commandTable({ "plugin:log|log": () => null }));
    const fake = fakeInvoke({
      get_audio_metadata: { duration: 4000, size: 20 * 1_048_576, format: "webm" },
      chunk_audio: ["/v/a_chunk_0.mp3", "/v/a_chunk_1.mp3"],
      transcribe_audio: "words",
      summarize_text: "summary",
    });
    const hooks = timelineHooks(HOOKS).hooks as unknown as ImportChainHooks;
    const input = { filePath: "/v/Screencast.webm", apiKey: "k", productId: "p", prompts: [], selectedPromptId: "", selectedModel: "m" };
    expect(await runImportChain(fake.invoke, input, hooks)).toBe("done");
    await settle();
    expect(logged()).toEqual([
      'info Import "Screencast": started',
      'info Import "Screencast": preparing the file',
      'info Import "Screencast": transcribing',
      'info Import "Screencast": transcribing chunk 1 of 2',
      'info Import "Screencast": transcribing chunk 2 of 2',
      'info Import "Screencast": summarizing',
      'info Import "Screencast": stored in the history',
      'info Import "Screencast": done',
    ]);

    native.reset(commandTable({ "plugin:log|log": () => null }));
    const failing = fakeInvoke({ get_audio_metadata: new Failure("ffprobe could not read the file") });
    expect(await runImportChain(failing.invoke, input, hooks)).toBe("failed");
    await settle();
    expect(logged()).toEqual(['info Import "Screencast": started', 'error Import "Screencast": failed']);
  });

  it.each([
    { answer: () => "Email sent", line: "info E-mail sent to 2 recipients" },
    {
      answer: () => {
        throw "550 <bo@x.org>: mailbox unavailable";
      },
      line: "error E-mail to 2 recipients not sent: 550 <<address>>: mailbox unavailable",
    },
  ])("gets each send with its outcome and recipient count: $line", async ({ answer, line }) => {
    native.reset(commandTable({ "plugin:log|log": () => null, send_smtp_email: answer }));
    const settings = { host: "h", port: "587", user: "u", pass: "secret-pass", sender: "me@x.org", senderName: "" };
    await sendEmail(settings, { to: ["ana@x.org", "bo@x.org"], subject: "s", body_html: "<p>the body</p>" }).catch(() => {});
    await settle();
    expect(logged()).toEqual([line]);
    expect(logged().join("\n")).not.toMatch(/ana@|bo@|secret-pass|the body/);
  });
});
