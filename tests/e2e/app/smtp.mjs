// The recording SMTP server of tests/fixtures/smtp (aiosmtpd, Debian's
// python3) on loopback for the e-mail tests, and its test certificates.
import assert from "node:assert/strict";
import { spawn, spawnSync } from "node:child_process";
import { readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { ROOT } from "./harness.mjs";

const FIXTURES = join(ROOT, "tests", "fixtures", "smtp");

/** Makes the test CA and server certificates in `dir` (see make_certs.sh). */
export function makeCerts(dir) {
  const made = spawnSync("bash", [join(FIXTURES, "make_certs.sh"), dir], { encoding: "utf8" });
  assert.equal(made.status, 0, made.stderr);
  return { ca: join(dir, "ca.pem"), cert: (name) => join(dir, `${name}.pem`), key: (name) => join(dir, `${name}.key`) };
}

/**
 * One run of the recording SMTP server with `args`; resolves once it listens
 * with {host, port, events(), stop()}. events() reads its log of JSON events.
 */
export async function startSmtp(dir, args) {
  const log = join(dir, `smtp-${Date.now()}-${Math.random()}.log`);
  writeFileSync(log, "");
  const child = spawn("/usr/bin/python3", [join(FIXTURES, "smtp_server.py"), ...args, "--log", log], {
    stdio: ["ignore", "pipe", "inherit"],
  });
  const line = await new Promise((resolveLine, reject) => {
    createInterface({ input: child.stdout }).once("line", resolveLine);
    child.once("exit", (code) => reject(new Error(`SMTP server ended (${code})`)));
  });
  const m = /^READY (\S+) (\d+)$/.exec(line);
  if (!m) throw new Error(`SMTP server did not start: ${line}`);
  return {
    host: m[1],
    port: Number(m[2]),
    events: () =>
      readFileSync(log, "utf8")
        .split("\n")
        .filter(Boolean)
        .map((l) => JSON.parse(l)),
    stop: () =>
      new Promise((done) => {
        if (child.exitCode !== null) return done();
        child.once("exit", done);
        child.kill("SIGTERM");
      }),
  };
}
