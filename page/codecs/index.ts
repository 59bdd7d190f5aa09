// The page's codec registry: `codecs` by format key, and the PNG optimiser.
import { createCodecs } from "./registry";
import { pageSources } from "./sources";

export type { Codecs, MozJpegOptions, OptimiseOptions, WebPConfig } from "./registry";
export type { ImageData } from "./image";

export const { codecs, optimise } = createCodecs(pageSources);
