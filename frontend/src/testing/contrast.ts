// Text contrast as the page draws it, for tests: the colours that the
// Tailwind classes on an element and its ancestors resolve to (the theme's
// tokens from index.css, the Tailwind palette), and the contrast ratio of
// text against its background.

import { readFileSync } from "node:fs";
import { join } from "node:path";
import palette from "tailwindcss/colors";

type Rgb = [number, number, number];
interface Colour {
  rgb: Rgb;
  alpha: number;
}

const WHITE: Rgb = [255, 255, 255];
const BLACK: Rgb = [0, 0, 0];

/** The light theme's tokens of index.css: name to "h s% l%". */
function themeTokens(): Map<string, string> {
  const css = readFileSync(join(__dirname, "../index.css"), "utf8");
  const root = /:root\s*\{([^}]*)\}/.exec(css)?.[1] ?? "";
  const tokens = new Map<string, string>();
  for (const [, name, value] of root.matchAll(/--([\w-]+):\s*([^;]+);/g)) tokens.set(name!, value!.trim());
  return tokens;
}
const tokens = themeTokens();

function hslToRgb(text: string): Rgb {
  const [h, s, l] = text.split(/\s+/).map((part) => parseFloat(part)) as [number, number, number];
  const sat = s / 100;
  const light = l / 100;
  const k = (n: number) => (n + h / 30) % 12;
  const a = sat * Math.min(light, 1 - light);
  const f = (n: number) => light - a * Math.max(-1, Math.min(k(n) - 3, 9 - k(n), 1));
  return [f(0) * 255, f(8) * 255, f(4) * 255];
}

function hexToRgb(hex: string): Rgb {
  const n = parseInt(hex.slice(1), 16);
  return [(n >> 16) & 255, (n >> 8) & 255, n & 255];
}

/** The colour a utility's value names ("white", "green-700", "destructive", "primary-foreground"). */
function colourOf(value: string): Rgb | null {
  if (value === "white") return WHITE;
  if (value === "black") return BLACK;
  const token = tokens.get(value);
  if (token) return hslToRgb(token);
  const shade = /^([a-z]+)-(\d{2,3})$/.exec(value);
  const family = shade && (palette as unknown as Record<string, Record<string, string>>)[shade[1]!];
  const hex = family?.[shade![2]!];
  return hex ? hexToRgb(hex) : null;
}

/** The colour of the last class with `prefix` ("text-" or "bg-") among `classes`, with its /opacity. */
function classColour(classes: string[], prefix: string): Colour | null {
  for (const name of [...classes].reverse()) {
    if (!name.startsWith(prefix) || name.includes(":")) continue;
    const [value, opacity] = name.slice(prefix.length).split("/") as [string, string | undefined];
    const rgb = colourOf(value);
    if (rgb) return { rgb, alpha: opacity ? Number(opacity) / 100 : 1 };
  }
  return null;
}

const classesOf = (el: Element) => (el.getAttribute("class") ?? "").split(/\s+/).filter(Boolean);

function over(top: Colour, below: Rgb): Rgb {
  return top.rgb.map((c, i) => c * top.alpha + below[i]! * (1 - top.alpha)) as Rgb;
}

/** The colour of `el`'s text: its own or the nearest ancestor's text class, else the page's foreground. */
export function textColour(el: Element): Colour {
  for (let at: Element | null = el; at; at = at.parentElement) {
    const found = classColour(classesOf(at), "text-");
    if (found) return found;
  }
  return { rgb: colourOf("foreground")!, alpha: 1 };
}

/** The ground under `el`: its and its ancestors' backgrounds laid over the white page. */
export function backgroundColour(el: Element): Rgb {
  const layers: Colour[] = [];
  for (let at: Element | null = el; at; at = at.parentElement) {
    const found = classColour(classesOf(at), "bg-");
    if (found) {
      layers.push(found);
      if (found.alpha === 1) break;
    }
  }
  return layers.reduceRight<Rgb>((below, layer) => over(layer, below), WHITE);
}

function luminance(rgb: Rgb): number {
  const [r, g, b] = rgb.map((c) => {
    const v = c / 255;
    return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4;
  }) as Rgb;
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
}

/** The contrast ratio of `el`'s text against its ground (1 to 21). */
export function contrastOf(el: Element): number {
  const ground = backgroundColour(el);
  const text = over(textColour(el), ground);
  const [light, dark] = [luminance(text), luminance(ground)].sort((a, b) => b - a) as [number, number];
  return (light + 0.05) / (dark + 0.05);
}
