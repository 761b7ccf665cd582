export { RecorderView } from "./RecorderView";
export { LogoBar } from "./LogoBar";
export { PromptSelect } from "./PromptSelect";
