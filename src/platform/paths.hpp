// Paths taken apart as the system writes them: on Windows '\' and '/' both
// end a folder's name, elsewhere '/' alone.
#pragma once

#include <cstddef>
#include <string>

bool is_path_separator(char c);

// Where the last name of `path` starts: just after its last separator, or 0.
std::size_t name_start(const std::string& path);

// The last name of `path`: "Terrain96x48.bmp" of "Graphics/Terrain96x48.bmp".
std::string name_in_path(const std::string& path);

// The folder that holds what `path` names: "Graphics" of
// "Graphics/Terrain96x48.bmp", "." of a bare name, "/" of "/Terrain96x48.bmp"
// and on Windows "C:\" of "C:\Terrain96x48.bmp".
std::string folder_in_path(const std::string& path);
