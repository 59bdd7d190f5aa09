// The optimiser module. png_optimise_post.js wraps `optimisePng` as `optimise`, throwing the
// error text and copying the input when the optimiser keeps it.
#include <emscripten/bind.h>
#include <emscripten/val.h>

#include "js_bytes.hpp"
#include "optimiser.hpp"

using emscripten::val;

namespace rivello::png {
namespace {

constexpr char kOptimiseError[] = "Could not optimise the PNG image";

// Uint8Array with the new file, null when the input is to be kept as it is, or the error text.
val optimise_png_js(val bytes, int level, bool interlace, bool optimise_alpha) {
  OptimiseOptions options;
  options.level = level;
  options.interlace = interlace;
  options.optimise_alpha = optimise_alpha;
  ByteBuffer out;
  OptimiseResult result;
  {
    ByteBuffer in;
    if (!copy_in(bytes, in)) return val(kOptimiseError);
    result = optimise_png(in.data(), in.size(), options, out);
  }
  switch (result) {
    case OptimiseResult::written:
      return copy_out("Uint8Array", out.data(), out.size());
    case OptimiseResult::unchanged:
      return val::null();
    default:
      return val(kOptimiseError);
  }
}

}  // namespace
}  // namespace rivello::png

EMSCRIPTEN_BINDINGS(rivello_png_optimise) {
  emscripten::function("optimisePng", &rivello::png::optimise_png_js);
}
