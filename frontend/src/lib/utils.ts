import { clsx, type ClassValue } from "clsx";
import { twMerge } from "tailwind-merge";

export function cn(...inputs: ClassValue[]): string {
  return twMerge(clsx(inputs));
}

// Props of a primitive that wraps an element: its own attributes plus `ref`.
export type WithElementRef<T, U extends HTMLElement = HTMLElement> = T & { ref?: U | null };

// Props of a bits-ui part whose content the wrapper draws itself.
export type WithoutChild<T> = T extends { child?: unknown } ? Omit<T, "child"> : T;
export type WithoutChildren<T> = T extends { children?: unknown } ? Omit<T, "children"> : T;
export type WithoutChildrenOrChild<T> = WithoutChildren<WithoutChild<T>>;
