import { defineConfig } from "vitest/config";

// Browser tests: one real server and one real Chromium per file, files one
// after another (the machine is small and the server writes a config folder).
export default defineConfig({
  test: {
    include: ["e2e/**/*.e2e.ts"],
    environment: "node",
    fileParallelism: false,
    testTimeout: 60_000,
    hookTimeout: 60_000,
  },
});
