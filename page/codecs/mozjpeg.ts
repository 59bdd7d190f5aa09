import type { DecodedPixels, FailingModule } from "./image";

/** The JPEG encoder's settings, read field by field by the encoder module. */
export interface MozJpegOptions {
  quality: number;
  baseline: boolean;
  arithmetic: boolean;
  progressive: boolean;
  optimize_coding: boolean;
  smoothing: number;
  /** JPEG colour space in the library's numbering: 3 = YCbCr. */
  color_space: number;
  quant_table: number;
  trellis_multipass: boolean;
  trellis_opt_zero: boolean;
  trellis_opt_table: boolean;
  trellis_loops: number;
  auto_subsample: boolean;
  chroma_subsample: number;
  separate_chroma_quality: boolean;
  chroma_quality: number;
}

export const defaultMozJpegOptions: Readonly<MozJpegOptions> = Object.freeze({
  quality: 75,
  baseline: false,
  arithmetic: false,
  progressive: true,
  optimize_coding: true,
  smoothing: 0,
  color_space: 3,
  quant_table: 3,
  trellis_multipass: false,
  trellis_opt_zero: false,
  trellis_opt_table: false,
  trellis_loops: 1,
  auto_subsample: true,
  chroma_subsample: 2,
  separate_chroma_quality: false,
  chroma_quality: 75,
});

export interface MozJpegDecoderModule extends FailingModule {
  /** Null on a fatal library error; `lastError` then holds the library's message. */
  decode(bytes: ArrayBuffer | Uint8Array): DecodedPixels | null;
}

export interface MozJpegEncoderModule extends FailingModule {
  /** Null on a fatal library error; `lastError` then holds the library's message. */
  encode(data: Uint8ClampedArray | Uint8Array, width: number, height: number, options: MozJpegOptions): Uint8Array | null;
  version(): number;
}
