import type { DecodedPixels, FailingModule } from "./image";

/** The WebP encoder's settings, copied field by field into libwebp's encoder configuration. */
export interface WebPConfig {
  lossless: number;
  quality: number;
  method: number;
  /** 0 default, 1 picture, 2 photo, 3 graph. */
  image_hint: number;
  target_size: number;
  target_PSNR: number;
  segments: number;
  sns_strength: number;
  filter_strength: number;
  filter_sharpness: number;
  filter_type: number;
  autofilter: number;
  alpha_compression: number;
  alpha_filtering: number;
  alpha_quality: number;
  pass: number;
  show_compressed: number;
  preprocessing: number;
  partitions: number;
  partition_limit: number;
  emulate_jpeg_size: number;
  /** Carried in the record; the encoder module does not read it. */
  thread_level: number;
  low_memory: number;
  near_lossless: number;
  exact: number;
  use_delta_palette: number;
  use_sharp_yuv: number;
}

export const defaultWebPConfig: Readonly<WebPConfig> = Object.freeze({
  lossless: 0,
  quality: 75,
  method: 4,
  image_hint: 0,
  target_size: 0,
  target_PSNR: 0,
  segments: 4,
  sns_strength: 50,
  filter_strength: 60,
  filter_sharpness: 0,
  filter_type: 1,
  autofilter: 0,
  alpha_compression: 1,
  alpha_filtering: 1,
  alpha_quality: 100,
  pass: 1,
  show_compressed: 0,
  preprocessing: 0,
  partitions: 0,
  partition_limit: 0,
  emulate_jpeg_size: 0,
  thread_level: 0,
  low_memory: 0,
  near_lossless: 100,
  exact: 0,
  use_delta_palette: 0,
  use_sharp_yuv: 0,
});

/** Both WebP modules answer null without naming a cause. */
export interface WebPDecoderModule extends FailingModule {
  decode(bytes: ArrayBuffer | Uint8Array): DecodedPixels | null;
  version(): number;
}

export interface WebPEncoderModule extends FailingModule {
  encode(data: Uint8ClampedArray | Uint8Array, width: number, height: number, config: WebPConfig): Uint8Array | null;
  version(): number;
}
