export { default as ScrollArea } from "./scroll-area.svelte";
export { default as ScrollAreaScrollbar } from "./scroll-area-scrollbar.svelte";
