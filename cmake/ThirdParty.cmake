# The third-party codec libraries, compiled to static WebAssembly libraries with Debian's
# emscripten, and the function that builds our embind modules against them.
# Included from page/codecs/CMakeLists.txt, which documents the interface.
#
# Sources are fetched by scripts/fetch-sources into ${RIVELLO_CACHE_DIR}/src/<package>-<version>
# (the TREE names below follow its pins); each library is built by page/codecs/third_party/build-lib
# into ${RIVELLO_CACHE_DIR}/wasm/<package>-<version>/<library>-<recipe> (native/ for the benchmark's
# reference tools), where <recipe> hashes the build recipe, the compiler version and the library's
# compiler flags: a changed recipe, compiler or flag builds afresh, and an unchanged one is never
# built twice, whatever the build tree.

find_program(RIVELLO_EMCC emcc REQUIRED)
find_program(RIVELLO_EMXX em++ REQUIRED)

set(RIVELLO_FETCH_SOURCES "${CMAKE_SOURCE_DIR}/scripts/fetch-sources")
set(RIVELLO_BUILD_LIB "${CMAKE_SOURCE_DIR}/page/codecs/third_party/build-lib")
set(RIVELLO_THIRD_PARTY_SRC "${RIVELLO_CACHE_DIR}/src")
# emcc needs Debian's acorn, and the default python3 on this kind of machine is a slow shim.
set(RIVELLO_EM_ENV "${CMAKE_COMMAND}" -E env NODE_PATH=/usr/share/nodejs EMSDK_PYTHON=/usr/bin/python3
    "RIVELLO_CACHE_DIR=${RIVELLO_CACHE_DIR}")

execute_process(COMMAND ${RIVELLO_EM_ENV} "${RIVELLO_EMCC}" --version
  OUTPUT_VARIABLE _rivello_emcc_version ERROR_QUIET)
# A changed recipe must give a new prefix, so editing it re-runs the configure step.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${RIVELLO_BUILD_LIB}")
file(SHA256 "${RIVELLO_BUILD_LIB}" _rivello_recipe_hash)
string(SHA256 _rivello_recipe_hash "${_rivello_recipe_hash}${_rivello_emcc_version}")
string(SUBSTRING "${_rivello_recipe_hash}" 0 10 RIVELLO_RECIPE_HASH)

# rivello_third_party(<target> LIB <build-lib name> SOURCE <package> TREE <dir name>
#                     [NATIVE] [FLAGS <compiler flags>...] [DEPENDS <targets>...]
#                     LIBRARIES <files relative to the prefix>...)
# FLAGS are the C compiler flags of the library's sources (-O3 when none are given).
# Defines the custom target <target> that fetches and builds the library, and on it the
# properties RIVELLO_PREFIX, RIVELLO_INCLUDE_DIRS and RIVELLO_LIBRARIES (absolute paths);
# also the variables <TARGET>_PREFIX, _INCLUDE_DIRS and _LIBRARIES in the caller's scope.
function(rivello_third_party target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "NATIVE" "LIB;SOURCE;TREE" "FLAGS;DEPENDS;LIBRARIES")
  if(NOT arg_FLAGS)
    set(arg_FLAGS -O3)
  endif()
  list(JOIN arg_FLAGS " " flags)
  string(SHA256 recipe "${RIVELLO_RECIPE_HASH}${flags}")
  string(SUBSTRING "${recipe}" 0 10 recipe)
  set(tree "${RIVELLO_THIRD_PARTY_SRC}/${arg_TREE}")
  set(kind wasm)
  if(arg_NATIVE)
    set(kind native)
  endif()
  set(prefix "${RIVELLO_CACHE_DIR}/${kind}/${arg_TREE}/${arg_LIB}-${recipe}")
  set(fetched "${tree}/.rivello-complete")
  set(built "${prefix}/.complete")

  # One fetch rule per source tree, shared by every library built from it.
  get_property(have_fetch GLOBAL PROPERTY "RIVELLO_FETCH_${arg_TREE}")
  if(NOT have_fetch)
    set_property(GLOBAL PROPERTY "RIVELLO_FETCH_${arg_TREE}" TRUE)
    add_custom_command(OUTPUT "${fetched}"
      COMMAND ${RIVELLO_EM_ENV} "${RIVELLO_FETCH_SOURCES}" "${arg_SOURCE}"
      DEPENDS "${RIVELLO_FETCH_SOURCES}"
      COMMENT "Fetching the ${arg_SOURCE} sources"
      VERBATIM)
  endif()

  set(dep_prefixes "")
  set(dep_files "")
  foreach(dep IN LISTS arg_DEPENDS)
    get_target_property(dp ${dep} RIVELLO_PREFIX)
    list(APPEND dep_prefixes "${dp}")
    list(APPEND dep_files "${dp}/.complete")
  endforeach()

  set(libs "")
  foreach(l IN LISTS arg_LIBRARIES)
    list(APPEND libs "${prefix}/${l}")
  endforeach()

  add_custom_command(OUTPUT "${built}" ${libs}
    COMMAND ${RIVELLO_EM_ENV} "RIVELLO_LIB_FLAGS=${flags}" "${RIVELLO_BUILD_LIB}" "${arg_LIB}" "${tree}" "${prefix}" ${dep_prefixes}
    DEPENDS "${fetched}" "${RIVELLO_BUILD_LIB}" ${dep_files}
    COMMENT "Building ${arg_LIB} (${kind})"
    VERBATIM)
  add_custom_target(${target} DEPENDS "${built}")
  if(arg_DEPENDS)
    add_dependencies(${target} ${arg_DEPENDS})
  endif()

  set_target_properties(${target} PROPERTIES
    RIVELLO_PREFIX "${prefix}"
    RIVELLO_INCLUDE_DIRS "${prefix}/include"
    RIVELLO_LIBRARIES "${libs}")
  string(TOUPPER "${target}" up)
  set(${up}_PREFIX "${prefix}" PARENT_SCOPE)
  set(${up}_INCLUDE_DIRS "${prefix}/include" PARENT_SCOPE)
  set(${up}_LIBRARIES "${libs}" PARENT_SCOPE)
endfunction()

# zlib, libpng and libdeflate in two forms each: plain, for engines without WebAssembly SIMD, and
# with SIMD code generation (the _simd targets), which gives the same bytes faster: the PNG codec's
# encoding of a 4570 x 2160 screenshot in the web view takes 126 ms against 169 ms (median), and
# the optimiser's compression about 15% less (12.2 s against 13.2 s median, 8.6 s against 10.9 s
# at best).
foreach(form IN ITEMS plain simd)
  if(form STREQUAL "simd")
    set(suffix _simd)
    set(up _SIMD)
    set(flags -O3 -msimd128)
  else()
    set(suffix "")
    set(up "")
    set(flags -O3)
  endif()
  rivello_third_party(rivello_wasm_zlib${suffix} LIB zlib SOURCE zlib TREE zlib-1.2.13.dfsg-1
    FLAGS ${flags} LIBRARIES lib/libz.a)
  rivello_third_party(rivello_wasm_png${suffix} LIB libpng SOURCE libpng1.6 TREE libpng1.6-1.6.39-2+deb12u5
    FLAGS ${flags} DEPENDS rivello_wasm_zlib${suffix} LIBRARIES lib/libpng16.a)
  # libpng's own library links zlib in: modules that name rivello_wasm_png get both.
  set_property(TARGET rivello_wasm_png${suffix} APPEND PROPERTY RIVELLO_LIBRARIES ${RIVELLO_WASM_ZLIB${up}_LIBRARIES})
  set_property(TARGET rivello_wasm_png${suffix} APPEND PROPERTY RIVELLO_INCLUDE_DIRS ${RIVELLO_WASM_ZLIB${up}_INCLUDE_DIRS})
  list(APPEND RIVELLO_WASM_PNG${up}_LIBRARIES ${RIVELLO_WASM_ZLIB${up}_LIBRARIES})
  list(APPEND RIVELLO_WASM_PNG${up}_INCLUDE_DIRS ${RIVELLO_WASM_ZLIB${up}_INCLUDE_DIRS})
  rivello_third_party(rivello_wasm_deflate${suffix} LIB libdeflate SOURCE libdeflate TREE libdeflate-1.14-1
    FLAGS ${flags} LIBRARIES lib/libdeflate.a)
endforeach()
rivello_third_party(rivello_wasm_webp LIB libwebp SOURCE libwebp TREE libwebp-1.2.4-0.2+deb12u1
  LIBRARIES lib/libwebp.a)
rivello_third_party(rivello_wasm_webp_simd LIB libwebp-simd SOURCE libwebp TREE libwebp-1.2.4-0.2+deb12u1
  FLAGS -O3 -msimd128 LIBRARIES lib/libwebp.a)
# Link-time optimisation (the modules link with -flto too) makes the JPEG encoder about 15%
# faster; the output bytes stay the same.
rivello_third_party(rivello_wasm_mozjpeg LIB mozjpeg SOURCE mozjpeg TREE mozjpeg-3.2
  FLAGS -O3 -flto LIBRARIES lib/libjpeg.a)
# Native cjpeg/djpeg from the same MozJPEG tarball: the reference in bench/codecs.
rivello_third_party(rivello_native_mozjpeg NATIVE LIB mozjpeg-native SOURCE mozjpeg TREE mozjpeg-3.2
  LIBRARIES bin/cjpeg bin/djpeg)
# Native libdeflate from the same sources: the native build of the optimiser in bench/png.
rivello_third_party(rivello_native_deflate NATIVE LIB libdeflate-native SOURCE libdeflate TREE libdeflate-1.14-1
  LIBRARIES lib/libdeflate.a)

# Link flags of every module: ES6 module factory (default export), no file system, 16 MiB of
# memory at the start growing to at most 2 GiB.
set(RIVELLO_WASM_LINK_FLAGS
  -O3 -lembind -sMODULARIZE=1 -sEXPORT_ES6=1 -sENVIRONMENT=web,worker -sFILESYSTEM=0
  -sALLOW_MEMORY_GROWTH=1 -sINITIAL_MEMORY=16MB -sMAXIMUM_MEMORY=2GB)
set(RIVELLO_WASM_COMPILE_FLAGS -O3)

# rivello_add_wasm_module(NAME <n> SOURCES <files>... [LIBS <rivello_wasm_* targets>...]
#                         [FLAGS <flags>...] [COMPILE_FLAGS <flags>...] [LINK_FLAGS <flags>...]
#                         [INCLUDE_DIRS <dirs>...])
# Compiles each source (.c with emcc, others with em++) and links ${RIVELLO_WASM_DIR}/<n>.js and
# <n>.wasm. FLAGS go to both steps, after the defaults, so a later -s setting overrides ours.
# The outputs are appended to RIVELLO_WASM_OUTPUTS and the target rivello_module_<n> to `codecs`.
function(rivello_add_wasm_module)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "NAME" "SOURCES;LIBS;FLAGS;COMPILE_FLAGS;LINK_FLAGS;INCLUDE_DIRS")
  if(NOT arg_NAME OR NOT arg_SOURCES)
    message(FATAL_ERROR "rivello_add_wasm_module needs NAME and SOURCES")
  endif()
  set(objdir "${CMAKE_CURRENT_BINARY_DIR}/wasm-obj/${arg_NAME}")
  file(MAKE_DIRECTORY "${objdir}")

  set(includes "")
  set(libfiles "")
  set(libdeps "")
  foreach(lib IN LISTS arg_LIBS)
    get_target_property(inc ${lib} RIVELLO_INCLUDE_DIRS)
    get_target_property(files ${lib} RIVELLO_LIBRARIES)
    get_target_property(prefix ${lib} RIVELLO_PREFIX)
    foreach(i IN LISTS inc)
      list(APPEND includes "-I${i}")
    endforeach()
    list(APPEND libfiles ${files})
    list(APPEND libdeps "${prefix}/.complete")
  endforeach()
  list(REMOVE_DUPLICATES libfiles)
  foreach(i IN LISTS arg_INCLUDE_DIRS)
    list(APPEND includes "-I${i}")
  endforeach()

  set(objects "")
  foreach(src IN LISTS arg_SOURCES)
    get_filename_component(abs "${src}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    get_filename_component(ext "${abs}" LAST_EXT)
    if(ext MATCHES "^\\.(h|hpp|hh|inc)$")
      continue()
    endif()
    file(RELATIVE_PATH rel "${CMAKE_CURRENT_SOURCE_DIR}" "${abs}")
    string(REGEX REPLACE "[/.]" "_" stem "${rel}")
    set(obj "${objdir}/${stem}.o")
    if(ext STREQUAL ".c")
      set(cc "${RIVELLO_EMCC}")
      set(std "")
    else()
      set(cc "${RIVELLO_EMXX}")
      set(std -std=c++20)
    endif()
    add_custom_command(OUTPUT "${obj}"
      COMMAND ${RIVELLO_EM_ENV} "${cc}" ${std} ${RIVELLO_WASM_COMPILE_FLAGS} ${arg_FLAGS} ${arg_COMPILE_FLAGS}
              ${includes} -MD -MF "${obj}.d" -c "${abs}" -o "${obj}"
      DEPENDS "${abs}" ${libdeps}
      DEPFILE "${obj}.d"
      COMMENT "Compiling ${rel} (wasm)"
      VERBATIM)
    list(APPEND objects "${obj}")
  endforeach()

  set(js "${RIVELLO_WASM_DIR}/${arg_NAME}.js")
  set(wasm "${RIVELLO_WASM_DIR}/${arg_NAME}.wasm")
  add_custom_command(OUTPUT "${js}" "${wasm}"
    COMMAND ${RIVELLO_EM_ENV} "${RIVELLO_EMXX}" ${RIVELLO_WASM_LINK_FLAGS} ${arg_FLAGS} ${arg_LINK_FLAGS}
            ${objects} ${libfiles} -o "${js}"
    DEPENDS ${objects} ${libfiles} ${libdeps}
    COMMENT "Linking ${arg_NAME}.js/.wasm"
    VERBATIM)
  add_custom_target(rivello_module_${arg_NAME} DEPENDS "${js}" "${wasm}")
  if(arg_LIBS)
    add_dependencies(rivello_module_${arg_NAME} ${arg_LIBS})
  endif()
  add_dependencies(codecs rivello_module_${arg_NAME})
  set(outs ${RIVELLO_WASM_OUTPUTS})
  list(APPEND outs "${js}" "${wasm}")
  list(REMOVE_DUPLICATES outs)
  set(RIVELLO_WASM_OUTPUTS "${outs}" CACHE INTERNAL "")
endfunction()
