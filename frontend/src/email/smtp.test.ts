import { describe, expect, it } from "vitest";
import { CommandError } from "../lib/bridge";
import { failureText, parseRecipients, toSmtpConfig } from "./smtp";

describe("toSmtpConfig", () => {
  const settings = {
    host: "smtp.example.org",
    port: "587",
    user: "ana",
    pass: "secret",
    sender: "ana@example.org",
    senderName: "Ana",
  };

  it("maps every field to the command's names", () => {
    expect(toSmtpConfig(settings)).toEqual({
      host: "smtp.example.org",
      port: 587,
      username: "ana",
      password: "secret",
      sender_email: "ana@example.org",
      sender_name: "Ana",
    });
  });

  it.each([
    ["587", 587],
    ["465", 465],
    [" 25 ", 25],
    ["", 0],
    [2525, 2525],
  ])("port %j becomes %j", (port, expected) => {
    expect(toSmtpConfig({ ...settings, port }).port).toBe(expected);
  });

  it.each([["abc"], ["587x"], ["5 87"]])("port %j is no number and travels as null", (port) => {
    const config = toSmtpConfig({ ...settings, port });
    expect(config.port).toBeNaN();
    expect(JSON.parse(JSON.stringify(config)).port).toBeNull();
  });

  it("sends an empty sender name as a text", () => {
    expect(toSmtpConfig({ ...settings, senderName: "" }).sender_name).toBe("");
  });
});

describe("failureText", () => {
  const timedOut = "Connection timed out after 15s. Try changing Port (465 vs 587) or check VPN/Firewall.";
  it.each([
    {
      name: "a refused send: the detail, without the command's own lead",
      error: new CommandError(
        "Failed to send: 550 mailbox unavailable. (Check Host/Port/Password)",
        "failed",
        "550 mailbox unavailable. (Check Host/Port/Password)",
      ),
      text: "Failed to send email: 550 mailbox unavailable. (Check Host/Port/Password)",
    },
    { name: "the time-out: its text is its detail", error: new CommandError(timedOut, "timed_out"), text: `Failed to send email: ${timedOut}` },
    { name: "a refused address", error: new CommandError("Invalid recipient: x", "refused_input"), text: "Failed to send email: Invalid recipient: x" },
    // The page never cuts a text: without a detail the text is put whole.
    { name: "no detail", error: new CommandError("Failed to send: relay closed"), text: "Failed to send email: Failed to send: relay closed" },
    { name: "a plain text", error: "bridge gone", text: "Failed to send email: bridge gone" },
  ])("$name", ({ error, text }) => {
    expect(failureText("Failed to send email", error)).toBe(text);
  });
});

describe("parseRecipients", () => {
  it.each([
    ["a@x.org, b@y.org;  ;", ["a@x.org", "b@y.org"]],
    ["a@x.org;b@y.org,c@z.org", ["a@x.org", "b@y.org", "c@z.org"]],
    ["  Ana <a@x.org> ", ["Ana <a@x.org>"]],
    ["not an address", ["not an address"]],
    ["", []],
    [" , ; ,", []],
  ])("%j -> %j", (text, expected) => {
    expect(parseRecipients(text)).toEqual(expected);
  });
});
