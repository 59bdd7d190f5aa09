// Sends the page's commands through the real bridge and prints one console line per check:
//   program-test: PASS name | program-test: FAIL name detail | program-test: done N failed
// The driver runs the program in a work folder of its own, which the host sees as /proc/self/cwd.
const V = window.__VORLIX__;
const DIR = "/proc/self/cwd";
const TAIL = "! You've been greeted from the host's own code!";

let failed = 0;
function report(name, ok, detail) {
  if (!ok) failed++;
  console.log("program-test: " + (ok ? "PASS " : "FAIL ") + name + (ok ? "" : " " + JSON.stringify(detail)));
}

async function send(cmd, args) {
  try {
    return { reply: await V.invoke(cmd, args) };
  } catch (e) {
    return { refusal: e };
  }
}

const same = (a, b) => JSON.stringify(a) === JSON.stringify(b);
const bytes = [0, 1, 2, 127, 128, 254, 255];

// In order: later cases read what earlier ones wrote. `reply` or `refusal` is the exact answer
// expected; `check` judges the reply when only part of it is fixed.
const cases = [
  { name: "greet", cmd: "greet", args: { name: "world" }, reply: "Hello, world" + TAIL },
  { name: "write_file", cmd: "plugin:fs|write_file", args: { path: DIR + "/out.bin", data: bytes }, reply: null },
  { name: "stat", cmd: "plugin:fs|stat", args: { path: DIR + "/out.bin" },
    check: (m) => m.size === bytes.length && m.isFile === true && m.isDirectory === false },
  { name: "read_file", cmd: "plugin:fs|read_file", args: { path: DIR + "/out.bin" }, reply: bytes },
  { name: "write_file typed array", cmd: "plugin:fs|write_file",
    args: { path: DIR + "/typed.bin", data: new Uint8Array(bytes) }, reply: null },
  { name: "read_file typed array", cmd: "plugin:fs|read_file", args: { path: DIR + "/typed.bin" }, reply: bytes },
  { name: "not granted", cmd: "plugin:shell|execute", args: {},
    refusal: "Command plugin:shell|execute not allowed by ACL" },
  { name: "unknown bare command", cmd: "hello", args: {}, refusal: "Command hello not found" },
];

async function run() {
  for (const c of cases) {
    const got = await send(c.cmd, c.args);
    if ("refusal" in c) report(c.name, same(got, { refusal: c.refusal }), got);
    else if (c.check) report(c.name, "reply" in got && c.check(got.reply), got);
    else report(c.name, same(got, { reply: c.reply }), got);
  }
}

run()
  .catch((e) => report("no exception", false, String((e && e.stack) || e)))
  .then(() => console.log("program-test: done " + failed + " failed"));
