# Programs: the same main, configuration, permission set, host library and framework assembly,
# each with its own embedded asset set. The product binary carries the page build; a test program
# carries a small page of its own and nothing else differs.
#
#   rivello_program(NAME ASSETS target)   an executable NAME over the asset library `target`
#                                         (one made by rivello_pack_assets with the function
#                                         rivello::embedded_assets)
#   rivello_test_program(NAME PAGE_DIR)   packs the plain files of PAGE_DIR into an asset set and
#                                         builds the executable NAME over it
#
# src/context.cpp asks the asset set for its page, so it is compiled into each program with
# that program's asset header; everything else comes from rivello_host.
function(rivello_program name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "ASSETS" "")
  if(NOT arg_ASSETS)
    message(FATAL_ERROR "rivello_program: ASSETS is required")
  endif()
  add_executable(${name} "${CMAKE_SOURCE_DIR}/src/main.cpp" "${CMAKE_SOURCE_DIR}/src/context.cpp")
  target_link_libraries(${name} PRIVATE rivello_host ${arg_ASSETS})
  target_compile_options(${name} PRIVATE -Wall -Wextra)
endfunction()

function(rivello_test_program name page_dir)
  get_filename_component(dir "${page_dir}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
  if(NOT IS_DIRECTORY "${dir}")
    message(FATAL_ERROR "rivello_test_program: no page directory ${dir}")
  endif()
  rivello_pack_assets(
    TARGET ${name}_assets
    DIR "${dir}"
    FUNCTION rivello::embedded_assets
    HEADER rivello/embedded_assets.hpp)
  rivello_program(${name} ASSETS ${name}_assets)
endfunction()
