export { RecorderView } from "./RecorderView";
export { LogoBar } from "./LogoBar";
