# The page: npm ci (through scripts/bootstrap) and the Vite build of page/ into the build tree.
find_program(NPM_EXECUTABLE npm REQUIRED)
find_program(NODE_EXECUTABLE node REQUIRED)
set(RIVELLO_PAGE_DIST "${CMAKE_BINARY_DIR}/page-dist" CACHE INTERNAL "")
set(page_stamp "${CMAKE_BINARY_DIR}/page-dist.stamp")

file(GLOB_RECURSE page_sources CONFIGURE_DEPENDS
  "${CMAKE_SOURCE_DIR}/page/*.ts" "${CMAKE_SOURCE_DIR}/page/*.tsx" "${CMAKE_SOURCE_DIR}/page/*.css"
  "${CMAKE_SOURCE_DIR}/page/*.html" "${CMAKE_SOURCE_DIR}/page/public/*")
list(FILTER page_sources EXCLUDE REGEX "/(node_modules|dist)/|\\.test\\.tsx?$")

add_custom_command(
  OUTPUT "${page_stamp}"
  COMMAND "${CMAKE_COMMAND}" -E rm -rf "${RIVELLO_PAGE_DIST}"
  COMMAND "${CMAKE_COMMAND}" -E env "RIVELLO_WASM_DIR=${RIVELLO_WASM_DIR}"
          "RIVELLO_PAGE_DIST=${RIVELLO_PAGE_DIST}"
          "${NODE_EXECUTABLE}" "${CMAKE_SOURCE_DIR}/node_modules/vite/bin/vite.js" build
          --config "${CMAKE_SOURCE_DIR}/page/vite.config.ts" --logLevel warn
  COMMAND "${CMAKE_COMMAND}" -E touch "${page_stamp}"
  DEPENDS ${page_sources} "${CMAKE_SOURCE_DIR}/page/vite.config.ts" "${CMAKE_SOURCE_DIR}/package-lock.json"
          ${RIVELLO_WASM_OUTPUTS}
  WORKING_DIRECTORY "${CMAKE_SOURCE_DIR}"
  COMMENT "Building the page with Vite"
  VERBATIM)
add_custom_target(page DEPENDS "${page_stamp}")
add_dependencies(page codecs)
