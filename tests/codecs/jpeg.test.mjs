// The JPEG decoder and encoder modules on real files, against cjpeg/djpeg built natively from the
// same MozJPEG sources (RIVELLO_NATIVE_MOZJPEG: that build's prefix).
import { test, describe, before, after } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import {
  load, goImage, xImage, largeImage, mozJpegDefaults, withWarnings, tempDir, run, readPnm, writePpm,
  jpegFrame, jpegQuantTables, jpegScans, psnr,
} from "./support.mjs";
import {
  exifBody, cameraEntries, entry, withApp1, orientedJpeg, ORIENTATION, SHORT, LONG,
} from "../support/exif_jpeg.mjs";

const nativePrefix = process.env.RIVELLO_NATIVE_MOZJPEG;
const cjpeg = nativePrefix && path.join(nativePrefix, "bin/cjpeg");
const djpeg = nativePrefix && path.join(nativePrefix, "bin/djpeg");
const SOF0 = 0xc0;
const SOF2 = 0xc2;
const SOF9 = 0xc9;
const SOF10 = 0xca;

before(() => {
  assert.ok(cjpeg && fs.existsSync(cjpeg), "RIVELLO_NATIVE_MOZJPEG must name the native MozJPEG build (target rivello_native_mozjpeg)");
});

const readFile = (p) => fs.readFileSync(p);

describe("mozjpeg_dec", () => {
  const files = [
    ["baseline 4:2:0", "video-001.jpeg"],
    ["progressive", "video-001.progressive.jpeg"],
    ["RGB colour space", "video-001.rgb.jpeg"],
    ["separate DC progression", "video-001.separate.dc.progression.progressive.jpeg"],
    ...["410", "411", "420", "422", "440", "444"].flatMap((s) => [
      [`${s} sampling`, `video-001.q50.${s}.jpeg`],
      [`${s} sampling, progressive`, `video-001.q50.${s}.progressive.jpeg`],
    ]),
    ["grayscale", "video-005.gray.jpeg"],
    ["grayscale 2x2", "video-005.gray.q50.2x2.progressive.jpeg"],
    ["progressive, fewer scans", "video-001.progressive.truncated.jpeg"],
    ["large photo, baseline 4:2:2, with its Exif block", largeImage("photo"), 6028, 3391],
    ["large photo, progressive 4:4:4", largeImage("squarePhoto"), 4096, 4096],
  ];
  for (const [kind, name, width = 150, height = 103] of files) {
    test(`${kind}: full size, RGBA, alpha 255, same pixels as djpeg`, async () => {
      const m = await load("mozjpeg_dec");
      const file = path.isAbsolute(name) ? name : goImage(name);
      const { value: image, warnings } = withWarnings(() => m.decode(readFile(file)));
      assert.deepEqual(warnings, []);
      assert.ok(image, m.lastError());
      assert.equal(image.width, width);
      assert.equal(image.height, height);
      assert.ok(image.data instanceof Uint8ClampedArray);
      assert.equal(image.data.length, width * height * 4);
      assert.ok(image.data.every((v, i) => i % 4 !== 3 || v === 255), "alpha must be 255");
      const reference = readPnm(run(djpeg, ["-ppm", file]));
      assert.ok(Buffer.from(image.data).equals(Buffer.from(reference.data)), "pixels differ from djpeg");
    });
  }

  test("grayscale decodes with equal red, green and blue", async () => {
    const m = await load("mozjpeg_dec");
    const { data } = m.decode(readFile(goImage("video-005.gray.jpeg")));
    for (let i = 0; i < data.length; i += 4) {
      if (data[i] !== data[i + 1] || data[i] !== data[i + 2]) assert.fail(`pixel ${i / 4} is not gray`);
    }
    assert.ok(new Set(data.filter((_, i) => i % 4 === 0)).size > 10, "not a flat image");
  });

  test("CMYK fails cleanly with the library's message; the module stays usable", async () => {
    const m = await load("mozjpeg_dec");
    const before = Buffer.from(m.decode(readFile(goImage("video-001.jpeg"))).data);
    const { value, warnings } = withWarnings(() => m.decode(readFile(goImage("video-001.cmyk.jpeg"))));
    assert.equal(value, null);
    assert.equal(m.lastError(), "Unsupported color conversion request");
    assert.deepEqual(warnings, ["Unsupported color conversion request"]);
    const after = m.decode(readFile(goImage("video-001.jpeg")));
    assert.equal(m.lastError(), "", "a successful call clears the last error");
    assert.ok(before.equals(Buffer.from(after.data)));
  });

  test("fatal errors of all kinds give null and the library's message", async () => {
    const m = await load("mozjpeg_dec");
    const good = readFile(goImage("video-001.jpeg"));
    const huge = Buffer.from(good);
    const sof = huge.indexOf(Buffer.from([0xff, 0xc0]));
    huge.writeUInt16BE(65535, sof + 5);
    const cases = [
      ["no bytes", new Uint8Array(0), /Empty input file/],
      ["not a JPEG", readFile(xImage("tux.png")), /Not a JPEG file/],
      ["only the start", good.subarray(0, 30), /./],
      ["taller than the library's limit", huge, /Maximum supported image dimension is 65500 pixels/],
    ];
    for (const [what, bytes, message] of cases) {
      const { value } = withWarnings(() => m.decode(bytes));
      assert.equal(value, null, what);
      assert.match(m.lastError(), message, what);
    }
  });

  test("the file's bytes may come as an ArrayBuffer or a view at an offset; other values fail", async () => {
    const m = await load("mozjpeg_dec");
    const file = readFile(goImage("video-001.jpeg"));
    const expected = Buffer.from(m.decode(file).data);
    const padded = new Uint8Array(file.length + 16);
    padded.set(file, 16);
    for (const bytes of [file.buffer.slice(file.byteOffset, file.byteOffset + file.length), padded.subarray(16)]) {
      assert.ok(Buffer.from(m.decode(bytes).data).equals(expected));
    }
    const { value } = withWarnings(() => m.decode(7));
    assert.equal(value, null);
    assert.match(m.lastError(), /bytes/);
  });

  test("the answer is a copy, not a view of module memory", async () => {
    const m = await load("mozjpeg_dec");
    const first = m.decode(readFile(goImage("video-001.jpeg")));
    assert.notEqual(first.data.buffer, m.HEAPU8.buffer);
    const copy = Buffer.from(first.data);
    m.decode(readFile(goImage("video-005.gray.jpeg")));
    assert.ok(copy.equals(Buffer.from(first.data)));
  });
});

describe("mozjpeg_dec: damaged files", () => {
  // Real files, damaged here as disks, transfers and cut-off downloads damage them. A picture the
  // library had to fill in is refused with the library's warning, which the console shows once;
  // oddities that lose no picture data decode to exactly the pixels of the file without them.
  const baseline = readFile(goImage("video-001.jpeg"));
  const progressive = readFile(goImage("video-001.progressive.jpeg"));
  // Camera-size photos (plasma-workspace-wallpapers), 2560 × 1600.
  const photo = readFile("/usr/share/wallpapers/BytheWater/contents/images/2560x1600.jpg");
  const photoProgressive = readFile("/usr/share/wallpapers/Autumn/contents/images/2560x1600.jpg");
  let dir;
  let restarts; // the baseline file with a restart marker after every row of blocks
  let perComponent; // the baseline file as three sequential scans, one per component
  let arithmetic; // the photo of the encoder tests, arithmetic-coded: sequential and progressive
  let arithmeticProgressive;
  before(async () => {
    dir = tempDir();
    const source = path.join(dir, "source.jpg");
    fs.writeFileSync(source, baseline);
    restarts = run("jpegtran", ["-restart", "1", source]);
    fs.writeFileSync(path.join(dir, "scans.txt"), "0;\n1;\n2;\n");
    perComponent = run("jpegtran", ["-scans", path.join(dir, "scans.txt"), source]);
    const image = (await load("mozjpeg_dec")).decode(readFile(xImage("go-turns-two-280x360.jpeg")));
    const enc = await load("mozjpeg_enc");
    const encode = (o) => Buffer.from(enc.encode(image.data, image.width, image.height, { ...mozJpegDefaults, ...o }));
    arithmetic = encode({ arithmetic: true, progressive: false });
    arithmeticProgressive = encode({ arithmetic: true });
  });
  after(() => fs.rmSync(dir, { recursive: true, force: true }));

  const cut = (file, fraction) => file.subarray(0, Math.floor(file.length * fraction));
  const withBytes = (file, at, bytes) => {
    const copy = Buffer.from(file);
    Buffer.from(bytes).copy(copy, at);
    return copy;
  };
  const inserted = (file, at, bytes) => Buffer.concat([file.subarray(0, at), Buffer.from(bytes), file.subarray(at)]);
  const restartMarkers = (file) => {
    const { data, end } = jpegScans(file)[0];
    const found = [];
    for (let p = data; p + 1 < end; p++) if (file[p] === 0xff && file[p + 1] >= 0xd0 && file[p + 1] <= 0xd7) found.push(p);
    return found;
  };
  // 64 bytes of a scan's data, `offset` bytes from its start (or from its end when negative),
  // made one run of 256 one-bits (0xff 0x00 is a stuffed 0xff data byte): no Huffman table has
  // such a code. (Sequential decoding meets it only in the last few kilobytes of a scan: before,
  // the library's fast path decodes codes without checking them, and corrupt data there shows at
  // most as extraneous bytes before the end marker, if at all.)
  const oneBits = Array.from({ length: 64 }, (_, i) => (i % 2 ? 0x00 : 0xff));
  const longCode = (file, scan, offset) => {
    const { data, end } = jpegScans(file)[scan];
    return withBytes(file, offset < 0 ? end + offset : data + offset, oneBits);
  };
  // The same 64 bytes made an end marker and zeros: the scan's data stops there.
  const endMarker = (file, offset) => withBytes(file, jpegScans(file)[0].data + offset, [0xff, 0xd9, ...Array(62).fill(0)]);

  const EOF = "Premature end of JPEG file";
  const damaged = () => [
    ...[["baseline", baseline], ["progressive", progressive], ["baseline photo", photo], ["progressive photo", photoProgressive]]
      .flatMap(([kind, file]) => [0.9, 0.5, 0.1].map((f) => [`${kind}, cut to ${f * 100} %`, cut(file, f), EOF])),
    ["progressive, cut where a scan begins: the later scans are missing", progressive.subarray(0, jpegScans(progressive)[6].at), EOF],
    ["a scan per component, cut after the first one: the colour is missing", perComponent.subarray(0, jpegScans(perComponent)[1].at), EOF],
    ["arithmetic-coded, cut to 50 %", cut(arithmetic, 0.5), EOF],
    ["arithmetic-coded progressive, cut to 50 %", cut(arithmeticProgressive, 0.5), EOF],
    ["baseline, 64 bytes of the scan data corrupted", longCode(baseline, 0, -1500), "Corrupt JPEG data: bad Huffman code"],
    ["progressive, 64 bytes of a later scan's data corrupted", longCode(progressive, 4, 200), "Corrupt JPEG data: bad Huffman code"],
    ["progressive photo, 64 bytes of the first scan's data corrupted", longCode(photoProgressive, 0, 20000), "Corrupt JPEG data: bad Huffman code"],
    ["baseline photo, 64 bytes of the scan data corrupted", longCode(photo, 0, -2000), "Corrupt JPEG data: bad Huffman code"],
    ["baseline photo, an end marker inside the scan data", endMarker(photo, 100000), "Corrupt JPEG data: premature end of data segment"],
    ["restart intervals, a restart marker out of turn",
      withBytes(restarts, restartMarkers(restarts)[5] + 1, [0xd0]), "Corrupt JPEG data: found marker 0xd0 instead of RST5"],
    ["restart intervals, bytes before a restart marker",
      inserted(restarts, restartMarkers(restarts)[5], [0x12, 0x34, 0x56]), "Corrupt JPEG data: 3 extraneous bytes before marker 0xd5"],
  ];

  test("the files made here are what the tables take them for", () => {
    assert.equal(restartMarkers(restarts).length, 12, "a restart marker after each of 13 rows but the last");
    assert.equal(jpegScans(perComponent).length, 3);
    assert.equal(jpegFrame(arithmetic).sof, SOF9);
    assert.equal(jpegFrame(arithmeticProgressive).sof, SOF10);
  });

  test("each damaged file fails with the library's warning, shown once; the module stays usable", async () => {
    const m = await load("mozjpeg_dec");
    const intact = Buffer.from(m.decode(baseline).data);
    for (const [what, bytes, reason] of damaged()) {
      const { value, warnings } = withWarnings(() => m.decode(bytes));
      assert.equal(value, null, `${what}: decoded`);
      assert.equal(m.lastError(), reason, what);
      assert.deepEqual(warnings, [reason], what);
    }
    assert.ok(intact.equals(Buffer.from(m.decode(baseline).data)));
    assert.equal(m.lastError(), "");
  });

  // Junk before the end marker, as some cameras leave it; bytes before other markers.
  const junk = [0x00, 0x11, 0x22, 0x33, 0x44];
  const beforeEnd = (file) => inserted(file, jpegScans(file).at(-1).end, junk);
  const noEnd = (file) => file.subarray(0, jpegScans(file).at(-1).end);
  // Any count: the bit reader may have taken the first of the bytes as data, reading ahead.
  const extraneous = (marker) => new RegExp(`^Corrupt JPEG data: \\d+ extraneous bytes before marker 0x${marker}$`);
  const exactly = (text) => new RegExp(`^${text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")}$`);
  const harmless = () => [
    ["baseline, bytes before the end marker", beforeEnd(baseline), baseline, extraneous("d9")],
    ["progressive, bytes before the end marker", beforeEnd(progressive), progressive, extraneous("d9")],
    ["progressive photo, bytes before the end marker", beforeEnd(photoProgressive), photoProgressive, extraneous("d9")],
    ...[["baseline", baseline], ["progressive", progressive], ["baseline photo", photo], ["progressive photo", photoProgressive],
      ["a scan per component", perComponent], ["restart intervals", restarts], ["arithmetic-coded", arithmetic],
      ["arithmetic-coded progressive", arithmeticProgressive]]
      .map(([kind, file]) => [`${kind}, no end marker`, noEnd(file), file, exactly(EOF)]),
    ["progressive, bytes between two scans", inserted(progressive, jpegScans(progressive)[3].end, junk), progressive,
      extraneous(progressive[jpegScans(progressive)[3].end + 1].toString(16))],
    // Shown once per image, however often the library complains.
    ["bytes before three header segments and the end marker",
      [jpegFrame(baseline).segments[3].at, jpegFrame(baseline).segments[2].at, jpegFrame(baseline).segments[1].at]
        .reduce((file, at) => inserted(file, at, junk), beforeEnd(baseline)),
      baseline, extraneous(baseline[jpegFrame(baseline).segments[1].at + 1].toString(16))],
    ["an unknown JFIF version", withBytes(baseline, jpegFrame(baseline).segments[0].at + 9, [2]), baseline,
      exactly("Warning: unknown JFIF revision number 2.01")],
  ];

  test("oddities that lose nothing decode to the pixels of the file without them, with one warning", async () => {
    const m = await load("mozjpeg_dec");
    for (const [what, bytes, intact, warning] of harmless()) {
      const expected = m.decode(intact);
      const { value, warnings } = withWarnings(() => m.decode(bytes));
      assert.ok(value, `${what}: ${m.lastError()}`);
      assert.equal(warnings.length, 1, `${what}: ${warnings.join(" / ")}`);
      assert.match(warnings[0], warning, what);
      assert.deepEqual([value.width, value.height], [expected.width, expected.height], what);
      assert.ok(Buffer.from(value.data).equals(Buffer.from(expected.data)), `${what}: pixels differ`);
    }
  });
});

describe("mozjpeg_dec: Exif orientation", () => {
  // Real files with the Exif block of a camera written into them (tests/support/exif_jpeg.mjs).
  // The expected pixels of a turned photo come from ImageMagick, which reads the Exif block itself
  // and turns its own decoding of the file: that decoding is bit for bit djpeg's (checked first),
  // so the comparison is exact. (jpegtran's lossless turns are no exact reference: a turn by 90°
  // transposes the coefficient blocks, and the inverse DCT, rounding between its two passes,
  // then gives values a few levels off.) "As stored" is djpeg's decoding of the same file.
  const stored = readFile(goImage("video-001.jpeg")); // 150 × 103, 4:2:0, JFIF
  const progressive = readFile(goImage("video-001.progressive.jpeg"));
  const gray = readFile(goImage("video-005.gray.jpeg"));
  const large = readFile(largeImage("photo")); // 6028 × 3391: neither side a multiple of 8, so its last blocks and tiles are partial
  const block = (order, orientation) => exifBody(order, cameraEntries(orientation));
  const le6 = block("II", 6);
  // The orientation entry of le6: tag 0x0112, type SHORT, in little-endian order.
  const entryAt = le6.indexOf(Buffer.from([0x12, 0x01, 0x03, 0x00]));
  const patched = (body, at, bytes) => {
    const copy = Buffer.from(body);
    Buffer.from(bytes).copy(copy, at);
    return copy;
  };
  const xmp = Buffer.from('http://ns.adobe.com/xap/1.0/\0<x:xmpmeta xmlns:x="adobe:ns:meta/"/>', "latin1");

  // [case, file, the orientation the pixels must come out in]
  const cases = [
    ...[1, 2, 3, 4, 5, 6, 7, 8].flatMap((v) => [
      [`orientation ${v}, little-endian`, orientedJpeg(stored, v, "II"), v],
      [`orientation ${v}, big-endian`, orientedJpeg(stored, v, "MM"), v],
    ]),
    ["orientation 6, progressive file", orientedJpeg(progressive, 6), 6],
    ["orientation 7, grayscale file", orientedJpeg(gray, 7, "MM"), 7],
    // The three a phone writes: upside down and held sideways either way.
    ...[3, 6, 8].map((v) => [`orientation ${v}, a large photo`, orientedJpeg(large, v), v]),
    ["the Exif block after the JFIF segment", withApp1(stored, le6, { afterJfif: true }), 6],
    ["an XMP block before the Exif block", withApp1(withApp1(stored, le6), xmp), 6],
    // All of these are read as 1: the pixels as stored.
    ["value 0", orientedJpeg(stored, 0), 1],
    ["value 9", orientedJpeg(stored, 9), 1],
    ["value 65535", orientedJpeg(stored, 65535, "MM"), 1],
    ["the tag as a LONG", withApp1(stored, exifBody("II", [entry(ORIENTATION, LONG, 6)])), 1],
    ["the tag with two values", withApp1(stored, exifBody("MM", [entry(ORIENTATION, SHORT, [6, 6])])), 1],
    ["the tag only in IFD1 (the thumbnail's)",
      withApp1(stored, exifBody("II", cameraEntries(1).filter((e) => e.tag !== ORIENTATION), [entry(ORIENTATION, SHORT, 6)])), 1],
    ["the block cut inside the orientation entry's value", withApp1(stored, le6.subarray(0, entryAt + 9)), 1],
    ["the block cut before the orientation entry", withApp1(stored, le6.subarray(0, entryAt + 1)), 1],
    ["the block cut inside the TIFF header", withApp1(stored, le6.subarray(0, 6 + 6)), 1],
    ["IFD0 far past the block's end", withApp1(stored, patched(le6, 6 + 4, [0xf0, 0xff, 0xff, 0xff])), 1],
    ["more entries announced than the block holds", withApp1(stored, patched(le6.subarray(0, entryAt), 6 + 8, [0xff, 0xff])), 1],
    ["not a TIFF structure (43 for 42)", withApp1(stored, patched(le6, 6 + 2, [43])), 1],
    ["an unknown byte order", withApp1(stored, patched(le6, 6, [...Buffer.from("IM")])), 1],
    ["\"Exif\" without its two zero bytes", withApp1(stored, Buffer.concat([Buffer.from("Exif"), le6.subarray(6)])), 1],
    ["only an XMP block", withApp1(stored, xmp), 1],
  ];

  let dir;
  before(() => {
    dir = tempDir();
  });
  const decodedBy = (args) => readPnm(run("convert", [...args, "-depth", "8", "ppm:-"]));
  const fileOf = (bytes, name) => {
    const file = path.join(dir, name);
    fs.writeFileSync(file, bytes);
    return file;
  };

  test("the reference decodes as djpeg does", () => {
    for (const bytes of [stored, progressive, gray, large]) {
      const file = fileOf(bytes, "plain.jpg");
      assert.ok(Buffer.from(decodedBy([file]).data).equals(Buffer.from(readPnm(run(djpeg, [file])).data)),
        "ImageMagick and djpeg decode differently: the turned references are no longer exact");
    }
  });

  for (const [what, bytes, orientation] of cases) {
    test(`${what}: ${orientation === 1 ? "as stored" : `turned upright as orientation ${orientation} asks`}`, async () => {
      const m = await load("mozjpeg_dec");
      const file = fileOf(bytes, "photo.jpg");
      const asStored = readPnm(run(djpeg, [file]));
      const expected = orientation === 1 ? asStored : decodedBy([file, "-auto-orient"]);
      if (orientation !== 1) {
        assert.ok(!Buffer.from(expected.data).equals(Buffer.from(asStored.data)), "the reference did not turn the photo");
      }
      const { value: image, warnings } = withWarnings(() => m.decode(bytes));
      assert.deepEqual(warnings, []);
      assert.ok(image, m.lastError());
      const turned = orientation >= 5;
      assert.deepEqual([image.width, image.height], turned ? [asStored.height, asStored.width] : [asStored.width, asStored.height]);
      assert.deepEqual([image.width, image.height], [expected.width, expected.height]);
      assert.ok(Buffer.from(image.data).equals(Buffer.from(expected.data)), "pixels differ from the reference");
    });
  }

  after(() => fs.rmSync(dir, { recursive: true, force: true }));
});

describe("mozjpeg_dec: orientation at odd sizes", () => {
  // Where upright pixel (X, Y) comes from in the stored w × h image, as Exif defines each value.
  const source = {
    1: (X, Y) => [X, Y],
    2: (X, Y, w) => [w - 1 - X, Y],
    3: (X, Y, w, h) => [w - 1 - X, h - 1 - Y],
    4: (X, Y, w, h) => [X, h - 1 - Y],
    5: (X, Y) => [Y, X],
    6: (X, Y, w, h) => [Y, h - 1 - X],
    7: (X, Y, w, h) => [w - 1 - Y, h - 1 - X],
    8: (X, Y, w) => [w - 1 - Y, X],
  };
  const turn = ({ width: w, height: h, data }, orientation) => {
    const [W, H] = orientation >= 5 ? [h, w] : [w, h];
    const out = new Uint8Array(W * H * 4);
    for (let Y = 0; Y < H; Y++) {
      for (let X = 0; X < W; X++) {
        const [x, y] = source[orientation](X, Y, w, h);
        out.set(data.subarray((y * w + x) * 4, (y * w + x) * 4 + 4), (Y * W + X) * 4);
      }
    }
    return { width: W, height: H, data: out };
  };

  // Sizes that are no multiple of the 16-row MCU nor of the rows the decoder turns at a time
  // (a band of 16), one pixel wide or high, and bands ending one row into the next.
  const sizes = [[1, 1], [1, 130], [130, 1], [17, 33], [33, 17], [65, 129], [129, 65], [279, 200]];
  let dir;
  let photo;
  before(async () => {
    dir = tempDir();
    photo = (await load("mozjpeg_dec")).decode(readFile(xImage("go-turns-two-280x360.jpeg")));
  });
  after(() => fs.rmSync(dir, { recursive: true, force: true }));

  for (const [width, height] of sizes) {
    test(`${width}x${height}: every orientation as a plain turn of djpeg's pixels`, async () => {
      const m = await load("mozjpeg_dec");
      const crop = new Uint8Array(width * height * 4);
      for (let y = 0; y < height; y++) {
        crop.set(photo.data.subarray(y * photo.width * 4, (y * photo.width + width) * 4), y * width * 4);
      }
      const ppm = path.join(dir, `${width}x${height}.ppm`);
      fs.writeFileSync(ppm, writePpm({ width, height, data: crop }));
      const stored = run(cjpeg, ["-quality", "90", ppm]);
      const file = path.join(dir, `${width}x${height}.jpg`);
      fs.writeFileSync(file, stored);
      const asStored = readPnm(run(djpeg, [file]));
      for (let orientation = 1; orientation <= 8; orientation++) {
        const expected = turn(asStored, orientation);
        const image = m.decode(orientedJpeg(stored, orientation));
        assert.ok(image, m.lastError());
        assert.deepEqual([image.width, image.height], [expected.width, expected.height], `orientation ${orientation}: size`);
        assert.ok(Buffer.from(image.data).equals(Buffer.from(expected.data)), `orientation ${orientation}: pixels differ`);
      }
    });
  }
});

describe("mozjpeg_enc", () => {
  const decoded = (module, file) => async () => (await load(module)).decode(readFile(file));
  const photo = decoded("mozjpeg_dec", xImage("go-turns-two-280x360.jpeg"));

  // Each option record against the cjpeg switches that mean the same thing.
  const cases = [
    ["defaults", {}, []],
    ["quality 60", { quality: 60 }, ["-quality", "60"]],
    ["separate chroma quality", { separate_chroma_quality: true, chroma_quality: 30 }, ["-quality", "75,30"]],
    ["baseline", { baseline: true }, ["-baseline"]],
    ["arithmetic coding", { arithmetic: true }, ["-arithmetic"]],
    ["base table set 0", { quant_table: 0 }, ["-quant-table", "0"]],
    ["base table set 6", { quant_table: 6 }, ["-quant-table", "6"]],
    ["an unknown base table set keeps the default", { quant_table: 9 }, []],
    ["smoothing", { smoothing: 30 }, ["-smooth", "30"]],
    ["4:4:4", { auto_subsample: false, chroma_subsample: 1 }, ["-sample", "1x1"]],
    ["grayscale", { color_space: 1 }, ["-grayscale"]],
    // [..., the image when not the small photo]
    ["defaults, a large photo", {}, [], decoded("mozjpeg_dec", largeImage("squarePhoto"))],
    ["defaults, the large screenshot (its alpha dropped)", {}, [], decoded("png", largeImage("screenshot"))],
  ];
  for (const [what, options, switches, source = photo] of cases) {
    test(`${what}: the same bytes as native cjpeg ${switches.join(" ")}`, async () => {
      const image = await source();
      const dir = tempDir();
      const ppm = path.join(dir, "in.ppm");
      fs.writeFileSync(ppm, writePpm(image));
      // cjpeg applies its quality text only when given one; the module always does.
      const quality = switches.includes("-quality") ? [] : ["-quality", "75"];
      const expected = run(cjpeg, [...quality, ...switches, ppm]);
      fs.rmSync(dir, { recursive: true });
      const m = await load("mozjpeg_enc");
      const out = m.encode(image.data, image.width, image.height, { ...mozJpegDefaults, ...options });
      assert.ok(out instanceof Uint8Array);
      assert.equal(out.byteLength, out.buffer.byteLength, "the answer is sized to the file");
      assert.ok(Buffer.from(out).equals(expected), `${out.length} bytes vs cjpeg's ${expected.length}`);
    });
  }

  test("the default file: progressive, 4:2:0 YCbCr, JFIF, no EXIF or ICC, close to the input", async () => {
    const image = await photo();
    const m = await load("mozjpeg_enc");
    const out = Buffer.from(m.encode(image.data, image.width, image.height, mozJpegDefaults));
    const frame = jpegFrame(out);
    assert.equal(frame.sof, SOF2);
    assert.ok(frame.scans > 1);
    assert.deepEqual(frame.components.map((c) => [c.h, c.v]), [[2, 2], [1, 1], [1, 1]]);
    const app = frame.segments.filter((s) => s.marker >= 0xe0 && s.marker <= 0xef);
    assert.deepEqual(app.map((s) => s.marker), [0xe0]);
    assert.equal(app[0].body.toString("latin1", 0, 5), "JFIF\0");
    assert.equal(frame.segments.filter((s) => s.marker === 0xfe).length, 0, "no comment");
    const back = (await load("mozjpeg_dec")).decode(out);
    assert.equal(back.width, image.width);
    assert.equal(back.height, image.height);
    const quality = psnr(image.data, back.data);
    assert.ok(quality > 30 && quality < 60, `PSNR ${quality}`);
  });

  test("quality text: chroma quality changes only the chroma table, as quality alone would", async () => {
    const image = await photo();
    const m = await load("mozjpeg_enc");
    const tables = (o) => jpegQuantTables(Buffer.from(m.encode(image.data, image.width, image.height, { ...mozJpegDefaults, ...o })));
    const q75 = tables({});
    const q30 = tables({ quality: 30 });
    const split = tables({ separate_chroma_quality: true, chroma_quality: 30 });
    assert.deepEqual(split[0], q75[0]);
    assert.deepEqual(split[1], q30[1]);
    assert.notDeepEqual(q75[1], q30[1]);
    // chroma quality is read only with its flag, and only for YCbCr
    assert.deepEqual(tables({ chroma_quality: 30 }), q75);
    // out-of-range ratings are clamped: 0 acts as 1, 300 as 100
    assert.deepEqual(tables({ quality: 0 }), tables({ quality: 1 }));
    assert.ok(tables({ quality: 300 })[0].every((v) => v === 1));
    // baseline limits every entry to 255
    assert.ok(tables({ quality: 1 })[0].some((v) => v > 255));
    assert.ok(tables({ quality: 1, baseline: true })[0].every((v) => v <= 255));
  });

  test("scan and coding switches", async () => {
    const image = await photo();
    const m = await load("mozjpeg_enc");
    const frame = (o) => jpegFrame(Buffer.from(m.encode(image.data, image.width, image.height, { ...mozJpegDefaults, ...o })));
    const table = [
      [{}, SOF2],
      [{ progressive: false }, SOF0],
      [{ baseline: true }, SOF0],
      [{ baseline: true, progressive: true }, SOF0],
      [{ arithmetic: true }, SOF10],
      [{ arithmetic: true, progressive: false }, SOF9],
    ];
    for (const [options, sof] of table) {
      const f = frame(options);
      assert.equal(f.sof, sof, JSON.stringify(options));
      if (sof === SOF0 || sof === SOF9) assert.equal(f.scans, 1, JSON.stringify(options));
    }
  });

  test("trellis options reach the library", async () => {
    const image = await photo();
    const m = await load("mozjpeg_enc");
    const bytes = (o) => Buffer.from(m.encode(image.data, image.width, image.height, { ...mozJpegDefaults, ...o }));
    const base = bytes({});
    for (const o of [{ trellis_multipass: true }, { trellis_opt_zero: true }, { trellis_opt_table: true }]) {
      assert.ok(!bytes(o).equals(base), JSON.stringify(o));
    }
  });

  test("alpha is dropped and the stored colours under it are written", async () => {
    const image = await photo();
    const transparent = new Uint8Array(image.data);
    for (let i = 3; i < transparent.length; i += 8) transparent[i] = 0;
    for (let i = 7; i < transparent.length; i += 8) transparent[i] = 128;
    const m = await load("mozjpeg_enc");
    const opaque = m.encode(image.data, image.width, image.height, mozJpegDefaults);
    const out = m.encode(transparent, image.width, image.height, mozJpegDefaults);
    assert.ok(Buffer.from(out).equals(Buffer.from(opaque)), "alpha must not change the file");
    assert.equal(jpegFrame(Buffer.from(out)).components.length, 3);
  });

  test("failures give null and the library's message; the encoder keeps working", async () => {
    const image = await photo();
    const m = await load("mozjpeg_enc");
    const good = Buffer.from(m.encode(image.data, image.width, image.height, mozJpegDefaults));
    const cases = [
      ["bad sampling factor", [image.data, image.width, image.height, { ...mozJpegDefaults, auto_subsample: false, chroma_subsample: 7 }], /Bogus sampling factors/],
      ["wider than the library's limit", [new Uint8Array(70000 * 4), 70000, 1, mozJpegDefaults], /Maximum supported image dimension is 65500 pixels/],
      ["an unknown colour space", [image.data, image.width, image.height, { ...mozJpegDefaults, color_space: 42 }], /Bogus input colorspace|colorspace/i],
      ["a short pixel buffer", [image.data.subarray(0, 400), image.width, image.height, mozJpegDefaults], /pixel data/],
      ["zero width", [image.data, 0, image.height, mozJpegDefaults], /pixel data/],
    ];
    for (const [what, args, message] of cases) {
      const { value, warnings } = withWarnings(() => m.encode(...args));
      assert.equal(value, null, what);
      assert.match(m.lastError(), message, what);
      assert.equal(warnings.length, 1, what);
    }
    assert.ok(good.equals(Buffer.from(m.encode(image.data, image.width, image.height, mozJpegDefaults))));
    assert.equal(m.lastError(), "");
  });

  test("version is MozJPEG 3.2.0", async () => {
    assert.equal((await load("mozjpeg_enc")).version(), 3002000);
  });
});
