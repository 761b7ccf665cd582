// The views the root draws, each from its own folder. The recorder is the
// first view and comes with the page's script; the others are loaded the
// first time they are opened (their code, and libraries only they use, such
// as the Markdown renderer and the HTML sanitiser, are separate modules).
import { lazyView } from "./lazyView";

export { RecorderView } from "../views/recorder";
export const HistoryView = lazyView(() => import("../views/history").then((m) => m.HistoryView));
/** The history view's code; the root asks for it once it is drawn, so that the tab opens at once. */
export const loadHistoryView = HistoryView.load;
export const ImportView = lazyView(() => import("../views/import").then((m) => m.ImportView));
export const MeetingsView = lazyView(() => import("../views/meetings").then((m) => m.MeetingsView));
export const TranscriptionView = lazyView(() => import("../views/transcription").then((m) => m.TranscriptionView));
