// Exports and copies of a result. The backend writes every format from the
// rows it holds, so a file or a copy covers rows the page never fetched;
// the interface names the file, picks the selection and tells the user.
import * as bridge from "$lib/bridge";
import { errorText } from "$lib/bridge";
import { log } from "$lib/log";
import { toast } from "$lib/notify";
import type { Tab } from "$lib/stores/tabs.svelte";
import type { CopyFormat, CopySelection, ExportFormat, SQLResult } from "$lib/types";
import { defaultExportName, exportFileName, partialText } from "./format";
import { rowCountOf } from "./sources";

const notHeld = "the result is no longer held; run the query again";

// Has the backend ask for the file (the save dialog suggests the tab's
// title and the time) and write it there. A spinner toast stands for the
// export until it ends; the window keeps working meanwhile.
export async function exportResult(tab: Tab, result: SQLResult, format: ExportFormat): Promise<void> {
  await writeExport(tab.sessionId, result, format, defaultExportName(tab.title));
}

export async function writeExport(sessionId: string, result: SQLResult, format: ExportFormat, typed: string): Promise<void> {
  const name = exportFileName(typed, format);
  // SQL INSERTs name the table after the file the user chooses.
  const tableName = "";
  const rows = rowCountOf(result);
  const id = toast.loading(`Exporting ${rows.toLocaleString("en-US")} row${rows === 1 ? "" : "s"}${result.partial ? " (partial result)" : ""}…`);
  try {
    if (!result.handle) throw new Error(notHeld);
    const path = await bridge.ExportResult(sessionId, result.handle, format, tableName, name);
    const cut = result.partial ? ` (${partialText(result)})` : "";
    if (path) toast.success("Export successful", { id, description: `File saved to ${path}${cut}` });
    else toast.info("Export cancelled", { id });
  } catch (e) {
    log.error("Export failed:", e);
    toast.error("Export failed", { id, description: errorText(e) });
  }
}

// Writes text to the clipboard; the page's clipboard when it has one, else
// the document's copy command.
export async function writeClipboard(text: string): Promise<void> {
  if (navigator.clipboard?.writeText) {
    try {
      await navigator.clipboard.writeText(text);
      return;
    } catch (e) {
      log.info("Clipboard write refused, using the copy command:", e);
    }
  }
  const area = document.createElement("textarea");
  area.value = text;
  area.setAttribute("readonly", "");
  area.style.position = "fixed";
  area.style.opacity = "0";
  document.body.appendChild(area);
  const active = document.activeElement as HTMLElement | null;
  area.select();
  const ok = document.execCommand("copy");
  area.remove();
  active?.focus({ preventScroll: true });
  if (!ok) throw new Error("the clipboard is not available");
}

async function copy(tab: Tab, result: SQLResult, format: CopyFormat, selection: CopySelection, description?: string | null) {
  if (!result.handle) return;
  try {
    const text = await bridge.CopyResult(tab.sessionId, result.handle, format, defaultExportName(tab.title), selection);
    await writeClipboard(text);
    if (description !== null) toast.success("Copied to clipboard", description ? { description } : undefined);
  } catch (e) {
    log.error("Copy failed:", e);
    toast.error(`Copy failed: ${errorText(e)}`);
  }
}

// INSERT statements for every row, the table named like the default file.
export const copySql = (tab: Tab, result: SQLResult) => copy(tab, result, "sql", null, "SQL Insert statements copied");

export const copyMarkdown = (tab: Tab, result: SQLResult) => copy(tab, result, "markdown", null, "Markdown table copied");

// The menu's copy item: the selection as tab-separated text (no toast), or
// every row as JSON when nothing is selected.
export function copyRows(tab: Tab, result: SQLResult, selection: CopySelection): Promise<void> {
  if (selection === null) return copy(tab, result, "json", null);
  return copy(tab, result, "tsv", selection, null);
}

// Ctrl/Cmd+C in the grid: the selection, or nothing.
export function copySelectionOf(tab: Tab, result: SQLResult, selection: CopySelection): Promise<void> {
  if (selection === null) return Promise.resolve();
  return copy(tab, result, "tsv", selection, null);
}
