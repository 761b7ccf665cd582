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
    // The tests wait on events, not on the clock; vitest's 5 s default per
    // test is too tight when the machine is loaded (a whole suite at once).
    testTimeout: 60_000,
    hookTimeout: 60_000,
  },
});
