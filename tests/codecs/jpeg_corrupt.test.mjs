// Thousands of damaged JPEG files in a row through one decoder instance: each call either
// answers an image or fails with a message, and the module neither leaks nor changes its answers.
import { test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import { load, goImage, withWarnings } from "./support.mjs";

const sources = [
  "video-001.jpeg",
  "video-001.progressive.jpeg",
  "video-001.q50.411.progressive.jpeg",
  "video-001.q50.440.jpeg",
  "video-005.gray.q50.2x2.progressive.jpeg",
  "video-001.cmyk.jpeg",
].map((name) => fs.readFileSync(goImage(name)));

// xorshift32: the same damage on every run.
function random(seed) {
  let x = seed >>> 0 || 1;
  return (n) => {
    x ^= x << 13;
    x >>>= 0;
    x ^= x >>> 17;
    x ^= x << 5;
    x >>>= 0;
    return x % n;
  };
}

// Where the frame header stores the image size: left alone, so that no damaged file asks for a
// huge picture and the run stays quick.
function sizeBytes(buf) {
  for (let p = 2; p + 9 < buf.length; p++) {
    if (buf[p] === 0xff && buf[p + 1] >= 0xc0 && buf[p + 1] <= 0xcf && ![0xc4, 0xc8, 0xcc].includes(buf[p + 1])) {
      return new Set([p + 5, p + 6, p + 7, p + 8]);
    }
  }
  return new Set();
}

function damage(rnd, source) {
  const protect = sizeBytes(source);
  const kind = rnd(5);
  if (kind === 0) return source.subarray(0, rnd(source.length));
  const buf = Buffer.from(source);
  const span = kind === 1 ? Math.min(700, buf.length) : buf.length;
  const count = kind === 2 ? 1 : 1 + rnd(12);
  for (let i = 0; i < count; i++) {
    const p = rnd(span);
    if (protect.has(p)) continue;
    buf[p] = kind === 3 ? 0xff : rnd(256);
  }
  if (kind === 4) return Buffer.concat([buf.subarray(0, rnd(buf.length)), buf.subarray(rnd(buf.length))]);
  return buf;
}

test("10,000 damaged JPEG files leave the decoder working, giving the same answers", async () => {
  const m = await load("mozjpeg_dec");
  const reference = fs.readFileSync(goImage("video-001.progressive.jpeg"));
  const before = Buffer.from(m.decode(reference).data);
  const rnd = random(20240611);
  let failed = 0;
  let decoded = 0;
  let heapAfterWarmUp = 0;
  const rounds = 10000;
  withWarnings(() => {
    for (let i = 0; i < rounds; i++) {
      const image = m.decode(damage(rnd, sources[i % sources.length]));
      if (image === null) {
        failed++;
        assert.notEqual(m.lastError(), "", `round ${i}: null without a message`);
      } else {
        decoded++;
        assert.equal(image.data.length, image.width * image.height * 4);
      }
      if (i === 999) heapAfterWarmUp = m.HEAPU8.length;
    }
  });
  assert.ok(failed > 1000 && decoded > 1000, `failed ${failed}, decoded ${decoded}`);
  assert.equal(m.HEAPU8.length, heapAfterWarmUp, "module memory kept growing: something leaks");
  const after = m.decode(reference);
  assert.equal(m.lastError(), "");
  assert.ok(before.equals(Buffer.from(after.data)), "the same file decodes differently now");
});

test("the encoder survives a run of failing calls too", async () => {
  const dec = await load("mozjpeg_dec");
  const enc = await load("mozjpeg_enc");
  const { mozJpegDefaults } = await import("./support.mjs");
  const image = dec.decode(sources[0]);
  const good = Buffer.from(enc.encode(image.data, image.width, image.height, mozJpegDefaults));
  const bad = { ...mozJpegDefaults, auto_subsample: false, chroma_subsample: 9 };
  let heap = 0;
  withWarnings(() => {
    for (let i = 0; i < 2000; i++) {
      assert.equal(enc.encode(image.data, image.width, image.height, bad), null);
      if (i === 199) heap = enc.HEAPU8.length;
    }
  });
  assert.equal(enc.HEAPU8.length, heap, "module memory kept growing: something leaks");
  assert.ok(good.equals(Buffer.from(enc.encode(image.data, image.width, image.height, mozJpegDefaults))));
});
