export * from "./settings";
export * from "./secrets";
export * from "./backup";
export * from "./history";
export { defaultEmailTemplates, defaultPrompts } from "./defaults";
export * from "./historyFiles";
export * from "./recordingsFolder";
export * from "./historyStore";
