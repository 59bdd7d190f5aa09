// The PNG codec module. The JavaScript side (png_post.js) wraps these functions as `decode` and
// `encode`: it turns their error texts into thrown errors, so that nothing is thrown through
// module frames, and builds the ImageData.
#include <emscripten/bind.h>
#include <emscripten/val.h>

#include <cmath>

#include "codec.hpp"
#include "js_bytes.hpp"

using emscripten::val;

namespace rivello::png {
namespace {

constexpr char kDecodeError[] = "Could not decode the PNG image";
constexpr char kEncodeError[] = "Could not encode the PNG image";

// A PNG dimension: an integer from 1 to 2^31 - 1.
bool valid_dimension(double v) { return v >= 1 && v <= 2147483647.0 && std::floor(v) == v; }

// { data: Uint8ClampedArray, width, height } or the error text.
val decode_png(val bytes) {
  RgbaImage img;
  {
    ByteBuffer in;
    if (!copy_in(bytes, in) || !decode_rgba(in.data(), in.size(), img)) return val(kDecodeError);
  }
  val out = val::object();
  out.set("data", copy_out("Uint8ClampedArray", img.pixels.data(), img.pixels.size()));
  out.set("width", img.width);
  out.set("height", img.height);
  return out;
}

// Uint8Array holding the PNG file, or the error text.
val encode_png(val data, double width, double height) {
  if (!valid_dimension(width) || !valid_dimension(height)) return val(kEncodeError);
  const double expected = 4.0 * width * height;
  if (data["length"].as<double>() != expected) return val(kEncodeError);
  ByteBuffer out;
  {
    ByteBuffer in;
    if (!copy_in(data, in) || !encode_rgba(in.data(), in.size(), static_cast<uint32_t>(width),
                                           static_cast<uint32_t>(height), out)) {
      return val(kEncodeError);
    }
  }
  return copy_out("Uint8Array", out.data(), out.size());
}

}  // namespace
}  // namespace rivello::png

EMSCRIPTEN_BINDINGS(rivello_png) {
  emscripten::function("decodePng", &rivello::png::decode_png);
  emscripten::function("encodePng", &rivello::png::encode_png);
}
