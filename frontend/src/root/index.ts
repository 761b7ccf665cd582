export { AppRoot } from "./AppRoot";
export { TabBar } from "./TabBar";
export { defaultLogo, logoSrc } from "./logo";
