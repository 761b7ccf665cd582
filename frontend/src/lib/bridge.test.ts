import { describe, expect, it, vi } from "vitest";
import { Bridge, CommandError, errorDetail, errorKind, errorText, messageText, wellFormed, type IpcChannel } from "./bridge";

interface Sent {
  key: string;
  id: number;
  cmd: string;
  args: Record<string, unknown>;
}

// A channel that records what the page posts and lets the test answer as the
// native side would, through the page's onMessage.
class FakeChannel implements IpcChannel {
  key = "launch-key";
  sent: Sent[] = [];
  onMessage?: (message: unknown) => void;
  failPost: string | null = null;

  post(text: string): void {
    if (this.failPost !== null) throw new Error(this.failPost);
    this.sent.push(JSON.parse(text) as Sent);
  }
  deliver(message: unknown): void {
    this.onMessage?.(message);
  }
  last(): Sent {
    const m = this.sent.at(-1);
    if (!m) throw new Error("nothing was posted");
    return m;
  }
  replyOk(id: number, value: unknown): void {
    this.deliver({ kind: "reply", id, ok: true, value });
  }
  replyErr(id: number, error: string, errorKind?: unknown, errorDetail?: unknown): void {
    this.deliver({ kind: "reply", id, ok: false, error, errorKind, errorDetail });
  }
  event(event: string, payload: unknown): void {
    this.deliver({ kind: "event", event, payload });
  }
}

function setup() {
  const channel = new FakeChannel();
  return { channel, bridge: new Bridge(channel) };
}

describe("well-formed messages", () => {
  it("replaces lone surrogates and keeps pairs", () => {
    const cases: [string, string][] = [
      ["\uD800", "\uFFFD"],
      ["a\uDC00b", "a\uFFFDb"],
      ["\uDC00\uD800", "\uFFFD\uFFFD"],
      ["\uD83D\uDE00", "\uD83D\uDE00"],
      ["\uD83D\uD83D\uDE00", "\uFFFD\uD83D\uDE00"],
      ["plain", "plain"],
    ];
    for (const [input, output] of cases) expect(wellFormed(input)).toBe(output);
  });

  it("posts no escaped surrogate, in values or keys, however deep", () => {
    const { channel, bridge } = setup();
    const posted: string[] = [];
    channel.post = (text) => void posted.push(text);
    void bridge.invoke("save_text_file", {
      path: "/tmp/\uD800.md",
      // @ts-expect-error not a text: the message may carry any JSON value
      content: ["ok \uD83D\uDE00", { "\uDFFF key": "\uDBFF" }],
    });
    expect(posted).toHaveLength(1);
    expect(posted[0]).not.toMatch(/\\u[dD][89a-fA-F]/);
    expect(JSON.parse(posted[0])).toMatchObject({
      cmd: "save_text_file",
      args: { path: "/tmp/\uFFFD.md", content: ["ok \uD83D\uDE00", { "\uFFFD key": "\uFFFD" }] },
    });
    expect(messageText("k", 1, "c", { s: "\uD800" })).toBe('{"key":"k","id":1,"cmd":"c","args":{"s":"\uFFFD"}}');
  });
});

describe("invoke", () => {
  it("posts the key, a fresh id, the command and its arguments", () => {
    const { channel, bridge } = setup();
    void bridge.invoke("greet", { name: "Ada" });
    void bridge.invoke("read_log_file");
    expect(channel.sent).toHaveLength(2);
    expect(channel.sent[0]).toMatchObject({ key: "launch-key", cmd: "greet", args: { name: "Ada" } });
    expect(channel.sent[1]).toMatchObject({ key: "launch-key", cmd: "read_log_file", args: {} });
    expect(Number.isInteger(channel.sent[0].id)).toBe(true);
    expect(channel.sent[0].id).not.toBe(channel.sent[1].id);
  });

  it("takes each command's arguments and answer from the command map", async () => {
    const { channel, bridge } = setup();
    // The type checker refuses each call below; at run time they go out as written.
    // @ts-expect-error a misspelt command
    void bridge.invoke("stop_recordings");
    // @ts-expect-error a misspelt argument
    void bridge.invoke("convert_to_mp3", { wavpath: "/a.wav" });
    // @ts-expect-error a missing argument
    void bridge.invoke("save_text_file", { path: "/a.md" });
    // @ts-expect-error an argument of the wrong type
    void bridge.invoke("chunk_audio", { filePath: "/a.mp3", chunkMinutes: "10" });
    // @ts-expect-error a command that takes arguments, called without them
    void bridge.invoke("read_secret");
    // @ts-expect-error the answer is a list of devices, not a text
    const misread: Promise<string> = bridge.invoke("get_input_devices");
    const devices = bridge.invoke("get_input_devices");
    channel.replyOk(channel.last().id, [{ id: "mic", name: "mic" }]);
    const answer: Array<{ id: string; name: string }> = await devices;
    expect(answer).toEqual([{ id: "mic", name: "mic" }]);
    expect(channel.sent.map((m) => m.cmd)).toEqual([
      "stop_recordings",
      "convert_to_mp3",
      "save_text_file",
      "chunk_audio",
      "read_secret",
      "get_input_devices",
      "get_input_devices",
    ]);
    void misread;
  });

  it("matches replies to calls by id, whatever their order", async () => {
    const { channel, bridge } = setup();
    const first = bridge.invoke("greet", { name: "a" });
    const second = bridge.invoke("greet", { name: "b" });
    const [a, b] = channel.sent;
    channel.replyOk(b.id, "second");
    channel.replyOk(a.id, "first");
    await expect(first).resolves.toBe("first");
    await expect(second).resolves.toBe("second");
    expect(bridge.pendingCount).toBe(0);
  });

  it("accepts a reply delivered as JSON text", async () => {
    const { channel, bridge } = setup();
    const call = bridge.invoke("greet", { name: "x" });
    channel.deliver(JSON.stringify({ kind: "reply", id: channel.last().id, ok: true, value: { a: [1, 2] } }));
    await expect(call).resolves.toEqual({ a: [1, 2] });
  });

  it("rejects with the error text itself and its kind", async () => {
    const { channel, bridge } = setup();
    // @ts-expect-error no such command: the native side answers that
    const call = bridge.invoke("nope");
    channel.replyErr(channel.last().id, "Command nope not found", "refused_input");
    const error: unknown = await call.catch((e: unknown) => e);
    expect(error).toBeInstanceOf(CommandError);
    expect(errorKind(error)).toBe("refused_input");
    // Callers that only read the text see it unchanged.
    expect(errorText(error)).toBe("Command nope not found");
    expect(String(error)).toBe("Command nope not found");
    expect(`Failed: ${error}`).toBe("Failed: Command nope not found");
  });

  it("reads every kind the native side names, an unknown or missing one as failed", async () => {
    const { channel, bridge } = setup();
    const cases: Array<[unknown, string]> = [
      ["failed", "failed"],
      ["timed_out", "timed_out"],
      ["unauthorized", "unauthorized"],
      ["refused_input", "refused_input"],
      ["exploded", "failed"],
      [7, "failed"],
      [undefined, "failed"],
    ];
    for (const [sent, read] of cases) {
      const call = bridge.invoke("pause_recording");
      channel.replyErr(channel.last().id, "x", sent);
      expect(errorKind(await call.catch((e: unknown) => e)), String(sent)).toBe(read);
    }
    expect(errorKind("a plain text")).toBe("failed");
  });

  it("reads the detail the native side names, else the text is the detail", async () => {
    const { channel, bridge } = setup();
    const cases: Array<[unknown, string]> = [
      ["550 no such mailbox. (Check Host/Port/Password)", "550 no such mailbox. (Check Host/Port/Password)"],
      [undefined, "Failed to send: 550 no such mailbox. (Check Host/Port/Password)"],
      [7, "Failed to send: 550 no such mailbox. (Check Host/Port/Password)"],
    ];
    for (const [sent, read] of cases) {
      const call = bridge.invoke("pause_recording");
      channel.replyErr(channel.last().id, "Failed to send: 550 no such mailbox. (Check Host/Port/Password)", "failed", sent);
      const error: unknown = await call.catch((e: unknown) => e);
      expect(errorDetail(error), String(sent)).toBe(read);
      expect(errorText(error)).toBe("Failed to send: 550 no such mailbox. (Check Host/Port/Password)");
    }
    expect(errorDetail("a plain text")).toBe("a plain text");
  });

  it("resolves a missing value as null and ignores replies nobody waits for", async () => {
    const { channel, bridge } = setup();
    const call = bridge.invoke("pause_recording");
    const id = channel.last().id;
    channel.replyOk(id + 1000, "stray");
    channel.deliver({ kind: "reply", id, ok: true });
    await expect(call).resolves.toBeNull();
    // A second reply for the same id changes nothing.
    channel.replyErr(id, "late");
    expect(bridge.pendingCount).toBe(0);
  });

  it("rejects with a CommandError when the message cannot be sent", async () => {
    const { channel, bridge } = setup();
    channel.failPost = "channel closed";
    await expect(bridge.invoke("greet", { name: "x" })).rejects.toThrow(new CommandError("channel closed"));
    expect(bridge.pendingCount).toBe(0);
    const cyclic: Record<string, unknown> & { name: string } = { name: "x" };
    cyclic.self = cyclic;
    channel.failPost = null;
    const refused: unknown = await bridge.invoke("greet", cyclic).catch((e: unknown) => e);
    expect(errorKind(refused)).toBe("refused_input");
    expect(errorText(refused)).toEqual(expect.any(String));
    expect(channel.sent).toHaveLength(0);
  });

  it("rejects when the page has no channel", async () => {
    await expect(new Bridge(undefined).invoke("greet", { name: "x" })).rejects.toThrow("The native bridge is not available");
  });

  it("drops malformed messages without disturbing pending calls", async () => {
    const { channel, bridge } = setup();
    const call = bridge.invoke("greet", { name: "x" });
    const errors = vi.spyOn(console, "error").mockImplementation(() => {});
    for (const junk of ["not json", 42, null, [], { kind: "reply" }, { kind: "event" }, { kind: "other", id: 1 }]) {
      channel.deliver(junk);
    }
    errors.mockRestore();
    expect(bridge.pendingCount).toBe(1);
    channel.replyOk(channel.last().id, "ok");
    await expect(call).resolves.toBe("ok");
  });
});

describe("listen", () => {
  // Lets the bridge's own listen/unlisten calls through, answering each.
  function autoAnswer(channel: FakeChannel) {
    const post = channel.post.bind(channel);
    channel.post = (text) => {
      post(text);
      const m = channel.last();
      if (m.cmd.startsWith("plugin:event|")) queueMicrotask(() => channel.replyOk(m.id, null));
    };
  }

  it("announces each handler and hands events only to handlers of that event", async () => {
    const { channel, bridge } = setup();
    autoAnswer(channel);
    const vad: unknown[] = [];
    const other: unknown[] = [];
    await bridge.listen("vad-event", (e) => vad.push(e.payload));
    await bridge.listen("log-event", (e) => other.push(e.payload));
    const listens = channel.sent.filter((m) => m.cmd === "plugin:event|listen");
    expect(listens.map((m) => m.args.event)).toEqual(["vad-event", "log-event"]);
    expect(listens[0].args.handler).not.toBe(listens[1].args.handler);

    channel.event("vad-event", { is_speech: true, probability: 0.95 });
    channel.event("auto-recording-triggered", null);
    expect(vad).toEqual([{ is_speech: true, probability: 0.95 }]);
    expect(other).toEqual([]);
  });

  it("gives every handler of one event the same event", async () => {
    const { channel, bridge } = setup();
    autoAnswer(channel);
    const seen: string[] = [];
    await bridge.listen<number>("tick", (e) => seen.push(`a${e.payload}`));
    await bridge.listen<number>("tick", (e) => seen.push(`b${e.payload}`));
    channel.event("tick", 1);
    expect(seen).toEqual(["a1", "b1"]);
  });

  it("unlisten stops delivery, tells the native side once, and may be called again", async () => {
    const { channel, bridge } = setup();
    autoAnswer(channel);
    const a: unknown[] = [];
    const b: unknown[] = [];
    const unA = await bridge.listen("tick", (e) => a.push(e.payload));
    await bridge.listen("tick", (e) => b.push(e.payload));
    const handlerA = channel.sent.find((m) => m.cmd === "plugin:event|listen")?.args.handler;

    unA();
    unA();
    channel.event("tick", 2);
    expect(a).toEqual([]);
    expect(b).toEqual([2]);
    const unlistens = channel.sent.filter((m) => m.cmd === "plugin:event|unlisten");
    expect(unlistens).toHaveLength(1);
    expect(unlistens[0].args).toEqual({ event: "tick", handler: handlerA });
  });

  it("a handler that unlistens during delivery does not keep others from the event", async () => {
    const { channel, bridge } = setup();
    autoAnswer(channel);
    const seen: string[] = [];
    let unFirst: () => void = () => {};
    unFirst = await bridge.listen("tick", () => {
      seen.push("first");
      unFirst();
    });
    await bridge.listen("tick", () => seen.push("second"));
    const errors = vi.spyOn(console, "error").mockImplementation(() => {});
    await bridge.listen("tick", () => {
      throw new Error("handler fault");
    });
    await bridge.listen("tick", () => seen.push("fourth"));
    channel.event("tick", null);
    channel.event("tick", null);
    errors.mockRestore();
    expect(seen).toEqual(["first", "second", "fourth", "second", "fourth"]);
  });

  it("a refused listen rejects with the text and leaves no handler behind", async () => {
    const { channel, bridge } = setup();
    const seen: unknown[] = [];
    const pending = bridge.listen("tick", (e) => seen.push(e.payload));
    channel.replyErr(channel.last().id, "not allowed");
    await expect(pending).rejects.toThrow("not allowed");
    channel.event("tick", 1);
    expect(seen).toEqual([]);
  });

  it("emit sends the event and its payload, null when none is given", async () => {
    const { channel, bridge } = setup();
    const withPayload = bridge.emit("custom", { a: 1 });
    channel.replyOk(channel.last().id, null);
    const without = bridge.emit("bare");
    channel.replyOk(channel.last().id, null);
    await Promise.all([withPayload, without]);
    const emits = channel.sent.filter((m) => m.cmd === "plugin:event|emit").map((m) => m.args);
    expect(emits).toEqual([
      { event: "custom", payload: { a: 1 } },
      { event: "bare", payload: null },
    ]);
  });
});
