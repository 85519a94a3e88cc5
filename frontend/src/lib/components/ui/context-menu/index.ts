import { ContextMenu as ContextMenuPrimitive } from "bits-ui";
import Content from "./context-menu-content.svelte";
import Trigger from "./context-menu-trigger.svelte";

// The entries are the same bits-ui parts as the dropdown menu's, so they are
// drawn by the same components.
export {
  CheckboxItem,
  Group,
  Item,
  Label,
  RadioGroup,
  RadioItem,
  Separator,
  Shortcut,
  Sub,
  SubContent,
  SubTrigger,
} from "../dropdown-menu";

const Root = ContextMenuPrimitive.Root;

export { Content, Root, Trigger };
