import { fileURLToPath } from "node:url";

// Runs the history benchmark with the front end's modules and packages (a
// plain object: this folder has no packages of its own to import from).
const frontend = fileURLToPath(new URL("../../frontend", import.meta.url));
export default {
  root: frontend,
  resolve: { alias: { "fake-indexeddb": `${frontend}/node_modules/fake-indexeddb/build/esm/index.js` } },
  test: {
    environment: "node",
    dir: fileURLToPath(new URL(".", import.meta.url)),
    include: ["**/history_change.bench.ts"],
    testTimeout: 1_800_000,
  },
  server: { fs: { allow: [fileURLToPath(new URL("../..", import.meta.url))] } },
};
