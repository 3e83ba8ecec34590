import { defineConfig } from "vitest/config";
// @ts-expect-error plain ES module without type declarations
import { DEVELOPMENT_POLICY } from "./scripts/policy.mjs";

export default defineConfig({
  base: "/",
  oxc: { jsx: { runtime: "automatic" } },
  server: {
    port: 1420,
    strictPort: true,
    headers: { "Content-Security-Policy": DEVELOPMENT_POLICY as string },
  },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    modulePreload: { polyfill: false },
    assetsInlineLimit: 0,
    rollupOptions: {
      input: { dashboard: "dashboard.html" },
      output: {
        entryFileNames: "assets/[name]-[hash].js",
        chunkFileNames: "assets/[name]-[hash].js",
        assetFileNames: "assets/[name]-[hash][extname]",
      },
    },
  },
  test: {
    environment: "jsdom",
    include: ["tests/**/*.test.ts", "tests/**/*.test.tsx"],
    setupFiles: ["tests/setup.ts"],
  },
});
