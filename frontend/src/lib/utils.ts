import { clsx, type ClassValue } from "clsx";
import { twMerge } from "tailwind-merge";

export function cn(...inputs: ClassValue[]): string {
  return twMerge(clsx(inputs));
}

// Props of a primitive that wraps an element: its own attributes plus `ref`.
export type WithElementRef<T, U extends HTMLElement = HTMLElement> = T & { ref?: U | null };
