import Content from "./tabs-content.svelte";
import List from "./tabs-list.svelte";
import Trigger from "./tabs-trigger.svelte";
import Root from "./tabs.svelte";

export { Content, List, Root, Trigger };
