# CPack runs this once it has made its packages (CPACK_PACKAGE_FILES): each
# zip and tar.gz is written again with its entries in name order, owned by
# root, dated SOURCE_DATE_EPOCH (normalise_archive.py), so that its bytes
# depend on its contents only. The .deb is made so by CPack itself. Then
# the zip's manifests for winget and Scoop are written beside it
# (manifests.cmake).
find_program(python3 NAMES python3 REQUIRED)
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(package MATCHES "\\.(zip|tar\\.gz)$")
    execute_process(COMMAND "${python3}" "${CMAKE_CURRENT_LIST_DIR}/normalise_archive.py"
                            "$ENV{SOURCE_DATE_EPOCH}" "${package}"
                    COMMAND_ERROR_IS_FATAL ANY)
  endif()
endforeach()
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(package MATCHES "\\.zip$")
    set(ZIP "${package}")
    include("${CMAKE_CURRENT_LIST_DIR}/manifests.cmake")
  endif()
endforeach()
