# Run by cpack_post_build.cmake for the Windows zip once it is made: writes
# into the packages' folder, beside it, the manifests of the two Windows package managers, each naming
# the zip's download address and its SHA-256:
#   winget/Vemdra.Vemdra.yaml, .installer.yaml, .locale.en-US.yaml
#       winget's three files (the zip holds a portable program: vemdra.exe,
#       put on the PATH as the command vemdra);
#   vemdra.json
#       the Scoop manifest (one file, for a bucket).
# Publishing them is for a person: they go into winget-pkgs
# (manifests/v/Vemdra/Vemdra/<version>/) and a Scoop bucket as they are,
# once the zip is at the address they name (VEMDRA_RELEASE_URL).
#
# In: ZIP, the zip's path, and the CPACK_VEMDRA_* values set in
# packaging/CMakeLists.txt.
# (The zip is still in CPack's staging folder; the packages' folder is
# CPACK_PACKAGE_DIRECTORY.)
set(folder "${CPACK_PACKAGE_DIRECTORY}")
if(folder STREQUAL "")
  message(FATAL_ERROR "CPACK_PACKAGE_DIRECTORY is not set")
endif()
get_filename_component(zip_name "${ZIP}" NAME)
file(SHA256 "${ZIP}" VEMDRA_ZIP_SHA256)
string(TOUPPER "${VEMDRA_ZIP_SHA256}" VEMDRA_ZIP_SHA256_UPPER)  # as winget writes it
foreach(name VERSION COMMIT_DATE AUTHORS COPYRIGHT DESCRIPTION HOMEPAGE RELEASE_URL)
  set(VEMDRA_${name} "${CPACK_VEMDRA_${name}}")
endforeach()
set(VEMDRA_ZIP_URL "${VEMDRA_RELEASE_URL}/${zip_name}")
set(templates "${CMAKE_CURRENT_LIST_DIR}/manifests")
file(REMOVE_RECURSE "${folder}/winget")
foreach(name Vemdra.Vemdra.yaml Vemdra.Vemdra.installer.yaml Vemdra.Vemdra.locale.en-US.yaml)
  configure_file("${templates}/${name}.in" "${folder}/winget/${name}" @ONLY NEWLINE_STYLE LF)
endforeach()
configure_file("${templates}/vemdra.json.in" "${folder}/vemdra.json" @ONLY NEWLINE_STYLE LF)
