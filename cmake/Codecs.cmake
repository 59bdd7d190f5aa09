# The codec modules compiled to WebAssembly. Everything they produce lands in RIVELLO_WASM_DIR,
# which the page build imports from. The target `codecs` builds them all.
set(RIVELLO_WASM_DIR "${CMAKE_BINARY_DIR}/wasm" CACHE INTERNAL "")
file(MAKE_DIRECTORY "${RIVELLO_WASM_DIR}")
set(RIVELLO_WASM_OUTPUTS "" CACHE INTERNAL "")
add_custom_target(codecs)
if(EXISTS "${CMAKE_SOURCE_DIR}/page/codecs/CMakeLists.txt")
  add_subdirectory(page/codecs)
endif()
