# vemdra_debian_changelog(CHANGELOG_MD OUTPUT MAINTAINER [UNRELEASED DATE]):
# writes the Debian changelog of the package from CHANGELOG.md, an entry per
# release, and for a build between releases (UNRELEASED: its Debian version,
# DATE: YYYY-MM-DD, its commit's) one of the "## Unreleased" section on top:
#
#   ## 0.3.0 - 2026-12-17         vemdra (0.3.0) unstable; urgency=medium
#   ### Added                     (left out)
#   - Text of a change,             * Text of a change,
#     carried on.                     carried on.
#                                  -- MAINTAINER  Thu, 17 Dec 2026 00:00:00 +0000
#                                 (a build between releases: 23:59:59)
#
# Backticks and asterisks of Markdown are dropped; everything above the first
# release heading is CHANGELOG.md's own preamble.
function(vemdra_debian_changelog changelog_md output maintainer)
  set(unreleased "${ARGV3}")
  set(unreleased_date "${ARGV4}")
  # Lines as a CMake list: semicolons and brackets, which a list would take
  # as its own, are kept out of the way while it is split.
  file(READ ${changelog_md} content)
  string(ASCII 1 semicolon)
  string(ASCII 2 open_bracket)
  string(ASCII 3 close_bracket)
  string(REPLACE ";" "${semicolon}" content "${content}")
  string(REPLACE "[" "${open_bracket}" content "${content}")
  string(REPLACE "]" "${close_bracket}" content "${content}")
  string(REPLACE "\n" ";" lines "${content}")
  set(text "")
  set(trailer "")
  set(entry_items 0)
  foreach(line IN LISTS lines)
    set(heading "")
    # A release is dated at the start of its day, a build between releases
    # at the end of its commit's day: newer than a release made that day.
    set(time "00:00:00")
    if(line MATCHES "^## ([0-9]+\\.[0-9]+\\.[0-9]+) - ([0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9])$")
      set(heading ${CMAKE_MATCH_1} ${CMAKE_MATCH_2})
    elseif(line STREQUAL "## Unreleased" AND NOT unreleased STREQUAL "")
      set(heading ${unreleased} ${unreleased_date})
      set(time "23:59:59")
    endif()
    if(NOT heading STREQUAL "")
      list(GET heading 0 version)
      list(GET heading 1 day)
      if(NOT day MATCHES "^([0-9][0-9][0-9][0-9])-([0-9][0-9])-([0-9][0-9])$")
        message(FATAL_ERROR "no date for the changelog's entry of ${version}: \"${day}\"")
      endif()
      _vemdra_rfc2822_date(${CMAKE_MATCH_1} ${CMAKE_MATCH_2} ${CMAKE_MATCH_3} ${time} date)
      if(NOT trailer STREQUAL "" AND entry_items EQUAL 0)
        string(APPEND text "  * Nothing yet.\n")  # (an entry must hold a line)
      endif()
      string(APPEND text "${trailer}vemdra (${version}) unstable; urgency=medium\n\n")
      set(trailer "\n -- ${maintainer}  ${date}\n\n")
      set(entry_items 0)
    elseif(NOT trailer STREQUAL "")
      string(REPLACE "${semicolon}" ";" line "${line}")
      string(REPLACE "${open_bracket}" "[" line "${line}")
      string(REPLACE "${close_bracket}" "]" line "${line}")
      string(REGEX REPLACE "[`*]" "" line "${line}")
      if(line MATCHES "^- (.*)")
        string(APPEND text "  * ${CMAKE_MATCH_1}\n")
        math(EXPR entry_items "${entry_items} + 1")
      elseif(line MATCHES "^  ([^ ].*)")
        string(APPEND text "    ${CMAKE_MATCH_1}\n")
      elseif(NOT line STREQUAL "" AND NOT line MATCHES "^### ")
        message(WARNING "${changelog_md}: neither a bullet nor its continuation: ${line}")
        string(APPEND text "    ${line}\n")
      endif()
    endif()
  endforeach()
  if(trailer STREQUAL "")
    message(FATAL_ERROR "${changelog_md} has no release heading (## X.Y.Z - YYYY-MM-DD)")
  endif()
  string(REGEX REPLACE "\n\n$" "\n" trailer "${trailer}")
  file(WRITE ${output} "${text}${trailer}")
endfunction()

# The date of a changelog heading as Debian writes it, at `time` UTC.
function(_vemdra_rfc2822_date year month day time result)
  math(EXPR m "${month}")  # no leading zero
  math(EXPR d "${day}")
  math(EXPR y "${year}")
  # Sakamoto's rule for the day of the week (0 is Sunday).
  set(offsets 0 3 2 5 0 3 5 1 4 6 2 4)
  math(EXPR index "${m} - 1")
  list(GET offsets ${index} offset)
  if(m LESS 3)
    math(EXPR y "${y} - 1")
  endif()
  math(EXPR weekday "(${y} + ${y} / 4 - ${y} / 100 + ${y} / 400 + ${offset} + ${d}) % 7")
  set(day_names Sun Mon Tue Wed Thu Fri Sat)
  set(month_names Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
  list(GET day_names ${weekday} day_name)
  list(GET month_names ${index} month_name)
  set(${result} "${day_name}, ${day} ${month_name} ${year} ${time} +0000" PARENT_SCOPE)
endfunction()
