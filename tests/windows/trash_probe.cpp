// The platform calls that keep a player's files, run under Wine by the
// Windows suite (case recycle_bin):
//   trash_probe keep PATH    keeps the file at PATH in the Recycle Bin;
//                            prints "kept" or "not kept: <reason>"
//   trash_probe same A B     prints "same" or "different"
// The exit status is 0 for "kept" and "same", 1 otherwise, 2 for a usage error.
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/platform.hpp"

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "keep") == 0) {
        std::string reason;
        if (keep_in_trash(argv[2], reason)) {
            std::printf("kept in the %s\n", trash_name());
            return 0;
        }
        std::printf("not kept: %s\n", reason.c_str());
        return 1;
    }
    if (argc == 4 && std::strcmp(argv[1], "same") == 0) {
        const bool same = same_file(argv[2], argv[3]);
        std::printf("%s\n", same ? "same" : "different");
        return same ? 0 : 1;
    }
    std::fputs("usage: trash_probe keep PATH | trash_probe same A B\n", stderr);
    return 2;
}
