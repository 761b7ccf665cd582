// The views the root draws, each from its own folder.
export { HistoryView } from "../views/history";
export { ImportView } from "../views/import";
export { MeetingsView } from "../views/meetings";
export { RecorderView } from "../views/recorder";
export { TranscriptionView } from "../views/transcription";
