// The version this build names itself by.
#pragma once

// "0.4.0" for a release, "0.4.0-dev+1a2b3c4d5e6f" for a build of a commit
// between releases ("0.4.0-dev" without git): made by CMake from the
// project's version (cmake/version.cmake).
extern const char* const program_version;
