// The host commands the page sends, typed, over the bridge the host installs in every page.

/** What the host installs as `window.__VORLIX__`. */
export interface HostBridge {
  invoke(cmd: string, args?: Record<string, unknown>, options?: { bytes?: boolean; later?: boolean }): Promise<unknown>;
  transformCallback(fn: (value: never) => void, once?: boolean): number;
  unregisterCallback(id: number): void;
  convertFileSrc(path: string, protocol?: string): string;
}

function bridge(): HostBridge {
  return (window as unknown as { __VORLIX__: HostBridge }).__VORLIX__;
}

/** The reply of `stat`, as the page keeps it. */
export interface FileMetadata {
  isFile: boolean;
  isDirectory: boolean;
  isSymlink: boolean;
  size: number;
  mtime: Date | null;
  atime: Date | null;
  birthtime: Date | null;
  readonly: boolean;
  fileAttributes: number | undefined;
  dev: number | null;
  ino: number | null;
  mode: number | null;
  nlink: number | null;
  uid: number | null;
  gid: number | null;
  rdev: number | null;
  blksize: number | null;
  blocks: number | null;
}

export interface EventEnvelope<T> {
  event: string;
  id: number;
  payload: T;
}

/** The payload of the file-drop events. */
export interface DropPayload {
  paths: string[];
  position: { x: number; y: number };
}

export type UnlistenFn = () => Promise<void>;

const date = (ms: unknown) => (typeof ms === "number" ? new Date(ms) : null);

/** A file the host has answered: its bytes, taken when they are wanted, once. */
export interface FileBytes {
  take(): Promise<Uint8Array>;
}

/**
 * The whole file. The host answers at once; its bytes come as an array of numbers when they are
 * taken, scanned into one buffer. Until then the host holds the open file and sends little.
 */
export function readFile(path: string): Promise<FileBytes> {
  return bridge().invoke("plugin:fs|read_file", { path }, { bytes: true, later: true }) as Promise<FileBytes>;
}

/** Replaces the file's whole content with `data` (created when missing). */
export async function writeFile(path: string, data: Uint8Array): Promise<void> {
  await bridge().invoke("plugin:fs|write_file", { path, data });
}

export async function stat(path: string): Promise<FileMetadata> {
  const m = (await bridge().invoke("plugin:fs|stat", { path })) as Record<string, unknown>;
  return {
    isFile: m.isFile as boolean,
    isDirectory: m.isDirectory as boolean,
    isSymlink: m.isSymlink as boolean,
    size: m.size as number,
    mtime: date(m.mtime),
    atime: date(m.atime),
    birthtime: date(m.birthtime),
    readonly: m.readonly as boolean,
    fileAttributes: m.fileAttributes as number | undefined,
    dev: m.dev as number | null,
    ino: m.ino as number | null,
    mode: m.mode as number | null,
    nlink: m.nlink as number | null,
    uid: m.uid as number | null,
    gid: m.gid as number | null,
    rdev: m.rdev as number | null,
    blksize: m.blksize as number | null,
    blocks: m.blocks as number | null,
  };
}

/** The last component of the path. */
export function basename(path: string): Promise<string> {
  return bridge().invoke("plugin:path|basename", { path }) as Promise<string>;
}

/** The extension without its dot, in the path's own letter case. */
export function extname(path: string): Promise<string> {
  return bridge().invoke("plugin:path|extname", { path }) as Promise<string>;
}

/** Subscribes `handler` to `event` from any target; the answer ends the subscription. */
export async function listen<T>(event: string, handler: (envelope: EventEnvelope<T>) => void): Promise<UnlistenFn> {
  const b = bridge();
  const callback = b.transformCallback(handler as (value: never) => void, false);
  const eventId = (await b.invoke("plugin:event|listen", { event, target: { kind: "Any" }, handler: callback })) as number;
  return async () => {
    await b.invoke("plugin:event|unlisten", { event, eventId });
  };
}

/** A local path as its address on the asset scheme; made here, without asking the host. */
export function convertFileSrc(path: string, protocol = "asset"): string {
  return bridge().convertFileSrc(path, protocol);
}
