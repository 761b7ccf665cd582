// Chooses the summary prompt for a transcript by counting each prompt's
// keywords in it. The prompt with the most hits wins; ties go to the earliest
// prompt in list order (even against the selected one); with no hit at all the
// selected prompt stands. Prompts without a keyword list never win.

/** The part of a summary prompt that the choice looks at. */
export interface KeywordPrompt {
  id: string;
  name: string;
  content: string;
  keywords?: string[];
}

export interface PromptChoice<P extends KeywordPrompt> {
  /** The prompt to use; undefined when there is none (no prompts, nothing selected). */
  prompt: P | undefined;
  /** True when the choice is another prompt than the selected one. */
  switched: boolean;
  /** Keyword hits of the prompt used (0 when it won by no hit). */
  matches: number;
}

/** Number of keywords that occur in the lower-cased transcript; each counts once. */
export function keywordHits(keywords: readonly string[], lowerTranscript: string): number {
  let count = 0;
  for (const keyword of keywords) {
    if (lowerTranscript.includes(keyword.toLowerCase())) count += 1;
  }
  return count;
}

export function smartSelectPrompt<P extends KeywordPrompt>(
  transcript: string,
  prompts: readonly P[],
  selectedId: string,
): PromptChoice<P> {
  const selected = prompts.find((p) => p.id === selectedId);
  const text = transcript.toLowerCase();
  let bestId = selectedId;
  let bestCount = 0;
  for (const prompt of prompts) {
    if (!Array.isArray(prompt.keywords)) continue;
    const count = keywordHits(prompt.keywords, text);
    if (count > bestCount) {
      bestCount = count;
      bestId = prompt.id;
    }
  }
  if (bestId !== selectedId) {
    const best = prompts.find((p) => p.id === bestId);
    if (best) return { prompt: best, switched: true, matches: bestCount };
  }
  return { prompt: selected, switched: false, matches: bestId === selectedId ? bestCount : 0 };
}
