import { clsx, type ClassValue } from "clsx";
import { twMerge } from "tailwind-merge";

/**
 * Joins class names (strings, lists and `{ name: condition }` objects; empty,
 * false, null and undefined parts skipped) and resolves Tailwind conflicts so
 * that a later class wins over an earlier one of the same kind: a component's
 * `className` overrides its variant's colour or padding.
 */
export function cn(...parts: ClassValue[]): string {
  return twMerge(clsx(parts));
}
