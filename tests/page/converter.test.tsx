// The Converter as the page mounts it, against the stand-in host and the real codec modules:
// every drop is converted whole, on disk, and replaces the list in drop order.
import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { images, startHarness, type Harness } from "../codecs/registry/units";
import { captureConsole, installStandInHost, type ConsoleLine, type StandInHost } from "./standin-host";

let harness: Harness;
vi.mock("../../page/codecs", async () => {
  const { startHarness } = await import("../codecs/registry/units");
  harness = await startHarness();
  return harness.make();
});
const { Converter } = await import("../../page/src/Converter");
const { OPTIMISER_MARKER } = await import("../../page/src/convert");

let dir: string;
let host: StandInHost;
let logs: ConsoleLine[];

beforeAll(() => {
  dir = fs.mkdtempSync(path.join(os.tmpdir(), "page-converter-"));
});
afterAll(async () => {
  fs.rmSync(dir, { recursive: true, force: true });
  await harness?.server.close();
});
beforeEach(() => {
  logs = captureConsole();
  host = installStandInHost();
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

/** A copy of a real image file in the test folder under `name`. */
function place(name: string, from: string) {
  const p = path.join(dir, name);
  fs.copyFileSync(from, p);
  return p;
}

const rows = () => [...document.querySelectorAll("canvas[data-src]")].map((c) => c.closest("div.my-1")!.textContent);

/** Mounts the Converter, waits for its subscription, drops `paths` and waits for the list. */
async function mountAndDrop(paths: string[]) {
  render(<Converter />);
  await waitFor(() => expect(host.calls.some((c) => c.cmd === "plugin:event|listen")).toBe(true));
  const before = document.body.innerHTML;
  await act(async () => host.drop(paths));
  return before;
}

async function dropAndWait(paths: string[], expectRows: number) {
  const before = document.body.innerHTML;
  await act(async () => host.drop(paths));
  await waitFor(() => expect(document.body.innerHTML).not.toBe(before), { timeout: 30_000 });
  expect(rows()).toHaveLength(expectRows);
}

describe("Converter", () => {
  it("subscribes once, shows the empty text, and lists a drop in drop order when replies come out of order", async () => {
    const a = place("first.png", images.png);
    const b = place("second.JPEG", images.jpeg);
    const c = place("third.webp", images.webpLossy);
    host.slow(a, 300); // the first path finishes last
    render(<Converter />);
    expect(screen.getByText("拖入图片文件开始处理")).toBeTruthy();
    await waitFor(() => expect(host.calls.filter((x) => x.cmd === "plugin:event|listen")).toHaveLength(1));
    expect(host.calls[0].args).toMatchObject({ event: "host://file-drop", target: { kind: "Any" } });

    await dropAndWait([a, b, c], 3);
    // All three reads went out together, in drop order, before anything else.
    expect(host.calls.slice(1, 4).map((x) => [x.cmd, x.args.path])).toEqual([a, b, c].map((p) => ["plugin:fs|read_file", p]));
    expect(rows().map((r) => r!.split("原始大小")[0])).toEqual(["first.png", "second.JPEG", "third.webp"]);
    expect(screen.queryByText("拖入图片文件开始处理")).toBeNull();
    for (const p of [a, b, c]) {
      const target = p.replace(/\.\w+$/, ".webp");
      expect(fs.readFileSync(target).subarray(8, 12).toString()).toBe("WEBP");
    }
    // The source of a beside-write stays; the thumbnail names the dropped path.
    expect(fs.readFileSync(a).equals(fs.readFileSync(images.png))).toBe(true);
    expect([...document.querySelectorAll("canvas[data-src]")].map((i) => i.getAttribute("data-src"))).toEqual(
      [a, b, c].map((p) => `asset://localhost/${encodeURIComponent(p)}`),
    );
    // Thumbnails are whole photos, drawn small into canvases: no element of the list shows a
    // photo itself (the web view would keep each decoded at full size while it is shown).
    expect(document.querySelectorAll("img")).toHaveLength(0);
    expect(host.calls.filter((x) => x.cmd === "plugin:event|listen")).toHaveLength(1);
  });

  it("keeps a damaged file listed without a new size, skips other files after reading them, and lists the rest past a folder", async () => {
    const good = place("good.png", images.png);
    const bad = path.join(dir, "bad.jpg");
    fs.writeFileSync(bad, fs.readFileSync(images.jpeg).subarray(0, 200));
    const notes = path.join(dir, "notes.txt");
    fs.writeFileSync(notes, "hello");
    const folder = fs.mkdtempSync(path.join(dir, "folder-"));
    const noExtension = path.join(dir, "README");
    fs.writeFileSync(noExtension, "x");
    await mountAndDrop([]);
    await waitFor(() => expect(screen.getByText("拖入图片文件开始处理")).toBeTruthy());

    logs.length = 0;
    await dropAndWait([folder, good, notes, bad, noExtension], 2);
    expect(host.calls.filter((x) => x.cmd === "plugin:fs|read_file").map((x) => x.args.path)).toEqual([
      folder, good, notes, bad, noExtension,
    ]);
    const [goodRow, badRow] = rows();
    expect(goodRow).toMatch(/^good\.png原始大小[\d.]+ KB处理后[\d.]+ KB-\d+ %$/);
    expect(badRow).toBe("bad.jpg原始大小200.00 Bytes处理后-");
    expect(fs.existsSync(path.join(dir, "bad.webp"))).toBe(false);
    expect(fs.existsSync(path.join(dir, "notes.webp"))).toBe(false);
    // One error line each for the folder, the damaged file and the name without extension.
    const errors = logs.filter((l) => l.level === "error").map((l) => String(l.value));
    expect(errors).toHaveLength(3);
    expect(errors.some((e) => e.startsWith(`failed to read file at path: ${folder}`))).toBe(true);
    expect(errors).toContain("path does not have an extension");
  });

  it("logs the record, the target and the optimiser marker in order, and a second drop replaces the first", async () => {
    const a = place("one.png", images.png);
    const b = place("two.jpg", images.jpeg);
    const c = place("three.webp", images.webpLossy);
    await mountAndDrop([]);
    fireEvent.click(screen.getByText("PNG"));
    expect(logs.at(-1)).toEqual({ level: "log", value: { format: "png", crop: "mw1280", target: "replace", size: "kb300" } });

    logs.length = 0;
    await dropAndWait([a], 1);
    expect(logs).toEqual([
      { level: "log", value: { format: "png", crop: "mw1280", target: "replace", size: "kb300" } },
      { level: "log", value: a },
      { level: "log", value: OPTIMISER_MARKER },
    ]);
    // In place: the PNG was written over itself.
    expect(fs.readFileSync(a).equals(fs.readFileSync(images.png))).toBe(false);

    fireEvent.click(screen.getByText("JPG"));
    await dropAndWait([b, c], 2);
    expect(rows().map((r) => r!.split("原始大小")[0])).toEqual(["two.jpg", "three.webp"]);
    expect(fs.readFileSync(b).subarray(0, 3)).toEqual(Buffer.from([0xff, 0xd8, 0xff]));
    expect(fs.readFileSync(path.join(dir, "three.jpg")).subarray(0, 3)).toEqual(Buffer.from([0xff, 0xd8, 0xff]));

    // A drop of nothing convertible empties the list again.
    const other = path.join(dir, "other.gif");
    fs.writeFileSync(other, "GIF89a");
    const before = document.body.innerHTML;
    await act(async () => host.drop([other]));
    await waitFor(() => expect(document.body.innerHTML).not.toBe(before));
    expect(screen.getByText("拖入图片文件开始处理")).toBeTruthy();
  });
});
