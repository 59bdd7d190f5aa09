// The built page in chromium at the window's 600 by 600: the vertical budget, what is opaque,
// the format group's keys and labels, the list's rows and its scroll bar.
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { drop, openPage, type PageSession } from "./chromium";

const suite = "/usr/share/doc/libsixel-examples/examples/images/pngsuite/basic";
let dir: string;
let session: PageSession;
let page: Page;

beforeAll(() => {
  dir = fs.mkdtempSync(path.join(os.tmpdir(), "page-layout-"));
});
afterAll(() => fs.rmSync(dir, { recursive: true, force: true }));
beforeEach(async () => {
  session = await openPage();
  page = session.page;
  return () => session.close();
});

/** Copies of `n` real PNG files, so the drop writes only in the test folder. */
function pngs(n: number) {
  const names = fs.readdirSync(suite).filter((f) => f.endsWith(".png")).slice(0, n);
  return names.map((name) => {
    const p = path.join(dir, name);
    fs.copyFileSync(path.join(suite, name), p);
    return p;
  });
}

const box = (selector: string) =>
  page.$eval(selector, (e) => {
    const r = e.getBoundingClientRect();
    return { x: r.x, y: r.y, width: r.width, height: r.height };
  });
const listArea = '[style*="height: 500px"]';
const scrollBar = `${listArea} [data-orientation="vertical"][data-state]`;
const checked = () => page.$$eval('[role="radio"]', (items) => items.map((i) => i.getAttribute("aria-checked") === "true"));
const focusedId = () => page.evaluate(() => document.activeElement?.id);

describe("page in chromium", () => {
  it("keeps the vertical budget, never scrolls, and only the title bar is opaque", async () => {
    expect(await box("[data-vorlix-drag-region]")).toEqual({ x: 0, y: 0, width: 600, height: 28 });
    expect(await page.$eval("[data-vorlix-drag-region]", (e) => e.textContent)).toBe("Rivello");
    expect(await box("[data-vorlix-drag-region] img")).toMatchObject({ width: 24, height: 24 });
    expect(await box(".p-2.rounded")).toEqual({ x: 8, y: 40, width: 584, height: 40 });
    expect(await box(listArea)).toEqual({ x: 8, y: 88, width: 584, height: 500 });
    expect(await page.getByText("拖入图片文件开始处理").isVisible()).toBe(true);
    const scroll = await page.evaluate(() => {
      window.scrollTo(0, 100);
      return { y: window.scrollY, height: document.documentElement.scrollHeight };
    });
    expect(scroll).toEqual({ y: 0, height: 600 });
    // Every element's own background: only the title bar's has no transparency.
    const backgrounds = await page.evaluate(() =>
      [document.documentElement, ...document.querySelectorAll("body, body *")].map((e) => ({
        tag: e.tagName,
        drag: e.hasAttribute("data-vorlix-drag-region"),
        bg: getComputedStyle(e).backgroundColor,
      })),
    );
    const opaque = backgrounds.filter((b) => !/^rgba\(.*, 0(\.\d+)?\)$|^transparent$/.test(b.bg));
    expect(opaque).toEqual([{ tag: "DIV", drag: true, bg: "rgb(255, 255, 255)" }]);
    expect(backgrounds.find((b) => b.tag === "HTML")!.bg).toBe("rgba(0, 0, 0, 0)");
    expect(await page.$eval(".h-screen", (e) => getComputedStyle(e).opacity)).toBe("0.9");
  });

  it("moves through the formats with the keys of a horizontal group, and selects by label", async () => {
    expect(await checked()).toEqual([false, false, false, true]);
    await page.keyboard.press("Tab");
    expect(await focusedId()).toBe("format4");
    const steps: [string, boolean[], string][] = [
      ["ArrowRight", [true, false, false, false], "format1"], // wraps to the first
      ["ArrowLeft", [false, false, false, true], "format4"], // and back
      ["ArrowLeft", [false, false, true, false], "format3"],
      ["ArrowUp", [false, false, true, false], "format3"],
      ["ArrowDown", [false, false, true, false], "format3"],
      ["Home", [false, false, true, false], "format1"], // focus only
      ["Enter", [false, false, true, false], "format1"],
      ["Space", [true, false, false, false], "format1"],
    ];
    for (const [key, selection, focus] of steps) {
      // Held as a person holds a key: the group moves the focus just after the key goes down.
      await page.keyboard.press(key, { delay: 80 });
      await expect.poll(async () => [key, await checked(), await focusedId()]).toEqual([key, selection, focus]);
    }
    const logged = session.console.length;
    await page.getByText("PNG", { exact: true }).click();
    await expect.poll(checked).toEqual([false, true, false, false]);
    await page.getByText("PNG", { exact: true }).click(); // already selected: nothing
    await page.waitForTimeout(100);
    expect(session.console.slice(logged).filter((l) => l.startsWith("log: "))).toHaveLength(1);
  });

  it("lists rows every 3rem and shows the scroll bar on hover only while the list overflows", async () => {
    await drop(page, pngs(2), 2);
    await page.hover(listArea);
    await page.waitForTimeout(200);
    expect(await page.$(scrollBar)).toBeNull();

    await page.mouse.move(300, 20); // onto the title bar, past the hide delay
    await page.waitForTimeout(700);
    await drop(page, pngs(12), 12);
    const tops = await page.$$eval("canvas[data-src]", (all) => all.map((i) => i.closest(".my-1")!.getBoundingClientRect().top));
    expect(tops.slice(1).map((t, i) => t - tops[i])).toEqual(Array(11).fill(48));
    // Each visible row's thumbnail is its photo drawn into a 2rem square: every pixel painted
    // (cover-cropped), the corners rounded by the style.
    expect(await box("canvas[data-src]")).toMatchObject({ width: 32, height: 32 });
    const painted = () =>
      page.$$eval("canvas[data-src]", (all) =>
        all.slice(0, 9).map((c) => {
          const data = (c as HTMLCanvasElement).getContext("2d")!.getImageData(0, 0, c.width, c.height).data;
          let opaque = 0;
          for (let i = 3; i < data.length; i += 4) opaque += data[i] > 0 ? 1 : 0;
          return opaque === c.width * c.height;
        }),
      );
    await expect.poll(painted, { timeout: 30_000 }).toEqual(Array(9).fill(true));
    expect(await page.$eval("canvas[data-src]", (c) => getComputedStyle(c).borderTopLeftRadius)).not.toBe("0px");
    expect(await page.$(scrollBar)).toBeNull(); // the pointer is outside the area
    await page.mouse.move(300, 300);
    await page.mouse.move(300, 320);
    await page.waitForSelector(scrollBar);
    expect(await box(scrollBar)).toMatchObject({ x: 582, y: 88, width: 10, height: 500 });
    await page.mouse.move(300, 20);
    const left = Date.now();
    await page.waitForTimeout(300);
    expect(await page.$(scrollBar)).not.toBeNull();
    await page.waitForSelector(scrollBar, { state: "detached", timeout: 3000 });
    expect(Date.now() - left).toBeGreaterThanOrEqual(600);
  });
});
