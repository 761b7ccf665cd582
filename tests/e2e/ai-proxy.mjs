// Helpers for browser tests whose commands reach the AI service: the
// service's address is built into the binary, so the test host is started
// behind a loopback HTTPS proxy that refuses every tunnel. Nothing leaves the
// machine, and a command that calls the service fails with a known error.
// Also the lock that keeps recordings of parallel tests apart.
import { spawn } from "node:child_process";
import http from "node:http";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { startHost } from "./harness.mjs";

/** A proxy on loopback that records every tunnel asked for and refuses it. */
export async function startRefusingProxy() {
  const requests = [];
  const server = http.createServer((req, res) => {
    requests.push(`${req.method} ${req.url}`);
    res.writeHead(403).end();
  });
  server.on("connect", (req, socket) => {
    requests.push(`CONNECT ${req.url}`);
    socket.end("HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n");
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return { url: `http://127.0.0.1:${server.address().port}`, requests, close: () => server.close() };
}

/**
 * Holds the lock that the recorder's native tests take, so that no other
 * test plays into this recording. Resolves with the function that frees it.
 */
export async function holdPulseLock() {
  const lockFile = join(process.env.TAVIMOR_SERVICES_DIR ?? tmpdir(), "recorder-pulse-tests.lock");
  const child = spawn("flock", [lockFile, "-c", "echo locked; exec cat >/dev/null"], {
    stdio: ["pipe", "pipe", "inherit"],
  });
  await new Promise((resolve, reject) => {
    createInterface({ input: child.stdout }).on("line", (line) => line === "locked" && resolve());
    child.on("exit", (code) => reject(new Error(`flock ended early (${code})`)));
  });
  return () => child.stdin.end();
}

/** Starts the test host with the proxy in its environment only. */
export async function startHostBehindProxy(proxyUrl, options) {
  const names = ["https_proxy", "HTTPS_PROXY", "http_proxy", "HTTP_PROXY", "no_proxy", "NO_PROXY", "all_proxy", "ALL_PROXY"];
  const saved = Object.fromEntries(names.map((n) => [n, process.env[n]]));
  for (const n of names) delete process.env[n];
  Object.assign(process.env, { https_proxy: proxyUrl, HTTPS_PROXY: proxyUrl, http_proxy: proxyUrl, HTTP_PROXY: proxyUrl });
  try {
    return await startHost(options);
  } finally {
    for (const n of names) {
      if (saved[n] === undefined) delete process.env[n];
      else process.env[n] = saved[n];
    }
  }
}

/** Puts `items` into the page's local storage once, before the page's first script runs. */
export function seedLocalStorage(context, items) {
  return context.addInitScript((entries) => {
    if (localStorage.getItem("e2e_seeded")) return;
    localStorage.setItem("e2e_seeded", "1");
    for (const [key, value] of Object.entries(entries)) localStorage.setItem(key, value);
  }, items);
}
