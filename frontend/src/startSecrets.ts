// The page's first command: the secrets are asked for as soon as the script
// starts, before the modules of React and the views are evaluated. main.tsx
// imports this module first, and modules are evaluated in the order of their
// imports, so the request is posted ahead of all that work.
import { invoke } from "./lib/bridge";
import { loadSecrets, type Secrets } from "./storage/secrets";

export const secretsOnStart: Promise<Secrets> | undefined =
  typeof window !== "undefined" && document.getElementById("root") ? loadSecrets(invoke, window.localStorage) : undefined;
