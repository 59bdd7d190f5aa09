// The page's pure rules, each against its table of cases.
import { describe, expect, it } from "vitest";
import { formatSize, savingText } from "../../page/src/FileList";
import { kindOf, targetPath, type OutputFormat } from "../../page/src/convert";
import { mergeClassNames } from "../../page/ui/mergeClassNames";

describe("formatSize", () => {
  it.each([
    [undefined, "-"],
    [0, "-"],
    [1, "1.00 Bytes"],
    [1023, "1023.00 Bytes"],
    [1024, "1.00 KB"],
    [1152, "1.13 KB"],
    [1536, "1.50 KB"],
    [1048575, "1024.00 KB"],
    [1048576, "1.00 MB"],
    [123456789, "117.74 MB"],
    [2 ** 60, "1.00 EB"],
    [Number.MAX_SAFE_INTEGER, "8.00 PB"],
  ])("%s bytes → %s", (bytes, text) => {
    expect(formatSize(bytes)).toBe(text);
  });
});

describe("saving text", () => {
  it.each([
    [300000, 100000, "-67 %"],
    [200, 199, "-1 %"],
    [1000, 996, "-0 %"],
    [500, 500, "-0 %"],
    // Growth is shown as growth, never as "-" before a negative number.
    [1000, 1120, "+12 %"],
    [1000, 1004, "+0 %"],
    [1000, undefined, ""],
    [0, undefined, ""],
  ])("%s → %s: %s", (osize, nsize, text) => {
    expect(savingText(osize, nsize)).toBe(text);
  });
});

describe("mergeClassNames", () => {
  it.each([
    [["grid gap-2", "grid-flow-col"], "grid gap-2 grid-flow-col"],
    [["a", false, undefined, null, "", 0, "b"], "a b"],
    [[["a", ["b", { c: true, d: false }]], 7], "a b c 7"],
    [["px-2", "p-4"], "p-4"],
    [["p-4", "px-2"], "p-4 px-2"],
    [["text-sm", "leading-none"], "text-sm leading-none"],
    [["leading-none", "text-sm"], "text-sm"],
    [["hover:p-2 focus:p-2 p-2", "p-3"], "hover:p-2 focus:p-2 p-3"],
    [["focus:hover:p-2", "hover:focus:p-4"], "hover:focus:p-4"],
    [["bg-white bg-opacity-60", "bg-border"], "bg-opacity-60 bg-border"],
    [["unknown-thing", "unknown-thing p-1"], "unknown-thing unknown-thing p-1"],
    [["relative overflow-hidden", "mt-2 rounded bg-white bg-opacity-60 px-2"], "relative overflow-hidden mt-2 rounded bg-white bg-opacity-60 px-2"],
  ] as [unknown[], string][])("%j → %s", (values, text) => {
    expect(mergeClassNames(...(values as Parameters<typeof mergeClassNames>))).toBe(text);
  });
});

describe("target path", () => {
  // Every format against every kind, from the file's own name.
  const files = { jpg: "/p/a.jpg", png: "/p/a.png", webp: "/p/a.webp" } as const;
  it.each([
    ["origin", "jpg", "/p/a.jpg"],
    ["origin", "png", "/p/a.png"],
    ["origin", "webp", "/p/a.webp"],
    ["png", "jpg", "/p/a.png"],
    ["png", "png", "/p/a.png"],
    ["png", "webp", "/p/a.png"],
    ["jpg", "jpg", "/p/a.jpg"],
    ["jpg", "png", "/p/a.jpg"],
    ["jpg", "webp", "/p/a.jpg"],
    ["webp", "jpg", "/p/a.webp"],
    ["webp", "png", "/p/a.webp"],
    ["webp", "webp", "/p/a.webp"],
  ] as const)("%s from %s → %s", (format, kind, target) => {
    const path = files[kind];
    expect(targetPath(path, path.split(".").pop()!, kind, format)).toBe(target);
  });

  it.each([
    ["D:\\pics\\Cat.JPEG", "JPEG", "webp", "D:\\pics\\Cat.webp"],
    ["/p/photo.jpeg", "jpeg", "jpg", "/p/photo.jpeg"],
    ["/p/photo.PNG", "PNG", "origin", "/p/photo.PNG"],
    ["/p/photo.PNG", "PNG", "png", "/p/photo.PNG"],
    ["/p/photo.png", "png", "jpg", "/p/photo.jpg"],
    ["/p/png.png", "png", "webp", "/p/png.webp"],
    ["/p.png/x.webp", "webp", "png", "/p.png/x.png"],
    ["/p/a.b.Jpg", "Jpg", "png", "/p/a.b.png"],
  ] as const)("%s (%s) as %s → %s", (path, ext, format, target) => {
    expect(targetPath(path, ext, kindOf(ext)!, format as OutputFormat)).toBe(target);
  });

  it("refuses to guess when the path does not end with its extension", () => {
    expect(() => targetPath("/p/a.png/", "png", "png", "webp")).toThrow();
  });

  it.each([
    ["jpg", "jpg"],
    ["JPEG", "jpg"],
    ["Png", "png"],
    ["WEBP", "webp"],
    ["gif", undefined],
    ["", undefined],
    ["constructor", undefined],
  ])("kind of %j is %s", (ext, kind) => {
    expect(kindOf(ext)).toBe(kind);
  });
});
