import type { DecodedPixels, FailingModule } from "./image";

/** The lossless optimiser's settings. */
export interface OptimiseOptions {
  /** The optimiser's preset, 0 to 255. */
  level: number;
  /** Write the result interlaced. */
  interlace: boolean;
  /** Allow changing the colour values of fully transparent pixels. */
  optimiseAlpha: boolean;
}

export const defaultOptimiseOptions: Readonly<OptimiseOptions> = Object.freeze({
  level: 2,
  interlace: false,
  optimiseAlpha: false,
});

/** Both PNG modules answer null with a fixed text in `lastError` when they refuse their input. */
export interface PngModule extends FailingModule {
  decode(bytes: Uint8Array): DecodedPixels | null;
  encode(data: Uint8ClampedArray | Uint8Array, width: number, height: number): Uint8Array | null;
}

export interface OptimiserModule extends FailingModule {
  optimise(bytes: Uint8Array, level: number, interlace: boolean, optimiseAlpha: boolean): Uint8Array | null;
}
