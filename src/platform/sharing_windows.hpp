// Telling a file another program has from one the player may not change
// (Windows).
#pragma once

#include <string>

#include "platform/windows_text.hpp"

// True when Windows refused the file at `path` with the error `code`
// because another program has it: a sharing or lock violation; or "access
// denied" for a file that another program has open, even one that lets
// others rename and delete it (an open file can't be replaced), or that a
// program deleted while it still has it open (it stays, "delete pending",
// until the program lets it go). False for a refusal of the file's
// permissions, of its folder, or for a folder.
inline bool in_use_by_another_program(const std::wstring& path, DWORD code) {
    if (code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION) return true;
    if (code != ERROR_ACCESS_DENIED || path.empty()) return false;
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return false;
    // Asked for alone, a file any program has open is refused as shared.
    const HANDLE alone = CreateFileW(path.c_str(), DELETE, 0, nullptr, OPEN_EXISTING,
                                     FILE_ATTRIBUTE_NORMAL, nullptr);
    if (alone != INVALID_HANDLE_VALUE) {
        CloseHandle(alone);
        return false;
    }
    const DWORD why = GetLastError();
    if (why == ERROR_SHARING_VIOLATION || why == ERROR_LOCK_VIOLATION) return true;
    if (why != ERROR_ACCESS_DENIED) return false;
    // A file that is there but refuses even an open that asks for nothing
    // and shares everything is delete pending; one the permissions refuse
    // opens so.
    const HANDLE nothing =
        CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (nothing != INVALID_HANDLE_VALUE) {
        CloseHandle(nothing);
        return false;
    }
    return GetLastError() == ERROR_ACCESS_DENIED;
}
