// The registry as a page's script sees it, handed to the browser check in page-build.test.ts.
import { codecs, optimise } from "../../../page/codecs/index";

(globalThis as { pageCodecs?: unknown }).pageCodecs = { codecs, optimise };
