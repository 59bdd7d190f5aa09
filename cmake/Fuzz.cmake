# libFuzzer targets. libFuzzer needs clang: each target is compiled by clang directly from its
# sources, whatever compiler the rest of the build uses; without clang++ no target is made.
#
#   rivello_fuzz_target(NAME name SOURCES files... [INCLUDES dirs...] [LIBS flags...] TEST test LABEL label)
#
# builds ${CMAKE_CURRENT_BINARY_DIR}/name_bin with ASan and UBSan (vorlix/include and, for the
# core's own headers, vorlix/core are always on the include path; LIBS go to the link) and registers a short run of it as the CTest test `test`.
# Longer runs by hand: name_bin -max_total_time=600
function(rivello_fuzz_target)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "NAME;TEST;LABEL" "SOURCES;INCLUDES;LIBS")
  if(NOT RIVELLO_FUZZ)
    return()
  endif()
  find_program(CLANGXX clang++)
  if(NOT CLANGXX)
    return()
  endif()
  set(bin "${CMAKE_CURRENT_BINARY_DIR}/${arg_NAME}_bin")
  set(includes "-I${CMAKE_SOURCE_DIR}/vorlix/include" "-I${CMAKE_SOURCE_DIR}/vorlix/core")
  foreach(dir IN LISTS arg_INCLUDES)
    list(APPEND includes "-I${dir}")
  endforeach()
  add_custom_command(
    OUTPUT "${bin}"
    COMMAND "${CLANGXX}" -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined
            ${includes} ${arg_SOURCES} ${arg_LIBS} -o "${bin}"
    DEPENDS ${arg_SOURCES}
    COMMENT "Building the fuzzer ${arg_NAME} with clang"
    VERBATIM)
  add_custom_target(${arg_NAME} ALL DEPENDS "${bin}")
  add_test(NAME ${arg_TEST} COMMAND "${bin}" -runs=20000 -seed=1)
  set_tests_properties(${arg_TEST} PROPERTIES LABELS ${arg_LABEL})
endfunction()
