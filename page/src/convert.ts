// The conversion of dropped files: read, decode by the file's own kind, encode in the chosen
// format, optimise PNG output, write over the source or beside it, measure.
import type { Codecs, ImageData, Optimise } from "../codecs/registry";
import * as host from "./host";

export type OutputFormat = "origin" | "png" | "jpg" | "webp";
export type Kind = "jpg" | "png" | "webp";

/** The options record that the format panel edits and every drop reads. */
export interface ConvertParams {
  format: OutputFormat;
  crop: string;
  target: string;
  size: string;
}

export function defaultParams(): ConvertParams {
  return { format: "webp", crop: "mw1280", target: "replace", size: "kb300" };
}

/** One entry of the processed-file list. `nsize` is absent when the conversion failed. */
export interface ProcessedFile {
  name: string;
  osize: number;
  src: string;
  hash: string;
  path: string;
  nsize?: number;
}

/** What the pipeline asks of the host. */
export interface PipelineHost {
  readFile(path: string): Promise<host.FileBytes>;
  stat(path: string): Promise<{ size: number }>;
  basename(path: string): Promise<string>;
  extname(path: string): Promise<string>;
  writeFile(path: string, data: Uint8Array): Promise<void>;
  convertFileSrc(path: string): string;
}

export interface PipelineDeps {
  codecs: Codecs;
  optimise: Optimise;
  host?: PipelineHost;
}

/** Logged just before a PNG output goes through the optimiser. */
export const OPTIMISER_MARKER = "png_optimise";

const kinds: Record<string, Kind> = { jpg: "jpg", jpeg: "jpg", png: "png", webp: "webp" };

/** The kind of a file by its extension in any letter case; undefined for other files. */
export function kindOf(extension: string): Kind | undefined {
  return Object.hasOwn(kinds, extension.toLowerCase()) ? kinds[extension.toLowerCase()] : undefined;
}

/** Where the output goes: over the source in its own format, else beside it with the extension replaced. */
export function targetPath(path: string, extension: string, kind: Kind, format: OutputFormat): string {
  if (format === "origin" || format === kind) return path;
  // The extension is the tail of the last component; a path that does not end with it (a
  // trailing separator) would otherwise send a new format over the source.
  if (!path.endsWith(extension)) throw new Error(`path does not end with its extension: ${path}`);
  return path.slice(0, path.length - extension.length) + format;
}

/** The list key: the time in milliseconds, "-", a random integer from 0 to 10000. */
export function entryHash(): string {
  return `${Date.now()}-${Math.round(Math.random() * 10000)}`;
}

const asBytes = (b: ArrayBuffer | Uint8Array) => (b instanceof Uint8Array ? b : new Uint8Array(b));

/**
 * Runs steps one after another, each starting when the one before has ended (fulfilled or not).
 * The codec steps of all files of the page pass through one of these.
 */
export function serialQueue(): <T>(step: () => Promise<T>) => Promise<T> {
  let last: Promise<unknown> = Promise.resolve();
  return (step) => {
    const run = last.then(step);
    last = run.catch(() => undefined);
    return run;
  };
}

/**
 * Lets the event loop run one task. The web view holds the page's requests while its script
 * thread is busy, also across microtasks: only a task lets a request sent before it reach the host.
 */
export const nextTask = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

export function createPipeline({ codecs, optimise, host: h = host }: PipelineDeps) {
  // One image at a time: each file's codec step (decode, encode, optimise, the result copied out,
  // its write sent) runs whole before the next file's begins, across every drop of the page. So
  // at most one decoded image is alive, and each file lands on disk when its step has ended.
  // Without it, the conversions that continue through microtasks run one decode after another
  // before the first encode (the encoder's module loads at its first call), and a drop of 150
  // photos holds all its decoded images at once.
  const codecStep = serialQueue();

  /** One dropped path: its entry, or null when it is not an image file or cannot be read. */
  async function convertFile(path: string, params: ConvertParams): Promise<ProcessedFile | null> {
    let file: host.FileBytes | undefined, osize: number, name: string, extension: string;
    try {
      file = await h.readFile(path);
      osize = (await h.stat(path)).size;
      name = await h.basename(path);
      extension = await h.extname(path);
    } catch (error) {
      // A folder, a name without extension, an unreadable file: no entry, the drop goes on. A
      // file that was answered is still read to its end, so that the host lets it go.
      file?.take().catch(() => undefined);
      console.error(error);
      return null;
    }
    const kind = kindOf(extension);
    if (!kind) {
      // Another kind of file: read whole, then skipped.
      await file.take().catch(() => undefined);
      return null;
    }

    const format = params.format;
    const output: Kind = format === "origin" ? kind : format;
    const entry: ProcessedFile = { name, osize, src: h.convertFileSrc(path), hash: entryHash(), path };
    try {
      const step = await codecStep(async () => {
        // The file's bytes are taken only now, when its turn has come: every file of the drop was
        // answered at once, but the page holds the bytes of one at a time.
        let bytes: Uint8Array | undefined;
        const answered = file!;
        file = undefined;
        try {
          bytes = await answered.take();
        } catch (error) {
          return { unread: error };
        }
        let image: ImageData | undefined;
        try {
          image = await codecs[kind].decode(bytes);
        } finally {
          // The file's bytes are not needed once decoded (or found damaged).
          bytes = undefined;
        }
        // Back to the event loop after every codec call, which can hold the thread for seconds:
        // the web process notices that its program has ended only there.
        await nextTask();
        let encoded = asBytes(await codecs[output].encode(image));
        image = undefined;
        const target = targetPath(path, extension, kind, format);
        console.log(target);
        if (output === "png") {
          console.log(OPTIMISER_MARKER);
          await nextTask();
          encoded = asBytes(await optimise(encoded));
        }
        // The write request holds the output until the host has written it.
        const written = h.writeFile(target, encoded);
        written.catch(() => undefined); // its failure is taken where it is awaited, below
        await nextTask();
        return { target, written };
      });
      if ("unread" in step) {
        // The read failed after all (the file changed while it was sent): as any failed read.
        console.error(step.unread);
        return null;
      }
      await step.written;
      entry.nsize = (await h.stat(step.target)).size;
    } catch (error) {
      console.error(error);
    }
    return entry;
  }

  /** Converts every path of one drop at once; the entries come back in drop order. */
  async function convertDrop(paths: string[], params: ConvertParams): Promise<ProcessedFile[]> {
    console.log(params);
    const outcomes = await Promise.all(paths.map((p) => convertFile(p, params)));
    return outcomes.filter((o): o is ProcessedFile => o !== null);
  }

  return { convertFile, convertDrop };
}
