// Environment marks: the colour a connection's tabs, explorer row, title
// bar and editor frame carry, so that the user always sees where they are.
import { connections } from "$lib/stores/connections.svelte";
import type { Environment } from "$lib/types";

export const environments: { value: Environment; label: string }[] = [
  { value: "", label: "None" },
  { value: "production", label: "Production" },
  { value: "staging", label: "Staging" },
  { value: "development", label: "Development" },
  { value: "testing", label: "Testing" },
];

export function environmentLabel(value: Environment | undefined): string {
  return environments.find((e) => e.value === (value ?? ""))?.label ?? "None";
}

// The mark's colour as a CSS value ("" for none): red, amber, green, blue.
export function environmentColor(value: Environment | undefined): string {
  return value ? `var(--env-${value})` : "";
}

// Whether destructive statements on it are asked about first: always on
// production and staging, everywhere when the setting says so.
export function guardsDestructive(value: Environment | undefined, confirmEverywhere: boolean): boolean {
  return confirmEverywhere || value === "production" || value === "staging";
}

// The mark of a stored connection ("" when none or unknown).
export function environmentOf(connectionId: string | undefined | null): Environment {
  return (connectionId ? connections.get(connectionId)?.environment : "") ?? "";
}
