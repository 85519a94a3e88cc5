// The connection dialog, built as a module of its own and loaded once at
// start; the dialog can show only after this load.
export { default } from "./ConnectionDialog.svelte";
