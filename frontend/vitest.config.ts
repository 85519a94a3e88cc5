import { fileURLToPath, URL } from "node:url";
import { defineConfig } from "vitest/config";

// Store logic runs in plain Node: the stores are svelte/store values and the
// bridge is replaced per test.
export default defineConfig({
  resolve: {
    alias: { $lib: fileURLToPath(new URL("./src/lib", import.meta.url)) },
  },
  test: {
    include: ["src/**/*.test.ts"],
    environment: "node",
  },
});
