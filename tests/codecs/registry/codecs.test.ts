// The registry's operations on real image files: what they answer, how they merge options and how
// they fail. The modules are the real builds; the reference tools are Debian's native ones. Every
// table runs twice: with the engine's own SIMD probe, and with the probe failing (the plain forms).
import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import type { Codecs, ImageData, Optimise } from "../../../page/codecs/registry";
import { engines, images, modulesBuilt, readBuffer, startHarness, type Harness } from "./units";

let h: Harness;
let codecs: Codecs;
let optimise: Optimise;
let tmp: string;
beforeAll(async () => {
  if (!modulesBuilt()) throw new Error(`codec modules not built in RIVELLO_WASM_DIR (${process.env.RIVELLO_WASM_DIR})`);
  h = await startHarness();
  tmp = fs.mkdtempSync(path.join(os.tmpdir(), "codec-registry-"));
});
afterAll(async () => {
  await h?.server.close();
  if (tmp) fs.rmSync(tmp, { recursive: true, force: true });
});
afterEach(() => vi.restoreAllMocks());

/** Points `codecs` and `optimise` at one registry per engine, made at its first use. */
const registries = new Map<boolean, ReturnType<Harness["make"]>>();
function onEngine(simd: boolean) {
  beforeAll(() => {
    if (!registries.has(simd)) registries.set(simd, h.make({ simdSupported: () => simd }));
    ({ codecs, optimise } = registries.get(simd)!);
  });
}

const bytes = (b: ArrayBuffer | Uint8Array) => (b instanceof Uint8Array ? b : new Uint8Array(b));

/** Whether the buffer is exactly the file: no view into a larger (module) memory. */
function expectOwnBuffer(b: ArrayBuffer | Uint8Array) {
  const view = bytes(b);
  expect(view.byteOffset).toBe(0);
  expect(view.byteLength).toBe(view.buffer.byteLength);
}

/** Frame marker and per-component sampling factors of a JPEG file's start-of-frame segment. */
function jpegFrame(file: ArrayBuffer) {
  const b = bytes(file);
  for (let i = 2; i + 3 < b.length; ) {
    if (b[i] !== 0xff) throw new Error("not a JPEG segment");
    const marker = b[i + 1];
    const length = (b[i + 2] << 8) | b[i + 3];
    if (marker >= 0xc0 && marker <= 0xcf && ![0xc4, 0xc8, 0xcc].includes(marker)) {
      const components = b[i + 9];
      const sampling = Array.from({ length: components }, (_, c) => b[i + 11 + 3 * c]);
      return { marker, sampling };
    }
    i += 2 + length;
  }
  throw new Error("no frame header");
}

/** FourCCs of the chunks of a RIFF/WebP file. */
function webpChunks(file: ArrayBuffer | Uint8Array): string[] {
  const b = bytes(file);
  const text = (o: number) => String.fromCharCode(...b.subarray(o, o + 4));
  expect(text(0) + text(8)).toBe("RIFFWEBP");
  expect(new DataView(b.buffer, b.byteOffset).getUint32(4, true)).toBe(b.length - 8);
  const chunks: string[] = [];
  for (let o = 12; o + 8 <= b.length; ) {
    chunks.push(text(o));
    const size = new DataView(b.buffer, b.byteOffset).getUint32(o + 4, true);
    o += 8 + size + (size & 1);
  }
  return chunks;
}


describe.each(engines)("decoding, $engine", ({ simd }) => {
  onEngine(simd);
  it("decodes a JPEG to opaque RGBA that matches the native decoder", async () => {
    const image = await codecs.jpg.decode(readBuffer(images.jpeg));
    expect([image.width, image.height]).toEqual([150, 103]);
    expect(image.data).toBeInstanceOf(Uint8ClampedArray);
    expect(image.data.length).toBe(4 * 150 * 103);
    const ppm = execFileSync("djpeg", ["-pnm", images.jpeg]);
    const rgb = ppm.subarray(ppm.length - 3 * 150 * 103);
    let worst = 0;
    for (let p = 0; p < 150 * 103; p++) {
      expect(image.data[4 * p + 3]).toBe(255);
      for (let c = 0; c < 3; c++) worst = Math.max(worst, Math.abs(image.data[4 * p + c] - rgb[3 * p + c]));
    }
    expect(worst).toBeLessThanOrEqual(1);
  });

  it("decodes a lossless WebP to exactly the pixels of its PNG original", async () => {
    const [fromWebp, fromPng] = await Promise.all([
      codecs.webp.decode(readBuffer(images.webpLossless)),
      codecs.png.decode(readBuffer(images.pngOfWebpLossless)),
    ]);
    expect([fromWebp.width, fromWebp.height]).toEqual([386, 395]);
    expect(bytes(fromWebp.data.buffer as ArrayBuffer).length).toBe(4 * 386 * 395);
    expect(Buffer.from(fromWebp.data).equals(Buffer.from(fromPng.data))).toBe(true);
  });

  it("answers pixels that later calls of the same module leave alone", async () => {
    for (const [codec, a, b] of [
      [codecs.jpg, images.jpeg, images.jpegProgressive],
      [codecs.webp, images.webpLossless, images.webpLossy],
      [codecs.png, images.pngOfWebpLossless, images.png],
    ] as const) {
      const first = await codec.decode(readBuffer(a));
      const kept = Buffer.from(first.data); // a copy
      await codec.decode(readBuffer(b));
      expect(Buffer.from(first.data.buffer).equals(kept)).toBe(true);
      expectOwnBuffer(first.data as unknown as Uint8Array);
    }
  });

  it("rejects a cut-off JPEG with the library's warning, which the console shows once", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    await expect(codecs.jpg.decode(readBuffer(images.jpeg).slice(0, 8000))).rejects.toThrow(
      new Error("Premature end of JPEG file"),
    );
    expect(warn.mock.calls.map((c) => String(c[0]))).toEqual(["Premature end of JPEG file"]);
    expect((await codecs.jpg.decode(readBuffer(images.jpeg))).width).toBe(150);
  });

  function animatedWebp(): ArrayBuffer {
    const out = path.join(tmp, "animated.webp");
    const frames = ["gopher-doc.1bpp.png", "gopher-doc.2bpp.png"].map(
      (f) => `/usr/share/gocode/src/golang.org/x/image/testdata/${f}`,
    );
    execFileSync("img2webp", ["-lossless", ...frames, "-o", out], { stdio: "ignore" });
    const file = readBuffer(out);
    expect(webpChunks(file)).toEqual(expect.arrayContaining(["VP8X", "ANIM", "ANMF"]));
    return file;
  }

  it.each([
    ["text", () => new TextEncoder().encode("certainly not an image, just some words").buffer],
    ["an empty file", () => new ArrayBuffer(0)],
    ["a JPEG file", () => readBuffer(images.jpeg)],
    ["a truncated WebP file", () => readBuffer(images.webpLossy).slice(0, 40)],
    ["an animated WebP", animatedWebp],
  ])('rejects %s as WebP with "Decoding error"', async (_, make) => {
    const failure = codecs.webp.decode(make() as ArrayBuffer);
    await expect(failure).rejects.toThrow(new Error("Decoding error"));
    await expect(failure).rejects.toBeInstanceOf(Error);
    // The module stays ready for the next file.
    expect((await codecs.webp.decode(readBuffer(images.webpLossy))).width).toBe(150);
  });

  it.each([
    ["text", () => new TextEncoder().encode("certainly not an image, just some words").buffer],
    ["an empty file", () => new ArrayBuffer(0)],
    ["a CMYK JPEG", () => readBuffer(images.jpegCmyk)],
  ])("rejects %s as JPEG with the library's message", async (_, make) => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    const error: Error = await codecs.jpg.decode(make() as ArrayBuffer).then(
      () => Promise.reject(new Error("decoded")),
      (e) => e,
    );
    expect(error).toBeInstanceOf(Error);
    expect(error.message).not.toBe("");
    expect((await codecs.jpg.decode(readBuffer(images.jpeg))).width).toBe(150);
  });

  it("rejects a damaged PNG with the module's error", async () => {
    const png = bytes(readBuffer(images.png));
    for (const broken of [png.slice(0, 100), new TextEncoder().encode("no png here")]) {
      await expect(codecs.png.decode(broken.buffer as ArrayBuffer)).rejects.toBeInstanceOf(Error);
    }
    expect((await codecs.png.decode(png.buffer as ArrayBuffer)).width).toBe(150);
  });
});

describe.each(engines)("encoding, $engine", ({ simd }) => {
  onEngine(simd);
  let photo: ImageData;
  beforeAll(async () => {
    photo = await codecs.png.decode(readBuffer(images.png));
  });

  it("writes the default WebP exactly as the native encoder's defaults do", async () => {
    const native = execFileSync("cwebp", ["-quiet", images.png, "-o", "-"]);
    const ours = await codecs.webp.encode(photo);
    expect(ours).toBeInstanceOf(ArrayBuffer);
    expect(Buffer.from(ours as ArrayBuffer).equals(native)).toBe(true);
  });

  it("merges WebP options key by key over the defaults", async () => {
    const base = bytes(await codecs.webp.encode(photo));
    expect(bytes(await codecs.webp.encode(photo, {}))).toEqual(base);
    expect(bytes(await codecs.webp.encode(photo, { quality: 75, method: 4 }))).toEqual(base);
    // A key the module does not read changes nothing.
    expect(bytes(await codecs.webp.encode(photo, { unknown_key: 9 } as object))).toEqual(base);
    const low = bytes(await codecs.webp.encode(photo, { quality: 20 }));
    expect(low.length).toBeLessThan(base.length);
    expect(webpChunks(low)).toEqual(["VP8 "]);
    const lossless = bytes(await codecs.webp.encode(photo, { lossless: 1 }));
    expect(webpChunks(lossless)).toEqual(["VP8L"]);
    const back = await codecs.webp.decode(lossless.buffer as ArrayBuffer);
    expect(Buffer.from(back.data).equals(Buffer.from(photo.data))).toBe(true);
  });

  it("keeps alpha in WebP", async () => {
    const rose = await codecs.webp.decode(readBuffer(images.webpAlpha));
    const chunks = webpChunks(await codecs.webp.encode(rose));
    expect(chunks).toEqual(["VP8X", "ALPH", "VP8 "]);
  });

  it("merges JPEG options key by key over the defaults", async () => {
    const base = await codecs.jpg.encode(photo);
    expect(base).toBeInstanceOf(ArrayBuffer);
    const b = bytes(base);
    expect([b[0], b[1], b[b.length - 2], b[b.length - 1]]).toEqual([0xff, 0xd8, 0xff, 0xd9]);
    // Defaults: progressive, 4:2:0 YCbCr.
    expect(jpegFrame(base)).toEqual({ marker: 0xc2, sampling: [0x22, 0x11, 0x11] });
    expect(bytes(await codecs.jpg.encode(photo, {}))).toEqual(b);
    expect(bytes(await codecs.jpg.encode(photo, { quality: 75, unknown_key: 1 } as object))).toEqual(b);

    const low = await codecs.jpg.encode(photo, { quality: 20 });
    expect(low.byteLength).toBeLessThan(base.byteLength);
    expect(jpegFrame(low)).toEqual(jpegFrame(base)); // the rest stayed at the defaults
    expect(jpegFrame(await codecs.jpg.encode(photo, { progressive: false })).marker).not.toBe(0xc2);
    expect(jpegFrame(await codecs.jpg.encode(photo, { auto_subsample: false, chroma_subsample: 1 })).sampling).toEqual([
      0x11, 0x11, 0x11,
    ]);
  });

  it("answers each encoder's bytes in its own buffer", async () => {
    const png = await codecs.png.encode(photo);
    expect(png).toBeInstanceOf(Uint8Array);
    expectOwnBuffer(png);
    expectOwnBuffer(await codecs.jpg.encode(photo));
    expectOwnBuffer(await codecs.webp.encode(photo));
    const again = await codecs.png.decode(png);
    expect(Buffer.from(again.data).equals(Buffer.from(photo.data))).toBe(true);
  });

  it('rejects with "Encoding error." when the WebP encoder gives up, and stays usable', async () => {
    const tooWide = { data: new Uint8ClampedArray(4 * 16384), width: 16384, height: 1 };
    await expect(codecs.webp.encode(tooWide)).rejects.toThrow(new Error("Encoding error."));
    expect((await codecs.webp.encode(photo)).byteLength).toBeGreaterThan(0);
  });

  it("rejects JPEG and PNG encoding of pixels that do not fill the image", async () => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    const short = { data: new Uint8ClampedArray(4 * 10), width: 10, height: 10 };
    await expect(codecs.jpg.encode(short)).rejects.toBeInstanceOf(Error);
    await expect(codecs.png.encode(short)).rejects.toBeInstanceOf(Error);
    expect((await codecs.jpg.encode(photo)).byteLength).toBeGreaterThan(0);
  });
});

describe.each(engines)("optimise, $engine", ({ simd }) => {
  onEngine(simd);
  it("merges its options and keeps the pixels", async () => {
    const source = await codecs.png.decode(readBuffer(images.pngOfWebpLossless));
    const encoded = await codecs.png.encode(source);
    const optimised = await optimise(encoded);
    expect(optimised).toBeInstanceOf(ArrayBuffer);
    expect(optimised.byteLength).toBeLessThan(encoded.byteLength);
    expect(bytes(await optimise(encoded.buffer as ArrayBuffer, { level: 2 }))).toEqual(bytes(optimised));
    // IHDR's interlace byte: off by default, on when asked, the rest of the record unchanged.
    expect(bytes(optimised)[28]).toBe(0);
    const interlaced = await optimise(encoded, { interlace: true });
    expect(bytes(interlaced)[28]).toBe(1);
    for (const result of [optimised, interlaced]) {
      const back = await codecs.png.decode(result);
      expect(Buffer.from(back.data).equals(Buffer.from(source.data))).toBe(true);
    }
  });
});
