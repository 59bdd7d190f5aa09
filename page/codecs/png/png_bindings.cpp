// The PNG codec module: decode(bytes) answers {data: Uint8ClampedArray, width, height} and
// encode(data, width, height) a Uint8Array holding exactly the PNG file; either answers null
// with a fixed text in lastError() when it refuses its input.
#include <emscripten/bind.h>
#include <emscripten/val.h>

#include <cmath>

#include "../common/failure.h"
#include "../common/js_bytes.h"
#include "codec.hpp"

using emscripten::val;

namespace rivello::png {
namespace {

constexpr char kDecodeError[] = "Could not decode the PNG image";
constexpr char kEncodeError[] = "Could not encode the PNG image";

// A PNG dimension: an integer from 1 to 2^31 - 1.
bool valid_dimension(double v) { return v >= 1 && v <= 2147483647.0 && std::floor(v) == v; }

val decode_png(const val& bytes) {
  begin_call();
  RgbaImage img;
  {
    ByteBuffer in;
    if (!copy_bytes(bytes, in) || !decode_rgba(in.data(), in.size(), img)) return fail(kDecodeError);
  }
  return copy_out(img);
}

val encode_png(const val& data, double width, double height) {
  begin_call();
  if (!valid_dimension(width) || !valid_dimension(height)) return fail(kEncodeError);
  ByteBuffer out;
  {
    ByteBuffer in;
    if (!copy_bytes(data, in) || static_cast<double>(in.size()) != 4.0 * width * height ||
        !encode_rgba(in.data(), in.size(), static_cast<uint32_t>(width), static_cast<uint32_t>(height), out)) {
      return fail(kEncodeError);
    }
  }
  return copy_out("Uint8Array", out.data(), out.size());
}

}  // namespace
}  // namespace rivello::png

EMSCRIPTEN_BINDINGS(rivello_png) {
  emscripten::function("decode", &rivello::png::decode_png);
  emscripten::function("encode", &rivello::png::encode_png);
  rivello::bind_last_error();
}
