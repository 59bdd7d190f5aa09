# Writes every input script into one C++ file as vorlix::scripts::<name> (name from the file's
# base name, "-" and "." turned into "_"), as a raw string.
set(body "// Generated from vorlix/js; do not edit.\n#include <string_view>\nnamespace vorlix::scripts {\n")
foreach(f IN LISTS INPUTS)
  get_filename_component(name "${f}" NAME_WE)
  string(MAKE_C_IDENTIFIER "${name}" id)
  file(READ "${f}" text)
  string(APPEND body "extern const std::string_view ${id};\nconst std::string_view ${id} = R\"vorlix_js(${text})vorlix_js\";\n")
endforeach()
string(APPEND body "}\n")
file(WRITE "${OUT}.tmp" "${body}")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
