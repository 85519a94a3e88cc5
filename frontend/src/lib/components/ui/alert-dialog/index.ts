import { AlertDialog as AlertDialogPrimitive } from "bits-ui";
import Action from "./alert-dialog-action.svelte";
import Cancel from "./alert-dialog-cancel.svelte";
import Content from "./alert-dialog-content.svelte";
import Description from "./alert-dialog-description.svelte";
import Title from "./alert-dialog-title.svelte";
// Laid out like the dialog's.
import Footer from "../dialog/dialog-footer.svelte";
import Header from "../dialog/dialog-header.svelte";

const Root = AlertDialogPrimitive.Root;
const Trigger = AlertDialogPrimitive.Trigger;

export { Action, Cancel, Content, Description, Footer, Header, Root, Title, Trigger };
