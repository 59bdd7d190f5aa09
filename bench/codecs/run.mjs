// Codec module benchmark: each module's time in the program's web view, under node and native,
// on large real photos and a large screenshot, with every output compared byte for byte.
//
// - web view: the program's own main and assembly with the page in webview/ (webview.py), each
//   module instantiated once, its first call reported apart ("1st");
// - node: the same module files, one instance, after one untimed warm-up call;
// - native: Debian's cwebp/dwebp (same libwebp version; their own -v timings), cjpeg/djpeg built
//   natively from the same MozJPEG sources (wall time of the process, reading a PPM / writing to
//   a pipe), the optimiser's own sources built natively (the time of its call), and optipng -o2
//   for the page's whole PNG road (decode + encode + optimise). For cwebp the
//   time is "read input" + "encode picture": reading a PPM is mostly the RGB to YUV import into
//   the picture, which the module does inside encode(). The PNG codec has no native counterpart.
// Web view and node figures are medians of BENCH_ROUNDS (5) calls; native ones too.
//
//   RIVELLO_WASM_DIR=... RIVELLO_NATIVE_MOZJPEG=... RIVELLO_BENCH_PROGRAM=...
//   RIVELLO_NATIVE_OPTIMISE=... node bench/codecs/run.mjs [photo.jpg...]     (under a display)
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { spawnSync } from "node:child_process";
import { fileURLToPath } from "node:url";
import { performance } from "node:perf_hooks";
import { load, mozJpegDefaults, readPnm, wasmDir, webpDefaults, writePpm } from "../../tests/codecs/support.mjs";
import { orientedJpeg } from "../../tests/support/exif_jpeg.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const defaultPhotos = [
  "/usr/share/backgrounds/Kleiber_by_Lukas_Baubkus.jpg",
  "/usr/share/backgrounds/Infinite-Sea_by_Aury88.jpg",
];
// The large screenshot of the PNG road (4570 x 2160, RGBA).
const screenshot = "/usr/share/freedombox/manual/en/images/Backups_Step1_v49.png";
const photos = process.argv.length > 2 ? process.argv.slice(2) : defaultPhotos;
const rounds = Number(process.env.BENCH_ROUNDS ?? 5);
const need = (name) => {
  const v = process.env[name];
  if (!v) throw new Error(`${name} must be set (see bench/codecs/CMakeLists.txt)`);
  return v;
};
const nativePrefix = need("RIVELLO_NATIVE_MOZJPEG");
const program = need("RIVELLO_BENCH_PROGRAM");
const nativeOptimise = need("RIVELLO_NATIVE_OPTIMISE");
const cjpeg = path.join(nativePrefix, "bin/cjpeg");
const djpeg = path.join(nativePrefix, "bin/djpeg");
for (const p of [...photos, screenshot, cjpeg, djpeg, program, nativeOptimise]) {
  if (!fs.existsSync(p)) {
    throw new Error(`missing ${p} (photos and screenshot come from the Debian packages lomiri-wallpapers-20.04 and freedombox)`);
  }
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const dir = fs.mkdtempSync(path.join(os.tmpdir(), "rivello-bench-"));
const file = (name) => path.join(dir, name);

function runTool(tool, args) {
  const t = performance.now();
  const r = spawnSync(tool, args, { maxBuffer: 1 << 30 });
  const ms = performance.now() - t;
  if (r.status !== 0) throw new Error(`${tool} ${args.join(" ")} failed: ${r.stderr}`);
  return { ms, stdout: r.stdout, stderr: r.stderr.toString() };
}

// Median of `rounds` runs: the process's wall time, or the sum of the times in seconds that it
// reports on its error stream (`reported`: patterns whose first group is such a time).
function timeNative(tool, args, reported) {
  const times = [];
  let out;
  for (let i = 0; i < rounds; i++) {
    out = runTool(tool, args);
    if (!reported) {
      times.push(out.ms);
      continue;
    }
    let ms = 0;
    for (const pattern of reported) {
      const m = out.stderr.match(pattern);
      if (!m) throw new Error(`no timing in the output of ${tool}`);
      ms += Number(m[1]) * 1000;
    }
    times.push(ms);
  }
  return { ms: median(times), out };
}

// One untimed warm-up call (the engine compiles hot functions with its optimising tier during
// the first call), then the median of `rounds` calls on the same instance.
function timeNode(fn) {
  let result = fn();
  const times = [];
  for (let i = 0; i < rounds; i++) {
    const t = performance.now();
    result = fn();
    times.push(performance.now() - t);
  }
  return { ms: median(times), result };
}

// What each task is, and its native counterpart: a time and the bytes to compare with. Modules
// with two forms are timed in their SIMD form, which every engine with SIMD runs.
const tasks = [];
const native = new Map();
const images = new Map();
const jpegDec = await load("mozjpeg_dec");
const pngCodec = await load("png");

photos.forEach((photo, i) => {
  const image = jpegDec.decode(fs.readFileSync(photo));
  images.set(photo, image);
  const label = `${path.basename(photo)} (${image.width}x${image.height})`;
  const ppm = file(`p${i}.ppm`);
  fs.writeFileSync(ppm, writePpm(image));
  const add = (id, module, op, input, label2, nat) => {
    tasks.push({ id: `${id}.p${i}`, module, op, file: input, label, what: label2 });
    native.set(`${id}.p${i}`, nat);
  };
  const djpegRun = timeNative(djpeg, ["-ppm", photo]);
  add("jpeg-decode", "mozjpeg_dec", "decode", photo, "JPEG decode", { ms: djpegRun.ms, pixels: readPnm(djpegRun.out.stdout).data });
  const cjpegRun = timeNative(cjpeg, ["-quality", "75", ppm]);
  add("jpeg-encode", "mozjpeg_enc", "encode", photo, "JPEG encode", { ms: cjpegRun.ms, bytes: cjpegRun.out.stdout });
  const webp = file(`p${i}.webp`);
  const cwebpRun = timeNative("cwebp", ["-v", "-q", "75", "-m", "4", ppm, "-o", webp],
    [/Time to read input: ([\d.]+)s/, /Time to encode picture: ([\d.]+)s/]);
  const cwebpBytes = fs.readFileSync(webp);
  add("webp-encode", "webp_enc", "encode", photo, "WebP encode, plain", { ms: cwebpRun.ms, bytes: cwebpBytes });
  add("webp-encode-simd", "webp_enc_simd", "encode", photo, "WebP encode, SIMD", { ms: cwebpRun.ms, bytes: cwebpBytes });
  const pam = file(`p${i}.pam`);
  const dwebpRun = timeNative("dwebp", ["-v", "-pam", webp, "-o", pam], [/Time to decode picture: ([\d.]+)s/]);
  add("webp-decode", "webp_dec_simd", "decode", webp, "WebP decode", { ms: dwebpRun.ms, pixels: readPnm(fs.readFileSync(pam)).data });
});

const shot = pngCodec.decode(new Uint8Array(fs.readFileSync(screenshot)));
// The optimiser's input is the codec's encoding of the decoded screenshot, as in the page.
const pngInput = pngCodec.encode(shot.data, shot.width, shot.height);
{
  const label = `${path.basename(screenshot)} (${shot.width}x${shot.height})`;
  tasks.push({ id: "png-decode.s0", module: "png_simd", op: "decode", file: screenshot, label, what: "PNG decode" });
  tasks.push({ id: "png-encode.s0", module: "png_simd", op: "encode", file: screenshot, label, what: "PNG encode" });
  tasks.push({ id: "png-optimise.s0", module: "png_optimise_simd", op: "optimise", file: screenshot, label, what: "PNG optimise" });
  const encoded = file("s0.png");
  fs.writeFileSync(encoded, pngInput);
  const optimised = file("s0.native.png");
  const run = timeNative(nativeOptimise, [encoded, optimised], [/optimise: ([\d.]+) s/]);
  native.set("png-optimise.s0", { ms: run.ms, bytes: fs.readFileSync(optimised) });
}
// The page's whole PNG road against optipng -o2 on the same file.
const optipng = timeNative("optipng", ["-o2", "-quiet", "-clobber", "-out", file("s0.optipng.png"), screenshot]);

// The web view: one run of the page over every task.
const outDir = file("webview");
fs.mkdirSync(outDir);
const config = file("config.json");
fs.writeFileSync(config, JSON.stringify({
  builds: [{ name: "shipped", dir: wasmDir }],
  rounds: rounds + 1,
  fresh: false,
  tasks: tasks.map(({ id, module, op, file: f }) => ({ id, module, op, file: f })),
  mozJpegOptions: mozJpegDefaults,
  webpConfig: webpDefaults,
  out: outDir,
}));
const view = spawnSync("/usr/bin/python3", [path.join(here, "webview.py"), program, file("work"), config],
  { maxBuffer: 1 << 26, stdio: ["ignore", "pipe", "inherit"] });
if (view.status !== 0) throw new Error("the web view run failed");
const viewTimes = JSON.parse(view.stdout.toString());

// Node: the same calls on the same inputs.
const rows = [];
for (const t of tasks) {
  const m = await load(t.module);
  let fn;
  if (t.op === "decode") {
    const bytes = new Uint8Array(fs.readFileSync(t.file));
    fn = () => m.decode(bytes);
  } else if (t.op === "encode") {
    const img = t.module === "png_simd" ? shot : images.get(t.file);
    const opts = t.module === "mozjpeg_enc" ? [mozJpegDefaults] : t.module === "png_simd" ? [] : [webpDefaults];
    fn = () => m.encode(img.data, img.width, img.height, ...opts);
  } else {
    fn = () => m.optimise(pngInput, 2, false, false);
  }
  const node = timeNode(fn);
  const times = viewTimes[`shipped ${t.id}`];
  const viewBytes = fs.readFileSync(path.join(outDir, `shipped.${t.id}.bin`));
  const nodeBytes = Buffer.from(node.result.data ?? node.result);
  const nat = native.get(t.id);
  // The decoders' pixels against the native decoder's; the encoders' files against the tool's.
  let same = viewBytes.equals(nodeBytes);
  if (nat?.bytes) same &&= viewBytes.equals(nat.bytes);
  if (nat?.pixels) same &&= viewBytes.equals(Buffer.from(nat.pixels));
  rows.push({
    label: t.label, what: t.what, first: times.wall[0], view: median(times.wall.slice(1)),
    viewCpu: median(times.cpu.slice(1)), node: node.ms,
    native: nat?.ms, same, bytes: t.op === "decode" ? undefined : nodeBytes.length,
  });
}

// The photos turned by each Exif orientation (2 to 8): the decoder writes them upright; node only.
// Each turned call is timed right beside a plain one (in turn first and second), and the cost is
// the median of those pairs' ratios, which a machine's changing load shifts less than two medians
// taken apart.
const turnLimit = 0.1;
const turnCosts = photos.map((photo) => {
  const bytes = fs.readFileSync(photo);
  const time = (b) => {
    const t = performance.now();
    jpegDec.decode(b);
    return performance.now() - t;
  };
  time(bytes);
  const costs = [2, 3, 4, 5, 6, 7, 8].map((orientation) => {
    const turned = orientedJpeg(bytes, orientation);
    time(turned);
    const ratios = [];
    for (let i = 0; i < rounds; i++) {
      let plain;
      let over;
      if (i % 2) {
        plain = time(bytes);
        over = time(turned);
      } else {
        over = time(turned);
        plain = time(bytes);
      }
      ratios.push(over / plain - 1);
    }
    return { orientation, cost: median(ratios) };
  });
  return { photo, costs };
});
fs.rmSync(dir, { recursive: true });

const pad = (s, n) => String(s).padEnd(n);
const num = (x) => (Number.isFinite(x) ? x.toFixed(0) : "-").padStart(8);
const ratio = (a, b) => (Number.isFinite(a) && Number.isFinite(b) ? (a / b).toFixed(2) : "-").padStart(7);
console.log(`\nCodec modules: web view, node and native, median of ${rounds} (ms); "1st" is the web view's first call, ` +
  `"cpu" the web view's CPU time on its script thread\n`);
console.log(`${pad("input", 44)}${pad("operation", 20)}${"1st".padStart(8)}${"webview".padStart(8)}${"cpu".padStart(8)}` +
  `${"node".padStart(8)}${"native".padStart(8)}${"view/nat".padStart(9)}${"node/nat".padStart(9)}${"view/node".padStart(10)}  output`);
for (const r of rows) {
  console.log(`${pad(r.label, 44)}${pad(r.what, 20)}${num(r.first)}${num(r.view)}${num(r.viewCpu)}${num(r.node)}${num(r.native)}` +
    `  ${ratio(r.view, r.native)}  ${ratio(r.node, r.native)}   ${ratio(r.view, r.node)}  ` +
    `${r.same ? "identical" : "DIFFERS"}${r.bytes ? ` (${r.bytes} bytes)` : ""}`);
}
const within = (op, limit) => rows.filter((r) => r.what === op).every((r) => r.view / r.native <= limit);
const road = rows.filter((r) => r.what.startsWith("PNG ")).reduce((sum, r) => sum + r.view, 0);
console.log(`\nPNG road (decode + encode + optimise) in the web view: ${road.toFixed(0)} ms, optipng -o2 ` +
  `${optipng.ms.toFixed(0)} ms: ${(road / optipng.ms).toFixed(2)}x`);
console.log(`JPEG decoding turned by each Exif orientation, over the plain decoding (node, median of ${rounds} pairs): ` +
  turnCosts.map(({ photo, costs }) => `${path.basename(photo)}: ` +
    costs.map(({ orientation, cost }) => `${orientation} ${(cost * 100).toFixed(0)}%`).join(" ")).join("; "));
console.log(`JPEG decoding turned within ${turnLimit * 100}% of the plain decoding for every orientation: ` +
  `${turnCosts.every(({ costs }) => costs.every(({ cost }) => cost <= turnLimit)) ? "yes" : "NO"}`);
console.log(`WebP SIMD encoding in the web view within 1.3x of cwebp: ${within("WebP encode, SIMD", 1.3) ? "yes" : "NO"}`);
console.log(`JPEG encoding in the web view within 1.3x of native cjpeg: ${within("JPEG encode", 1.3) ? "yes" : "NO"}`);
console.log(`Optimiser in the web view within 1.2x of its native build: ${within("PNG optimise", 1.2) ? "yes" : "NO"}`);
console.log(`Every output identical across web view, node and native: ${rows.every((r) => r.same) ? "yes" : "NO"}`);
if (!rows.every((r) => r.same)) process.exitCode = 1;
