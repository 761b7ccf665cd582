import defaultLogo from "../assets/tavimor-logo.png";
import { KEYS } from "../storage/settings";

export { defaultLogo };

/** The logo to draw: the uploaded one when stored, else the built-in asset. */
export function logoSrc(): string {
  try {
    return window.localStorage.getItem(KEYS.customLogo) || defaultLogo;
  } catch {
    return defaultLogo;
  }
}
