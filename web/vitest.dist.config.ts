import { defineConfig } from "vitest/config";

// Checks of the built output in dist/ and of the client in a real browser; both run in Node.
export default defineConfig({
  test: {
    environment: "node",
    include: ["tests/dist/**/*.test.ts", "tests/browser/**/*.test.ts"],
    testTimeout: 120_000,
    hookTimeout: 120_000,
    expect: { poll: { timeout: 30_000 } },
    // Builds and browsers are heavy on a loaded machine: one file at a time.
    fileParallelism: false,
  },
});
