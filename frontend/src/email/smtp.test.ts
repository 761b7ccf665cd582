import { describe, expect, it } from "vitest";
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
  it.each([
    ["Failed to send: 550 mailbox unavailable. (Check Host/Port/Password)", "Failed to send email: 550 mailbox unavailable. (Check Host/Port/Password)"],
    ["Timed out", "Failed to send email: Timed out"],
    ["Invalid recipient: x", "Failed to send email: Invalid recipient: x"],
  ])("says what failed once: %s", (error, text) => {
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
