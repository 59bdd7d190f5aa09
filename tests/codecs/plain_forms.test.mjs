// Whether the module files run on an engine without WebAssembly SIMD: binaryen's validator (from
// emscripten's toolchain) with every feature but SIMD allowed must accept every module a page on
// such an engine loads, the plain forms and the JPEG modules. Each SIMD form must be refused by
// the same check: it shows that the check sees SIMD instructions, and that the fast forms use them.
import { test } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { twoForms, wasmDir } from "./support.mjs";

const withoutSimd = (name) => {
  const file = path.join(wasmDir, `${name}.wasm`);
  assert.ok(fs.existsSync(file), `${file} is built`);
  const run = spawnSync("wasm-opt", ["--all-features", "--disable-simd", file, "-o", "/dev/null"], { encoding: "utf8", maxBuffer: 1 << 30 });
  assert.equal(run.error, undefined, "wasm-opt runs");
  return { valid: run.status === 0, errors: run.stderr };
};

const cases = [
  ...["mozjpeg_dec", "mozjpeg_enc", ...twoForms].map((name) => [name, true]),
  ...twoForms.map((name) => [`${name}_simd`, false]),
];

for (const [name, plain] of cases) {
  test(`${name} ${plain ? "validates" : "does not validate"} without SIMD`, () => {
    const { valid, errors } = withoutSimd(name);
    if (plain) assert.ok(valid, `${name}.wasm needs more than the engine offers:\n${errors.slice(0, 600)}`);
    else {
      assert.ok(!valid, `${name}.wasm holds no SIMD instruction`);
      assert.match(errors, /SIMD/);
    }
  });
}
