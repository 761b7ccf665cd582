// Sending through send_smtp_email: the settings as the native side takes
// them, and the recipients of a "To" text.

import { errorDetail, invoke } from "../lib/bridge";
import { logActivity, logFailure } from "../lib/activityLog";
import type { AddToast, EmailMessage, SmtpConfig, SmtpSettings } from "../types";

/** SMTP settings as a caller may hold them: the port as text or as a number. */
export type SmtpSettingsInput = Omit<SmtpSettings, "port"> & { port: string | number };

/**
 * The settings as send_smtp_email takes them. The port is the number its text
 * denotes: an empty text gives 0, and a text that is no number gives NaN,
 * which travels as null and is refused by the command as a bad argument.
 */
export function toSmtpConfig(settings: SmtpSettingsInput): SmtpConfig {
  return {
    host: settings.host,
    port: typeof settings.port === "number" ? settings.port : Number(settings.port),
    username: settings.user,
    password: settings.pass,
    sender_email: settings.sender,
    sender_name: settings.senderName ?? "",
  };
}

/** The "To" text split at "," and ";", each part trimmed, empty parts dropped. */
export function parseRecipients(text: string): string[] {
  return text
    .split(/[,;]/)
    .map((part) => part.trim())
    .filter((part) => part !== "");
}

const recipientCount = (n: number) => `${n} recipient${n === 1 ? "" : "s"}`;
/** A server's answer may quote an address; the log keeps none. */
const withoutAddresses = (text: string) => text.replace(/[^\s<>"'(),;:]+@[^\s<>"'(),;:]+/g, "<address>");

/**
 * Sends one e-mail; resolves with the command's success text, rejects with its
 * error text. The log file gets a line of the outcome with the number of
 * recipients (never their addresses, the password or the body).
 */
export async function sendEmail(settings: SmtpSettingsInput, message: EmailMessage): Promise<string> {
  const to = recipientCount(message.to.length);
  try {
    const answer = await invoke("send_smtp_email", { config: toSmtpConfig(settings), message });
    logActivity(`E-mail sent to ${to}`);
    return answer;
  } catch (error) {
    logFailure(`E-mail to ${to} not sent: ${withoutAddresses(errorDetail(error))}`);
    throw error;
  }
}

/**
 * The notification of a failed send: `failure`, ": " and the error's detail,
 * which the native side gives without its own "Failed to send: " (that would
 * only repeat `failure`); an error without a detail is put whole.
 */
export function failureText(failure: string, error: unknown): string {
  return `${failure}: ${errorDetail(error)}`;
}

/**
 * Sends and tells the user: `success` as a "success" notification, or the
 * error in the console and as an "error" notification after `failure` and
 * ": ". Resolves with whether the mail went out.
 */
export async function sendAndReport(
  settings: SmtpSettingsInput,
  message: EmailMessage,
  addToast: AddToast,
  texts: { success: string; failure: string },
): Promise<boolean> {
  try {
    await sendEmail(settings, message);
    addToast(texts.success, "success");
    return true;
  } catch (error) {
    console.error(`${texts.failure}:`, error);
    addToast(failureText(texts.failure, error), "error");
    return false;
  }
}
