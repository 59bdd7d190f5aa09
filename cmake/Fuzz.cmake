# libFuzzer targets. libFuzzer needs clang: each target is compiled by clang directly from its
# sources, whatever compiler the rest of the build uses; without clang++ no target is made.
#
#   rivello_fuzz_target(NAME name SOURCES files... [INCLUDES dirs...] [LIBS flags...]
#                       [DEPENDS targets...] [SEEDS files...] [FLAGS libFuzzer flags...]
#                       [RUNS n] TEST test LABEL label)
#
# builds ${CMAKE_CURRENT_BINARY_DIR}/name_bin with ASan and UBSan (vorlix/include, for the core's
# own headers vorlix/core, and tests/support are always on the include path; LIBS go to the link;
# DEPENDS are built first) and registers a short run of it (RUNS inputs, 20000 unless given) as the
# CTest test `test`, its corpus starting from SEEDS. FLAGS (e.g. -max_len) go to every run. The
# target name_at_length, and fuzz_at_length for all of them, run it for $RIVELLO_FUZZ_SECONDS
# (scripts/fuzz) with a corpus and findings kept in ${CMAKE_BINARY_DIR}/fuzz/name.
set(RIVELLO_RUN_FUZZER "${CMAKE_SOURCE_DIR}/tests/support/run_fuzzer")

function(rivello_fuzz_target)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "NAME;TEST;LABEL;RUNS" "SOURCES;INCLUDES;LIBS;DEPENDS;SEEDS;FLAGS")
  if(NOT RIVELLO_FUZZ)
    return()
  endif()
  find_program(CLANGXX clang++)
  if(NOT CLANGXX)
    return()
  endif()
  if(NOT arg_RUNS)
    set(arg_RUNS 20000)
  endif()
  set(bin "${CMAKE_CURRENT_BINARY_DIR}/${arg_NAME}_bin")
  set(includes "-I${CMAKE_SOURCE_DIR}/vorlix/include" "-I${CMAKE_SOURCE_DIR}/vorlix/core"
               "-I${CMAKE_SOURCE_DIR}/tests/support")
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
  if(arg_DEPENDS)
    add_dependencies(${arg_NAME} ${arg_DEPENDS})
  endif()
  add_test(NAME ${arg_TEST}
    COMMAND "${RIVELLO_RUN_FUZZER}" "${bin}" -runs=${arg_RUNS} -seed=1 ${arg_FLAGS} -- ${arg_SEEDS})
  set_tests_properties(${arg_TEST} PROPERTIES LABELS ${arg_LABEL})

  add_custom_target(${arg_NAME}_at_length
    COMMAND "${RIVELLO_RUN_FUZZER}" --keep "${CMAKE_BINARY_DIR}/fuzz/${arg_NAME}" --at-length "${bin}" ${arg_FLAGS}
            -- ${arg_SEEDS}
    DEPENDS ${arg_NAME}
    COMMENT "Fuzzing ${arg_NAME} at length"
    VERBATIM)
  if(NOT TARGET fuzz_at_length)
    add_custom_target(fuzz_at_length)
  endif()
  add_dependencies(fuzz_at_length ${arg_NAME}_at_length)
endfunction()
