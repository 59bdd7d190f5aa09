// happy-dom for the page's components, with Node's own fetch: the codec modules stream from a
// local server into Node's WebAssembly, which takes only Node's Response.
import { builtinEnvironments, type Environment } from "vitest/runtime";

const nodeOwn = ["fetch", "Request", "Response", "Headers"] as const;

export default {
  name: "page-dom",
  viteEnvironment: "client",
  async setup(global, options) {
    const saved = nodeOwn.map((key) => [key, global[key]] as const);
    const env = await builtinEnvironments["happy-dom"].setup(global, options);
    for (const [key, value] of saved) global[key] = value;
    return env;
  },
} satisfies Environment;
