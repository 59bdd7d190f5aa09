// The registry's units as the tests load them: the real built factories from RIVELLO_WASM_DIR and
// their module files from a local server, so that the page's own loading code (streaming
// instantiation and its fallbacks) runs unchanged.
import path from "node:path";
import fs from "node:fs";
import { createCodecs, type CodecSources, type RegistryEnvironment } from "../../../page/codecs/registry";
import { simdSupported } from "../../../page/codecs/simd";
import { startWasmServer, type WasmServer } from "./wasm-server";

export const wasmDir = process.env.RIVELLO_WASM_DIR ?? "";

/** File stems of the loaded units, by registry source. */
export const unitFiles = {
  mozjpegDec: "mozjpeg_dec",
  mozjpegEnc: "mozjpeg_enc",
  webpDec: "webp_dec",
  webpDecSimd: "webp_dec_simd",
  webpEnc: "webp_enc",
  webpEncSimd: "webp_enc_simd",
  png: "png",
  pngSimd: "png_simd",
  optimiser: "png_optimise",
  optimiserSimd: "png_optimise_simd",
} as const satisfies Record<keyof CodecSources, string>;

export type Unit = keyof CodecSources;

/** The units with two forms: each plain form and its SIMD form. */
export const twoForms = [
  ["webpDec", "webpDecSimd"],
  ["webpEnc", "webpEncSimd"],
  ["png", "pngSimd"],
  ["optimiser", "optimiserSimd"],
] as const satisfies readonly (readonly [Unit, Unit])[];

/** The engines the registry's tests run on: the one at hand, and one whose SIMD probe fails. */
export const engines = [
  { engine: "with SIMD", simd: true },
  { engine: "without SIMD", simd: false },
] as const;

export function modulesBuilt(): boolean {
  return Object.values(unitFiles).every((f) => fs.existsSync(path.join(wasmDir, `${f}.wasm`)));
}

export interface Harness {
  server: WasmServer;
  /** How often each unit's start-up code was brought in. */
  factoryLoads: Map<keyof CodecSources, number>;
  make(env?: RegistryEnvironment, override?: Partial<CodecSources>): ReturnType<typeof createCodecs>;
}

export async function startHarness(): Promise<Harness> {
  const server = await startWasmServer(wasmDir);
  const factoryLoads = new Map<keyof CodecSources, number>();
  const sources = Object.fromEntries(
    Object.entries(unitFiles).map(([key, stem]) => [
      key,
      {
        factory: async () => {
          factoryLoads.set(key as keyof CodecSources, (factoryLoads.get(key as keyof CodecSources) ?? 0) + 1);
          return (await import(/* @vite-ignore */ path.join(wasmDir, `${stem}.js`))).default;
        },
        wasmUrl: server.url(`${stem}.wasm`),
      },
    ]),
  ) as unknown as CodecSources;
  return {
    server,
    factoryLoads,
    make: (env = { simdSupported }, override = {}) => createCodecs({ ...sources, ...override }, env),
  };
}

/** Real image files shipped by Debian packages. */
export const images = {
  jpeg: "/usr/share/go-1.19/src/image/testdata/video-001.jpeg",
  jpegProgressive: "/usr/share/go-1.19/src/image/testdata/video-001.q50.444.progressive.jpeg",
  jpegCmyk: "/usr/share/go-1.19/src/image/testdata/video-001.cmyk.jpeg",
  png: "/usr/share/go-1.19/src/image/testdata/video-001.png",
  webpLossy: "/usr/share/gocode/src/golang.org/x/image/testdata/video-001.lossy.webp",
  webpLossless: "/usr/share/gocode/src/golang.org/x/image/testdata/tux.lossless.webp",
  pngOfWebpLossless: "/usr/share/gocode/src/golang.org/x/image/testdata/tux.png",
  webpAlpha: "/usr/share/gocode/src/golang.org/x/image/testdata/yellow_rose.lossy-with-alpha.webp",
};

export function readBuffer(file: string): ArrayBuffer {
  const b = fs.readFileSync(file);
  return b.buffer.slice(b.byteOffset, b.byteOffset + b.byteLength) as ArrayBuffer;
}
