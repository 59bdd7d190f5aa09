// The built page in chromium at the window's 600 by 600: the vertical budget, what is opaque,
// the colours, text sizes and weights of every element, the format group's keys and labels, the
// list's rows and its scroll bar.
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { drop, openPage, type PageSession } from "./chromium";

const suite = "/usr/share/doc/libsixel-examples/examples/images/pngsuite/basic";
const photo = "/usr/share/go-1.19/src/image/testdata/video-001.png"; // shrinks as WebP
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

/** Copies of real files, so the drop writes only in the test folder. */
function copies(sources: string[]) {
  return sources.map((source) => {
    const p = path.join(dir, path.basename(source));
    fs.copyFileSync(source, p);
    return p;
  });
}

/** Copies of `n` real PNG files. */
function pngs(n: number) {
  const names = fs.readdirSync(suite).filter((f) => f.endsWith(".png")).slice(0, n);
  return copies(names.map((name) => path.join(suite, name)));
}

const box = (selector: string) =>
  page.$eval(selector, (e) => {
    const r = e.getBoundingClientRect();
    return { x: r.x, y: r.y, width: r.width, height: r.height };
  });
const listArea = '[style*="height: 500px"]';
const scrollBar = `${listArea} [data-orientation="vertical"][data-state]`;
const rows = "[data-radix-scroll-area-viewport] > div > div > div";
const checked = () => page.$$eval('[role="radio"]', (items) => items.map((i) => i.getAttribute("aria-checked") === "true"));
const focusedId = () => page.evaluate(() => document.activeElement?.id);

// What the eye sees and no box size shows: each element's computed look against the literal CSS
// values of its classes (the theme's colours as the rgb they resolve to). Elements are found by
// the page's structure and texts, not by the classes under test. The page at start, with the
// first format item focused from the keyboard, and with a list that overflows under the pointer.
const ink = "rgb(9, 9, 11)"; // hsl(240 10% 3.9%), the page's text colour
const primary = "rgb(24, 24, 27)"; // hsl(240 5.9% 10%), also the ring
const borderColour = "rgb(228, 228, 231)"; // hsl(240 5.9% 90%)
const clear = "rgba(0, 0, 0, 0)";
const noRing = `${clear} 0px 0px 0px 0px, ${clear} 0px 0px 0px 0px`;
const shadow = "rgba(0, 0, 0, 0.1) 0px 1px 3px 0px, rgba(0, 0, 0, 0.1) 0px 1px 2px -1px";
const text = (size: number, line: number, weight = "400") => ({
  "font-size": `${size}px`,
  "line-height": `${line}px`,
  "font-weight": weight,
});
type Look = Record<string, string>;
const looks: [phase: "start" | "focused" | "listed", what: string, selector: string, look: Look][] = [
  ["start", "body", "body", {
    color: ink, ...text(16, 24), "background-color": clear,
    "font-family": 'ui-sans-serif, system-ui, sans-serif, "Apple Color Emoji", "Segoe UI Emoji", "Segoe UI Symbol", "Noto Color Emoji"',
  }],
  ["start", "layout", "#root > div", { "background-color": "rgba(255, 255, 255, 0.5)", "border-top-color": borderColour, "border-top-width": "0px" }],
  ["start", "title bar", "[data-vorlix-drag-region]", {
    color: ink, "background-color": "rgb(255, 255, 255)", ...text(14, 20, "900"), "z-index": "20",
    "box-shadow": `${noRing}, rgba(0, 0, 0, 0.05) 0px 1px 2px 0px`,
  }],
  ["start", "content area", "#root > div > div:nth-child(2)", { opacity: "0.9", "overflow-y": "hidden", "background-color": clear }],
  ["start", "format panel", "div:has(> div > [role=radiogroup])", {
    "background-color": "rgba(255, 255, 255, 0.6)", "border-top-left-radius": "4px", "border-bottom-right-radius": "4px",
  }],
  ["start", "format row", "div:has(> [role=radiogroup])", { color: ink, ...text(12, 16) }],
  ["start", "caption", "text=输出格式:", { color: ink, ...text(12, 16) }],
  ["start", "format item", "[role=radio] >> nth=0", {
    color: primary, "border-top-color": primary, "border-left-color": primary, "border-top-width": "1px",
    "border-top-style": "solid", "border-top-left-radius": "9999px", "background-color": clear, cursor: "pointer",
    "box-shadow": `${noRing}, ${shadow}`,
  }],
  ["start", "check mark", "[role=radio] svg", { fill: primary }],
  ["start", "label", "label[for=format1]", { color: ink, ...text(14, 14, "500"), opacity: "1" }],
  ["start", "list area", '[style*="height: 500px"]', {
    "background-color": "rgba(255, 255, 255, 0.6)", "border-top-left-radius": "4px", "border-bottom-right-radius": "4px",
  }],
  ["start", "list viewport", "[data-radix-scroll-area-viewport]", { "border-top-left-radius": "4px" }],
  ["start", "empty text", "text=拖入图片文件开始处理", { color: "rgb(75, 85, 99)", ...text(12, 16), "text-align": "center" }],
  ["focused", "focused item", "[role=radio]:focus-visible", {
    "box-shadow": `rgb(255, 255, 255) 0px 0px 0px 0px, ${primary} 0px 0px 0px 1px, ${shadow}`,
    "outline-style": "solid", "outline-color": clear, "outline-width": "2px", "outline-offset": "2px",
  }],
  ["listed", "row", `${rows} >> nth=0`, { color: ink, ...text(16, 24), "border-top-color": borderColour, "border-top-width": "0px" }],
  ["listed", "thumbnail", "canvas[data-src] >> nth=0", { "border-top-left-radius": "2.8px", "border-bottom-right-radius": "2.8px" }],
  ["listed", "name", `${rows} > div:nth-child(2) > div:first-child >> nth=0`, { color: ink, ...text(14, 20) }],
  ["listed", "sizes", `${rows} > div:nth-child(2) > div:nth-child(2) >> nth=0`, { color: ink, ...text(12, 16, "900") }],
  ["listed", "new size", `${rows} > div:nth-child(2) > div:nth-child(2) > span >> nth=0`, { color: ink, ...text(12, 16, "900") }],
  ["listed", "saving", "text=/^-\\d+ %$/ >> nth=0", { color: "rgb(21, 128, 61)", ...text(16, 24, "900") }],
  ["listed", "scroll bar", '[data-orientation="vertical"][data-state]', {
    "border-left-color": clear, "border-left-width": "1px", "border-left-style": "solid", "user-select": "none", "touch-action": "none",
    "transition-property": "color, background-color, border-color, text-decoration-color, fill, stroke",
    "transition-duration": "0.15s", "transition-timing-function": "cubic-bezier(0.4, 0, 0.2, 1)",
  }],
  ["listed", "scroll thumb", '[data-orientation="vertical"][data-state] > div', { "background-color": borderColour, "border-top-left-radius": "9999px" }],
];

/** The computed values of the named properties of the element at `selector`. */
const lookOf = (selector: string, names: string[]) =>
  page.$eval(selector, (e, names) => {
    const style = getComputedStyle(e);
    return Object.fromEntries(names.map((n) => [n, style.getPropertyValue(n)]));
  }, names);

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

  it("draws every element in the colours, text sizes and weights of its classes", async () => {
    const seen: Record<string, Look> = {};
    const take = async (phase: string) => {
      for (const [p, what, selector, look] of looks) if (p === phase) seen[what] = await lookOf(selector, Object.keys(look));
    };
    await take("start");
    await page.keyboard.press("Tab");
    await page.waitForSelector("[role=radio]:focus-visible");
    await take("focused");
    await drop(page, copies([photo, ...pngs(11)]), 12);
    await page.mouse.move(300, 300);
    await page.mouse.move(300, 320);
    await page.waitForSelector(scrollBar);
    await take("listed");
    expect(seen).toEqual(Object.fromEntries(looks.map(([, what, , look]) => [what, look])));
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

    // The hide delay, 600 ms after the pointer leaves, counted on a clock that the test holds
    // (the page's timers faked and paused), so a busy machine cannot stretch or squeeze it: the
    // bar is still there a millisecond before the delay has run out, and goes when it has.
    // The faked clock runs on from now until paused, at a time well ahead of it however slowly
    // the machine gets there (with the pointer still inside, no hide timer is pending).
    await page.clock.install();
    await page.clock.pauseAt(Date.now() + 60_000);
    await page.mouse.move(300, 20);
    await page.clock.runFor(599);
    expect(await page.$(scrollBar)).not.toBeNull();
    await page.clock.runFor(1);
    await page.waitForSelector(scrollBar, { state: "detached", timeout: 10_000 });
  });
});
