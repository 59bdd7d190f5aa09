# The asset table: the packer compresses every file of the page build and writes the table as C++.
# (filled in by the asset packer; until then an empty library)
add_library(rivello_assets STATIC "${CMAKE_SOURCE_DIR}/cmake/empty.cpp")
