// Error handling shared by the JPEG modules.
//
// The library reports a fatal error through error_exit, which must not return. Ours formats the
// message and longjmps back to the glue, which then destroys the library objects and fails the
// call with that message. Throwing through the library's frames instead would skip its clean-up
// and leak module memory.
#pragma once

#include <csetjmp>
#include <cstdio>

// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>

namespace rivello::jpeg {

struct ErrorManager {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

// Writes a message of the library at warning level: the page's console in the modules
// (jpeg_console.cpp); a native build of the glue brings its own.
void warn(const char* text);

inline void on_error_exit(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, err->message);
  std::longjmp(err->jump, 1);
}

// Reached for warnings (once per image: the library's emit_message shows only the first one
// unless tracing is on) and for trace messages, which are off.
inline void on_output_message(j_common_ptr cinfo) {
  char text[JMSG_LENGTH_MAX];
  (*cinfo->err->format_message)(cinfo, text);
  warn(text);
}

inline jpeg_error_mgr* install(ErrorManager& err) {
  jpeg_error_mgr* manager = jpeg_std_error(&err.pub);
  err.pub.error_exit = on_error_exit;
  err.pub.output_message = on_output_message;
  err.message[0] = '\0';
  return manager;
}

}  // namespace rivello::jpeg
