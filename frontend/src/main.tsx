// First: posts the secrets' reading before the rest of the script is evaluated.
import { secretsOnStart } from "./startSecrets";
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import App from "./App";
import "./index.css";

const root = document.getElementById("root");
if (root) {
  // The page's first command does not wait for the first render and paint.
  createRoot(root).render(
    <StrictMode>
      <App secrets={secretsOnStart} />
    </StrictMode>,
  );
}
