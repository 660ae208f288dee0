# CPack runs this on its staging folder (CPACK_TEMPORARY_DIRECTORY), once
# everything to pack is installed there and before it packs it: every file
# and folder gets the commit's date (SOURCE_DATE_EPOCH, set by
# cpack_project.cmake) and the modes a package wants (755 for folders and
# programs, 644 for the rest), whatever the umask of the build was.
if(NOT "$ENV{SOURCE_DATE_EPOCH}" MATCHES "^[0-9]+$")
  message(FATAL_ERROR "SOURCE_DATE_EPOCH is not set")
endif()
execute_process(COMMAND chmod -R u=rwX,go=rX "${CPACK_TEMPORARY_DIRECTORY}"
                COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND find "${CPACK_TEMPORARY_DIRECTORY}" -exec
                        touch -h -d "@$ENV{SOURCE_DATE_EPOCH}" {} +
                COMMAND_ERROR_IS_FATAL ANY)
