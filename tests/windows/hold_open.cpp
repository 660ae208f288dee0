// Holds a file open the way another program (the game) would, for the
// Windows suite.
//
// Usage: hold_open.exe PATH SHARING FLAG
//   SHARING: "none" (no other program may open the file), "read" (others
//   may read it, but neither write, rename nor delete it), "all" (others may
//   read, write, rename and delete it), or "pending" (as "all", and the file
//   is deleted while it is held: it stays, delete pending, until let go),
//   or "folder" (PATH is a folder, held as a run holds the folder where a
//   replaced file waits: others may read and write in it, not delete it).
// Prints "held" once the file is open, then keeps it open until the file
// FLAG exists (at most 60 seconds). Status 1 when the file can't be opened.
#include <windows.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fputs("usage: hold_open.exe PATH none|read|all|pending|folder FLAG\n", stderr);
        return 2;
    }
    const bool pending = std::strcmp(argv[2], "pending") == 0;
    const bool folder = std::strcmp(argv[2], "folder") == 0;
    const DWORD sharing = std::strcmp(argv[2], "read") == 0 ? FILE_SHARE_READ
                          : folder                          ? FILE_SHARE_READ | FILE_SHARE_WRITE
                          : pending || std::strcmp(argv[2], "all") == 0
                              ? FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE
                              : 0;
    const DWORD access = folder ? FILE_LIST_DIRECTORY : GENERIC_READ | (pending ? DELETE : 0);
    const HANDLE file =
        CreateFileA(argv[1], access, sharing, nullptr, OPEN_EXISTING,
                    folder ? FILE_FLAG_BACKUP_SEMANTICS : FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        std::fprintf(stderr, "hold_open: can't open %s (Windows error %lu)\n", argv[1],
                     static_cast<unsigned long>(GetLastError()));
        return 1;
    }
    FILE_DISPOSITION_INFO remove{};
    remove.DeleteFile = TRUE;
    if (pending && !SetFileInformationByHandle(file, FileDispositionInfo, &remove, sizeof remove)) {
        std::fprintf(stderr, "hold_open: can't delete %s (Windows error %lu)\n", argv[1],
                     static_cast<unsigned long>(GetLastError()));
        return 1;
    }
    std::puts("held");
    std::fflush(stdout);
    for (int waited = 0; waited < 60 * 20; ++waited) {
        if (GetFileAttributesA(argv[3]) != INVALID_FILE_ATTRIBUTES) break;
        Sleep(50);
    }
    CloseHandle(file);
    return 0;
}
