// The lossless optimiser module (png_optimise.wasm): on the whole PNG suite and on real PNGs from
// Debian packages the result decodes to exactly the input's pixels (16-bit samples compared in
// full), is not larger, is not interlaced and carries only IHDR, PLTE, tRNS, IDAT and IEND; the
// reductions happen where they lose nothing.
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import { describe, it, before } from 'node:test';
import {
  DECODE_ERROR, OPTIMISE_ERROR, REAL_PNGS, assertRefused, chunks, damage, header, firstDifference, loadCodec,
  loadOptimiser, makePng, readReal, reference, seeded, suiteFile, suiteFiles,
} from './support.mjs';
import { largeImage } from '../support.mjs';

let png;
let opt;
before(async () => {
  [png, opt] = await Promise.all([loadCodec(), loadOptimiser()]);
});

const KEPT_CHUNKS = new Set(['IHDR', 'PLTE', 'tRNS', 'IDAT', 'IEND']);

/** Checks everything the optimiser promises for `input` with the given options. */
function checkOptimised(input, output, { what, interlace = false }) {
  assert.ok(output instanceof Uint8Array, `${what}: answer is a byte array`);
  assert.equal(output.buffer.byteLength, output.length, `${what}: answer sized to the file`);
  const before = reference(input, { wide: true });
  const after = reference(output, { wide: true });
  assert.ok(after, `${what}: the result does not decode`);
  assert.equal(after.width, before.width, `${what}: width`);
  assert.equal(after.height, before.height, `${what}: height`);
  const at = firstDifference(after.data, before.data);
  assert.equal(at, -1, `${what}: pixels differ at byte ${at}`);
  const h = header(output);
  assert.equal(h.interlace, interlace ? 1 : 0, `${what}: interlacing`);
  if (header(input).interlace === h.interlace) {
    assert.ok(output.length <= input.length, `${what}: grew from ${input.length} to ${output.length}`);
  }
  if (firstDifference(output, input) !== -1) {
    const types = chunks(output).map((c) => c.type);
    assert.ok(types.every((t) => KEPT_CHUNKS.has(t)), `${what}: chunks ${types}`);
  }
  return h;
}

/** The file as the page produces it before optimising: decoded and encoded as 8-bit RGBA. */
function asRgba(bytes) {
  const img = png.decode(bytes);
  return png.encode(img.data, img.width, img.height);
}

describe('optimise', () => {
  it('keeps the pixels of every valid suite file, at its default and with interlacing', () => {
    for (const f of suiteFiles().filter((x) => !x.corrupt)) {
      checkOptimised(f.bytes, opt.optimise(f.bytes, 2, false, false), { what: f.name });
      checkOptimised(f.bytes, opt.optimise(f.bytes, 2, true, false), { what: `${f.name} interlaced`, interlace: true });
    }
  });

  it('keeps the pixels of suite files re-encoded as RGBA, at every preset', () => {
    for (const f of suiteFiles().filter((x) => !x.corrupt)) {
      const rgba = asRgba(f.bytes);
      for (const level of [0, 1, 2, 3]) {
        checkOptimised(rgba, opt.optimise(rgba, level, false, false), { what: `${f.name} level ${level}` });
      }
    }
  });

  it('keeps the pixels of real PNGs, as they are and as RGBA', () => {
    for (const p of REAL_PNGS) {
      const bytes = readReal(p);
      checkOptimised(bytes, opt.optimise(bytes, 2, false, false), { what: p });
      const rgba = asRgba(bytes);
      checkOptimised(rgba, opt.optimise(rgba, 2, false, false), { what: `${p} as RGBA` });
    }
  });

  it('keeps the pixels of a large photograph and screenshot, as the page hands them over (RGBA)', () => {
    // Two of the large images only: each takes the optimiser tens of seconds.
    for (const p of ['pngPhotoAlpha', 'screenshot'].map(largeImage)) {
      const rgba = asRgba(readReal(p));
      checkOptimised(rgba, opt.optimise(rgba, 2, false, false), { what: `${p} as RGBA` });
    }
  });

  it('removes what loses nothing: alpha, colour, bits and colours beyond a palette', () => {
    // [suite file re-encoded as RGBA, expected colour type, largest acceptable bit depth]
    const cases = [
      ['basn0g01.png', 0, 1],
      ['basn0g02.png', 0, 2],
      ['basn0g04.png', 0, 4],
      ['basn0g08.png', 0, 8],
      ['basn3p01.png', 3, 1],
      ['basn3p02.png', 3, 2],
      ['basn3p04.png', 3, 4],
      ['basn4a08.png', 4, 8],
      ['tbbn0g04.png', 0, 4], // gray with one transparent gray: a tRNS key, no alpha channel
    ];
    // The quick presets try only the preferred encoding, so they must find these too.
    for (const level of [0, 2]) {
      for (const [name, colourType, maxDepth] of cases) {
        const rgba = asRgba(suiteFile(name));
        const h = checkOptimised(rgba, opt.optimise(rgba, level, false, false), { what: `${name} level ${level}` });
        assert.equal(h.colourType, colourType, `${name} level ${level}: colour type`);
        assert.ok(h.bitDepth <= maxDepth, `${name} level ${level}: bit depth ${h.bitDepth}`);
      }
    }
  });

  it('drops the alpha channel of an all-opaque RGBA image', () => {
    const rgba = asRgba(readReal('/usr/share/doc/libsixel-examples/examples/images/snake.png'));
    assert.equal(header(rgba).colourType, 6);
    const out = opt.optimise(rgba, 2, false, false);
    checkOptimised(rgba, out, { what: 'snake.png as RGBA' });
    assert.equal(header(out).colourType, 2);
    assert.ok(!chunks(out).some((c) => c.type === 'tRNS'));
  });

  it('turns a palette image decoded to RGBA back into a palette image', () => {
    for (const p of ['/usr/share/doc/libsixel-examples/examples/images/snake-palette.png',
      '/usr/share/go-1.19/src/image/png/testdata/benchPaletted.png']) {
      const rgba = asRgba(readReal(p));
      const out = opt.optimise(rgba, 2, false, false);
      checkOptimised(rgba, out, { what: p });
      assert.equal(header(out).colourType, 3, p);
    }
  });

  it('keeps the colours under fully transparent pixels unless told otherwise', () => {
    // 64 x 64 RGBA: a smooth ramp, the left half fully transparent with colours that differ.
    const rows = [];
    for (let y = 0; y < 64; y++) {
      const row = new Uint8Array(256);
      for (let x = 0; x < 64; x++) row.set([x * 4, y * 4, (x * y) & 255, x < 32 ? 0 : 255], 4 * x);
      rows.push(row);
    }
    const file = makePng({ width: 64, height: 64, bitDepth: 8, colourType: 6, rows });
    const kept = opt.optimise(file, 2, false, false);
    checkOptimised(file, kept, { what: 'transparent colours' });

    const free = opt.optimise(file, 2, false, true);
    const a = png.decode(file).data;
    const b = png.decode(free).data;
    for (let i = 0; i < a.length; i += 4) {
      if (a[i + 3] === 0) {
        assert.equal(b[i + 3], 0, `pixel ${i / 4} stays transparent`);
      } else {
        assert.deepEqual([...b.subarray(i, i + 4)], [...a.subarray(i, i + 4)], `pixel ${i / 4}`);
      }
    }
    assert.ok(free.length < kept.length, `free colours compress better (${free.length} vs ${kept.length})`);
  });

  it('answers an equal copy of an input it cannot improve, and de-interlaces one regardless', () => {
    const once = opt.optimise(asRgba(suiteFile('basn2c08.png')), 2, false, false);
    const twice = opt.optimise(once, 2, false, false);
    assert.equal(firstDifference(twice, once), -1);
    assert.notEqual(twice.buffer, once.buffer);

    const interlaced = opt.optimise(once, 2, true, false);
    assert.equal(header(interlaced).interlace, 1);
    const flat = opt.optimise(interlaced, 2, false, false);
    checkOptimised(interlaced, flat, { what: 'de-interlaced' });
    const again = opt.optimise(interlaced, 2, true, false);
    checkOptimised(interlaced, again, { what: 're-interlaced', interlace: true });
  });

  it('keeps 16-bit samples that need their low byte, and narrows those that do not', () => {
    // 48 x 48 opaque RGBA at 16 bits; `same` makes every low byte equal to its high byte.
    const fixture = (same) => {
      const rows = [];
      for (let y = 0; y < 48; y++) {
        const row = new Uint8Array(48 * 8);
        for (let x = 0; x < 48; x++) {
          const v = [(x * 1031 + y * 17) & 0xffff, (y * 997) & 0xffff, (x * y * 13) & 0xffff, 0xffff];
          v.forEach((s, c) => row.set([s >> 8, same ? s >> 8 : s & 0xff], 8 * x + 2 * c));
        }
        rows.push(row);
      }
      return makePng({ width: 48, height: 48, bitDepth: 16, colourType: 6, rows });
    };
    for (const [same, depth] of [[false, 16], [true, 8]]) {
      const file = fixture(same);
      const out = opt.optimise(file, 2, false, false);
      checkOptimised(file, out, { what: `16-bit, low bytes ${same ? 'equal' : 'needed'}` });
      assert.deepEqual([header(out).bitDepth, header(out).colourType], [depth, 2]);
    }
  });

  it('refuses corrupt and truncated files with the fixed text and keeps working', () => {
    const good = suiteFile('basn6a08.png');
    const inputs = suiteFiles().filter((f) => f.corrupt).map((f) => f.bytes);
    for (let cut = 1; cut < good.length; cut += 97) inputs.push(good.subarray(0, cut));
    inputs.push(new Uint8Array(0));
    for (let round = 0; round < 10; round++) {
      for (const input of inputs) {
        assertRefused(opt, () => opt.optimise(input, 2, false, false), OPTIMISE_ERROR);
      }
    }
    checkOptimised(good, opt.optimise(good, 2, false, false), { what: 'after the failures' });
  });

  it('agrees with the reference on damaged files: same verdict, same pixels, never a trap', () => {
    const random = seeded(20261215);
    const sources = suiteFiles().filter((f) => !f.corrupt && f.bytes.length < 3000);
    let decoded = 0;
    for (let i = 0; i < 600; i++) {
      const source = sources[i % sources.length];
      const input = damage(source.bytes, 1 + (i % 3), random);
      const what = `${source.name} damaged #${i}`;
      const expected = reference(input, { wide: true });
      const image = png.decode(input);
      if (image === null) assert.equal(png.lastError(), DECODE_ERROR, what);
      assert.equal(image !== null, expected !== null, `${what}: decoder and reference disagree`);
      if (!image) {
        assertRefused(opt, () => opt.optimise(input, 2, false, false), OPTIMISE_ERROR, what);
        continue;
      }
      decoded++;
      const narrow = reference(input);
      assert.equal(firstDifference(image.data, narrow.data), -1, `${what}: pixels`);
      checkOptimised(input, opt.optimise(input, 2, false, false), { what });
    }
    assert.ok(decoded > 50 && decoded < 550, `${decoded} of 600 damaged files decoded`);
    checkOptimised(suiteFile('basn6a08.png'), opt.optimise(suiteFile('basn6a08.png'), 2, false, false), { what: 'afterwards' });
  });
});

// The optimiser's exact output bytes, recorded from a build whose output was checked by the tests
// above: a change that speeds it up must not change what it writes. [file, re-encoded as RGBA
// first, level, interlace, optimiseAlpha, SHA-256 of the result]
const KNOWN_OUTPUTS = [
  ['/usr/share/doc/valgrind/html/images/kcachegrind_xtree.png', true, 2, false, false,
    'c278f7f144d219d54db5dcfb7662306769b52efb379a8f2210b535ae1a3eec00'],
  ['/usr/share/emscripten/tests/screenshot.png', true, 2, false, false,
    '34a98318e2ad928da298d0b42d86d64e1ed4c7c62e36b8623068fe15ae4b6225'],
  ['/usr/share/doc/libsixel-examples/examples/images/snake.png', true, 2, false, false,
    'ae80666306ffb356687610496f86e1ca91bec9bb0599cb4b81a8d75d60581384'],
  ['/usr/share/doc/libsixel-examples/examples/images/snake-grayscale.png', true, 2, false, false,
    '2ec729652b0876a13a76b571905d0341ffd52ddecd4b597577078e6261d3fc6f'],
  ['/usr/share/gocode/src/golang.org/x/image/testdata/yellow_rose.png', false, 2, false, true,
    'c01cc136b20f8ef5ae21fcb447a015dfede68ed597b4f4eb107d4aa9b9d0dd3e'],
  ['/usr/share/go-1.19/src/image/png/testdata/benchRGB-interlace.png', true, 2, false, false,
    'd26a14b7b83e8b6e0131cbdd6c4f77548a456285666a8e72b767de3a5622ea28'],
  ['/usr/share/go-1.19/src/image/png/testdata/benchRGB-interlace.png', false, 2, true, false,
    'bb5da85b54d3db313b6f7286ef5eb776238e84db78845f67aa10ac0b13dd0fbb'],
  ['/usr/share/go-1.19/src/image/png/testdata/benchPaletted.png', true, 0, false, false,
    '3c260f0c18afb27b8256547ae008674150d1a6ea292b7e872928bc9977a09a86'],
  ['/usr/share/go-1.19/src/image/png/testdata/benchPaletted.png', true, 1, false, false,
    'ef54134d0491cc20129fc62f2a648375ebeda32567675f2eb2f897ccb000f93c'],
  ['/usr/share/go-1.19/src/image/png/testdata/benchPaletted.png', true, 2, false, false,
    '367cc9b4c7bd95b8b23c07e6c4fdff0b4533c044b5293e86dde82b7cd8880b5c'],
  ['/usr/share/go-1.19/src/image/png/testdata/benchPaletted.png', true, 3, false, false,
    'f16efbdaf81c8db2fa4d13ae7bb7beb1065b0a99f27e8b665a674d76edd7e453'],
  ['/usr/share/icons/Adwaita/512x512/devices/camera-web.png', true, 2, false, false,
    '533ef2f1c5f98522e6d72b1a57068e984f94479e29a535fc1e3da9de640a67cd'],
];
// Over every valid suite file: re-encoded as RGBA at level 2, then as it is, interlaced.
const KNOWN_SUITE_OUTPUT = '5bbecccce0892141a20ade844a0e0eee25721d6e9bec6cad35ac95baf8e700a7';

const sha256 = (bytes) => crypto.createHash('sha256').update(bytes).digest('hex');

describe('optimise output bytes', () => {
  it('writes the recorded bytes for real PNGs at every preset and option', () => {
    for (const [file, rgba, level, interlace, alpha, digest] of KNOWN_OUTPUTS) {
      const input = rgba ? asRgba(readReal(file)) : readReal(file);
      const what = `${file}${rgba ? ' as RGBA' : ''}, level ${level}, interlace ${interlace}, alpha ${alpha}`;
      assert.equal(sha256(opt.optimise(input, level, interlace, alpha)), digest, what);
    }
  });

  it('writes the recorded bytes for the whole suite', () => {
    const all = crypto.createHash('sha256');
    for (const f of suiteFiles().filter((x) => !x.corrupt)) {
      all.update(opt.optimise(asRgba(f.bytes), 2, false, false));
      all.update(opt.optimise(f.bytes, 2, true, false));
    }
    assert.equal(all.digest('hex'), KNOWN_SUITE_OUTPUT);
  });
});
