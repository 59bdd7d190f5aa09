// The codec modules' start-up code, built into the module folder behind the "@wasm" alias.
declare module "@wasm/*.js" {
  import type { EmscriptenFactory } from "./loader";
  // Each factory resolves to its module's own interface (see registry.ts for the shapes).
  const factory: EmscriptenFactory<any>;
  export default factory;
}
