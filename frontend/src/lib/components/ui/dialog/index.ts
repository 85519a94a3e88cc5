import { Dialog as DialogPrimitive } from "bits-ui";
import Content from "./dialog-content.svelte";
import Description from "./dialog-description.svelte";
import Footer from "./dialog-footer.svelte";
import Header from "./dialog-header.svelte";
import Title from "./dialog-title.svelte";

const Root = DialogPrimitive.Root;
const Close = DialogPrimitive.Close;

export { Close, Content, Description, Footer, Header, Root, Title };
