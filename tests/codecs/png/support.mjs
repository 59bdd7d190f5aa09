// Shared pieces of the PNG module tests: loading the built modules, the native reference
// decoder, a chunk reader, a tiny PNG writer for fixtures, and the real image files used.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import zlib from 'node:zlib';

import { crc32, formFile, largeImage, pngChunk as chunk } from '../support.mjs';

const wasmDir = process.env.RIVELLO_WASM_DIR;
const referenceDecoder = process.env.PNG_REFERENCE_DECODER;
if (!wasmDir || !referenceDecoder) {
  throw new Error('RIVELLO_WASM_DIR and PNG_REFERENCE_DECODER must be set (run through ctest)');
}

// Each module in the run's form (RIVELLO_WASM_FORM, see ../support.mjs).
async function load(name) {
  const factory = (await import(path.join(wasmDir, `${formFile(name)}.js`))).default;
  return factory({ wasmBinary: fs.readFileSync(path.join(wasmDir, `${formFile(name)}.wasm`)) });
}
export const loadCodec = () => load('png');
export const loadOptimiser = () => load('png_optimise');

export const DECODE_ERROR = 'Could not decode the PNG image';
export const ENCODE_ERROR = 'Could not encode the PNG image';
export const OPTIMISE_ERROR = 'Could not optimise the PNG image';

/** A call refused the way every codec module refuses: null, and the fixed text in lastError(). */
export function assertRefused(module, call, text, what) {
  assert.equal(call(), null, what);
  assert.equal(module.lastError(), text, what);
}

/**
 * Decodes PNG bytes with the native reference decoder: { width, height, data } with 8-bit RGBA
 * samples, or with `wide` 16-bit big-endian RGBA samples (8-bit files widened as v * 257), or
 * null when it refuses the file.
 */
export function reference(bytes, { wide = false } = {}) {
  let out;
  try {
    out = execFileSync(referenceDecoder, [...(wide ? ['--16'] : []), '-'], {
      input: bytes,
      maxBuffer: 1 << 30,
      stdio: ['pipe', 'pipe', 'ignore'],
    });
  } catch {
    return null;
  }
  const nl = out.indexOf(10);
  const [width, height] = out.subarray(0, nl).toString().split(' ').map(Number);
  return { width, height, data: out.subarray(nl + 1) };
}

/** The chunks of a PNG file in order: [{ type, data }]. */
export function chunks(bytes) {
  const b = Buffer.from(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const list = [];
  for (let pos = 8; pos + 12 <= b.length; ) {
    const length = b.readUInt32BE(pos);
    list.push({ type: b.toString('latin1', pos + 4, pos + 8), data: b.subarray(pos + 8, pos + 8 + length) });
    pos += 12 + length;
  }
  return list;
}

/** IHDR fields: { width, height, bitDepth, colourType, interlace }. */
export function header(bytes) {
  const ihdr = chunks(bytes)[0];
  if (ihdr.type !== 'IHDR') throw new Error('no IHDR first');
  const d = ihdr.data;
  return { width: d.readUInt32BE(0), height: d.readUInt32BE(4), bitDepth: d[8], colourType: d[9], interlace: d[12] };
}

/**
 * A copy of a PNG with `flips` random bytes changed inside chunk data (not in lengths or types),
 * every CRC made right again, so that the damage reaches the decoder. `random` gives [0, 1).
 */
export function damage(bytes, flips, random) {
  const b = Buffer.from(bytes);
  const spans = [];
  for (let pos = 8; pos + 12 <= b.length; ) {
    const length = b.readUInt32BE(pos);
    if (pos + 12 + length > b.length) break;
    spans.push([pos, length]);
    pos += 12 + length;
  }
  const withData = spans.filter(([, length]) => length > 0);
  for (let i = 0; i < flips && withData.length; i++) {
    const [pos, length] = withData[Math.floor(random() * withData.length)];
    b[pos + 8 + Math.floor(random() * length)] ^= 1 + Math.floor(random() * 255);
  }
  for (const [pos, length] of spans) b.writeUInt32BE(crc32(b.subarray(pos + 4, pos + 8 + length)), pos + 8 + length);
  return new Uint8Array(b);
}

/** A small deterministic generator of numbers in [0, 1). */
export function seeded(seed) {
  let x = seed >>> 0 || 1;
  return () => {
    x ^= x << 13;
    x ^= x >>> 17;
    x ^= x << 5;
    return (x >>> 0) / 4294967296;
  };
}

/**
 * A non-interlaced PNG for fixtures: `rows` are the packed scanlines (each a byte array); every
 * row is stored with filter type 0. `extra` chunks ([type, bytes]) go between IHDR and IDAT.
 */
export function makePng({ width, height, bitDepth, colourType, rows, extra = [] }) {
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr[8] = bitDepth;
  ihdr[9] = colourType;
  const raw = Buffer.concat(rows.map((r) => Buffer.concat([Buffer.from([0]), Buffer.from(r)])));
  return new Uint8Array(Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', ihdr),
    ...extra.map(([type, data]) => chunk(type, Buffer.from(data))),
    chunk('IDAT', zlib.deflateSync(raw)),
    chunk('IEND', Buffer.alloc(0)),
  ]));
}

export const SUITE_DIR = '/usr/share/doc/libsixel-examples/examples/images/pngsuite';

/** Every file of the PNG suite: { name, path, bytes, corrupt }; corrupt files start with "x". */
export function suiteFiles() {
  const files = [];
  for (const dir of fs.readdirSync(SUITE_DIR).sort()) {
    for (const name of fs.readdirSync(path.join(SUITE_DIR, dir)).sort()) {
      if (!name.endsWith('.png')) continue;
      const p = path.join(SUITE_DIR, dir, name);
      files.push({ name, path: p, bytes: new Uint8Array(fs.readFileSync(p)), corrupt: name.startsWith('x') });
    }
  }
  if (files.length < 150) throw new Error(`PNG suite incomplete in ${SUITE_DIR}`);
  return files;
}

export function suiteFile(name) {
  const f = suiteFiles().find((x) => x.name === name);
  if (!f) throw new Error(`${name} not in the PNG suite`);
  return f.bytes;
}

/** Real PNGs from Debian packages: screenshots, photographs, palette, 16-bit and interlaced. */
export const REAL_PNGS = [
  '/usr/share/doc/valgrind/html/images/kcachegrind_xtree.png',        // screenshot, RGBA
  '/usr/share/emscripten/tests/screenshot.png',                        // rendered scene, RGBA
  '/usr/share/doc/libsixel-examples/examples/images/snake.png',       // photograph, RGB
  '/usr/share/doc/libsixel-examples/examples/images/snake-palette.png', // palette
  '/usr/share/doc/libsixel-examples/examples/images/snake-grayscale.png', // gray
  '/usr/share/gocode/src/golang.org/x/image/testdata/yellow_rose.png', // photograph with alpha
  '/usr/share/info/gnupg-module-overview.png',                         // 16-bit RGBA diagram
  '/usr/share/go-1.19/src/image/png/testdata/benchRGB-interlace.png', // interlaced
  '/usr/share/go-1.19/src/image/png/testdata/benchPaletted.png',      // palette
  '/usr/share/icons/Adwaita/512x512/devices/camera-web.png',           // icon with alpha
];

/** Large real PNGs: photographs of 5120 x 2880 with and without alpha, a 4570 x 2160 screenshot. */
export const LARGE_PNGS = ['pngPhoto', 'pngPhotoAlpha', 'screenshot'].map(largeImage);

export function readReal(p) {
  return new Uint8Array(fs.readFileSync(p));
}

/** Index of the first differing byte of two byte arrays, or -1 when they are equal. */
export function firstDifference(a, b) {
  if (a.length !== b.length) return Math.min(a.length, b.length);
  const x = Buffer.from(a.buffer, a.byteOffset, a.byteLength);
  const y = Buffer.from(b.buffer, b.byteOffset, b.byteLength);
  if (x.equals(y)) return -1;
  for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) return i;
  return -1;
}
