import { beforeAll, describe, expect, it } from "vitest";
import type { IpcChannel } from "./bridge";

interface Sent {
  id: number;
  cmd: string;
  args: Record<string, unknown>;
}

// The page's default bridge binds to window.__TAVIMOR_IPC__ on first use; this
// channel answers every call with the value the test names for its command.
const sent: Sent[] = [];
const answers: Record<string, unknown> = {};
const channel: IpcChannel = {
  key: "k",
  post(text) {
    const m = JSON.parse(text) as Sent;
    sent.push(m);
    queueMicrotask(() => channel.onMessage?.({ kind: "reply", id: m.id, ok: true, value: answers[m.cmd] ?? null }));
  },
};

let shell: typeof import("./shell");
beforeAll(async () => {
  (globalThis as { window?: unknown }).window = { __TAVIMOR_IPC__: channel };
  shell = await import("./shell");
});

describe("shell commands", () => {
  it("reach the native side under their command names with their arguments", async () => {
    const filters = [{ name: "Tavimor Config", extensions: ["json"] }];
    const cases: [() => Promise<unknown>, string, Record<string, unknown>][] = [
      [() => shell.open({ directory: true, multiple: false, defaultPath: "/tmp" }), "plugin:dialog|open",
        { options: { directory: true, multiple: false, defaultPath: "/tmp" } }],
      [() => shell.open(), "plugin:dialog|open", { options: {} }],
      [() => shell.save({ defaultPath: "tavimor_backup_2024-01-01.json", filters }), "plugin:dialog|save",
        { options: { defaultPath: "tavimor_backup_2024-01-01.json", filters } }],
      [() => shell.ask("Delete?", "Tavimor AI"), "plugin:dialog|ask", { message: "Delete?", title: "Tavimor AI" }],
      [() => shell.confirm("Sure?", { kind: "warning", okLabel: "Yes" }), "plugin:dialog|confirm",
        { message: "Sure?", kind: "warning", okLabel: "Yes" }],
      [() => shell.message("Done"), "plugin:dialog|message", { message: "Done" }],
      [() => shell.openUrl("mailto:a@b.c"), "plugin:opener|open_url", { url: "mailto:a@b.c" }],
      [() => shell.revealItemInDir("/tmp/a.md"), "plugin:opener|reveal_item_in_dir", { path: "/tmp/a.md" }],
      [() => shell.getName(), "plugin:app|name", {}],
      [() => shell.getVersion(), "plugin:app|version", {}],
    ];
    for (const [call, cmd, args] of cases) {
      sent.length = 0;
      await call();
      expect(sent, cmd).toHaveLength(1);
      expect(sent[0].cmd).toBe(cmd);
      expect(sent[0].args).toEqual(args);
    }
  });

  it("hand back the native answers", async () => {
    answers["plugin:dialog|open"] = ["/a.wav", "/b.wav"];
    answers["plugin:dialog|ask"] = true;
    answers["plugin:app|version"] = "1.2.3";
    await expect(shell.open({ multiple: true })).resolves.toEqual(["/a.wav", "/b.wav"]);
    await expect(shell.ask("Q")).resolves.toBe(true);
    await expect(shell.getVersion()).resolves.toBe("1.2.3");
    await expect(shell.save()).resolves.toBeNull();
  });
});
