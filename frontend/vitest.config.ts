import { svelte } from "@sveltejs/vite-plugin-svelte";
import { fileURLToPath, URL } from "node:url";
import { defineConfig } from "vitest/config";

// Store logic runs in plain Node; the svelte plugin compiles the stores'
// runes (and any component a store opens). The bridge is replaced per test.
export default defineConfig({
  plugins: [svelte()],
  resolve: {
    alias: { $lib: fileURLToPath(new URL("./src/lib", import.meta.url)) },
    // Svelte's client runtime, where effects run.
    conditions: ["browser"],
  },
  test: {
    include: ["src/**/*.test.ts"],
    environment: "./vitest-environment.ts",
    // Each test loads the stores afresh; on a busy machine the first load of
    // a file alone can take longer than the default 5 s.
    testTimeout: 30_000,
  },
});
