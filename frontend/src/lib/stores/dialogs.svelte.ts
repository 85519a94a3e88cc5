// Every dialog opens and closes here. The application's own dialogs have a
// field each; a feature's dialog is a component shown on a stack with the
// props it was opened with, and its caller awaits what it answers.
import type { Component } from "svelte";

export type SettingsPage = "appearance" | "editor" | "results" | "keyboard";

// What a stacked dialog receives besides its own props: `close` ends it with
// an answer (undefined when dismissed).
export interface DialogProps<R> {
  close: (result?: R) => void;
}

export interface StackedDialog {
  id: number;
  component: Component<any>;
  props: Record<string, unknown>;
}

class DialogState {
  // The connection dialog, with the id of the connection being edited, or
  // null for a new one; null itself when closed.
  connection = $state<{ editId: string | null } | null>(null);
  settings = $state<{ page: SettingsPage } | null>(null);
  workspaces = $state(false);
  stack = $state.raw<StackedDialog[]>([]);
}

export const dialogs = new DialogState();

export const openDialog = {
  connection(editId: string | null = null): void {
    dialogs.connection = { editId };
  },
  settings(page: SettingsPage = "appearance"): void {
    dialogs.settings = { page };
  },
  workspaces(): void {
    dialogs.workspaces = true;
  },
};

export function closeDialog(name: "connection" | "settings" | "workspaces"): void {
  if (name === "workspaces") dialogs.workspaces = false;
  else dialogs[name] = null;
}

let nextId = 1;

// Shows `component` with `props` above whatever is open; answers what the
// dialog closes with.
export function showDialog<P extends Record<string, unknown>, R>(
  component: Component<P & DialogProps<R>>,
  props: P,
): Promise<R | undefined> {
  return new Promise((resolve) => {
    const id = nextId++;
    const close = (result?: R) => {
      if (!dialogs.stack.some((d) => d.id === id)) return;
      dialogs.stack = dialogs.stack.filter((d) => d.id !== id);
      resolve(result);
    };
    dialogs.stack = [...dialogs.stack, { id, component, props: { ...props, close } }];
  });
}

export interface ConfirmOptions {
  title: string;
  description: string;
  confirmLabel?: string;
  cancelLabel?: string;
  destructive?: boolean;
}

// The component that asks, set by the dialog host: stores load without
// components (as in unit tests, which answer from `dialogs.stack`).
let confirmDialog = (() => ({})) as Component<any>;

export function setConfirmDialog(component: Component<any>): void {
  confirmDialog = component;
}

// Asks the user; answers true only for the confirming button.
export async function confirm(options: ConfirmOptions): Promise<boolean> {
  return (await showDialog<ConfirmOptions & Record<string, unknown>, boolean>(confirmDialog, { ...options })) === true;
}

export interface Choice<V extends string> {
  value: V;
  label: string;
  variant?: "default" | "destructive" | "outline";
}

export interface ChoiceOptions<V extends string> {
  title: string;
  description: string;
  // Names listed under the description (the tabs a question is about).
  items?: string[];
  // The buttons besides Cancel, in order; the last is the default one.
  choices: Choice<V>[];
  cancelLabel?: string;
}

let choiceDialog = (() => ({})) as Component<any>;

export function setChoiceDialog(component: Component<any>): void {
  choiceDialog = component;
}

// Asks the user to pick one of several answers; undefined when cancelled.
export async function choose<V extends string>(options: ChoiceOptions<V>): Promise<V | undefined> {
  return showDialog<ChoiceOptions<V> & Record<string, unknown>, V>(choiceDialog, { ...options });
}
