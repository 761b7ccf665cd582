import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import App from "./App";
import { invoke } from "./lib/bridge";
import { loadSecrets } from "./storage";
import "./index.css";

const root = document.getElementById("root");
if (root) {
  // The secrets are asked for as the script starts, so the page's first
  // command does not wait for the first render and paint.
  const secrets = loadSecrets(invoke, window.localStorage);
  createRoot(root).render(
    <StrictMode>
      <App secrets={secrets} />
    </StrictMode>,
  );
}
