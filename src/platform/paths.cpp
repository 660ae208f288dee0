/*
 * Splits a path at one index, found by scanning back to the last separator, working on the text
 * alone without asking the file system.
 */
#include "platform/paths.hpp"

#include "platform/platform.hpp"

bool is_path_separator(char c) { return c == '/' || c == path_separator; }

std::size_t name_start(const std::string& path) {
    std::size_t at = path.size();
    while (at > 0 && !is_path_separator(path[at - 1])) --at;
    return at;
}

std::string name_in_path(const std::string& path) { return path.substr(name_start(path)); }

std::string folder_in_path(const std::string& path) {
    const std::size_t start = name_start(path);
    if (start == 0) return ".";
    // The separator of a root stays: "/", "C:\".
    const bool root =
        start == 1 || (path_separator == '\\' && start >= 2 && path[start - 2] == ':');
    // "a/b" has start 2 and gives "a"; "/b" has start 1 and keeps "/".
    return path.substr(0, root ? start : start - 1);
}
