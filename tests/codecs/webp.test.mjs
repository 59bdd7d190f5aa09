// The WebP decoder and encoder, on real files and against Debian's native cwebp/dwebp, which are
// built from the same libwebp version. CTest runs this once per form of the modules (support.mjs).
import { test, describe, after } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { load, xImage, goImage, largeImage, webpDefaults, tempDir, run, readPnm, writePng } from "./support.mjs";

// The encoder in this run's form.
const encoders = ["webp_enc"];

function nativeDecode(file) {
  return readPnm(run("dwebp", ["-quiet", "-pam", file, "-o", "-"]));
}

// Large WebP files, made by cwebp from the large images the first time a test asks for one
// (none ships as WebP).
let madeDir;
const madeFiles = new Map();
const madeByCwebp = (name, args) => () => {
  if (!madeFiles.has(name)) {
    madeDir ??= tempDir();
    const file = path.join(madeDir, name);
    run("cwebp", ["-quiet", ...args, "-o", file]);
    madeFiles.set(name, file);
  }
  return madeFiles.get(name);
};
after(() => madeDir && fs.rmSync(madeDir, { recursive: true, force: true }));

describe("webp_dec", () => {
  const files = [
    ["lossy", "video-001.lossy.webp", 150, 103],
    ["lossy, filtered", "blue-purple-pink-large.normal-filter.lossy.webp", 600, 400],
    ["lossless", "yellow_rose.lossless.webp", 400, 301],
    ["lossless, palette", "gopher-doc.2bpp.lossless.webp", 75, 100],
    ["lossy with alpha", "yellow_rose.lossy-with-alpha.webp", 400, 301],
    ["large lossy photo", madeByCwebp("photo.webp", ["-q", "75", largeImage("photo")]), 6028, 3391],
    ["large lossless screenshot", madeByCwebp("screenshot.lossless.webp", ["-lossless", largeImage("screenshot")]), 4570, 2160],
    ["large lossy screenshot with alpha", madeByCwebp("screenshot.webp", ["-q", "75", largeImage("screenshot")]), 4570, 2160],
  ];
  for (const [kind, name, width, height] of files) {
    const fileOf = typeof name === "function" ? name : () => xImage(name);
    test(`${kind}: ${typeof name === "function" ? "made by cwebp" : name} decodes to the same RGBA as dwebp`, async () => {
      const m = await load("webp_dec");
      const file = fileOf();
      const image = m.decode(fs.readFileSync(file));
      assert.ok(image, `${file} did not decode`);
      assert.equal(image.width, width);
      assert.equal(image.height, height);
      assert.ok(image.data instanceof Uint8ClampedArray);
      assert.equal(image.data.length, width * height * 4);
      const reference = nativeDecode(file);
      assert.ok(Buffer.from(image.data).equals(Buffer.from(reference.data)), "pixels differ from dwebp");
    });
  }

  test("alpha survives decoding, and images without alpha come out opaque", async () => {
    const m = await load("webp_dec");
    const withAlpha = m.decode(fs.readFileSync(xImage("yellow_rose.lossy-with-alpha.webp")));
    const alphas = new Set(withAlpha.data.filter((_, i) => i % 4 === 3));
    assert.ok(alphas.has(0) || alphas.size > 2, "expected real transparency");
    const opaque = m.decode(fs.readFileSync(xImage("video-001.lossy.webp")));
    assert.ok(opaque.data.every((v, i) => i % 4 !== 3 || v === 255));
  });

  test("the answer is a copy, not a view of module memory", async () => {
    const m = await load("webp_dec");
    const first = m.decode(fs.readFileSync(xImage("video-001.lossy.webp")));
    assert.notEqual(first.data.buffer, m.HEAPU8.buffer);
    const copy = Buffer.from(first.data);
    m.decode(fs.readFileSync(xImage("yellow_rose.lossless.webp")));
    assert.ok(copy.equals(Buffer.from(first.data)));
  });

  test("an animated WebP gives null", async () => {
    const dir = tempDir();
    const out = path.join(dir, "animated.webp");
    run("img2webp", ["-loop", "0", "-d", "100", xImage("gopher-doc.1bpp.png"), xImage("gopher-doc.8bpp.png"), "-o", out]);
    const m = await load("webp_dec");
    assert.equal(m.decode(fs.readFileSync(out)), null);
    fs.rmSync(dir, { recursive: true });
  });

  test("bytes that are not a decodable WebP file give null", async () => {
    const m = await load("webp_dec");
    const webp = fs.readFileSync(xImage("yellow_rose.lossy.webp"));
    const cases = {
      "a JPEG file": fs.readFileSync(goImage("video-001.jpeg")),
      "a PNG file": fs.readFileSync(xImage("tux.png")),
      "no bytes": new Uint8Array(0),
      "only the RIFF header": webp.subarray(0, 12),
      "the first half of a WebP": webp.subarray(0, webp.length >> 1),
      "an ArrayBuffer of text": new TextEncoder().encode("RIFF....WEBPVP8 not really").buffer,
    };
    for (const [what, bytes] of Object.entries(cases)) {
      assert.equal(m.decode(bytes), null, what);
      assert.equal(m.lastError(), "", `${what}: the decoder names no cause`);
    }
    // and the module still works
    assert.equal(m.decode(webp).width, 400);
  });

  test("the file's bytes may come as any kind of byte buffer", async () => {
    const m = await load("webp_dec");
    const file = fs.readFileSync(xImage("video-001.lossy.webp"));
    const expected = Buffer.from(m.decode(file).data);
    // A view into a larger buffer must be read from its own offset only.
    const padded = new Uint8Array(file.length + 64);
    padded.set(file, 32);
    const forms = {
      ArrayBuffer: file.buffer.slice(file.byteOffset, file.byteOffset + file.length),
      "Uint8Array view at an offset": padded.subarray(32, 32 + file.length),
      Uint8ClampedArray: new Uint8ClampedArray(file),
      DataView: new DataView(padded.buffer, 32, file.length),
      "latin-1 string": file.toString("latin1"),
    };
    for (const [what, bytes] of Object.entries(forms)) {
      const image = m.decode(bytes);
      assert.ok(image && Buffer.from(image.data).equals(expected), what);
    }
    for (const notBytes of [42, null, undefined, {}, [1, 2, 3], "RIFF\u0100"]) {
      assert.equal(m.decode(notBytes), null, String(notBytes));
    }
  });

  test("version is libwebp 1.2.4", async () => {
    assert.equal((await load("webp_dec")).version(), 0x010204);
  });
});

describe("webp_enc", () => {
  const decodeRgba = async (file) => {
    const m = await load(file.endsWith(".webp") ? "webp_dec" : file.endsWith(".png") ? "png" : "mozjpeg_dec");
    return m.decode(fs.readFileSync(file));
  };
  const sources = [
    ["a photo", () => decodeRgba(goImage("video-001.jpeg"))],
    ["a larger photo", () => decodeRgba(xImage("blue-purple-pink-large.normal-filter.lossy.webp"))],
    ["an image with alpha", () => decodeRgba(xImage("yellow_rose.lossy-with-alpha.webp"))],
    ["a large photo", () => decodeRgba(largeImage("squarePhoto"))],
    ["the large screenshot, with alpha", () => decodeRgba(largeImage("screenshot"))],
  ];

  for (const [what, source] of sources) {
    test(`${what}: the encoder writes exactly what cwebp -q 75 -m 4 writes`, async () => {
      const image = await source();
      const dir = tempDir();
      const png = path.join(dir, "in.png");
      fs.writeFileSync(png, writePng(image));
      const expected = run("cwebp", ["-quiet", "-q", "75", "-m", "4", png, "-o", "-"]);
      fs.rmSync(dir, { recursive: true });
      for (const name of encoders) {
        const m = await load(name);
        const out = m.encode(image.data, image.width, image.height, webpDefaults);
        assert.ok(out instanceof Uint8Array, name);
        assert.equal(out.byteLength, out.buffer.byteLength, `${name}: the answer is sized to the file`);
        assert.ok(Buffer.from(out).equals(expected), `${name}: ${out.length} bytes vs cwebp's ${expected.length}`);
      }
    });
  }

  test("transparency is kept, exactly (alpha quality 100)", async () => {
    const image = await decodeRgba(xImage("yellow_rose.lossy-with-alpha.webp"));
    const dec = await load("webp_dec");
    for (const name of encoders) {
      const out = (await load(name)).encode(image.data, image.width, image.height, webpDefaults);
      const back = dec.decode(out);
      for (let i = 3; i < image.data.length; i += 4) {
        if (back.data[i] !== image.data[i]) assert.fail(`${name}: alpha changed at pixel ${(i - 3) / 4}`);
      }
    }
  });

  test("options reach libwebp: lossless output decodes to the exact pixels", async () => {
    const image = await decodeRgba(xImage("yellow_rose.lossless.webp"));
    const dec = await load("webp_dec");
    for (const name of encoders) {
      const out = (await load(name)).encode(image.data, image.width, image.height, { ...webpDefaults, lossless: 1, exact: 1 });
      assert.equal(Buffer.from(out).toString("latin1", 12, 16), "VP8L", name);
      assert.ok(Buffer.from(dec.decode(out).data).equals(Buffer.from(image.data)), name);
    }
  });

  test("failures give null and leave the encoder working", async () => {
    const image = await decodeRgba(goImage("video-001.jpeg"));
    const wide = new Uint8Array(16384 * 4);
    const cases = [
      ["wider than WebP allows", wide, 16384, 1, webpDefaults],
      ["a pixel buffer shorter than the size", image.data.subarray(0, 100), image.width, image.height, webpDefaults],
      ["zero height", image.data, image.width, 0, webpDefaults],
      ["negative width", image.data, -5, 2, webpDefaults],
      ["quality out of range", image.data, image.width, image.height, { ...webpDefaults, quality: 150 }],
      ["unknown image hint", image.data, image.width, image.height, { ...webpDefaults, image_hint: 9 }],
      ["negative image hint", image.data, image.width, image.height, { ...webpDefaults, image_hint: -1 }],
    ];
    for (const name of encoders) {
      const m = await load(name);
      const good = m.encode(image.data, image.width, image.height, webpDefaults);
      for (const [what, data, w, h, config] of cases) {
        assert.equal(m.encode(data, w, h, config), null, `${name}: ${what}`);
      }
      assert.ok(Buffer.from(m.encode(image.data, image.width, image.height, webpDefaults)).equals(Buffer.from(good)), name);
    }
  });

  test("pixels in a view at an offset are read from that offset", async () => {
    const image = await decodeRgba(goImage("video-001.jpeg"));
    const padded = new Uint8ClampedArray(image.data.length + 8);
    padded.set(image.data, 4);
    for (const name of encoders) {
      const m = await load(name);
      const plain = m.encode(image.data, image.width, image.height, webpDefaults);
      const view = m.encode(padded.subarray(4, 4 + image.data.length), image.width, image.height, webpDefaults);
      assert.ok(Buffer.from(plain).equals(Buffer.from(view)), name);
      assert.equal(m.encode(12, image.width, image.height, webpDefaults), null, name);
    }
  });

  test("a key the module does not declare is ignored; version is libwebp 1.2.4", async () => {
    const image = await decodeRgba(goImage("video-001.jpeg"));
    for (const name of encoders) {
      const m = await load(name);
      const plain = m.encode(image.data, image.width, image.height, webpDefaults);
      const extra = m.encode(image.data, image.width, image.height, { ...webpDefaults, thread_level: 1, bogus: 3 });
      assert.ok(Buffer.from(plain).equals(Buffer.from(extra)), name);
      assert.equal(m.version(), 0x010204, name);
    }
  });
});
