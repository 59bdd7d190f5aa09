/*
 * Shows a text from the module as a warning on the browser console; the decoder uses it for
 * failures other than damage.
 */
#include <emscripten/emscripten.h>

#include "jpeg_errors.h"

namespace rivello::jpeg {

void warn(const char* text) {
  // The text's address is passed, and UTF8ToString reads it out of module memory.
  EM_ASM({ console.warn(UTF8ToString($0)); }, text);
}

}  // namespace rivello::jpeg
