/**
 * Pixels travelling from a decoder to an encoder: 8-bit RGBA, alpha not premultiplied, rows from
 * the top without padding, so `data.length === 4 * width * height`. The web platform's ImageData
 * has this shape; decoders answer one whose bytes are a copy independent of the module's memory.
 */
export interface ImageData {
  readonly data: Uint8ClampedArray;
  readonly width: number;
  readonly height: number;
}

/** Pixels as a decoder module answers them: a fresh copy, not a view of module memory. */
export interface DecodedPixels {
  data: Uint8ClampedArray;
  width: number;
  height: number;
}

/**
 * How every codec module fails: the function answers null, and `lastError` then gives the cause
 * until the next call, or "" when the module names none.
 */
export interface FailingModule {
  lastError(): string;
}

/** The platform's ImageData where the engine has one (the page), else a plain record. */
export function toImageData({ data, width, height }: DecodedPixels): ImageData {
  const Platform = (globalThis as { ImageData?: new (d: Uint8ClampedArray, w: number, h: number) => ImageData })
    .ImageData;
  return Platform ? new Platform(data, width, height) : { data, width, height };
}
