// Loopback fakes of Microsoft's hosts at their real paths: the identity
// platform's authorize page (which redirects to the app's loopback listener
// with a code) and token endpoint (which checks the code and its PKCE
// verifier), and Graph's calendar view (which checks the bearer token).
// Also the system's URL opener for the test's HOME: a desktop entry that takes
// http(s) URLs and writes each one to a file, as a browser would be handed it.
import { createHash } from "node:crypto";
import { chmodSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import http, { request } from "node:http";
import { join } from "node:path";

export const ACCESS_TOKEN = "e2e-access-token";

export async function startFakeMicrosoft({ events }) {
  const requests = [];
  const codes = new Map(); // code -> the authorize request's parameters
  const server = http.createServer((req, res) => {
    const chunks = [];
    req.on("data", (c) => chunks.push(c));
    req.on("end", () => {
      const url = new URL(req.url, "http://fake");
      const body = Buffer.concat(chunks).toString("utf8");
      requests.push({ method: req.method, path: url.pathname, query: url.searchParams, headers: req.headers, body });
      const json = (status, value) => {
        res.writeHead(status, { "content-type": "application/json" });
        res.end(JSON.stringify(value));
      };
      if (req.method === "GET" && url.pathname === "/common/oauth2/v2.0/authorize") {
        const code = `code-${codes.size + 1}`;
        codes.set(code, Object.fromEntries(url.searchParams));
        const back = new URL(url.searchParams.get("redirect_uri"));
        back.searchParams.set("code", code);
        back.searchParams.set("state", url.searchParams.get("state"));
        res.writeHead(302, { location: back.toString() });
        return res.end();
      }
      if (req.method === "POST" && url.pathname === "/common/oauth2/v2.0/token") {
        const form = new URLSearchParams(body);
        const asked = codes.get(form.get("code"));
        const challenge = createHash("sha256").update(form.get("code_verifier") ?? "").digest("base64url");
        if (!asked || form.get("grant_type") !== "authorization_code" || asked.code_challenge !== challenge ||
            asked.code_challenge_method !== "S256" || form.get("client_id") !== asked.client_id ||
            form.get("redirect_uri") !== asked.redirect_uri) {
          return json(400, { error: "invalid_grant", error_description: "the code or its verifier does not match" });
        }
        return json(200, { access_token: ACCESS_TOKEN, token_type: "Bearer", expires_in: 3600 });
      }
      if (req.method === "GET" && url.pathname === "/v1.0/me/calendarView") {
        if (req.headers.authorization !== `Bearer ${ACCESS_TOKEN}`) {
          return json(401, { error: { code: "InvalidAuthenticationToken", message: "Access token is empty." } });
        }
        return json(200, { value: events });
      }
      json(404, { error: `no such path ${url.pathname}` });
    });
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  return {
    base: `http://127.0.0.1:${server.address().port}`,
    requests,
    close: () => new Promise((r) => server.close(r)),
  };
}

/**
 * The loopback listener's page hands it the redirect's full URL in a
 * "Full-Url" header on /cb, as its script does in a browser.
 */
export function deliverRedirect(redirectUri, full) {
  const target = new URL(redirectUri);
  return new Promise((resolve) => {
    const req = request({ host: "127.0.0.1", port: Number(target.port), path: "/cb", headers: { "Full-Url": full } },
      (res) => res.resume().on("end", resolve));
    req.on("error", resolve);
    req.end();
  });
}

/**
 * Installs, in the test's HOME and XDG folders, the default handler of http
 * and https URLs: a script that appends each URL it is given to `log`.
 * Answers {opened, env}: a function that reads the URLs handed over so far,
 * and the variables that make the app find the handler (the services have
 * an XDG_DATA_HOME of their own, so the entry's folder is put first in
 * XDG_DATA_DIRS).
 */
export function installUrlRecorder(folders, log) {
  const data = join(folders.HOME, ".local", "share");
  const applications = join(data, "applications");
  mkdirSync(applications, { recursive: true });
  const script = join(folders.HOME, "record-url.sh");
  writeFileSync(script, `#!/bin/sh\nprintf '%s\\n' "$1" >>'${log}'\n`);
  chmodSync(script, 0o755);
  writeFileSync(log, "");
  writeFileSync(join(applications, "tavimor-test-browser.desktop"),
    `[Desktop Entry]\nType=Application\nName=Test Browser\nExec=${script} %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\nNoDisplay=true\n`);
  writeFileSync(join(folders.XDG_CONFIG_HOME, "mimeapps.list"),
    "[Default Applications]\nx-scheme-handler/http=tavimor-test-browser.desktop\nx-scheme-handler/https=tavimor-test-browser.desktop\n");
  return {
    opened: () => readFileSync(log, "utf8").split("\n").filter(Boolean),
    env: { XDG_DATA_DIRS: [data, process.env.XDG_DATA_DIRS || "/usr/local/share:/usr/share"].join(":") },
  };
}
