// The page's own codec units: module files from the embedded asset set, addressed relative to the
// page's script. The JPEG, WebP-decoder and PNG start-up code is bundled into the page's script;
// the two WebP encoder builds and the optimiser are separate loader scripts, imported on first use.
import type { CodecSources } from "./registry";
import mozjpegDec from "@wasm/mozjpeg_dec.js";
import mozjpegDecWasm from "@wasm/mozjpeg_dec.wasm?url";
import mozjpegEnc from "@wasm/mozjpeg_enc.js";
import mozjpegEncWasm from "@wasm/mozjpeg_enc.wasm?url";
import webpDec from "@wasm/webp_dec.js";
import webpDecWasm from "@wasm/webp_dec.wasm?url";
import webpEncWasm from "@wasm/webp_enc.wasm?url";
import webpEncSimdWasm from "@wasm/webp_enc_simd.wasm?url";
import png from "@wasm/png.js";
import pngWasm from "@wasm/png.wasm?url";
import optimiserWasm from "@wasm/png_optimise.wasm?url";

const beside = (asset: string) => new URL(asset, import.meta.url).href;

export const pageSources: CodecSources = {
  mozjpegDec: { factory: async () => mozjpegDec, wasmUrl: beside(mozjpegDecWasm) },
  mozjpegEnc: { factory: async () => mozjpegEnc, wasmUrl: beside(mozjpegEncWasm) },
  webpDec: { factory: async () => webpDec, wasmUrl: beside(webpDecWasm) },
  webpEnc: {
    factory: async () => (await import("@wasm/webp_enc.js")).default,
    wasmUrl: beside(webpEncWasm),
  },
  webpEncSimd: {
    factory: async () => (await import("@wasm/webp_enc_simd.js")).default,
    wasmUrl: beside(webpEncSimdWasm),
  },
  png: { factory: async () => png, wasmUrl: beside(pngWasm) },
  optimiser: {
    factory: async () => (await import("@wasm/png_optimise.js")).default,
    wasmUrl: beside(optimiserWasm),
  },
};
