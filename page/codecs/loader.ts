// How codec modules get from the asset set into a running WebAssembly instance.
//
// Every loaded unit sits in one slot. The slot is filled synchronously on the first call, before
// anything is awaited, so calls that start together share one load; its outcome (ready module or
// failure) is kept for the life of the page and never retried.

/** An emscripten module factory (MODULARIZE=1, EXPORT_ES6=1): the default export of a loader. */
export type EmscriptenFactory<M> = (moduleArg?: EmscriptenModuleArg) => Promise<M>;

export interface EmscriptenModuleArg {
  noInitialRun?: boolean;
  instantiateWasm?: (
    imports: WebAssembly.Imports,
    receiveInstance: (instance: WebAssembly.Instance, module?: WebAssembly.Module) => void,
  ) => object | false;
}

/** Where a unit comes from: its start-up code and the address of its module file. */
export interface UnitSource<F> {
  /** Brings the unit's start-up code (a static import already done, or a dynamic import). */
  factory: () => Promise<F>;
  /** Address of the .wasm file. */
  wasmUrl: string;
}

/** A lazily filled slot: the first call starts `init`, every call gets the same promise. */
export function slot<T>(init: () => Promise<T>): () => Promise<T> {
  let held: Promise<T> | undefined;
  return () => {
    // An async wrapper turns a synchronous throw of `init` into the slot's failure as well.
    held ??= (async () => init())();
    return held;
  };
}

const sameOrigin: RequestInit = { credentials: "same-origin" };

/** A streaming attempt that fails for an HTTP status must fail like a broken download. */
async function fetchOk(url: string, init?: RequestInit): Promise<Response> {
  const response = await fetch(url, init);
  if (!response.ok) {
    throw new Error(`failed to load wasm binary file at '${url}' (HTTP ${response.status})`);
  }
  return response;
}

/**
 * Compiles and instantiates while the file streams in; if that fails, warns, downloads the file
 * again and instantiates from the whole body. A second failure is final.
 */
export async function instantiateWithRefetch(
  url: string,
  imports: WebAssembly.Imports,
): Promise<WebAssembly.WebAssemblyInstantiatedSource> {
  try {
    return await WebAssembly.instantiateStreaming(fetchOk(url, sameOrigin), imports);
  } catch (reason) {
    console.warn(`wasm streaming compile failed: ${reason}`);
    console.warn("falling back to ArrayBuffer instantiation");
  }
  const response = await fetchOk(url, sameOrigin);
  return WebAssembly.instantiate(await response.arrayBuffer(), imports);
}

/**
 * Compiles and instantiates while the file streams in; if that fails because the file was not
 * served as "application/wasm", warns and instantiates from the body of the same response.
 */
export async function instantiateWithSameResponse(
  url: string,
  imports: WebAssembly.Imports,
): Promise<WebAssembly.WebAssemblyInstantiatedSource> {
  const response = await fetch(url);
  // A second reader of the same body, for the case that the streaming compile refuses it.
  const spare = response.clone();
  try {
    return await WebAssembly.instantiateStreaming(response, imports);
  } catch (reason) {
    if (response.headers.get("Content-Type") === "application/wasm") throw reason;
    console.warn(
      "WebAssembly.instantiateStreaming failed because the module file was not served as " +
        "application/wasm; falling back to WebAssembly.instantiate, which is slower. Original error:\n",
      reason,
    );
  }
  return WebAssembly.instantiate(await spare.arrayBuffer(), imports);
}

export type Instantiate = (
  url: string,
  imports: WebAssembly.Imports,
) => Promise<WebAssembly.WebAssemblyInstantiatedSource>;

/**
 * Creates an emscripten module instance whose module file is loaded by `instantiate`. The entry
 * routine is never run. If the file cannot be instantiated the instance counts as aborted: a
 * warning goes to the console and the promise rejects with an abort error.
 */
export async function initEmscripten<M>(
  source: UnitSource<EmscriptenFactory<M>>,
  instantiate: Instantiate = instantiateWithRefetch,
): Promise<M> {
  const factory = await source.factory();
  let abort!: (error: unknown) => void;
  const aborted = new Promise<never>((_, reject) => (abort = reject));
  const ready = factory({
    noInitialRun: true,
    instantiateWasm(imports, receiveInstance) {
      instantiate(source.wasmUrl, imports)
        .catch((reason) => {
          console.warn(`failed to asynchronously prepare wasm: ${reason}`);
          throw new WebAssembly.RuntimeError(`Aborted(${reason})`);
        })
        // A throw from the module's start-up routines fails the load as well.
        .then(({ instance, module }) => receiveInstance(instance, module))
        .catch(abort);
      // Exports arrive later through receiveInstance.
      return {};
    },
  });
  return Promise.race([ready, aborted]);
}
