# Two builds of the same commit give byte-identical programs, whatever folder
# the clone is in and whenever it is built. Included before any target, so
# that every target of the project, C and C++ alike, compiles and links so.
#
# - No build paths in a release's binaries: the source and build folders are
#   written as "." and "build" in __FILE__, debug information and the like
#   (the last matching map wins, so the build folder, often inside the source
#   folder, comes second). The other builds keep whole paths, for debuggers
#   and sanitizer reports.
# - No time in them: nothing of the project uses __DATE__ or __TIME__, and a
#   PE file gets no link time stamp. The Linux build ID is a hash of the
#   contents already.
# - The packages' dates come from the last commit: see packaging/.

set(VEMDRA_PREFIX_MAPS
    -ffile-prefix-map=${PROJECT_SOURCE_DIR}=.
    -ffile-prefix-map=${PROJECT_BINARY_DIR}=build)
# Only the compilers take it (not windres, which compiles the resources).
add_compile_options(
  "$<$<AND:$<CONFIG:Release>,$<COMPILE_LANGUAGE:C,CXX>>:${VEMDRA_PREFIX_MAPS}>")

if(MINGW)
  # The PE header's TimeDateStamp stays 0 instead of the time of the link.
  add_link_options(-Wl,--no-insert-timestamp)
endif()
