// What the page build makes of the codec registry, and how it loads in a real browser engine:
// every module file is an asset beside the page's script, the always-needed start-up code is
// inside the script, the WebP encoder and optimiser loaders are separate scripts imported on
// demand, and a JPEG → WebP run fetches exactly the modules it needs, once, streaming.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { spawn } from "node:child_process";
import fs from "node:fs";
import http from "node:http";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import type { AddressInfo } from "node:net";
import { images, modulesBuilt, readBuffer, startHarness, unitFiles, wasmDir } from "./units";

const here = path.dirname(fileURLToPath(import.meta.url));
const repo = path.resolve(here, "../../..");
let out: string;
let assets: string[];
let entryFile: string;
let entry: string;

beforeAll(async () => {
  if (!modulesBuilt()) throw new Error(`codec modules not built in RIVELLO_WASM_DIR (${wasmDir})`);
  out = fs.mkdtempSync(path.join(os.tmpdir(), "codec-registry-build-"));
  process.env.RIVELLO_PAGE_DIST = out;
  const { build } = await import("vite");
  // The page's own configuration, with a script that only holds the registry.
  await build({
    configFile: path.join(repo, "page/vite.config.ts"),
    logLevel: "silent",
    build: { outDir: out, rollupOptions: { input: { index: path.join(here, "browser-entry.ts") } } },
  });
  assets = fs.readdirSync(path.join(out, "assets"));
  const entries = assets.filter((f) => /^index-[\w-]+\.js$/.test(f));
  expect(entries).toHaveLength(1);
  entryFile = entries[0];
  entry = fs.readFileSync(path.join(out, "assets", entryFile), "utf8");
});
afterAll(() => {
  if (out) fs.rmSync(out, { recursive: true, force: true });
});

const hashed = (stem: string, ext: string) => new RegExp(`^${stem}-[\\w-]{6,}\\.${ext}$`);
const asset = (stem: string, ext: string) => assets.find((f) => hashed(stem, ext).test(f));

describe("page build", () => {
  it("emits every module file once under /assets/ and addresses it from the script", () => {
    for (const stem of Object.values(unitFiles)) {
      const files = assets.filter((f) => hashed(stem, "wasm").test(f));
      expect(files, stem).toHaveLength(1);
      const bytes = fs.readFileSync(path.join(out, "assets", files[0]));
      expect(bytes.equals(fs.readFileSync(path.join(wasmDir, `${stem}.wasm`))), stem).toBe(true);
      expect(entry, stem).toContain(`/assets/${files[0]}`);
    }
  });

  it("keeps the WebP encoder and optimiser loaders as separate scripts, the rest inside", () => {
    for (const stem of [unitFiles.webpEnc, unitFiles.webpEncSimd, unitFiles.optimiser]) {
      const file = asset(stem, "js");
      expect(file, stem).toBeDefined();
      expect(entry, stem).toMatch(new RegExp(`import\\(\\s*["'\`]\\./${file!.replaceAll(".", "\\.")}["'\`]\\s*\\)`));
    }
    for (const stem of [unitFiles.mozjpegDec, unitFiles.mozjpegEnc, unitFiles.webpDec, unitFiles.png]) {
      expect(asset(stem, "js"), stem).toBeUndefined();
    }
    expect(assets.filter((f) => f.endsWith(".js"))).toHaveLength(4);
  });
});

/** Serves the build as the page's origin, counts requests, and waits for the page's report. */
async function servePage(files: Record<string, string | Buffer>) {
  const requests: string[] = [];
  let report!: (body: string) => void;
  const reported = new Promise<string>((resolve) => (report = resolve));
  const types: Record<string, string> = { ".js": "text/javascript", ".wasm": "application/wasm", ".html": "text/html" };
  const server = http.createServer((req, res) => {
    const url = new URL(req.url ?? "/", "http://page");
    if (req.method === "POST" && url.pathname === "/report") {
      let body = "";
      req.on("data", (c) => (body += c)).on("end", () => (res.end(), report(body)));
      return;
    }
    requests.push(url.pathname);
    const extra = files[url.pathname];
    const file = path.join(out, path.normalize(url.pathname));
    if (extra === undefined && (!file.startsWith(out) || !fs.existsSync(file) || fs.statSync(file).isDirectory())) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { "Content-Type": types[path.extname(url.pathname)] ?? "application/octet-stream" });
    res.end(extra ?? fs.readFileSync(file));
  });
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address() as AddressInfo;
  return { origin: `http://127.0.0.1:${port}`, requests, reported, close: () => server.close() };
}

describe("in a browser engine", () => {
  it("converts JPEG to WebP loading only its modules, once each, without fallback", async () => {
    const page = `<!doctype html><script type="module">
      const warnings = [];
      console.warn = (...a) => warnings.push(a.join(" "));
      const report = (r) => fetch("/report", { method: "POST", body: JSON.stringify(r) });
      try {
        await import("/assets/${entryFile}");
        const { codecs } = globalThis.pageCodecs;
        const jpeg = await (await fetch("/image.jpeg")).arrayBuffer();
        const outputs = await Promise.all(
          Array.from({ length: 10 }, async () => new Uint8Array(await codecs.webp.encode(await codecs.jpg.decode(jpeg)))),
        );
        const same = outputs.every((o) => o.length === outputs[0].length && o.every((b, i) => b === outputs[0][i]));
        const decoded = await codecs.jpg.decode(jpeg);
        const notWebp = await codecs.webp.decode(jpeg).then(() => "decoded", (e) => e.message);
        report({ webp: Array.from(outputs[0]), same, isImageData: decoded instanceof ImageData, notWebp, warnings });
      } catch (e) {
        report({ failure: String(e && e.stack || e), warnings });
      }
    </script>`;
    const server = await servePage({ "/test.html": page, "/image.jpeg": fs.readFileSync(images.jpeg) });
    const profile = fs.mkdtempSync(path.join(os.tmpdir(), "codec-registry-chromium-"));
    const browser = spawn(
      "chromium",
      ["--headless=new", "--no-sandbox", "--disable-gpu", `--user-data-dir=${profile}`, `${server.origin}/test.html`],
      { stdio: "ignore", detached: true },
    );
    const exited = new Promise((resolve) => browser.once("exit", resolve));
    try {
      const result = JSON.parse(await server.reported);
      expect(result.failure).toBeUndefined();
      expect(result).toMatchObject({ same: true, isImageData: true, notWebp: "Decoding error", warnings: [] });

      // The same modules under node give the same file.
      const h = await startHarness();
      const { codecs } = h.make();
      const expected = new Uint8Array(await codecs.webp.encode(await codecs.jpg.decode(readBuffer(images.jpeg))));
      await h.server.close();
      expect(new Uint8Array(result.webp)).toEqual(expected);

      const counts = Object.fromEntries(
        [...new Set(server.requests)].map((p) => [p, server.requests.filter((q) => q === p).length]),
      );
      expect(counts).toEqual({
        "/test.html": 1,
        [`/assets/${entryFile}`]: 1,
        "/image.jpeg": 1,
        [`/assets/${asset(unitFiles.mozjpegDec, "wasm")}`]: 1,
        [`/assets/${asset(unitFiles.webpEncSimd, "js")}`]: 1,
        [`/assets/${asset(unitFiles.webpEncSimd, "wasm")}`]: 1,
        [`/assets/${asset(unitFiles.webpDec, "wasm")}`]: 1,
        ...(counts["/favicon.ico"] ? { "/favicon.ico": counts["/favicon.ico"] } : {}),
      });
    } finally {
      // Chromium and its helper processes form the group we started.
      if (browser.pid && browser.exitCode === null) process.kill(-browser.pid, "SIGTERM");
      await exited;
      server.close();
      fs.rmSync(profile, { recursive: true, force: true });
    }
  });
});
