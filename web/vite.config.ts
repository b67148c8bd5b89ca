/// <reference types="vitest/config" />
import react from "@vitejs/plugin-react";
import { fileURLToPath } from "node:url";
import { defineConfig } from "vite";
import { bundled_packages } from "./bundled-packages.ts";

const packages_list = fileURLToPath(new URL("../build/web-client-packages.json", import.meta.url));

export default defineConfig({
  plugins: [react(), bundled_packages(packages_list)],
  // The build output is exactly the document, one script module and one stylesheet.
  publicDir: false,
  build: {
    outDir: "dist",
    emptyOutDir: true,
    sourcemap: false,
    assetsInlineLimit: 0,
    cssMinify: "esbuild",
    modulePreload: { polyfill: false },
  },
  test: {
    environment: "jsdom",
    setupFiles: ["./tests/setup.ts"],
    include: ["tests/unit/**/*.test.{ts,tsx}"],
    // Generous waits: the machine running the tests may be busy.
    testTimeout: 30_000,
    expect: { poll: { timeout: 10_000 } },
  },
});
