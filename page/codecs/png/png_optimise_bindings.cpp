// The optimiser module: optimise(bytes, level, interlace, optimiseAlpha) answers a new
// Uint8Array holding exactly the optimised PNG file (a copy of the input when nothing smaller is
// found and its interlacing already matches), or null with a fixed text in lastError() when the
// input is not a PNG it can read. The caller merges the defaults (level 2, no interlacing,
// colours under transparent pixels kept).
#include <emscripten/bind.h>
#include <emscripten/val.h>

#include <algorithm>
#include <cmath>

#include "../common/failure.h"
#include "../common/js_bytes.h"
#include "optimiser.hpp"

using emscripten::val;

namespace rivello::png {
namespace {

constexpr char kOptimiseError[] = "Could not optimise the PNG image";

val optimise_png_js(const val& bytes, double level, bool interlace, bool optimise_alpha) {
  begin_call();
  OptimiseOptions options;
  // The preset is 8 bits: a fraction is cut off, anything outside 0 to 255 clamped.
  options.level = std::isnan(level) ? 0 : static_cast<int>(std::clamp(level, 0.0, 255.0));
  options.interlace = interlace;
  options.optimise_alpha = optimise_alpha;
  ByteBuffer in;
  if (!copy_bytes(bytes, in)) return fail(kOptimiseError);
  ByteBuffer out;
  switch (optimise_png(in.data(), in.size(), options, out)) {
    case OptimiseResult::written:
      return copy_out("Uint8Array", out.data(), out.size());
    case OptimiseResult::unchanged:
      return copy_out("Uint8Array", in.data(), in.size());
    default:
      return fail(kOptimiseError);
  }
}

}  // namespace
}  // namespace rivello::png

EMSCRIPTEN_BINDINGS(rivello_png_optimise) {
  emscripten::function("optimise", &rivello::png::optimise_png_js);
  rivello::bind_last_error();
}
