// A small HTTP server over the built module folder, standing in for the page's origin: it serves
// .wasm files as "application/wasm", counts the requests per file and can be told to misbehave
// for one file (missing, wrong content type, damaged body).
import http from "node:http";
import fs from "node:fs/promises";
import path from "node:path";
import type { AddressInfo } from "node:net";

export type Fault = "missing" | "octet-stream" | "damaged";

export interface WasmServer {
  url(file: string): string;
  requests(file: string): number;
  fail(file: string, fault: Fault): void;
  /** Serve the file properly again. */
  heal(file: string): void;
  close(): Promise<void>;
}

export async function startWasmServer(dir: string): Promise<WasmServer> {
  const counts = new Map<string, number>();
  const faults = new Map<string, Fault>();
  // Every answer closes its connection. A kept-alive connection that the server drops as idle
  // (after 5 s, which a busy machine can pass between a failed streaming compile and its
  // fallback download) fails the client's next request before it reaches the server, and the
  // count of requests with it.
  const server = http.createServer(async (req, res) => {
    const file = decodeURIComponent(new URL(req.url ?? "/", "http://x").pathname.slice(1));
    counts.set(file, (counts.get(file) ?? 0) + 1);
    const fault = faults.get(file);
    let body: Buffer;
    try {
      if (fault === "missing" || file.includes("/")) throw new Error("no such file");
      body = await fs.readFile(path.join(dir, file));
    } catch {
      res.writeHead(404, { "Content-Type": "text/plain", Connection: "close" }).end("not found");
      return;
    }
    if (fault === "damaged") body = Buffer.from(body.subarray(0, 64)).fill(0x5a, 8);
    const type = fault === "octet-stream" || !file.endsWith(".wasm") ? "application/octet-stream" : "application/wasm";
    res.writeHead(200, { "Content-Type": type, "Content-Length": body.length, Connection: "close" }).end(body);
  });
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address() as AddressInfo;
  return {
    url: (file) => `http://127.0.0.1:${port}/${file}`,
    requests: (file) => counts.get(file) ?? 0,
    fail: (file, fault) => void faults.set(file, fault),
    heal: (file) => void faults.delete(file),
    close: () => new Promise((resolve) => server.close(() => resolve())),
  };
}
