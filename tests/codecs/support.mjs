// Shared helpers for the codec module tests: loading the built modules under node, real image
// files from Debian packages, the native reference tools, and a few small file-format readers.
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import zlib from "node:zlib";
import { execFileSync } from "node:child_process";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
export const wasmDir = process.env.RIVELLO_WASM_DIR ?? path.resolve(here, "../../build/wasm");

export const goImages = "/usr/share/go-1.19/src/image/testdata";
export const xImages = "/usr/share/gocode/src/golang.org/x/image/testdata";
export const goImage = (name) => path.join(goImages, name);
export const xImage = (name) => path.join(xImages, name);

// Large real images, at the sizes of today's cameras and screens: [path, Debian package]. Few on
// purpose: each one costs seconds in every module and reference tool it goes through.
const largeImages = {
  photo: ["/usr/share/backgrounds/Kleiber_by_Lukas_Baubkus.jpg", "lomiri-wallpapers-20.04"], // 6028 × 3391, baseline 4:2:2, Exif
  squarePhoto: ["/usr/share/backgrounds/Infinite-Sea_by_Aury88.jpg", "lomiri-wallpapers-20.04"], // 4096 × 4096, progressive 4:4:4
  pngPhoto: ["/usr/share/wallpapers/Altai/contents/images/5120x2880.png", "plasma-workspace-wallpapers"], // RGB
  pngPhotoAlpha: ["/usr/share/wallpapers/Kay/contents/images/5120x2880.png", "plasma-workspace-wallpapers"], // RGBA
  screenshot: ["/usr/share/freedombox/manual/en/images/Backups_Step1_v49.png", "freedombox-doc-en"], // 4570 × 2160, RGBA
};

// The path of one of the large images; a missing file fails the suite that asks for it, naming
// the package that holds it.
export function largeImage(name) {
  const [file, pkg] = largeImages[name] ?? [];
  if (!file) throw new Error(`no large image called ${name}`);
  if (!fs.existsSync(file)) throw new Error(`missing ${file}: install the Debian package ${pkg}`);
  return file;
}

// The records the page passes (its defaults).
export const mozJpegDefaults = Object.freeze({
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

export const webpDefaults = Object.freeze({
  quality: 75,
  target_size: 0,
  target_PSNR: 0,
  method: 4,
  sns_strength: 50,
  filter_strength: 60,
  filter_sharpness: 0,
  filter_type: 1,
  partitions: 0,
  segments: 4,
  pass: 1,
  show_compressed: 0,
  preprocessing: 0,
  autofilter: 0,
  partition_limit: 0,
  alpha_compression: 1,
  alpha_filtering: 1,
  alpha_quality: 100,
  lossless: 0,
  exact: 0,
  image_hint: 0,
  emulate_jpeg_size: 0,
  thread_level: 0,
  low_memory: 0,
  near_lossless: 100,
  use_delta_palette: 0,
  use_sharp_yuv: 0,
});

// The modules that come in two forms: plain, for engines without WebAssembly SIMD, and
// <name>_simd. CTest runs each suite that loads them once per form, as the page picks one by its
// SIMD probe: RIVELLO_WASM_FORM=plain loads the plain forms, "simd" (the default) the SIMD forms.
export const twoForms = ["webp_dec", "webp_enc", "png", "png_optimise"];
export const wasmForm = process.env.RIVELLO_WASM_FORM ?? "simd";
if (!["plain", "simd"].includes(wasmForm)) throw new Error(`RIVELLO_WASM_FORM is "plain" or "simd", not "${wasmForm}"`);

/** The file stem that `load(name)` loads in this run. */
export const formFile = (name) => (wasmForm === "simd" && twoForms.includes(name) ? `${name}_simd` : name);

const modules = new Map();

// Loads a built module once per test file, the way the page does but with the bytes handed in
// (emscripten's ES6 web build cannot fetch a file: address under node). A module with two forms
// is loaded in the run's form (formFile).
export function load(name) {
  if (!modules.has(name)) {
    const js = path.join(wasmDir, `${formFile(name)}.js`);
    const wasm = path.join(wasmDir, `${formFile(name)}.wasm`);
    modules.set(
      name,
      import(js).then(({ default: factory }) =>
        factory({ noInitialRun: true, wasmBinary: fs.readFileSync(wasm) }),
      ),
    );
  }
  return modules.get(name);
}

// Runs fn with console.warn captured; answers its value and the warning lines.
export function withWarnings(fn) {
  const original = console.warn;
  const warnings = [];
  console.warn = (...args) => warnings.push(args.join(" "));
  try {
    return { value: fn(), warnings };
  } finally {
    console.warn = original;
  }
}

export function tempDir() {
  return fs.mkdtempSync(path.join(os.tmpdir(), "rivello-codecs-"));
}

export function run(tool, args) {
  return execFileSync(tool, args, { maxBuffer: 1 << 30 });
}

// Netpbm P6 (RGB) or P7 (PAM, RGB_ALPHA) as RGBA.
export function readPnm(buf) {
  const fields = [];
  let pos = 0;
  const header = {};
  const magic = buf.toString("latin1", 0, 2);
  if (magic === "P7") {
    const end = buf.indexOf("ENDHDR\n");
    for (const line of buf.toString("latin1", 3, end).split("\n")) {
      const [k, v] = line.trim().split(/\s+/);
      if (k) header[k] = v;
    }
    pos = end + 7;
    const width = +header.WIDTH;
    const height = +header.HEIGHT;
    const depth = +header.DEPTH;
    return { width, height, data: toRgba(buf.subarray(pos), width * height, depth) };
  }
  // P5 (gray) and P6 (RGB): magic, width, height, maxval separated by whitespace, then one
  // whitespace byte.
  while (fields.length < 4) {
    while (/\s/.test(String.fromCharCode(buf[pos]))) pos++;
    const start = pos;
    while (!/\s/.test(String.fromCharCode(buf[pos]))) pos++;
    fields.push(buf.toString("latin1", start, pos));
  }
  pos++;
  const width = +fields[1];
  const height = +fields[2];
  return { width, height, data: toRgba(buf.subarray(pos), width * height, magic === "P5" ? 1 : 3) };
}

function toRgba(samples, pixels, depth) {
  if (depth === 4) return new Uint8Array(samples.subarray(0, pixels * 4));
  const out = new Uint8Array(pixels * 4);
  for (let i = 0; i < pixels; i++) {
    for (let c = 0; c < 3; c++) out[i * 4 + c] = samples[i * depth + (depth === 1 ? 0 : c)];
    out[i * 4 + 3] = 255;
  }
  return out;
}

export function writePpm(image) {
  const { width, height, data } = image;
  const rgb = Buffer.alloc(width * height * 3);
  for (let i = 0; i < width * height; i++) {
    rgb[i * 3] = data[i * 4];
    rgb[i * 3 + 1] = data[i * 4 + 1];
    rgb[i * 3 + 2] = data[i * 4 + 2];
  }
  return Buffer.concat([Buffer.from(`P6\n${width} ${height}\n255\n`, "latin1"), rgb]);
}

const crcTable = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

export function crc32(buf) {
  let c = 0xffffffff;
  for (const b of buf) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

// One PNG chunk: length, type, data and CRC.
export function pngChunk(type, body) {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(body.length, 0);
  head.write(type, 4, "latin1");
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), body])), 0);
  return Buffer.concat([head, body, crc]);
}

// An 8-bit RGBA PNG holding exactly these pixels (no gamma or colour chunks).
export function writePng(image) {
  const { width, height, data } = image;
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr[8] = 8;
  ihdr[9] = 6;
  const raw = Buffer.alloc((width * 4 + 1) * height);
  for (let y = 0; y < height; y++) {
    Buffer.from(data.buffer, data.byteOffset + y * width * 4, width * 4).copy(raw, y * (width * 4 + 1) + 1);
  }
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    pngChunk("IHDR", ihdr),
    pngChunk("IDAT", zlib.deflateSync(raw)),
    pngChunk("IEND", Buffer.alloc(0)),
  ]);
}

// The marker segments of a JPEG file (each with its offset `at`), the count of scans, and where
// the end marker is (or the file's length without one).
export function jpegSegments(buf) {
  const segments = [];
  let pos = 2;
  let scans = 0;
  while (pos + 4 <= buf.length) {
    if (buf[pos] !== 0xff) {
      pos++;
      continue;
    }
    const marker = buf[pos + 1];
    if (marker === 0xff || marker === 0x00 || (marker >= 0xd0 && marker <= 0xd7)) {
      pos++;
      continue;
    }
    if (marker === 0xd9) break;
    const length = buf.readUInt16BE(pos + 2);
    const body = buf.subarray(pos + 4, pos + 2 + length);
    segments.push({ marker, body, at: pos });
    pos += 2 + length;
    if (marker === 0xda) {
      scans++;
      // Skip the entropy-coded data: up to the next marker that is not a stuffed byte or RST.
      while (pos + 1 < buf.length && !(buf[pos] === 0xff && buf[pos + 1] !== 0 && !(buf[pos + 1] >= 0xd0 && buf[pos + 1] <= 0xd7))) pos++;
    }
  }
  const eoi = buf[pos] === 0xff && buf[pos + 1] === 0xd9;
  return { segments, scans, end: eoi ? pos : buf.length };
}

// Each scan of a JPEG file: where its header starts (`at`), and where its compressed data starts
// and ends.
export function jpegScans(buf) {
  const { segments, end } = jpegSegments(buf);
  return segments.flatMap((s, i) => s.marker !== 0xda ? [] : [{
    at: s.at,
    data: s.at + 4 + s.body.length,
    end: i + 1 < segments.length ? segments[i + 1].at : end,
  }]);
}

// Frame header: kind (the SOFn marker), and each component's sampling factors.
export function jpegFrame(buf) {
  const { segments, scans } = jpegSegments(buf);
  const sof = segments.find((s) => s.marker >= 0xc0 && s.marker <= 0xcf && ![0xc4, 0xc8, 0xcc].includes(s.marker));
  const count = sof.body[5];
  const components = [];
  for (let i = 0; i < count; i++) {
    const s = sof.body[6 + i * 3 + 1];
    components.push({ h: s >> 4, v: s & 15, table: sof.body[6 + i * 3 + 2] });
  }
  return { sof: sof.marker, components, scans, segments };
}

// The quantisation tables of a JPEG file, by table number.
export function jpegQuantTables(buf) {
  const tables = {};
  for (const s of jpegSegments(buf).segments.filter((x) => x.marker === 0xdb)) {
    let p = 0;
    while (p < s.body.length) {
      const precision = s.body[p] >> 4;
      const id = s.body[p] & 15;
      p++;
      const values = [];
      for (let i = 0; i < 64; i++) {
        values.push(precision ? s.body.readUInt16BE(p) : s.body[p]);
        p += precision ? 2 : 1;
      }
      tables[id] = values;
    }
  }
  return tables;
}

// PSNR over the RGB channels of two RGBA buffers, optionally only where mask(i) holds.
export function psnr(a, b, mask = () => true) {
  let sum = 0;
  let n = 0;
  for (let i = 0; i < a.length / 4; i++) {
    if (!mask(i)) continue;
    for (let c = 0; c < 3; c++) {
      const d = a[i * 4 + c] - b[i * 4 + c];
      sum += d * d;
      n++;
    }
  }
  return sum === 0 ? Infinity : 10 * Math.log10((255 * 255 * n) / sum);
}

export function meanAbsDiff(a, b) {
  let sum = 0;
  for (let i = 0; i < a.length; i++) sum += Math.abs(a[i] - b[i]);
  return sum / a.length;
}
