// The codec registry: format key → decode / encode, plus the lossless PNG optimiser. Each
// operation loads its module on first use (one slot per loaded unit), merges its options over
// constant defaults and turns an empty answer of the module into an error. Every unit but the
// JPEG modules comes in two forms, one using WebAssembly SIMD and a plain one for engines
// without it; one probe of the engine, asked once, picks the form of all of them.
import { toImageData, type FailingModule, type ImageData } from "./image";
import {
  initEmscripten,
  instantiateWithSameResponse,
  slot,
  type EmscriptenFactory,
  type UnitSource,
} from "./loader";
import {
  defaultMozJpegOptions,
  type MozJpegDecoderModule,
  type MozJpegEncoderModule,
  type MozJpegOptions,
} from "./mozjpeg";
import { defaultOptimiseOptions, type OptimiseOptions, type OptimiserModule, type PngModule } from "./pngcodec";
import { simdSupported } from "./simd";
import { defaultWebPConfig, type WebPConfig, type WebPDecoderModule, type WebPEncoderModule } from "./webp";

export type { ImageData } from "./image";
export type { MozJpegOptions } from "./mozjpeg";
export type { WebPConfig } from "./webp";
export type { OptimiseOptions } from "./pngcodec";

type Source<M> = UnitSource<EmscriptenFactory<M>>;

/**
 * Where every loaded unit comes from. The page's own table addresses the embedded assets. A unit
 * with two forms has its plain form under its own name and its SIMD form under `<name>Simd`; both
 * give the same bytes.
 */
export interface CodecSources {
  mozjpegDec: Source<MozJpegDecoderModule>;
  mozjpegEnc: Source<MozJpegEncoderModule>;
  webpDec: Source<WebPDecoderModule>;
  webpDecSimd: Source<WebPDecoderModule>;
  webpEnc: Source<WebPEncoderModule>;
  webpEncSimd: Source<WebPEncoderModule>;
  png: Source<PngModule>;
  pngSimd: Source<PngModule>;
  optimiser: Source<OptimiserModule>;
  optimiserSimd: Source<OptimiserModule>;
}

export interface Codecs {
  readonly jpg: {
    decode(bytes: ArrayBuffer | Uint8Array): Promise<ImageData>;
    encode(image: ImageData, options?: Partial<MozJpegOptions>): Promise<ArrayBuffer>;
  };
  readonly png: {
    decode(bytes: ArrayBuffer | Uint8Array): Promise<ImageData>;
    encode(image: ImageData): Promise<Uint8Array>;
  };
  readonly webp: {
    decode(bytes: ArrayBuffer | Uint8Array): Promise<ImageData>;
    encode(image: ImageData, options?: Partial<WebPConfig>): Promise<ArrayBuffer>;
  };
}

export type Optimise = (png: ArrayBuffer | Uint8Array, options?: Partial<OptimiseOptions>) => Promise<ArrayBuffer>;

/** Hooks into the engine that differ between the page and tests. */
export interface RegistryEnvironment {
  /**
   * Whether the engine runs WebAssembly SIMD; asked once, when the first unit that has two forms
   * is loaded.
   */
  simdSupported(): boolean;
}

/** A module's result as a buffer of exactly its own bytes. */
function ownBuffer(bytes: Uint8Array): ArrayBuffer {
  const whole = bytes.byteOffset === 0 && bytes.byteLength === bytes.buffer.byteLength;
  return (whole ? bytes.buffer : bytes.slice().buffer) as ArrayBuffer;
}

/**
 * The one place a module's failure becomes an error: the module's own text, or `ours` when it
 * names no cause.
 */
function answer<T>(module: FailingModule, result: T | null | undefined, ours: string): T {
  if (result === null || result === undefined) throw new Error(module.lastError() || ours);
  return result;
}

const decodingError = "Decoding error";
const encodingError = "Encoding error.";

function asBytes(bytes: ArrayBuffer | Uint8Array): Uint8Array {
  return bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes);
}

export function createCodecs(
  sources: CodecSources,
  env: RegistryEnvironment = { simdSupported },
): { codecs: Codecs; optimise: Optimise } {
  // The form of every unit is decided by one answer of the probe, taken when the first of them
  // loads; a failure to load the chosen form is not retried with the other.
  let simd: boolean | undefined;
  const form = <M>(plain: Source<M>, withSimd: Source<M>): Source<M> =>
    (simd ??= env.simdSupported()) ? withSimd : plain;

  const jpegDecoder = slot(() => initEmscripten(sources.mozjpegDec));
  const jpegEncoder = slot(() => initEmscripten(sources.mozjpegEnc));
  const webpDecoder = slot(() => initEmscripten(form(sources.webpDec, sources.webpDecSimd)));
  const webpEncoder = slot(() => initEmscripten(form(sources.webpEnc, sources.webpEncSimd)));
  // The PNG codec has a slot per operation: each initialises the module on its own first use.
  const png = () => form(sources.png, sources.pngSimd);
  const pngDecoder = slot(() => initEmscripten(png(), instantiateWithSameResponse));
  const pngEncoder = slot(() => initEmscripten(png(), instantiateWithSameResponse));
  const optimiser = slot(() =>
    initEmscripten(form(sources.optimiser, sources.optimiserSimd), instantiateWithSameResponse),
  );

  const codecs: Codecs = Object.freeze({
    jpg: Object.freeze({
      async decode(bytes: ArrayBuffer | Uint8Array) {
        const module = await jpegDecoder();
        return toImageData(answer(module, module.decode(bytes), decodingError));
      },
      async encode(image: ImageData, options: Partial<MozJpegOptions> = {}) {
        const module = await jpegEncoder();
        const merged = { ...defaultMozJpegOptions, ...options };
        return ownBuffer(answer(module, module.encode(image.data, image.width, image.height, merged), encodingError));
      },
    }),
    png: Object.freeze({
      async decode(bytes: ArrayBuffer | Uint8Array) {
        const module = await pngDecoder();
        return toImageData(answer(module, module.decode(asBytes(bytes)), decodingError));
      },
      async encode(image: ImageData) {
        const module = await pngEncoder();
        const file = answer(module, module.encode(image.data, image.width, image.height), encodingError);
        return new Uint8Array(ownBuffer(file));
      },
    }),
    webp: Object.freeze({
      async decode(bytes: ArrayBuffer | Uint8Array) {
        const module = await webpDecoder();
        return toImageData(answer(module, module.decode(bytes), decodingError));
      },
      async encode(image: ImageData, options: Partial<WebPConfig> = {}) {
        const module = await webpEncoder();
        const merged = { ...defaultWebPConfig, ...options };
        return ownBuffer(answer(module, module.encode(image.data, image.width, image.height, merged), encodingError));
      },
    }),
  });

  const optimise: Optimise = async (png, options = {}) => {
    const module = await optimiser();
    const { level, interlace, optimiseAlpha } = { ...defaultOptimiseOptions, ...options };
    return ownBuffer(answer(module, module.optimise(asBytes(png), level, interlace, optimiseAlpha), encodingError));
  };

  return { codecs, optimise };
}
