export { TranscriptionView } from "./TranscriptionView";
export { renderMarkdown } from "./markdown";
