// Fresh store modules per test, over a scripted backend.
import { vi } from "vitest";
import type { Transport } from "../bridge";

export type Handler = (...args: any[]) => unknown;

export interface Call {
  method: string;
  args: unknown[];
}

export async function freshApp(handlers: Record<string, Handler> = {}) {
  vi.resetModules();
  const bridge = await import("../bridge");
  // What the stores write to the console is not the test's output.
  (await import("../log")).setLogSink({ info: () => {}, error: () => {} });
  const calls: Call[] = [];
  const transport: Transport = {
    call: async (method, args) => {
      calls.push({ method, args });
      const handler = handlers[method];
      if (!handler) throw new Error(`unexpected call ${method}`);
      return handler(...args);
    },
    window: async () => null,
  };
  bridge.setTransport(transport);
  return {
    calls,
    handlers,
    callsOf: (method: string) => calls.filter((c) => c.method === method).map((c) => c.args),
    tabs: await import("./tabs.svelte"),
    connections: await import("./connections.svelte"),
    workspaces: await import("./workspaces.svelte"),
    persistence: await import("./tabPersistence.svelte"),
    actions: await import("./tabActions"),
    tableViews: await import("./tableViews"),
    startup: await import("./startup.svelte"),
    settings: await import("./settings.svelte"),
    history: await import("./history.svelte"),
    dialogs: await import("./dialogs.svelte"),
  };
}

// A promise with its resolve and reject at hand, for answers that arrive
// when the test says so.
export function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

// Lets every answer that is already settled be applied.
export async function settle(rounds = 10): Promise<void> {
  for (let i = 0; i < rounds; i++) await Promise.resolve();
}
