// The bridge's byte-array replies: the reply body is scanned as its pieces arrive, wherever the
// pieces are cut, into one Uint8Array of exactly the file's length; anything else is refused. A
// reply taken later is not read until it is taken.
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { beforeAll, describe, expect, it } from "vitest";

const here = path.dirname(fileURLToPath(import.meta.url));
type Invoke = (cmd: string, args?: unknown, options?: { bytes?: boolean; later?: boolean }) => Promise<unknown>;
let invoke: Invoke;
let reply: { status: number; pieces: string[]; length?: boolean; paced?: number };
let pulled = 0; // pieces of the reply body read so far
const told: [number, number][] = []; // what the bridge told the host it has taken of paced replies

beforeAll(() => {
  // The web view's channel for the page's word on what it has taken.
  (window as unknown as { webkit: unknown }).webkit = {
    messageHandlers: { vorlixReply: { postMessage: (m: [number, number]) => told.push(m) } },
  };
  // The page's fetch answers from `reply`, cut into its pieces.
  (window as unknown as { fetch: unknown }).fetch = async () => {
    const encoder = new TextEncoder();
    const pieces = reply.pieces.map((p) => encoder.encode(p));
    const size = pieces.reduce((n, p) => n + p.length, 0);
    pulled = 0;
    let next = 0;
    // A piece at a time, as it is asked for: how far the page has read shows.
    const body = new ReadableStream(
      {
        pull(c) {
          if (next < pieces.length) {
            pulled++;
            c.enqueue(pieces[next++]);
          } else {
            c.close();
          }
        },
      },
      { highWaterMark: 0 },
    );
    const headers: Record<string, string> = reply.length ? { "Content-Length": String(size) } : {};
    if (reply.paced) headers["Vorlix-Reply"] = String(reply.paced);
    return new Response(body, { status: reply.status, headers });
  };
  new Function(fs.readFileSync(path.join(here, "../../vorlix/js/bridge.js"), "utf8"))();
  invoke = (window as unknown as { __VORLIX__: { invoke: Invoke } }).__VORLIX__.invoke;
});

/** The text cut every `step` characters. */
const cut = (text: string, step: number) => Array.from({ length: Math.ceil(text.length / step) }, (_, i) => text.slice(i * step, i * step + step));

describe("byte-array replies", () => {
  const file = fs.readFileSync("/usr/share/go-1.19/src/image/testdata/video-001.png");
  const text = JSON.stringify(Array.from(file));

  it.each([
    ["in one piece, with its length", [text], true],
    ["in pieces of 1 character", cut(JSON.stringify([0, 7, 10, 99, 100, 255, 1]), 1), false],
    ["in 8 KiB pieces", cut(text, 8192), true],
    ["in pieces of 7 characters, without its length", cut(text, 7), false],
    ["with white space", [" [ " + Array.from(file.subarray(0, 50)).join(" ,\n") + " ]\t"], false],
  ])("%s", async (_name, pieces, length) => {
    reply = { status: 200, pieces, length };
    const bytes = (await invoke("plugin:fs|read_file", { path: "/x" }, { bytes: true })) as Uint8Array;
    expect(bytes).toBeInstanceOf(Uint8Array);
    const expected = JSON.parse(pieces.join(""));
    expect(bytes.length).toBe(expected.length);
    expect(bytes.buffer.byteLength).toBe(expected.length);
    expect(Array.from(bytes)).toEqual(expected);
  });

  it.each([["[]"], ["[0]"], ["[255,0]"]])("%s", async (body) => {
    reply = { status: 200, pieces: [body], length: true };
    expect(Array.from((await invoke("c", {}, { bytes: true })) as Uint8Array)).toEqual(JSON.parse(body));
  });

  it.each([["null"], ["[256]"], ["[1,,2]"], ["[01]"], ["[1,2"], ["[-1]"], ["[1.5]"], ["[1 2]"], ["[1,]"], ['"abc"'], ["[1]x"], [""]])(
    "refuses %j",
    async (body) => {
      reply = { status: 200, pieces: [body], length: true };
      await expect(invoke("c", {}, { bytes: true })).rejects.toThrow(SyntaxError);
    },
  );

  it("reads the bytes only when they are taken, and once", async () => {
    reply = { status: 200, pieces: cut(text, 8192), length: true };
    const file = (await invoke("plugin:fs|read_file", { path: "/x" }, { bytes: true, later: true })) as {
      take(): Promise<Uint8Array>;
    };
    await new Promise((r) => setTimeout(r, 10));
    expect(pulled).toBe(0);
    const bytes = await file.take();
    expect(Array.from(bytes)).toEqual(JSON.parse(text));
    expect(pulled).toBe(reply.pieces.length);
    await expect(file.take()).rejects.toThrow("taken already");

    reply = { status: 200, pieces: ["[1,2"], length: true };
    const broken = (await invoke("c", {}, { bytes: true, later: true })) as { take(): Promise<Uint8Array> };
    await expect(broken.take()).rejects.toThrow(SyntaxError);
    reply = { status: 400, pieces: ['"failed to read file at path: /x with error: gone"'] };
    await expect(invoke("c", {}, { bytes: true, later: true })).rejects.toBe("failed to read file at path: /x with error: gone");
  });

  it("tells the host what it has taken of a paced reply: at its first piece, every 64 KiB, at its end", async () => {
    told.length = 0;
    reply = { status: 200, pieces: cut(text, 8192), length: true };
    await invoke("plugin:fs|read_file", { path: "/x" }, { bytes: true });
    expect(told).toEqual([]); // a reply without a number is not paced

    reply = { status: 200, pieces: cut(text, 8192), length: true, paced: 7 };
    const file = (await invoke("plugin:fs|read_file", { path: "/x" }, { bytes: true, later: true })) as {
      take(): Promise<Uint8Array>;
    };
    await file.take();
    // The host sends a reply ahead of those not begun only once it is told of the first piece.
    expect(told[0]).toEqual([7, 8192]);
    expect(told.at(-1)).toEqual([7, text.length]);
    for (let i = 1; i + 1 < told.length; i++) expect(told[i][1] - told[i - 1][1]).toBeGreaterThanOrEqual(64 * 1024);
    expect(told.length).toBeLessThanOrEqual(2 + text.length / (64 * 1024));
  });

  it("rejects with the refusal text, and leaves other replies to JSON", async () => {
    reply = { status: 400, pieces: ['"failed to read file at path: /x with error: gone"'] };
    await expect(invoke("plugin:fs|read_file", { path: "/x" }, { bytes: true })).rejects.toBe(
      "failed to read file at path: /x with error: gone",
    );
    reply = { status: 200, pieces: ["[1,2,3]"] };
    expect(await invoke("plugin:fs|read_file", { path: "/x" })).toEqual([1, 2, 3]);
  });
});
