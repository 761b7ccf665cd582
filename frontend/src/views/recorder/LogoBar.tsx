import { logoSrc } from "../../root/logo";

/** The user's uploaded logo when there is one, else the product's logo. */
export function LogoBar() {
  return (
    <div className="flex justify-center py-2">
      <img src={logoSrc()} alt="Logo" className="h-10 w-auto max-w-[240px] object-contain" />
    </div>
  );
}
