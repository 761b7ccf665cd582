import { defineConfig } from "vitest/config";

// The build is embedded whole into the native binary: one script module, one
// style sheet and the images, with content-hashed names under /assets/.
export default defineConfig({
  base: "/",
  // The page is only ever served by the desktop shell (and the loopback test
  // host); port 1420 is the development server's.
  server: { port: 1420, strictPort: true, host: "127.0.0.1" },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    // Images stay files of their own rather than data URLs inside the script.
    assetsInlineLimit: 0,
    sourcemap: false,
    target: "es2022",
  },
  test: {
    environment: "node",
    include: ["src/**/*.test.ts"],
    // Bounds, not speeds: the tests wait on the page's state, and a loaded
    // machine may take far longer than vitest's 5-second default.
    testTimeout: 120_000,
    hookTimeout: 120_000,
    teardownTimeout: 60_000,
  },
});
