// The page's command map against the native command table: every command the
// map names is routed natively under that name, every routed command is in
// the map, each with exactly the argument keys the native side reads, every
// argument the page gives is of a type the native side accepts, and every
// answer the native side sends is of the type the page expects.
//
// The native table is the file the build writes from the registry itself
// (tests/frontend/write_command_table.cpp; ctest hands its path over in
// TAVIMOR_COMMAND_TABLE). The check is the type checker's: the table becomes
// a TypeScript interface beside the map, and a type that names every
// disagreement must come out empty.

import { spawnSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { join, resolve } from "node:path";
import { afterAll, describe, expect, it } from "vitest";

interface NativeArgument {
  key: string;
  type: string;
}
interface NativeCommand {
  name: string;
  runsOn: "main" | "runtime";
  arguments: NativeArgument[];
  /** The type of a successful answer. */
  answer: string;
}

const frontendDir = resolve(__dirname, "../..");
const tableFile = process.env.TAVIMOR_COMMAND_TABLE ?? resolve(frontendDir, "../build/dev/command_table.json");

function nativeTable(): NativeCommand[] {
  if (!existsSync(tableFile)) {
    throw new Error(
      `no command table at ${tableFile}: write it first with ` +
        "`cmake --preset dev && cmake --build --preset dev --target command_table_file` " +
        "in the project's folder (or set TAVIMOR_COMMAND_TABLE to a table's path)",
    );
  }
  return (JSON.parse(readFileSync(tableFile, "utf8")) as { commands: NativeCommand[] }).commands;
}

// The argument type texts the registry writes (json::type_text): nothing
// else may reach the generated source.
const TYPE_TEXT = /^[a-z]+(\[\])*( \| [a-z]+(\[\])*)*$|^\([a-z |]+\)\[\]$/;
// The answer type texts (detail::outcome_type_text): the same, and records
// as `{ key: type; ... }`.
const ANSWER_TEXT = /^[a-z{}()[\]|:; "_A-Za-z0-9]+$/;

/** The table as a TypeScript interface, with the checks against `Commands`. */
function checkSource(table: NativeCommand[]): string {
  const entries = table.map(({ name, arguments: args, answer }) => {
    const members = args.map(({ key, type }) => {
      if (!TYPE_TEXT.test(type)) throw new Error(`${name}: unexpected type text ${JSON.stringify(type)}`);
      return `${JSON.stringify(key)}: ${type};`;
    });
    if (!ANSWER_TEXT.test(answer)) throw new Error(`${name}: unexpected answer type ${JSON.stringify(answer)}`);
    // JSON that the native side passes on as it came (a calendar event) is
    // the page's to describe: any page type takes it.
    const sent = answer.replace(/\bunknown\b/g, "any");
    return `  ${JSON.stringify(name)}: { args: { ${members.join(" ")} }; answer: ${sent}; answerText: ${JSON.stringify(answer)} };`;
  });
  return `import type { Commands } from ${JSON.stringify(join(frontendDir, "src/lib/bridge"))};

interface Native {
${entries.join("\n")}
}

type PageCommand = Exclude<keyof Commands, \`plugin:\${string}\`>;
type Args<C extends PageCommand> = Commands[C]["args"];
type NativeArgs<C extends keyof Native> = Native[C]["args"];
// The keys of an argument object; none for one that takes no arguments.
type KeysOf<A> = string extends keyof A ? never : Extract<keyof A, string>;

type OnlyOnPage = Exclude<PageCommand, keyof Native>;
type OnlyNative = Exclude<keyof Native & string, PageCommand>;
type CommandProblems =
  | { [C in OnlyOnPage]: \`\${C}: the page names a command the native table does not route\` }[OnlyOnPage]
  | { [C in OnlyNative]: \`\${C}: a native command the page's map leaves out\` }[OnlyNative];

type Shared = PageCommand & keyof Native;
type ArgumentProblems = {
  [C in Shared]:
    | { [K in Exclude<KeysOf<Args<C>>, keyof NativeArgs<C>>]: \`\${C}: the page gives key \${K}, which the native side does not read\` }[Exclude<KeysOf<Args<C>>, keyof NativeArgs<C>>]
    | { [K in Exclude<Extract<keyof NativeArgs<C>, string>, KeysOf<Args<C>>>]: \`\${C}: the page leaves out key \${K}\` }[Exclude<Extract<keyof NativeArgs<C>, string>, KeysOf<Args<C>>>]
    | { [K in KeysOf<Args<C>> & keyof NativeArgs<C>]: [Args<C>[K]] extends [NativeArgs<C>[K]] ? never : \`\${C}: the page's type of key \${K} is not one the native side reads\` }[KeysOf<Args<C>> & keyof NativeArgs<C>];
}[Shared];
// What the native side sends must be of the page's answer type.
type AnswerProblems = {
  [C in Shared]: [Native[C]["answer"]] extends [Commands[C]["answer"]]
    ? never
    : \`\${C}: the page's answer type does not take the native answer \${Native[C]["answerText"]}\`;
}[Shared];

type Problems = CommandProblems | ArgumentProblems | AnswerProblems;
// "& string" makes a fresh union, so that the checker prints every problem's
// text rather than the alias's name.
export const problems: [Problems] extends [never] ? "none" : Problems & string = "none";
`;
}

const cacheDir = join(frontendDir, "node_modules/.cache");
const workDirs: string[] = [];
afterAll(() => {
  for (const dir of workDirs) rmSync(dir, { recursive: true, force: true });
});

/** Runs the type checker on the checks for `table`: its exit status and what it printed. */
function typeCheck(table: NativeCommand[]): { status: number | null; output: string } {
  mkdirSync(cacheDir, { recursive: true });
  const dir = mkdtempSync(join(cacheDir, "command-table-"));
  workDirs.push(dir);
  writeFileSync(join(dir, "check.ts"), checkSource(table));
  writeFileSync(
    join(dir, "tsconfig.json"),
    JSON.stringify({
      extends: join(frontendDir, "tsconfig.json"),
      compilerOptions: { types: [], noUnusedLocals: false, noErrorTruncation: true },
      include: [],
      files: ["check.ts"],
    }),
  );
  const run = spawnSync(join(frontendDir, "node_modules/.bin/tsc"), ["-p", join(dir, "tsconfig.json")], {
    encoding: "utf8",
    timeout: 120_000,
  });
  return { status: run.status, output: `${run.stdout}${run.stderr}${run.error ? String(run.error) : ""}` };
}

/** `table` with one command changed by `change`. */
function altered(table: NativeCommand[], name: string, change: (c: NativeCommand) => NativeCommand | null) {
  return table.flatMap((c) => {
    if (c.name !== name) return [c];
    const changed = change(structuredClone(c));
    return changed ? [changed] : [];
  });
}

describe("the command map", () => {
  it("names the native commands with their argument keys and types and their answers", () => {
    const table = nativeTable();
    expect(table.length).toBeGreaterThan(0);
    for (const c of table) expect(["main", "runtime"], c.name).toContain(c.runsOn);
    const { status, output } = typeCheck(table);
    expect(output).toBe("");
    expect(status).toBe(0);
  });

  // The check itself can fail: each kind of disagreement is named.
  it("names every disagreement with the native table", () => {
    const table = nativeTable();
    const wrong = altered(
      altered(
        altered(
          altered(table, "chunk_audio", (c) => ({
            ...c,
            arguments: c.arguments.map((a) => (a.key === "chunkMinutes" ? { ...a, key: "chunkMinute" } : a)),
          })),
          "convert_to_mp3",
          (c) => ({ ...c, arguments: c.arguments.map((a) => ({ ...a, type: "boolean" })) }),
        ),
        "greet",
        () => null,
      ),
      "read_secret",
      (c) => ({ ...c, arguments: [...c.arguments, { key: "store", type: "string" }] }),
    );
    const answers = altered(
      altered(altered(wrong, "stop_recording", (c) => ({ ...c, answer: "string | null" })), "get_input_devices", (c) => ({
        ...c,
        answer: "{ id: string }[]",
      })),
      "save_secret",
      (c) => ({ ...c, answer: "boolean" }),
    );
    answers.push({ name: "native_only", runsOn: "main", arguments: [], answer: "null" });
    const { status, output } = typeCheck(answers);
    expect(status).not.toBe(0);
    for (const problem of [
      "chunk_audio: the page gives key chunkMinutes, which the native side does not read",
      "chunk_audio: the page leaves out key chunkMinute",
      "convert_to_mp3: the page's type of key wavPath is not one the native side reads",
      "greet: the page names a command the native table does not route",
      "read_secret: the page leaves out key store",
      "native_only: a native command the page's map leaves out",
      "stop_recording: the page's answer type does not take the native answer string | null",
      "get_input_devices: the page's answer type does not take the native answer { id: string }[]",
      "save_secret: the page's answer type does not take the native answer boolean",
    ]) {
      expect(output).toContain(problem);
    }
  });
});
