// The reasons a player reads when a file can't be written or a folder can't
// be made: the same words on every system. Each system's file maps its own
// error codes to these; the rarer codes keep the system's own text.
#pragma once

#include <string>

enum class failure {
    folder_missing,      // the folder to write into does not exist
    is_a_folder,         // a folder has the file's name
    not_a_regular_file,  // a named pipe, a device, a socket has it
    permission_denied,
    read_only_disk,
    disk_full,       // no room left on the disk, or in the user's quota
    file_too_large,  // past the system's limit on a file's size
    name_too_long,
    file_in_the_way,  // a file has the name of a folder to make
};

constexpr const char* failure_text(failure why) {
    switch (why) {
        case failure::folder_missing:
            return "its folder does not exist";
        case failure::is_a_folder:
            return "it is a folder";
        case failure::not_a_regular_file:
            return "it is not a regular file";
        case failure::permission_denied:
            return "permission denied";
        case failure::read_only_disk:
            return "the disk is read-only";
        case failure::disk_full:
            return "the disk is full";
        case failure::file_too_large:
            return "the file would be larger than the system allows";
        case failure::name_too_long:
            return "the name is too long";
        case failure::file_in_the_way:
            return "a file of that name is in the way";
    }
    return "";
}

// The reason a folder can't be made when the folder it goes in is missing.
inline std::string no_parent_folder_text(const std::string& parent) {
    return "there is no folder " + parent;
}
