# The version a build names itself by, made from the project's version and
# VEMDRA_PRERELEASE (both set in CMakeLists.txt):
#
#   VEMDRA_VERSION         0.4.0 for a release; between releases
#                          0.4.0-dev+1a2b3c4d5e6f (the commit this source tree
#                          is checked out at), or 0.4.0-dev when the source is
#                          no git checkout (an unpacked archive) or git is
#                          missing
#   VEMDRA_DEBIAN_VERSION  the same for the Debian package, with "~" for the
#                          first "-": Debian sorts 0.4.0~dev+... before 0.4.0,
#                          so the release installs over a build from before it
#   VEMDRA_COMMIT_DATE     the commit's date (YYYY-MM-DD, UTC), empty without
#                          git
#
# Only the commit goes in, never the time of the build or the state of the
# files, so two builds of one commit give the same bytes. Committing makes
# CMake configure again (the files that name the checked-out commit are
# watched), so a build never shows the commit before.

set(VEMDRA_VERSION ${PROJECT_VERSION})
set(VEMDRA_DEBIAN_VERSION ${PROJECT_VERSION})
set(VEMDRA_COMMIT_DATE "")

find_package(Git QUIET)
set(commit "")
if(GIT_FOUND)
  # Only a checkout of this project counts, not a repository that merely
  # holds its unpacked sources somewhere below its own top.
  execute_process(COMMAND "${GIT_EXECUTABLE}" -C "${PROJECT_SOURCE_DIR}" rev-parse --show-toplevel
                  OUTPUT_VARIABLE top OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET
                  RESULT_VARIABLE failed)
  file(REAL_PATH "${PROJECT_SOURCE_DIR}" source)
  if(NOT failed AND NOT top STREQUAL "")
    file(REAL_PATH "${top}" top)
  endif()
  if(NOT failed AND top STREQUAL source)
    # (format-local: the date in the time zone of TZ, here UTC.)
    execute_process(COMMAND ${CMAKE_COMMAND} -E env TZ=UTC
                            "${GIT_EXECUTABLE}" -C "${PROJECT_SOURCE_DIR}"
                            log -1 --format=%H%n%cd --date=format-local:%Y-%m-%d
                    OUTPUT_VARIABLE head OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET
                    RESULT_VARIABLE failed)
    if(NOT failed AND head MATCHES "^([0-9a-f]+)\n([0-9-]+)$")
      string(SUBSTRING "${CMAKE_MATCH_1}" 0 12 commit)
      set(VEMDRA_COMMIT_DATE "${CMAKE_MATCH_2}")
    endif()
    # A new commit, or another branch checked out, configures again.
    execute_process(COMMAND "${GIT_EXECUTABLE}" -C "${PROJECT_SOURCE_DIR}" symbolic-ref -q HEAD
                    OUTPUT_VARIABLE branch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    set(watched HEAD packed-refs ${branch})
    foreach(name IN LISTS watched)
      execute_process(COMMAND "${GIT_EXECUTABLE}" -C "${PROJECT_SOURCE_DIR}" rev-parse --git-path ${name}
                      OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
      if(NOT path STREQUAL "")
        file(REAL_PATH "${path}" path BASE_DIRECTORY "${PROJECT_SOURCE_DIR}")
        if(EXISTS "${path}")
          set_property(DIRECTORY "${PROJECT_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${path}")
        endif()
      endif()
    endforeach()
  endif()
endif()

if(NOT VEMDRA_PRERELEASE STREQUAL "")
  if(NOT VEMDRA_PRERELEASE MATCHES "^[0-9A-Za-z]+$")
    message(FATAL_ERROR "VEMDRA_PRERELEASE \"${VEMDRA_PRERELEASE}\" is not one word of letters and digits")
  endif()
  string(APPEND VEMDRA_VERSION "-${VEMDRA_PRERELEASE}")
  string(APPEND VEMDRA_DEBIAN_VERSION "~${VEMDRA_PRERELEASE}")
  if(NOT commit STREQUAL "")
    string(APPEND VEMDRA_VERSION "+${commit}")
    string(APPEND VEMDRA_DEBIAN_VERSION "+${commit}")
  endif()
endif()
message(STATUS "vemdra version: ${VEMDRA_VERSION}")
unset(commit)
