import { searchForWorkspaceRoot } from "vite";
import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";
import { fileURLToPath } from "node:url";
import path from "node:path";

const here = path.dirname(fileURLToPath(import.meta.url));
const wasmDir = process.env.RIVELLO_WASM_DIR ?? path.join(here, "../../build/wasm");

// The page's units in a DOM (happy-dom); the real codec modules come from the build.
export default defineConfig({
  root: here,
  plugins: [react()],
  cacheDir: path.join(here, "../../node_modules/.vite-page-tests"),
  resolve: { alias: { "@wasm": wasmDir } },
  // The DOM environment loads modules as a browser would, from the allowed folders only: the
  // checkout and the codec modules of the build, wherever the build folder lies.
  server: { fs: { allow: [searchForWorkspaceRoot(here), wasmDir] } },
  test: {
    include: ["*.test.ts", "*.test.tsx"],
    exclude: ["*.browser.test.ts"],
    environment: "./dom-environment.ts",
    env: { RIVELLO_WASM_DIR: wasmDir },
    testTimeout: 60_000,
    hookTimeout: 60_000,
    // The two processors its CTest test declares.
    maxWorkers: 2,
  },
});
