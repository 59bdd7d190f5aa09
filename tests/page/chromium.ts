// The built page in Debian's chromium, driven by playwright-core: a local server of the page's
// build, and a stand-in for the host bridge that reads the real files through that server.
import fs from "node:fs";
import http from "node:http";
import os from "node:os";
import path from "node:path";
import type { AddressInfo } from "node:net";
import { chromium, type BrowserContext, type Page } from "playwright-core";

export const pageDist = process.env.RIVELLO_PAGE_DIST ?? path.resolve(import.meta.dirname, "../../build/page-dist");

const types: Record<string, string> = {
  ".html": "text/html",
  ".js": "text/javascript",
  ".css": "text/css",
  ".wasm": "application/wasm",
  ".png": "image/png",
  ".svg": "image/svg+xml",
};

// Installed before the page's script: invoke answers from the server's /host endpoint (read,
// stat, write of real files), the drop event is raised with window.__standIn.drop(paths).
const standInBridge = `(() => {
  const callbacks = new Map();
  const listeners = [];
  let next = 1;
  const call = async (cmd, args) => {
    const r = await fetch("/host/" + encodeURIComponent(cmd) + "?path=" + encodeURIComponent(args.path ?? ""), {
      method: "POST",
      body: args.data ?? null,
    });
    const text = await r.text();
    if (!r.ok) throw text;
    return JSON.parse(text);
  };
  window.__VORLIX__ = {
    async invoke(cmd, args = {}, options) {
      if (cmd === "plugin:event|listen") {
        listeners.push({ id: next, handler: args.handler });
        return next++;
      }
      if (cmd === "plugin:event|unlisten") return null;
      const reply = await call(cmd, args);
      if (cmd !== "plugin:fs|read_file") return reply;
      // As the bridge answers a read whose bytes are taken later.
      const bytes = new Uint8Array(reply);
      return options && options.later ? { take: async () => bytes } : bytes;
    },
    transformCallback(fn) { const id = next++; callbacks.set(id, fn); return id; },
    unregisterCallback(id) { callbacks.delete(id); },
    convertFileSrc(p) { return "/file?path=" + encodeURIComponent(p); },
  };
  window.__standIn = {
    listening: () => listeners.length > 0,
    drop(paths) {
      for (const l of listeners) callbacks.get(l.handler)({ event: "host://file-drop", id: l.id, payload: { paths, position: { x: 0, y: 0 } } });
    },
  };
})();`;

function hostAnswer(cmd: string, p: string, body: Buffer): unknown {
  switch (cmd) {
    case "plugin:fs|read_file":
      return Array.from(fs.readFileSync(p));
    case "plugin:fs|stat":
      return { size: fs.statSync(p).size };
    case "plugin:fs|write_file":
      fs.writeFileSync(p, body);
      return null;
    case "plugin:path|basename":
      return path.basename(p);
    case "plugin:path|extname":
      return path.extname(p).slice(1);
  }
  throw new Error(`no command ${cmd}`);
}

export interface PageSession {
  page: Page;
  console: string[];
  close(): Promise<void>;
}

/** Opens the built page at 600 by 600 with the stand-in bridge. */
export async function openPage(): Promise<PageSession> {
  const server = http.createServer((req, res) => {
    const url = new URL(req.url ?? "/", "http://page");
    const chunks: Buffer[] = [];
    req.on("data", (c) => chunks.push(c)).on("end", () => {
      try {
        if (url.pathname.startsWith("/host/")) {
          const reply = hostAnswer(decodeURIComponent(url.pathname.slice(6)), url.searchParams.get("path")!, Buffer.concat(chunks));
          res.writeHead(200, { "Content-Type": "application/json" }).end(JSON.stringify(reply));
          return;
        }
        const file = url.pathname === "/file" ? url.searchParams.get("path")! : path.join(pageDist, url.pathname === "/" ? "index.html" : path.normalize(url.pathname));
        res.writeHead(200, { "Content-Type": types[path.extname(file)] ?? "application/octet-stream" }).end(fs.readFileSync(file));
      } catch (e) {
        res.writeHead(400).end(JSON.stringify(String(e)));
      }
    });
  });
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address() as AddressInfo;
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), "page-chromium-"));
  // A new empty profile each time; playwright takes it as the persistent context's folder.
  const context: BrowserContext = await chromium.launchPersistentContext(profile, {
    executablePath: "/usr/bin/chromium",
    headless: true,
    viewport: { width: 600, height: 600 },
    args: [
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
  });
  await context.addInitScript(standInBridge);
  const page = await context.newPage();
  const lines: string[] = [];
  page.on("console", (m) => lines.push(`${m.type()}: ${m.text()}`));
  await page.goto(`http://127.0.0.1:${port}/`);
  await page.waitForFunction(() => (window as unknown as { __standIn: { listening(): boolean } }).__standIn.listening());
  return {
    page,
    console: lines,
    async close() {
      await context.close();
      server.close();
      fs.rmSync(profile, { recursive: true, force: true });
    },
  };
}

/** Drops the paths through the stand-in and waits until the list shows `rows` rows. */
export async function drop(page: Page, paths: string[], rows: number) {
  await page.evaluate((p) => (window as unknown as { __standIn: { drop(p: string[]): void } }).__standIn.drop(p), paths);
  await page.waitForFunction((n) => document.querySelectorAll("canvas[data-src]").length === n, rows, { timeout: 30_000 });
}
