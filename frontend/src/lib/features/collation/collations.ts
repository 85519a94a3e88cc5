// The entries of the collation picker after "Default": each distinct name of
// the list in its order, and the current value last when the list lacks it.
export function collationChoices(collations: readonly string[] | null | undefined, current: string): string[] {
  const names = [...new Set(collations ?? [])].filter((n) => n !== "");
  if (current !== "" && !names.includes(current)) names.push(current);
  return names;
}
