import defaultLogo from "../../assets/tavimor-logo.png";
import { KEYS } from "../../storage/settings";

/** The user's uploaded logo when there is one, else the product's logo. */
export function LogoBar() {
  let src = defaultLogo;
  try {
    src = window.localStorage.getItem(KEYS.customLogo) || defaultLogo;
  } catch {
    // Storage unavailable: the default logo.
  }
  return (
    <div className="flex justify-center py-2">
      <img src={src} alt="Logo" className="h-10 w-auto max-w-[240px] object-contain" />
    </div>
  );
}
