import { describe, expect, it } from "vitest";
import { smartSelectPrompt, type KeywordPrompt } from "./smartSelectPrompt";

const general: KeywordPrompt = { id: "1", name: "General", content: "c1", keywords: ["protokoll", "meeting", "team"] };
const personal: KeywordPrompt = { id: "2", name: "Personal", content: "c2", keywords: ["feedback", "unter vier augen"] };
const client: KeywordPrompt = { id: "3", name: "Client", content: "c3", keywords: ["kunde", "angebot", "projekt"] };
const custom: KeywordPrompt = { id: "99", name: "Custom", content: "c99" };
const builtIn = [general, personal, client];

describe("smartSelectPrompt", () => {
  const cases: Array<{
    name: string;
    transcript: string;
    prompts: KeywordPrompt[];
    selected: string;
    expected: { id: string | undefined; switched: boolean; matches: number };
  }> = [
    {
      name: "a tie goes to the earliest prompt, even against the selected one",
      transcript: "Das Team-Meeting zum Projekt mit dem Kunde",
      prompts: builtIn,
      selected: "3",
      expected: { id: "1", switched: true, matches: 2 },
    },
    {
      name: "no hit anywhere keeps the selection",
      transcript: "nothing relevant here",
      prompts: builtIn,
      selected: "3",
      expected: { id: "3", switched: false, matches: 0 },
    },
    {
      name: "the selected prompt winning is no switch",
      transcript: "ein Angebot für den Kunde",
      prompts: builtIn,
      selected: "3",
      expected: { id: "3", switched: false, matches: 2 },
    },
    {
      name: "keywords are found in any letter case and inside words, each counted once",
      transcript: "FEEDBACK feedback feedback, Unter Vier Augen; meeting",
      prompts: builtIn,
      selected: "1",
      expected: { id: "2", switched: true, matches: 2 },
    },
    {
      name: "a keyword of several words matches as one text",
      transcript: "unter vier augen",
      prompts: builtIn,
      selected: "1",
      expected: { id: "2", switched: true, matches: 1 },
    },
    {
      name: "a prompt without keywords never wins",
      transcript: "c99 Custom custom",
      prompts: [custom, general],
      selected: "99",
      expected: { id: "99", switched: false, matches: 0 },
    },
    {
      name: "an empty keyword always counts",
      transcript: "anything",
      prompts: [general, { ...client, keywords: [""] }],
      selected: "1",
      expected: { id: "3", switched: true, matches: 1 },
    },
    {
      name: "a selection that is gone is replaced by a prompt with hits",
      transcript: "meeting",
      prompts: builtIn,
      selected: "42",
      expected: { id: "1", switched: true, matches: 1 },
    },
    {
      name: "a selection that is gone and no hit gives no prompt",
      transcript: "nothing",
      prompts: builtIn,
      selected: "42",
      expected: { id: undefined, switched: false, matches: 0 },
    },
    {
      name: "no prompts at all gives no prompt",
      transcript: "meeting",
      prompts: [],
      selected: "",
      expected: { id: undefined, switched: false, matches: 0 },
    },
    {
      name: "upper-case keywords are compared in lower case",
      transcript: "client call",
      prompts: [general, { ...client, keywords: ["CLIENT"] }],
      selected: "1",
      expected: { id: "3", switched: true, matches: 1 },
    },
  ];

  it.each(cases)("$name", ({ transcript, prompts, selected, expected }) => {
    const choice = smartSelectPrompt(transcript, prompts, selected);
    expect({ id: choice.prompt?.id, switched: choice.switched, matches: choice.matches }).toEqual(expected);
  });

  it("answers the prompt record itself, so its content is what gets sent", () => {
    const choice = smartSelectPrompt("protokoll", builtIn, "2");
    expect(choice.prompt).toBe(general);
  });
});
