import type { Environment } from "vitest/environments";

// Plain Node, but modules are transformed as for the page: Svelte compiles
// the stores' runes for the client, where effects run.
export default <Environment>{
  name: "node-client",
  transformMode: "web",
  setup() {
    return { teardown() {} };
  },
};
