import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";
import { fileURLToPath } from "node:url";
import path from "node:path";
import tailwindcss from "tailwindcss";

const here = path.dirname(fileURLToPath(import.meta.url));
// The codec modules are compiled by the CMake build; it tells us where they are.
const wasmDir = process.env.RIVELLO_WASM_DIR ?? path.join(here, "../build/wasm");
const outDir = process.env.RIVELLO_PAGE_DIST ?? path.join(here, "../build/page-dist");

export default defineConfig({
  root: here,
  base: "/",
  plugins: [react()],
  css: { postcss: { plugins: [tailwindcss({ config: path.join(here, "tailwind.config.ts") })] } },
  resolve: { alias: { "@wasm": wasmDir } },
  build: {
    outDir,
    emptyOutDir: true,
    assetsInlineLimit: 0,
    modulePreload: false,
    target: "es2022",
  },
  server: { port: 1420, strictPort: true },
});
