// Loading the codec modules: one load per slot, failures that stick, the streaming fallbacks and
// the choice of each unit's form by the SIMD probe — all with the real built modules served over
// HTTP.
import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import type { CodecSources } from "../../../page/codecs/registry";
import { simdProbe } from "../../../page/codecs/simd";
import { engines, images, modulesBuilt, readBuffer, startHarness, twoForms, unitFiles, type Harness } from "./units";

const small = { data: new Uint8ClampedArray(4 * 8 * 8).fill(200), width: 8, height: 8 };

let h: Harness;
beforeAll(async () => {
  if (!modulesBuilt()) throw new Error(`codec modules not built in RIVELLO_WASM_DIR (${process.env.RIVELLO_WASM_DIR})`);
  h = await startHarness();
});
afterAll(() => h?.server.close());
afterEach(() => vi.restoreAllMocks());

/** Requests for each unit's module file and imports of its start-up code since `before`. */
function loadsSince(before: Record<string, [number, number]>): Record<string, [number, number]> {
  return Object.fromEntries(
    (Object.keys(unitFiles) as (keyof CodecSources)[]).map((k) => [
      k,
      [h.server.requests(`${unitFiles[k]}.wasm`) - before[k][0], (h.factoryLoads.get(k) ?? 0) - before[k][1]] as [number, number],
    ]),
  );
}
function snapshot(): Record<string, [number, number]> {
  return loadsSince(Object.fromEntries(Object.keys(unitFiles).map((k) => [k, [0, 0]])));
}

describe("module slots", () => {
  it("ten conversions started together load each needed module once and nothing else", async () => {
    const before = snapshot();
    const { codecs } = h.make();
    const jpeg = readBuffer(images.jpeg);
    // Ten JPEG → WebP conversions, all started before any module is ready.
    const results = await Promise.all(
      Array.from({ length: 10 }, async () => codecs.webp.encode(await codecs.jpg.decode(jpeg))),
    );
    for (const r of results) expect(new Uint8Array(r)).toEqual(new Uint8Array(results[0]));
    expect(loadsSince(before)).toEqual({
      mozjpegDec: [1, 1],
      mozjpegEnc: [0, 0],
      webpDec: [0, 0],
      webpDecSimd: [0, 0],
      webpEnc: [0, 0],
      webpEncSimd: [1, 1],
      png: [0, 0],
      pngSimd: [0, 0],
      optimiser: [0, 0],
      optimiserSimd: [0, 0],
    });
  });

  it("gives decode and encode of PNG a slot each and loads the optimiser once", async () => {
    const before = snapshot();
    const { codecs, optimise } = h.make();
    const png = readBuffer(images.png);
    await Promise.all(
      Array.from({ length: 10 }, async () => optimise(await codecs.png.encode(await codecs.png.decode(png)))),
    );
    expect(loadsSince(before)).toMatchObject({ pngSimd: [2, 2], optimiserSimd: [1, 1], png: [0, 0], optimiser: [0, 0] });
  });

  it("keeps a failed load for the page while the other codecs work", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const { codecs } = h.make({ simdSupported: () => true });
    const file = `${unitFiles.webpEncSimd}.wasm`;
    h.server.fail(file, "missing");
    const plain = `${unitFiles.webpEnc}.wasm`;
    try {
      const before = h.server.requests(file);
      const plainBefore = h.server.requests(plain);
      const first = await Promise.allSettled(Array.from({ length: 5 }, () => codecs.webp.encode(small)));
      const error = (first[0] as PromiseRejectedResult).reason;
      expect(error).toBeInstanceOf(WebAssembly.RuntimeError);
      expect(String(error.message)).toMatch(/^Aborted\(/);
      for (const r of first) expect(r).toEqual({ status: "rejected", reason: error });
      // One streaming attempt and one whole download, then never again.
      expect(h.server.requests(file) - before).toBe(2);
      expect(warn.mock.calls.map((c) => String(c[0]))).toEqual([
        expect.stringMatching(/^wasm streaming compile failed: /),
        "falling back to ArrayBuffer instantiation",
        expect.stringMatching(/^failed to asynchronously prepare wasm: /),
      ]);

      h.server.heal(file); // the file is back, but the page does not retry
      await expect(codecs.webp.encode(small)).rejects.toBe(error);
      expect(h.server.requests(file) - before).toBe(2);
      expect(h.server.requests(plain) - plainBefore).toBe(0); // no switch to the other build

      const decoded = await codecs.jpg.decode(readBuffer(images.jpeg));
      expect((await codecs.jpg.encode(decoded)).byteLength).toBeGreaterThan(0);
      expect((await codecs.png.encode(decoded)).byteLength).toBeGreaterThan(0);
    } finally {
      h.server.heal(file);
    }
  });

  it("fails the slot when the start-up code cannot be imported, without a second import", async () => {
    let imports = 0;
    const broken = new Error("loader script unavailable");
    const { codecs } = h.make(undefined, {
      webpDecSimd: { factory: async () => (imports++, Promise.reject(broken)), wasmUrl: h.server.url("webp_dec_simd.wasm") },
    });
    const webp = readBuffer(images.webpLossy);
    await expect(codecs.webp.decode(webp)).rejects.toBe(broken);
    await expect(codecs.webp.decode(webp)).rejects.toBe(broken);
    expect(imports).toBe(1);
  });
});

describe("instantiation fallbacks", () => {
  // How each loading path treats a module file served badly: the JPEG/WebP modules download the
  // file a second time, the PNG modules reuse the response unless it claimed to be wasm.
  const cases = [
    { unit: "mozjpegDec", fault: "octet-stream", requests: 2, ok: true, warnings: 2 },
    { unit: "mozjpegDec", fault: "damaged", requests: 2, ok: false, warnings: 3 },
    { unit: "pngSimd", fault: "octet-stream", requests: 1, ok: true, warnings: 1 },
    { unit: "pngSimd", fault: "damaged", requests: 1, ok: false, warnings: 1 },
  ] as const;

  it.each(cases)("$unit served $fault", async ({ unit, fault, requests, ok, warnings }) => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const file = `${unitFiles[unit]}.wasm`;
    h.server.fail(file, fault);
    try {
      const { codecs } = h.make();
      const before = h.server.requests(file);
      const run = unit === "pngSimd" ? codecs.png.decode(readBuffer(images.png)) : codecs.jpg.decode(readBuffer(images.jpeg));
      if (ok) expect((await run).width).toBe(150);
      else await expect(run).rejects.toBeDefined();
      expect(h.server.requests(file) - before).toBe(requests);
      expect(warn).toHaveBeenCalledTimes(warnings);
    } finally {
      h.server.heal(file);
    }
  });
});

describe("forms by the SIMD probe", () => {
  const jpeg = readBuffer(images.jpeg);

  it.each(engines)("are chosen once, for every unit with two forms ($engine)", async ({ simd }) => {
    const realValidate = WebAssembly.validate;
    const validate = vi
      .spyOn(WebAssembly, "validate")
      .mockImplementation((bytes) => (simd ? realValidate(bytes) : false));
    const before = snapshot();
    const { codecs, optimise } = h.make(); // the page's own probe
    const image = await codecs.jpg.decode(jpeg);
    expect(validate).not.toHaveBeenCalled(); // nothing asked before a unit with two forms is needed
    const outputs = await Promise.all([codecs.webp.encode(image), codecs.webp.encode(image)]);
    outputs.push(await codecs.webp.encode(image));
    for (const o of outputs) expect(new Uint8Array(o)).toEqual(new Uint8Array(outputs[0]));
    await codecs.webp.decode(outputs[0]);
    await optimise(await codecs.png.encode(await codecs.png.decode(readBuffer(images.png))));
    expect(validate).toHaveBeenCalledTimes(1);
    expect(new Uint8Array(validate.mock.calls[0][0] as Uint8Array)).toEqual(simdProbe);
    expect(simdProbe.length).toBe(31);
    const loads = loadsSince(before);
    for (const [plain, withSimd] of twoForms) {
      const [loaded, untouched] = simd ? [withSimd, plain] : [plain, withSimd];
      expect(loads[loaded], loaded).toEqual(loaded.startsWith("png") ? [2, 2] : [1, 1]);
      expect(loads[untouched], untouched).toEqual([0, 0]);
    }
  });

  it("give the same bytes in both forms", async () => {
    const [simd, plain] = [true, false].map((s) => h.make({ simdSupported: () => s }));
    const photo = await simd.codecs.jpg.decode(jpeg);
    const screenshot = await simd.codecs.png.decode(readBuffer(images.pngOfWebpLossless));
    const operations: [string, (r: typeof simd) => Promise<ArrayBuffer | Uint8Array | Uint8ClampedArray>][] = [
      ["WebP encoding", (r) => r.codecs.webp.encode(photo)],
      ["lossless WebP encoding", (r) => r.codecs.webp.encode(screenshot, { lossless: 1 })],
      ["lossy WebP decoding", async (r) => (await r.codecs.webp.decode(readBuffer(images.webpLossy))).data],
      ["WebP decoding with alpha", async (r) => (await r.codecs.webp.decode(readBuffer(images.webpAlpha))).data],
      ["lossless WebP decoding", async (r) => (await r.codecs.webp.decode(readBuffer(images.webpLossless))).data],
      ["PNG decoding", async (r) => (await r.codecs.png.decode(readBuffer(images.png))).data],
      ["PNG encoding", (r) => r.codecs.png.encode(photo)],
      ["optimising", async (r) => r.optimise(await r.codecs.png.encode(screenshot))],
      ["optimising, interlaced", async (r) => r.optimise(await r.codecs.png.encode(photo), { interlace: true })],
    ];
    for (const [what, run] of operations) {
      const [a, b] = await Promise.all([run(simd), run(plain)]);
      expect(Buffer.from(b as ArrayBuffer).equals(Buffer.from(a as ArrayBuffer)), what).toBe(true);
    }
  });

  it("validates the probe module in this engine", () => {
    expect(WebAssembly.validate(simdProbe)).toBe(true);
  });
});
