import type { Invoke } from "../lib/bridge";
import { KEYS, OLDER_SECRET_KEYS, readJson, toSmtp, emptySmtp, type KeyValueStore } from "./settings";

/** Names of the secrets in the shell's secret store. */
export const SECRET_NAMES = {
  apiKey: "api_key",
  smtpPassword: "smtp_password",
  m365Token: "m365_token",
} as const;

export type { Invoke };

export interface Secrets {
  apiKey: string;
  smtpPassword: string;
  m365Token: string;
}

interface SecretPlace {
  name: string;
  /** The value an earlier version left in local storage, or the empty text. */
  older: (store: KeyValueStore) => string;
  /** Empties the places in local storage that held the secret. */
  clear: (store: KeyValueStore) => void;
}

const nonEmpty = (v: string | null | undefined): string => v ?? "";

const places: Record<keyof Secrets, SecretPlace> = {
  apiKey: {
    name: SECRET_NAMES.apiKey,
    older: (store) =>
      nonEmpty(store.getItem(OLDER_SECRET_KEYS.apiKey)) || nonEmpty(store.getItem(OLDER_SECRET_KEYS.olderApiKey)),
    clear: (store) => {
      store.removeItem(OLDER_SECRET_KEYS.apiKey);
      store.removeItem(OLDER_SECRET_KEYS.olderApiKey);
    },
  },
  smtpPassword: {
    name: SECRET_NAMES.smtpPassword,
    older: (store) => toSmtp(readJson(store, KEYS.smtpConfig), emptySmtp())?.pass ?? "",
    clear: (store) => {
      const smtp = toSmtp(readJson(store, KEYS.smtpConfig), emptySmtp());
      // Nothing to rewrite when no settings were stored at all.
      if (smtp) store.setItem(KEYS.smtpConfig, JSON.stringify({ ...smtp, pass: "" }));
    },
  },
  m365Token: {
    name: SECRET_NAMES.m365Token,
    older: (store) => nonEmpty(store.getItem(OLDER_SECRET_KEYS.m365Token)),
    clear: (store) => store.removeItem(OLDER_SECRET_KEYS.m365Token),
  },
};

async function loadOne(invoke: Invoke, store: KeyValueStore, place: SecretPlace): Promise<string> {
  let stored: string | null = null;
  try {
    const answer = await invoke("read_secret", { name: place.name });
    if (typeof answer === "string") stored = answer;
  } catch (error) {
    console.error(`Reading the secret "${place.name}" failed:`, error);
  }
  const older = place.older(store);
  if (stored !== null) {
    place.clear(store);
    return stored;
  }
  if (older === "") return "";
  try {
    await invoke("save_secret", { name: place.name, value: older });
  } catch (error) {
    // Left where it was; the move is tried again at the next start.
    console.error(`Moving the secret "${place.name}" into the secret store failed:`, error);
    return older;
  }
  place.clear(store);
  return older;
}

/**
 * Reads the three secrets from the secret store, moving values that earlier
 * versions kept in local storage into the store and out of local storage.
 */
export async function loadSecrets(invoke: Invoke, store: KeyValueStore): Promise<Secrets> {
  const [apiKey, smtpPassword, m365Token] = await Promise.all([
    loadOne(invoke, store, places.apiKey),
    loadOne(invoke, store, places.smtpPassword),
    loadOne(invoke, store, places.m365Token),
  ]);
  return { apiKey, smtpPassword, m365Token };
}

/**
 * Stores a secret, or removes it when the value is empty. Rejects with the
 * store's error text.
 */
export function storeSecret(invoke: Invoke, name: string, value: string): Promise<unknown> {
  return value !== "" ? invoke("save_secret", { name, value }) : invoke("delete_secret", { name });
}
