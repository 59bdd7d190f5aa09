import { defineConfig } from "vitest/config";
import { fileURLToPath } from "node:url";
import path from "node:path";

const here = path.dirname(fileURLToPath(import.meta.url));
const wasmDir = process.env.RIVELLO_WASM_DIR ?? path.join(here, "../../../build/wasm");

export default defineConfig({
  root: here,
  // Keep vitest's cache with the project's packages, not beside the tests.
  cacheDir: path.join(here, "../../../node_modules/.vite-codec-registry"),
  resolve: { alias: { "@wasm": wasmDir } },
  test: {
    include: ["*.test.ts"],
    environment: "node",
    env: { RIVELLO_WASM_DIR: wasmDir },
    testTimeout: 120_000,
    hookTimeout: 120_000,
    // The two processors its CTest test declares.
    maxWorkers: 2,
  },
});
