// The PNG codec module (png.wasm): decoding against the native reference decoder over the whole
// PNG suite, clean failures, and the encoder's file layout.
import assert from 'node:assert/strict';
import { describe, it, before } from 'node:test';
import {
  DECODE_ERROR, ENCODE_ERROR, LARGE_PNGS, assertRefused, chunks, header, firstDifference, loadCodec, makePng,
  readReal, reference, suiteFile, suiteFiles,
} from './support.mjs';

let png;
before(async () => {
  png = await loadCodec();
});

function assertSamePixels(actual, expected, what) {
  assert.equal(actual.width, expected.width, `${what}: width`);
  assert.equal(actual.height, expected.height, `${what}: height`);
  const at = firstDifference(actual.data, expected.data);
  assert.equal(at, -1, `${what}: pixels differ at byte ${at}`);
}

describe('decode', () => {
  it('gives the reference pixels for every valid file of the PNG suite', () => {
    const valid = suiteFiles().filter((f) => !f.corrupt);
    for (const f of valid) {
      const expected = reference(f.bytes);
      assert.ok(expected, `reference decoder refused ${f.name}`);
      assertSamePixels(png.decode(f.bytes), expected, f.name);
    }
  });

  it('gives the reference pixels for large photographs and screenshots', () => {
    for (const p of LARGE_PNGS) {
      const bytes = readReal(p);
      const expected = reference(bytes);
      assert.ok(expected, `reference decoder refused ${p}`);
      assertSamePixels(png.decode(bytes), expected, p);
    }
  });

  it('refuses every corrupt file of the suite with the fixed text and keeps working', () => {
    const corrupt = suiteFiles().filter((f) => f.corrupt);
    assert.ok(corrupt.length >= 10);
    // Damaged files from Go's decoder tests: bad CRC, no IEND, truncated, bad zlib data.
    for (const name of ['invalid-crc32.png', 'invalid-noend.png', 'invalid-trunc.png', 'invalid-zlib.png']) {
      corrupt.push({ name, bytes: readReal(`/usr/share/go-1.19/src/image/png/testdata/${name}`) });
    }
    const good = suiteFile('basn6a08.png');
    const expected = reference(good);
    for (const f of corrupt) {
      assertRefused(png, () => png.decode(f.bytes), DECODE_ERROR, f.name);
      assertSamePixels(png.decode(good), expected, `after ${f.name}`);
    }
  });

  it('refuses truncated files and non-PNG input, many times over, and stays usable', () => {
    const bytes = suiteFile('basi2c08.png');
    const inputs = [new Uint8Array(0), new Uint8Array([1, 2, 3]), new TextEncoder().encode('not a png')];
    for (let cut = 1; cut < bytes.length; cut += 7) inputs.push(bytes.subarray(0, cut));
    for (let round = 0; round < 20; round++) {
      for (const input of inputs) {
        assertRefused(png, () => png.decode(input), DECODE_ERROR);
      }
    }
    assertSamePixels(png.decode(bytes), reference(bytes), 'after the failures');
    assert.equal(png.lastError(), '', 'a successful call clears the last error');
  });

  it('takes an ArrayBuffer as well as a byte array, and answers a copy of its own', () => {
    const a = png.decode(suiteFile('basn2c08.png'));
    const copy = Uint8Array.from(a.data);
    const bytes = suiteFile('basn0g04.png');
    const b = png.decode(bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength));
    assert.equal(b.width, 32);
    assert.ok(a.data instanceof Uint8ClampedArray);
    assert.equal(a.data.buffer.byteLength, a.data.length, 'data must not be a view of module memory');
    assert.equal(firstDifference(a.data, copy), -1, 'a later call changed an earlier answer');
  });

  it('makes gray pixels transparent exactly where they equal the tRNS gray value', () => {
    // 16 x 2 image, 8-bit gray, tRNS gray 0x0080: a ramp whose every other value is 128.
    const rows = [
      Uint8Array.from({ length: 16 }, (_, x) => (x % 2 ? 128 : x * 16)),
      Uint8Array.from({ length: 16 }, (_, x) => (x % 2 ? 127 : 129)),
    ];
    const file = makePng({ width: 16, height: 2, bitDepth: 8, colourType: 0, rows, extra: [['tRNS', [0, 128]]] });
    const img = png.decode(file);
    for (let i = 0; i < 32; i++) {
      const gray = rows[i >> 4][i & 15];
      assert.deepEqual([...img.data.subarray(4 * i, 4 * i + 4)], [gray, gray, gray, gray === 128 ? 0 : 255], `pixel ${i}`);
    }
    // The suite's 4-bit gray file with a transparent gray: scaled key 4-bit * 17.
    const suite = suiteFile('tbbn0g04.png');
    const key = chunks(suite).find((c) => c.type === 'tRNS').data.readUInt16BE(0) * 17;
    const s = png.decode(suite);
    let transparent = 0;
    for (let i = 0; i < s.width * s.height; i++) {
      assert.equal(s.data[4 * i + 3], s.data[4 * i] === key ? 0 : 255, `tbbn0g04 pixel ${i}`);
      transparent += s.data[4 * i + 3] === 0;
    }
    assert.ok(transparent > 0 && transparent < s.width * s.height);
  });

  it('keeps the high byte of 16-bit samples', () => {
    // 2 x 1 RGBA, 16-bit: the low bytes must not round the result.
    const row = [0x12, 0xff, 0x34, 0x80, 0x56, 0x7f, 0xff, 0xff, 0x00, 0xff, 0xfe, 0xff, 0x01, 0x00, 0x80, 0x01];
    const img = png.decode(makePng({ width: 2, height: 1, bitDepth: 16, colourType: 6, rows: [row] }));
    assert.deepEqual([...img.data], [0x12, 0x34, 0x56, 0xff, 0x00, 0xfe, 0x01, 0x80]);
  });
});

describe('encode', () => {
  it('writes 8-bit RGBA, not interlaced, with IHDR, IDAT and IEND only, that decodes to the input', () => {
    for (const name of ['basn6a08.png', 'basi3p02.png', 'tbwn0g16.png', 's01n3p01.png', 's35i3p04.png', ...LARGE_PNGS]) {
      const img = png.decode(name.startsWith('/') ? readReal(name) : suiteFile(name));
      const file = png.encode(img.data, img.width, img.height);
      assert.ok(file instanceof Uint8Array);
      assert.equal(file.buffer.byteLength, file.length, `${name}: answer must be sized to the file`);
      assert.deepEqual(header(file), { width: img.width, height: img.height, bitDepth: 8, colourType: 6, interlace: 0 });
      const types = chunks(file).map((c) => c.type);
      assert.equal(types[0], 'IHDR');
      assert.equal(types.at(-1), 'IEND');
      assert.ok(types.slice(1, -1).every((t) => t === 'IDAT') && types.length >= 3, `${name}: chunks ${types}`);
      assertSamePixels(reference(file), img, `${name} encoded`);
    }
  });

  it('refuses data of the wrong length and impossible dimensions with the fixed text', () => {
    const cases = [
      [new Uint8Array(15), 2, 2],
      [new Uint8Array(17), 2, 2],
      [new Uint8Array(0), 0, 0],
      [new Uint8Array(0), 1, 0],
      [new Uint8Array(8), 2.5, 0.8],
      [new Uint8Array(4), -1, -1],
      [new Uint8Array(4), NaN, 1],
      [new Uint8Array(4), 2 ** 32 + 1, 1],
    ];
    for (const [data, w, h] of cases) {
      assertRefused(png, () => png.encode(data, w, h), ENCODE_ERROR, `${data.length} bytes as ${w} x ${h}`);
    }
    const ok = png.encode(new Uint8ClampedArray(16).fill(200), 2, 2);
    assert.deepEqual([...png.decode(ok).data], new Array(16).fill(200));
  });
});
