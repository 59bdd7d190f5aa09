import { clsx, type ClassValue } from "clsx";
import { twMerge } from "tailwind-merge";

/** One class string from any mix of texts, arrays and records; a later utility wins a conflict. */
export function mergeClassNames(...values: ClassValue[]): string {
  return twMerge(clsx(values));
}
