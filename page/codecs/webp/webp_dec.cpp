// WebP decoder module: decode(bytes) answers {data: Uint8ClampedArray, width, height}, the pixels
// of webp_decode.h, or null (lastError() is then "": the decoder names no cause).
#include <emscripten/bind.h>
#include <emscripten/val.h>
#include <webp/decode.h>

#include "../common/failure.h"
#include "../common/js_bytes.h"
#include "webp_decode.h"

using emscripten::val;

namespace {

val decode(const val& input) {
  rivello::begin_call();
  rivello::RgbaImage image;
  {
    rivello::ByteBuffer file;
    if (!rivello::copy_bytes(input, file) || !rivello::webp::decode_rgba(file.data(), file.size(), image)) {
      return rivello::fail();
    }
  }
  return rivello::copy_out(image);
}

int version() { return WebPGetDecoderVersion(); }

}  // namespace

EMSCRIPTEN_BINDINGS(webp_dec) {
  emscripten::function("decode", &decode);
  emscripten::function("version", &version);
  rivello::bind_last_error();
}
