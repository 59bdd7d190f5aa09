import { defineConfig } from "vitest/config";
import { fileURLToPath } from "node:url";
import path from "node:path";

const here = path.dirname(fileURLToPath(import.meta.url));

// The built page in Debian's chromium; each test opens its own browser.
export default defineConfig({
  root: here,
  cacheDir: path.join(here, "../../node_modules/.vite-page-browser"),
  test: {
    include: ["*.browser.test.ts"],
    environment: "node",
    testTimeout: 60_000,
    hookTimeout: 60_000,
  },
});
