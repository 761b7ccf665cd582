import { describe, expect, it } from "vitest";
import type { invoke } from "../lib/bridge";
import type { HistoryEntry } from "../types";
import { createHistoryFiles, setFileNameInHistory } from "./historyFiles";

const entry = (id: string, filename: string, summary = ""): HistoryEntry => ({
  id,
  date: "d",
  transcription: `words of ${id}`,
  summary,
  subject: "S",
  filename,
});

/** A native side whose answers the test releases one by one. */
function heldNative() {
  const calls: { cmd: string; path: string }[] = [];
  const pending: { resolve: (v: unknown) => void; reject: (e: unknown) => void }[] = [];
  const fake = ((cmd: string, args: { path: string }) => {
    calls.push({ cmd, path: args.path });
    return new Promise((resolve, reject) => pending.push({ resolve, reject }));
  }) as unknown as typeof invoke;
  const next = () => pending.shift()!;
  return { fake, calls, next };
}

const ticks = () => new Promise((r) => setTimeout(r, 0));

describe("history files", () => {
  it("a rewrite asked while the first write runs goes to the name that write answers", async () => {
    const native = heldNative();
    const files = createHistoryFiles(native.fake);
    const first = files.writeNew("/rec", entry("1", "A.md"));
    const again = files.rewrite("/rec", entry("1", "A.md", "new summary"));
    await ticks();
    expect(native.calls).toEqual([{ cmd: "save_new_text_file", path: "/rec/A.md" }]);

    native.next().resolve("/rec/A_2.md");
    expect(await first).toBe("A_2.md");
    await ticks();
    expect(native.calls[1]).toEqual({ cmd: "save_text_file", path: "/rec/A_2.md" });
    native.next().resolve(null);
    expect(await again).toBe("A_2.md");
  });

  it("a rewrite after a failed first write makes a new file; an earlier page's entry keeps its name", async () => {
    const native = heldNative();
    const files = createHistoryFiles(native.fake);
    const first = files.writeNew("/gone", entry("1", "A.md"));
    native.next().reject("No such file or directory (os error 2)");
    await expect(first).rejects.toBe("No such file or directory (os error 2)");

    const retry = files.rewrite("/rec", entry("1", "A.md", "s"));
    await ticks();
    native.next().resolve("/rec/A_3.md");
    expect(await retry).toBe("A_3.md");

    const old = files.rewrite("/rec", entry("7", "Old.md", "s"));
    await ticks();
    native.next().resolve(null);
    expect(await old).toBe("Old.md");
    expect(native.calls.map((c) => [c.cmd, c.path])).toEqual([
      ["save_new_text_file", "/gone/A.md"],
      ["save_new_text_file", "/rec/A.md"],
      ["save_text_file", "/rec/Old.md"],
    ]);
  });

  it("records the written name on its own entry only", () => {
    const list = [entry("2", "A.md"), entry("1", "A.md")];
    expect(setFileNameInHistory(list, "1", "A_2.md").map((e) => e.filename)).toEqual(["A.md", "A_2.md"]);
    expect(setFileNameInHistory(list, "1", "A.md")).toBe(list);
    expect(setFileNameInHistory(list, "9", "B.md")).toBe(list);
  });
});
