// What the page build makes of the codec registry, and how it loads in a real browser engine:
// every module file is an asset beside the page's script, the start-up code of the JPEG modules
// and of the SIMD forms of the WebP decoder and PNG codec is inside the script, the other loaders
// are separate scripts imported on demand, and a JPEG → WebP run fetches exactly the modules it
// needs, once, streaming — on an engine with SIMD and on one whose SIMD probe fails.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { spawn } from "node:child_process";
import fs from "node:fs";
import http from "node:http";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import type { AddressInfo } from "node:net";
import crypto from "node:crypto";
import { engines, images, modulesBuilt, readBuffer, startHarness, unitFiles, wasmDir } from "./units";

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

  it("keeps the WebP encoder, optimiser and plain-form loaders as separate scripts, the rest inside", () => {
    const separate = [unitFiles.webpEnc, unitFiles.webpEncSimd, unitFiles.optimiser, unitFiles.optimiserSimd,
      unitFiles.webpDec, unitFiles.png];
    for (const stem of separate) {
      const file = asset(stem, "js");
      expect(file, stem).toBeDefined();
      expect(entry, stem).toMatch(new RegExp(`import\\(\\s*["'\`]\\./${file!.replaceAll(".", "\\.")}["'\`]\\s*\\)`));
    }
    for (const stem of [unitFiles.mozjpegDec, unitFiles.mozjpegEnc, unitFiles.webpDecSimd, unitFiles.pngSimd]) {
      expect(asset(stem, "js"), stem).toBeUndefined();
    }
    expect(assets.filter((f) => f.endsWith(".js"))).toHaveLength(1 + separate.length);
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

const sha256 = (b: ArrayBuffer | Uint8Array | Uint8ClampedArray) =>
  crypto.createHash("sha256").update(b instanceof ArrayBuffer ? new Uint8Array(b) : b).digest("hex");

describe("in a browser engine", () => {
  // Without SIMD, the page's probe is made to fail: every unit with two forms must come in its
  // plain form and give the same bytes.
  it.each(engines)("converts loading only the modules it needs, once each, without fallback ($engine)", async ({ simd }) => {
    const page = `<!doctype html><script type="module">
      const warnings = [];
      console.warn = (...a) => warnings.push(a.join(" "));
      const report = (r) => fetch("/report", { method: "POST", body: JSON.stringify(r) });
      const validate = WebAssembly.validate;
      let probes = 0;
      WebAssembly.validate = (bytes) => (probes++, ${simd} && validate(bytes));
      const digest = async (b) =>
        Array.from(new Uint8Array(await crypto.subtle.digest("SHA-256", b)), (x) => x.toString(16).padStart(2, "0")).join("");
      try {
        await import("/assets/${entryFile}");
        const { codecs, optimise } = globalThis.pageCodecs;
        const jpeg = await (await fetch("/image.jpeg")).arrayBuffer();
        const outputs = await Promise.all(
          Array.from({ length: 10 }, async () => new Uint8Array(await codecs.webp.encode(await codecs.jpg.decode(jpeg)))),
        );
        const same = outputs.every((o) => o.length === outputs[0].length && o.every((b, i) => b === outputs[0][i]));
        const decoded = await codecs.jpg.decode(jpeg);
        const notWebp = await codecs.webp.decode(jpeg).then(() => "decoded", (e) => e.message);
        // Then the other units: WebP decoding, the PNG codec and the optimiser.
        await fetch("/then");
        const webp = await codecs.webp.decode(await (await fetch("/image.webp")).arrayBuffer());
        const png = await codecs.png.decode(await (await fetch("/image.png")).arrayBuffer());
        const encoded = await codecs.png.encode(png);
        const digests = {
          webp: await digest(webp.data),
          png: await digest(png.data),
          encoded: await digest(encoded),
          optimised: await digest(await optimise(encoded)),
        };
        report({ webp: Array.from(outputs[0]), same, isImageData: decoded instanceof ImageData, notWebp, digests, probes, warnings });
      } catch (e) {
        report({ failure: String(e && e.stack || e), warnings });
      }
    </script>`;
    const server = await servePage({
      "/test.html": page,
      "/image.jpeg": fs.readFileSync(images.jpeg),
      "/then": "",
      "/image.webp": fs.readFileSync(images.webpLossless),
      "/image.png": fs.readFileSync(images.png),
    });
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
      expect(result).toMatchObject({ same: true, isImageData: true, notWebp: "Decoding error", probes: 1, warnings: [] });

      // The same modules under node give the same files and pixels.
      const h = await startHarness();
      const { codecs, optimise } = h.make({ simdSupported: () => simd });
      const expected = new Uint8Array(await codecs.webp.encode(await codecs.jpg.decode(readBuffer(images.jpeg))));
      const png = await codecs.png.decode(readBuffer(images.png));
      const encoded = await codecs.png.encode(png);
      const digests = {
        webp: sha256((await codecs.webp.decode(readBuffer(images.webpLossless))).data),
        png: sha256(png.data),
        encoded: sha256(encoded),
        optimised: sha256(await optimise(encoded)),
      };
      await h.server.close();
      expect(new Uint8Array(result.webp)).toEqual(expected);
      expect(result.digests).toEqual(digests);

      const counts = (requests: string[]) =>
        Object.fromEntries([...new Set(requests)].filter((p) => p !== "/favicon.ico").map((p) => [p, requests.filter((q) => q === p).length]));
      const split = server.requests.indexOf("/then");
      const at = (stem: string, ext: string) => `/assets/${asset(stem, ext)}`;
      // A plain form's start-up code is a loader script of its own.
      const loader = (stem: string) => (simd ? {} : { [at(stem, "js")]: 1 });
      const form = (plain: keyof typeof unitFiles) => unitFiles[simd ? (`${plain}Simd` as keyof typeof unitFiles) : plain];
      expect(counts(server.requests.slice(0, split))).toEqual({
        "/test.html": 1,
        [`/assets/${entryFile}`]: 1,
        "/image.jpeg": 1,
        [at(unitFiles.mozjpegDec, "wasm")]: 1,
        [at(form("webpEnc"), "js")]: 1,
        [at(form("webpEnc"), "wasm")]: 1,
        ...loader(unitFiles.webpDec),
        [at(form("webpDec"), "wasm")]: 1,
      });
      expect(counts(server.requests.slice(split))).toEqual({
        "/then": 1,
        "/image.webp": 1,
        "/image.png": 1,
        ...loader(unitFiles.png),
        [at(form("png"), "wasm")]: 2, // a slot each for decoding and encoding
        [at(form("optimiser"), "js")]: 1,
        [at(form("optimiser"), "wasm")]: 1,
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
