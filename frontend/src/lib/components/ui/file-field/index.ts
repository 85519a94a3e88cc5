export { default as FileField } from "./file-field.svelte";
