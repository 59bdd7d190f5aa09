import { useEffect, useRef } from "react";
import { serialQueue } from "./convert";

// A thumbnail is the whole dropped photo, which the web view would keep decoded at full size
// (15-20 MP, 60-80 MB) for as long as an image element shows it, however small it is drawn: a
// long list kept gigabytes of them. So each row's photo is loaded from its address (`src`, the
// asset-scheme address of the dropped path) into an image of its own, decoded away from the
// script thread, drawn small into the row's canvas, cover-cropped, and let go; one photo at a
// time, and only for rows near the visible part of the list.

/** The photos drawn one at a time, across every list. */
const oneAtATime = serialQueue();

/** Draws the centred square of the image into the whole canvas, halving it in steps that each
 *  average neighbouring pixels first, so a photo far larger than the canvas keeps its detail. */
function drawCovered(canvas: HTMLCanvasElement, image: HTMLImageElement) {
  const context = canvas.getContext("2d");
  const { naturalWidth: w, naturalHeight: h } = image;
  if (!context || !w || !h) return;
  let side = Math.min(w, h);
  let source: CanvasImageSource = image;
  let x = (w - side) / 2;
  let y = (h - side) / 2;
  const steps: HTMLCanvasElement[] = [];
  while (side / 2 >= canvas.width * 2) {
    const half = Math.ceil(side / 2);
    const step = document.createElement("canvas");
    step.width = step.height = half;
    step.getContext("2d")?.drawImage(source, x, y, side, side, 0, 0, half, half);
    steps.push(step);
    source = step;
    x = y = 0;
    side = half;
  }
  context.imageSmoothingQuality = "high";
  context.drawImage(source, x, y, side, side, 0, 0, canvas.width, canvas.height);
  for (const step of steps) step.width = step.height = 0; // their pixels go now, not at collection
}

/** Loads the photo at `src` and draws it into the canvas, unless the row has gone meanwhile. A
 *  photo that cannot be loaded leaves the canvas empty. */
async function drawThumbnail(canvas: HTMLCanvasElement, src: string) {
  if (!canvas.isConnected) return;
  const image = new Image();
  image.decoding = "async";
  image.src = src;
  try {
    await image.decode();
    if (canvas.isConnected) drawCovered(canvas, image);
  } catch {
    // Not loaded (gone, refused, not an image): no picture.
  } finally {
    image.src = ""; // the decoded photo is let go
  }
}

/** The row's thumbnail: the photo at `src`, 2rem square, cover-cropped, with rounded corners. */
export function Thumbnail({ src }: { src: string }) {
  const ref = useRef<HTMLCanvasElement>(null);
  useEffect(() => {
    const canvas = ref.current;
    if (!canvas) return;
    const pixels = Math.round(32 * (window.devicePixelRatio || 1));
    canvas.width = canvas.height = pixels;
    let queued = false;
    const queue = () => {
      if (queued) return;
      queued = true;
      void oneAtATime(() => drawThumbnail(canvas, src));
    };
    if (typeof IntersectionObserver === "undefined") {
      queue();
      return;
    }
    // Near the visible part of the list: within a list's height of it.
    const near = new IntersectionObserver((seen) => seen.some((e) => e.isIntersecting) && queue(), {
      root: canvas.closest("[data-radix-scroll-area-viewport]"),
      rootMargin: "100% 0px",
    });
    near.observe(canvas);
    return () => near.disconnect();
  }, [src]);
  return <canvas ref={ref} data-src={src} className="h-8 w-8 rounded-md" />;
}
