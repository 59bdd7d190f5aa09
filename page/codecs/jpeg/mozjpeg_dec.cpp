// JPEG decoder module: decode(bytes) answers {data: Uint8ClampedArray, width, height}, the
// pixels of jpeg_decode.h, or null when the file cannot be decoded (a fatal library error, or
// damage the library had to fill in), whose message lastError() then gives and the console has
// shown.
#include <emscripten/bind.h>
#include <emscripten/val.h>

#include <string>

#include "../common/failure.h"
#include "../common/js_bytes.h"
#include "jpeg_decode.h"
#include "jpeg_errors.h"

using emscripten::val;

namespace {

val fail(const char* message) {
  rivello::jpeg::warn(message);
  return rivello::fail(message);
}

val decode(const val& input) {
  rivello::begin_call();
  rivello::RgbaImage image;
  {
    rivello::ByteBuffer file;
    if (!rivello::copy_bytes(input, file)) {
      return fail("Expected the file's bytes");
    }
    std::string message;
    if (!rivello::jpeg::decode_rgba(file.data(), file.size(), image, message)) {
      return rivello::fail(message.c_str());  // the decoder has shown it
    }
  }
  return rivello::copy_out(image);
}

}  // namespace

EMSCRIPTEN_BINDINGS(mozjpeg_dec) {
  emscripten::function("decode", &decode);
  rivello::bind_last_error();
}
