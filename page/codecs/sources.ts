// The page's own codec units: module files from the embedded asset set, addressed relative to the
// page's script. The start-up code of the JPEG modules and of the SIMD forms of the WebP decoder
// and the PNG codec is bundled into the page's script; the WebP encoder, the optimiser and the
// plain forms (for engines without WebAssembly SIMD) are separate loader scripts, imported on
// first use.
import type { CodecSources } from "./registry";
import mozjpegDec from "@wasm/mozjpeg_dec.js";
import mozjpegDecWasm from "@wasm/mozjpeg_dec.wasm?url";
import mozjpegEnc from "@wasm/mozjpeg_enc.js";
import mozjpegEncWasm from "@wasm/mozjpeg_enc.wasm?url";
import webpDecSimd from "@wasm/webp_dec_simd.js";
import webpDecWasm from "@wasm/webp_dec.wasm?url";
import webpDecSimdWasm from "@wasm/webp_dec_simd.wasm?url";
import webpEncWasm from "@wasm/webp_enc.wasm?url";
import webpEncSimdWasm from "@wasm/webp_enc_simd.wasm?url";
import pngSimd from "@wasm/png_simd.js";
import pngWasm from "@wasm/png.wasm?url";
import pngSimdWasm from "@wasm/png_simd.wasm?url";
import optimiserWasm from "@wasm/png_optimise.wasm?url";
import optimiserSimdWasm from "@wasm/png_optimise_simd.wasm?url";

const beside = (asset: string) => new URL(asset, import.meta.url).href;

export const pageSources: CodecSources = {
  mozjpegDec: { factory: async () => mozjpegDec, wasmUrl: beside(mozjpegDecWasm) },
  mozjpegEnc: { factory: async () => mozjpegEnc, wasmUrl: beside(mozjpegEncWasm) },
  webpDec: {
    factory: async () => (await import("@wasm/webp_dec.js")).default,
    wasmUrl: beside(webpDecWasm),
  },
  webpDecSimd: { factory: async () => webpDecSimd, wasmUrl: beside(webpDecSimdWasm) },
  webpEnc: {
    factory: async () => (await import("@wasm/webp_enc.js")).default,
    wasmUrl: beside(webpEncWasm),
  },
  webpEncSimd: {
    factory: async () => (await import("@wasm/webp_enc_simd.js")).default,
    wasmUrl: beside(webpEncSimdWasm),
  },
  png: {
    factory: async () => (await import("@wasm/png.js")).default,
    wasmUrl: beside(pngWasm),
  },
  pngSimd: { factory: async () => pngSimd, wasmUrl: beside(pngSimdWasm) },
  optimiser: {
    factory: async () => (await import("@wasm/png_optimise.js")).default,
    wasmUrl: beside(optimiserWasm),
  },
  optimiserSimd: {
    factory: async () => (await import("@wasm/png_optimise_simd.js")).default,
    wasmUrl: beside(optimiserSimdWasm),
  },
};
