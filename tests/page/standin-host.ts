// A stand-in for the host behind the page's bridge: the same commands over the real file system,
// with the host's refusal texts, and drops raised on demand. Replies can be held back per path.
// Like the web view, it takes a request only when the page's script thread gets to its next task.
import fs from "node:fs";
import nodePath from "node:path";
import { vi } from "vitest";

export interface Call {
  cmd: string;
  args: Record<string, unknown>;
}

export interface StandInHost {
  /** Every request as the page sent it; file bytes are recorded as their length only, so that
   *  the host holds none of them once it has answered. */
  calls: Call[];
  /** The requests in the order they reached the host. */
  arrived: Call[];
  /** Raises the file-drop event with these paths. */
  drop(paths: string[]): void;
  /** Delays the replies to reads of `path` by `ms`. */
  slow(path: string, ms: number): void;
  /** The paths whose bytes the page has taken, in that order (a read answered with
   *  options.later gives its bytes only when they are taken, as the bridge does). */
  taken: string[];
}

export function installStandInHost(): StandInHost {
  const callbacks = new Map<number, (value: unknown) => void>();
  const listeners: { id: number; handler: number }[] = [];
  const delays = new Map<string, number>();
  const calls: Call[] = [];
  const arrived: Call[] = [];
  const taken: string[] = [];
  let nextCallback = 1;
  let nextListener = 1;

  const answer = (cmd: string, args: Record<string, unknown>): unknown => {
    const path = args.path as string;
    switch (cmd) {
      case "plugin:fs|read_file":
        try {
          return new Uint8Array(fs.readFileSync(path));
        } catch (e) {
          throw `failed to read file at path: ${path} with error: ${(e as Error).message}`;
        }
      case "plugin:fs|stat":
        try {
          return { isFile: true, isDirectory: false, isSymlink: false, size: fs.statSync(path).size, mtime: 0 };
        } catch (e) {
          throw `failed to get metadata of path: ${path} with error: ${(e as Error).message}`;
        }
      case "plugin:fs|write_file":
        fs.writeFileSync(path, args.data as Uint8Array);
        return null;
      case "plugin:path|basename":
        return nodePath.basename(path);
      case "plugin:path|extname": {
        const ext = nodePath.extname(path);
        if (!ext) throw "path does not have an extension";
        return ext.slice(1);
      }
      case "plugin:event|listen": {
        const id = nextListener++;
        listeners.push({ id, handler: args.handler as number });
        return id;
      }
      case "plugin:event|unlisten":
        return null;
    }
    throw `command ${cmd} not found`;
  };

  (window as unknown as { __VORLIX__: unknown }).__VORLIX__ = {
    async invoke(cmd: string, args: Record<string, unknown> = {}, options?: { bytes?: boolean; later?: boolean }) {
      const call = { cmd, args: { ...args, ...(args.data instanceof Uint8Array && { data: args.data.length }) } };
      calls.push(call);
      await new Promise((r) => setTimeout(r, 0));
      arrived.push(call);
      const ms = cmd === "plugin:fs|read_file" ? (delays.get(args.path as string) ?? 0) : 0;
      if (ms) await new Promise((r) => setTimeout(r, ms));
      let value = answer(cmd, args);
      if (!options?.later) return value;
      return {
        take() {
          if (value === undefined) return Promise.reject(new Error("taken already"));
          taken.push(args.path as string);
          const bytes = value;
          value = undefined;
          return new Promise((r) => setTimeout(() => r(bytes), 0));
        },
      };
    },
    transformCallback(fn: (value: unknown) => void) {
      const id = nextCallback++;
      callbacks.set(id, fn);
      return id;
    },
    unregisterCallback(id: number) {
      callbacks.delete(id);
    },
    convertFileSrc(path: string, protocol = "asset") {
      return `${protocol}://localhost/${encodeURIComponent(path)}`;
    },
  };

  return {
    calls,
    arrived,
    taken,
    drop(paths) {
      for (const l of [...listeners].reverse()) {
        callbacks.get(l.handler)?.({ event: "host://file-drop", id: l.id, payload: { paths, position: { x: 1, y: 2 } } });
      }
    },
    slow(path, ms) {
      delays.set(path, ms);
    },
  };
}

export interface ConsoleLine {
  level: "log" | "error";
  value: unknown;
}

/** The page's console lines from now on, in order (the web view writes them to its output); the
 *  spies go with vi.restoreAllMocks. */
export function captureConsole(): ConsoleLine[] {
  const lines: ConsoleLine[] = [];
  vi.spyOn(console, "log").mockImplementation((value) => lines.push({ level: "log", value }));
  vi.spyOn(console, "error").mockImplementation((value) => lines.push({ level: "error", value }));
  return lines;
}
