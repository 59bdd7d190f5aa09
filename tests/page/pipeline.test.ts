// The pipeline under load, against the stand-in host and the real codec modules: files of two
// drops that run at once pass through their codec steps one at a time, each file's bytes are
// taken only at its turn, each file's write reaches the host before the next file's decoding
// starts, and nothing of a finished file stays alive. And the entries' list keys.
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import v8 from "node:v8";
import vm from "node:vm";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import type { Codecs, Optimise } from "../../page/codecs/registry";
import { createPipeline, defaultParams, OPTIMISER_MARKER, type ConvertParams } from "../../page/src/convert";
import { images, startHarness, type Harness } from "../codecs/registry/units";
import { captureConsole, installStandInHost, type ConsoleLine, type StandInHost } from "./standin-host";

v8.setFlagsFromString("--expose-gc");
const gc = vm.runInNewContext("gc") as () => void;

let harness: Harness;
let dir: string;
let host: StandInHost;
let logs: ConsoleLine[];

beforeAll(async () => {
  harness = await startHarness();
  dir = fs.mkdtempSync(path.join(os.tmpdir(), "page-pipeline-"));
});
afterAll(async () => {
  fs.rmSync(dir, { recursive: true, force: true });
  await harness?.server.close();
});
beforeEach(() => {
  logs = captureConsole();
  host = installStandInHost();
});
afterEach(() => vi.restoreAllMocks());

/**
 * The real codecs, watched: how many decoded images are alive (from a decoding's answer to the
 * end of the encoding that takes it), and at the start of every decoding whether the outputs
 * finished so far have all reached the host and whether anything of the files before (their read
 * bytes, images, outputs) is still reachable after a full collection.
 */
function watched({ codecs, optimise }: { codecs: Codecs; optimise: Optimise }) {
  const seen = {
    decodes: 0, alive: 0, mostAlive: 0, outputs: 0, writesBehind: [] as number[], leftAlive: [] as string[],
    // At each decoding: how many files' bytes the page has taken beyond those decoded so far.
    takenAhead: [] as number[],
  };
  const earlier: { what: string; ref: WeakRef<object>; old: boolean }[] = [];
  const keep = (what: string, value: object) => {
    const entry = { what, ref: new WeakRef(value), old: false };
    // A new WeakRef holds its target until the current job ends: judge only those of older jobs.
    setTimeout(() => (entry.old = true), 0);
    earlier.push(entry);
  };
  const checkReleased = () => {
    gc();
    for (const e of earlier) if (e.old && e.ref.deref() !== undefined && !seen.leftAlive.includes(e.what)) seen.leftAlive.push(e.what);
  };

  const onDecode = (bytes: object) => {
    seen.decodes++;
    seen.takenAhead.push(host.taken.length - seen.decodes);
    seen.writesBehind.push(seen.outputs - host.arrived.filter((c) => c.cmd === "plugin:fs|write_file").length);
    checkReleased();
    keep(`read bytes of decoding ${seen.decodes}`, bytes);
  };
  const watch = <K extends keyof Codecs>(key: K) => {
    const real = codecs[key];
    return {
      async decode(bytes: ArrayBuffer | Uint8Array) {
        onDecode(bytes);
        const image = await real.decode(bytes);
        seen.mostAlive = Math.max(seen.mostAlive, ++seen.alive);
        keep(`image of decoding ${seen.decodes}`, image);
        return image;
      },
      async encode(image: Parameters<Codecs[K]["encode"]>[0]) {
        try {
          const out = await real.encode(image);
          keep(`output of decoding ${seen.decodes}`, out);
          // A PNG output is finished only once optimised.
          if (key !== "png") seen.outputs++;
          return out;
        } finally {
          seen.alive--;
        }
      },
    };
  };
  const wrapped = { jpg: watch("jpg"), png: watch("png"), webp: watch("webp") } as unknown as Codecs;
  const wrappedOptimise: Optimise = async (png) => {
    const out = await optimise(png);
    keep(`optimised output of decoding ${seen.decodes}`, out);
    seen.outputs++;
    return out;
  };
  return { seen, codecs: wrapped, optimise: wrappedOptimise, checkReleased };
}

/** Where a file of these tests lands: over itself in its own format, else beside it. */
function landsAt(p: string, format: string) {
  const ext = path.extname(p).slice(1).toLowerCase();
  return (ext === "jpeg" ? "jpg" : ext) === format ? p : p.replace(/\.\w+$/, "." + format);
}

function place(folder: string, name: string, from: string | Buffer) {
  fs.mkdirSync(path.join(dir, folder), { recursive: true });
  const p = path.join(dir, folder, name);
  if (typeof from === "string") fs.copyFileSync(from, p);
  else fs.writeFileSync(p, from);
  return p;
}

describe("the pipeline, one image at a time", () => {
  it.each(["webp", "png"] as const)("converts to %s: two drops at once, each file decoded only after the file before has been written", async (format) => {
    const codecs = watched(harness.make());
    const pipeline = createPipeline({ codecs: codecs.codecs, optimise: codecs.optimise });
    const params: ConvertParams = { ...defaultParams(), format };
    const first = [
      place(format + "1", "slow.png", images.png),
      place(format + "1", "photo.jpeg", images.jpeg),
      place(format + "1", "bad.jpg", fs.readFileSync(images.jpeg).subarray(0, 200)),
      place(format + "1", "lossy.webp", images.webpLossy),
      place(format + "1", "Progressive.JPG", images.jpegProgressive),
    ];
    const second = [
      place(format + "2", "rose.webp", images.webpAlpha),
      place(format + "2", "notes.txt", Buffer.from("not an image")),
      place(format + "2", "Tux.PNG", images.pngOfWebpLossless),
    ];
    host.slow(first[0], 200); // the first path of the first drop is read last

    const [a, b] = await Promise.all([pipeline.convertDrop(first, params), pipeline.convertDrop(second, params)]);

    await new Promise((r) => setTimeout(r, 0));
    codecs.checkReleased();
    const { seen } = codecs;
    expect(seen.decodes).toBe(7);
    expect(seen.mostAlive).toBe(1);
    expect(seen.writesBehind).toEqual(Array(7).fill(0));
    // Every read was answered at once, but each file's bytes were taken only at its turn (the
    // text file's when it was found to be no image).
    expect(host.arrived.filter((c) => c.cmd === "plugin:fs|read_file")).toHaveLength(8);
    expect(seen.takenAhead.every((n) => n <= 1)).toBe(true);
    expect(seen.leftAlive).toEqual([]);

    // The lists: drop order, the damaged file without a new size, the text file left out.
    expect(a.map((e) => [e.name, e.nsize !== undefined])).toEqual([
      ["slow.png", true], ["photo.jpeg", true], ["bad.jpg", false], ["lossy.webp", true], ["Progressive.JPG", true],
    ]);
    expect(b.map((e) => e.name)).toEqual(["rose.webp", "Tux.PNG"]);
    for (const e of [...a, ...b].filter((x) => x.nsize !== undefined)) {
      expect(fs.statSync(landsAt(e.path, format)).size).toBe(e.nsize);
    }

    // The console: both records first (both drops start before any file is converted), then each
    // file's lines together: its target, and for PNG output the optimiser marker right after it.
    expect(logs.slice(0, 2)).toEqual([{ level: "log", value: params }, { level: "log", value: params }]);
    const rest = logs.slice(2);
    const targets = rest.filter((l) => l.level === "log" && l.value !== OPTIMISER_MARKER).map((l) => l.value);
    expect(targets).toHaveLength(6);
    expect(new Set(targets)).toEqual(new Set([...first, ...second].filter((p) => !/bad|notes/.test(p)).map((p) => landsAt(p, format))));
    rest.forEach((l, i) => {
      if (l.value === OPTIMISER_MARKER) expect(String(rest[i - 1].value)).toMatch(/\.png$/i);
      else if (format === "png" && l.level === "log") expect(rest[i + 1]?.value).toBe(OPTIMISER_MARKER);
    });
    expect(rest.filter((l) => l.level === "error")).toHaveLength(1);
  });
});

describe("the list keys", () => {
  // The entries of one drop are made within a millisecond or so, and React tells the rows apart
  // by their keys alone: the random part is all that keeps two entries of one millisecond (the
  // same file dropped twice, two files of one name) from sharing a key, so that React would
  // merge or drop their rows when it draws the list.
  it("gives every entry of a drop made in one millisecond a key of its own: the time, '-', a random whole number to 10000", async () => {
    const pipeline = createPipeline(harness.make());
    const photo = place("keys1", "tux.png", images.pngOfWebpLossless);
    const paths = [photo, photo, place("keys2", "tux.png", images.pngOfWebpLossless), place("keys3", "tux.png", images.pngOfWebpLossless)];
    vi.spyOn(Date, "now").mockReturnValue(1_700_000_000_000);
    // Math.random's least, a tie (1/32 of 10000 is 312.5, which goes up), a middle and its most.
    const random = vi.spyOn(Math, "random");
    for (const r of [0, 1 / 32, 0.5, 1 - 2 ** -53]) random.mockReturnValueOnce(r);

    const entries = await pipeline.convertDrop(paths, { ...defaultParams(), format: "webp" });

    expect(entries.map((e) => e.nsize !== undefined)).toEqual([true, true, true, true]);
    const keys = entries.map((e) => e.hash);
    expect(new Set(keys).size, `rows that would share a key: ${keys.join(", ")}`).toBe(keys.length);
    expect(new Set(keys)).toEqual(
      new Set(["1700000000000-0", "1700000000000-313", "1700000000000-5000", "1700000000000-10000"]),
    );
  });
});
