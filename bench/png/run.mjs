// PNG benchmark: for real PNGs from Debian packages, the page's whole road for a PNG written as
// PNG (`decode`, `encode`, then `optimise` at the defaults) against `optipng -o2` on the same
// file, in the same run. Prints sizes, median times and the ratios against the targets: size no
// larger than optipng -o2, time within 1.5x of it, and within 1.0x on the large screenshots.
// Large images (over 4 million pixels) are run BENCH_LARGE_RUNS times (3), the others
// BENCH_RUNS times (5).
//
//   RIVELLO_WASM_DIR=<build>/wasm node bench/png/run.mjs [file.png ...]
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

const wasmDir = process.env.RIVELLO_WASM_DIR;
if (!wasmDir) throw new Error('set RIVELLO_WASM_DIR to the folder holding png.wasm');
const runs = Number(process.env.BENCH_RUNS ?? 5);
const largeRuns = Number(process.env.BENCH_LARGE_RUNS ?? 3);
const LARGE_PIXELS = 4e6;

// [file, kind, time target (ratio to optipng), name shown (the file's name)]
const TIME_TARGET = 1.5;
const DEFAULT_FILES = [
  ['/usr/share/doc/valgrind/html/images/dh-tree.png', 'large screenshot'],
  ['/usr/share/doc/valgrind/html/images/kcachegrind_xtree.png', 'screenshot'],
  ['/usr/share/doc/libsixel-examples/examples/images/snake.png', 'photograph'],
  ['/usr/share/gocode/src/golang.org/x/image/testdata/yellow_rose.png', 'photograph, alpha'],
  ['/usr/share/doc/libsixel-examples/examples/images/snake-palette.png', 'palette'],
  ['/usr/share/go-1.19/src/image/png/testdata/benchPaletted.png', 'palette'],
  ['/usr/share/doc/nodejs/contributing/doc_img/compare-boxplot.png', 'chart, 2100 x 2100'],
  ['/usr/share/freedombox/manual/en/images/Backups_Step1_v49.png', 'large screenshot', 1.0],
  ['/usr/share/freedombox/manual/en/images/Backups_Step4_v49.png', 'large screenshot', 1.0],
  ['/usr/share/wallpapers/Altai/contents/images/5120x2880.png', 'large photograph', TIME_TARGET, 'Altai'],
  ['/usr/share/wallpapers/Kay/contents/images/5120x2880.png', 'large photograph, alpha', TIME_TARGET, 'Kay'],
];
const files = process.argv.length > 2 ? process.argv.slice(2).map((f) => [f, '']) : DEFAULT_FILES;

async function load(name) {
  const factory = (await import(path.join(wasmDir, `${name}.js`))).default;
  return factory({ wasmBinary: fs.readFileSync(path.join(wasmDir, `${name}.wasm`)) });
}
// The SIMD forms, which every engine with SIMD runs.
const [png, opt] = await Promise.all([load('png_simd'), load('png_optimise_simd')]);

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'png-bench-'));

function optipng(file) {
  const out = path.join(tmp, 'optipng.png');
  const t0 = process.hrtime.bigint();
  execFileSync('optipng', ['-o2', '-quiet', '-clobber', '-out', out, file]);
  const ms = Number(process.hrtime.bigint() - t0) / 1e6;
  return { ms, size: fs.statSync(out).size };
}

const rows = [];
for (const [file, kind, timeTarget = TIME_TARGET, name = path.basename(file)] of files) {
  if (!fs.existsSync(file)) {
    console.log(`skipped (not installed): ${file}`);
    continue;
  }
  const bytes = new Uint8Array(fs.readFileSync(file));
  const { width, height } = png.decode(bytes);
  const n = width * height > LARGE_PIXELS ? largeRuns : runs;
  const ours = [];
  const theirs = [];
  let size = 0;
  let first = 0;
  // Interleaved, so that a busy machine weighs on both sides alike.
  for (let i = 0; i < n; i++) {
    const t0 = performance.now();
    const img = png.decode(bytes);
    const encoded = png.encode(img.data, img.width, img.height);
    const optimised = opt.optimise(encoded, 2, false, false);
    const ms = performance.now() - t0;
    if (i === 0) first = ms;
    ours.push(ms);
    size = optimised.length;
    theirs.push(optipng(file));
  }
  const o = { ms: median(ours), first, size };
  const t = { ms: median(theirs.map((x) => x.ms)), size: theirs[0].size };
  rows.push({ name, kind, timeTarget, w: width, h: height, input: bytes.length, o, t });
}
fs.rmSync(tmp, { recursive: true, force: true });

const pad = (s, n) => String(s).padStart(n);
console.log(`\ndecode + encode + optimise (wasm, level 2) vs optipng -o2 (native), median of ${runs} runs ` +
  `(${largeRuns} for images over ${LARGE_PIXELS / 1e6} MP)\n`);
console.log(`${'file'.padEnd(28)}${pad('size', 11)}${pad('ours', 9)}${pad('optipng', 9)}${pad('size', 7)}` +
  `${pad('ours ms', 9)}${pad('1st', 7)}${pad('optipng', 9)}${pad('time', 7)}`);
let ok = true;
for (const r of rows) {
  const sr = r.o.size / r.t.size;
  const tr = r.o.ms / r.t.ms;
  const slow = tr > r.timeTarget;
  ok &&= sr <= 1 && !slow;
  console.log(`${r.name.padEnd(28)}${pad(`${r.w}x${r.h}`, 11)}${pad(r.o.size, 9)}${pad(r.t.size, 9)}` +
    `${pad(sr.toFixed(3), 7)}${pad(r.o.ms.toFixed(0), 9)}${pad(r.o.first.toFixed(0), 7)}${pad(r.t.ms.toFixed(0), 9)}` +
    `${pad(tr.toFixed(2), 7)}  ${r.kind}${sr > 1 ? '  [size over target]' : ''}${slow ? `  [time over ${r.timeTarget}x]` : ''}`);
}
console.log(`\n${ok ? 'all within' : 'NOT all within'} the targets (size ratio <= 1, time ratio <= ${TIME_TARGET}, ` +
  'large screenshots <= 1.0)');
