// Codec module benchmark: decode and encode times of the JPEG and WebP modules (plain and SIMD
// WebP encoder) on large real photos, against the native tools measured in the same run:
// Debian's cwebp/dwebp (same libwebp version; their own -v timings) and cjpeg/djpeg built natively
// from the same MozJPEG sources (wall time of the process, reading a PPM / writing to a pipe).
// For cwebp the time is "read input" + "encode picture": reading a PPM is mostly the RGB to YUV
// import into the picture, which the module does inside encode().
//
//   RIVELLO_WASM_DIR=... RIVELLO_NATIVE_MOZJPEG=... node bench/codecs/run.mjs [photo.jpg...]
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { spawnSync } from "node:child_process";
import { performance } from "node:perf_hooks";
import { load, mozJpegDefaults, webpDefaults, writePpm } from "../../tests/codecs/support.mjs";
import { orientedJpeg } from "../../tests/support/exif_jpeg.mjs";

const defaultPhotos = [
  "/usr/share/backgrounds/Kleiber_by_Lukas_Baubkus.jpg",
  "/usr/share/backgrounds/Infinite-Sea_by_Aury88.jpg",
];
const photos = process.argv.length > 2 ? process.argv.slice(2) : defaultPhotos;
const rounds = Number(process.env.BENCH_ROUNDS ?? 5);
const nativePrefix = process.env.RIVELLO_NATIVE_MOZJPEG;
if (!nativePrefix) throw new Error("RIVELLO_NATIVE_MOZJPEG must name the native MozJPEG build");
const cjpeg = path.join(nativePrefix, "bin/cjpeg");
const djpeg = path.join(nativePrefix, "bin/djpeg");
for (const p of [...photos, cjpeg, djpeg]) {
  if (!fs.existsSync(p)) throw new Error(`missing ${p} (photos come from the Debian package lomiri-wallpapers-20.04)`);
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

// Median of `rounds` timed calls after one untimed warm-up call (the engine compiles the hot
// functions with its optimising tier during the first call).
function timeWasm(fn) {
  let result = fn();
  const times = [];
  for (let i = 0; i < rounds; i++) {
    const t = performance.now();
    result = fn();
    times.push(performance.now() - t);
  }
  return { ms: median(times), result };
}

function runTool(tool, args) {
  const t = performance.now();
  const r = spawnSync(tool, args, { maxBuffer: 1 << 30 });
  const ms = performance.now() - t;
  if (r.status !== 0) throw new Error(`${tool} ${args.join(" ")} failed: ${r.stderr}`);
  return { ms, stdout: r.stdout, stderr: r.stderr.toString() };
}

function timeNative(tool, args, reported) {
  const times = [];
  let out;
  for (let i = 0; i < rounds; i++) {
    out = runTool(tool, args);
    if (reported) {
      let ms = 0;
      for (const pattern of reported) {
        const m = out.stderr.match(pattern);
        if (!m) throw new Error(`no timing in the output of ${tool}`);
        ms += Number(m[1]) * 1000;
      }
      times.push(ms);
    } else {
      times.push(out.ms);
    }
  }
  return { ms: median(times), out };
}

const dir = fs.mkdtempSync(path.join(os.tmpdir(), "rivello-bench-"));
const jpegDec = await load("mozjpeg_dec");
const jpegEnc = await load("mozjpeg_enc");
const webpDec = await load("webp_dec");
const webpEnc = await load("webp_enc");
const webpEncSimd = await load("webp_enc_simd");

const rows = [];
const turnCosts = [];
const row = (photo, op, wasm, native, bytes) => {
  rows.push({ photo, op, wasm, native, ratio: native ? wasm / native : NaN, bytes });
};

for (const photo of photos) {
  const name = path.basename(photo);
  const file = fs.readFileSync(photo);

  const dec = timeWasm(() => jpegDec.decode(file));
  const image = dec.result;
  const mp = ((image.width * image.height) / 1e6).toFixed(1);
  const label = `${name} (${image.width}x${image.height}, ${mp} MP)`;
  const nativeDec = timeNative(djpeg, ["-ppm", photo]);
  row(label, "JPEG decode", dec.ms, nativeDec.ms);
  // The same photo stored turned (Exif orientation 6, written upright by the decoder); djpeg
  // decodes it as stored.
  const turnedFile = orientedJpeg(file, 6);
  const turned = timeWasm(() => jpegDec.decode(turnedFile));
  row(label, "JPEG decode, turned", turned.ms, nativeDec.ms);
  turnCosts.push(`${name}: ${((turned.ms / dec.ms - 1) * 100).toFixed(0)}%`);

  const ppm = path.join(dir, "in.ppm");
  fs.writeFileSync(ppm, writePpm(image));

  const enc = timeWasm(() => jpegEnc.encode(image.data, image.width, image.height, mozJpegDefaults));
  const nativeEnc = timeNative(cjpeg, ["-quality", "75", ppm]);
  const same = Buffer.from(enc.result).equals(nativeEnc.out.stdout);
  row(label, `JPEG encode${same ? "" : " (OUTPUT DIFFERS)"}`, enc.ms, nativeEnc.ms, enc.result.length);

  const cwebpArgs = ["-v", "-q", "75", "-m", "4", ppm, "-o", path.join(dir, "native.webp")];
  const nativeWebp = timeNative("cwebp", cwebpArgs, [/Time to read input: ([\d.]+)s/, /Time to encode picture: ([\d.]+)s/]);
  const nativeBytes = fs.readFileSync(path.join(dir, "native.webp"));
  for (const [label2, m] of [["WebP encode, plain", webpEnc], ["WebP encode, SIMD", webpEncSimd]]) {
    const w = timeWasm(() => m.encode(image.data, image.width, image.height, webpDefaults));
    const identical = Buffer.from(w.result).equals(nativeBytes);
    row(label, `${label2}${identical ? "" : " (OUTPUT DIFFERS)"}`, w.ms, nativeWebp.ms, w.result.length);
  }

  const webpFile = path.join(dir, "native.webp");
  const wdec = timeWasm(() => webpDec.decode(nativeBytes));
  const nativeWdec = timeNative("dwebp", ["-v", webpFile, "-o", "/dev/null"], [/Time to decode picture: ([\d.]+)s/]);
  row(label, "WebP decode", wdec.ms, nativeWdec.ms);
}
fs.rmSync(dir, { recursive: true });

const pad = (s, n) => String(s).padEnd(n);
const num = (x) => (Number.isFinite(x) ? x.toFixed(0) : "-").padStart(8);
console.log(`\nCodec modules vs native, median of ${rounds} (ms)\n`);
console.log(`${pad("photo", 52)}${pad("operation", 22)}${"wasm".padStart(8)}${"native".padStart(8)}   ratio  bytes`);
for (const r of rows) {
  console.log(`${pad(r.photo, 52)}${pad(r.op, 22)}${num(r.wasm)}${num(r.native)}   ${r.ratio.toFixed(2).padStart(5)}  ${r.bytes ?? ""}`);
}
const target = (op) => rows.filter((r) => r.op.startsWith(op)).every((r) => r.ratio <= 1.3);
console.log(`\nJPEG decoding turned by Exif orientation 6, over the plain decoding: ${turnCosts.join(", ")}`);
console.log(`WebP SIMD encoding within 1.3x of cwebp: ${target("WebP encode, SIMD") ? "yes" : "NO"}`);
console.log(`JPEG encoding within 1.3x of native cjpeg: ${target("JPEG encode") ? "yes" : "NO"}`);
