// Keeping a file in the Recycle Bin (Windows).
//
// The shell moves the file into the Recycle Bin of its drive, from where
// Explorer's Restore puts it back. shell32.dll is loaded only when a file is
// kept, so that the program imports nothing beyond KERNEL32, USER32 and the
// C runtime and starts as fast as before.
//
// A drive without a Recycle Bin (a network share, some removable drives)
// would have the shell delete the file for good without a word. So the file
// first gets a second name beside it (a hard link, which costs no copy):
// when the shell is done, that name still shares the file with one in the
// Recycle Bin; if it is the file's only name, the shell destroyed the
// original, and the file goes back to its name and is reported as not kept.
// windows.h comes before shellapi.h, which needs its types.
#include <windows.h>
// clang-format off
#include <shellapi.h>
// clang-format on

#include <string>

#include "platform/platform.hpp"
#include "platform/windows_text.hpp"

namespace {

using file_operation = int(WINAPI*)(LPSHFILEOPSTRUCTW);

// SHFileOperationW, loaded on first use; null when shell32 has none.
file_operation shell_file_operation() {
    static const file_operation call = []() -> file_operation {
        const HMODULE shell = LoadLibraryW(L"shell32.dll");
        if (shell == nullptr) return nullptr;
        // Through void (*)(), the type that GCC lets any function pointer
        // become without a warning.
        const auto found = reinterpret_cast<void (*)()>(GetProcAddress(shell, "SHFileOperationW"));
        return reinterpret_cast<file_operation>(found);
    }();
    return call;
}

std::string in_words(DWORD code) {
    switch (code) {
        case ERROR_ACCESS_DENIED:
            return "permission denied";
        case ERROR_WRITE_PROTECT:
            return "the disk is read-only";
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return "the disk is full";
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
            return "another program has it open";
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
            return "it is no longer there";
        default:
            return "Windows error " + std::to_string(code);
    }
}

bool is_gone(const std::wstring& path) {
    if (GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) return false;
    const DWORD why = GetLastError();
    return why == ERROR_FILE_NOT_FOUND || why == ERROR_PATH_NOT_FOUND;
}

// How many names the file at `path` has; 0 when it can't be told.
DWORD names_of(const std::wstring& path) {
    const HANDLE file =
        CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 0;
    BY_HANDLE_FILE_INFORMATION info{};
    const BOOL known = GetFileInformationByHandle(file, &info);
    CloseHandle(file);
    return known ? info.nNumberOfLinks : 0;
}

// The folder part of the absolute `path`, with its closing backslash.
std::wstring folder_of(const std::wstring& path) {
    const std::size_t separator = path.find_last_of(L"\\/");
    return separator == std::wstring::npos ? std::wstring() : path.substr(0, separator + 1);
}

// Gives the file at `path` a second name beside it: "~vemdra-keep-<process>-<n>.tmp".
// Empty when the drive allows no hard link.
std::wstring second_name_for(const std::wstring& path) {
    static unsigned next = 0;
    const std::wstring stem =
        folder_of(path) + L"~vemdra-keep-" + std::to_wstring(GetCurrentProcessId()) + L"-";
    for (int tries = 0; tries < 100; ++tries) {
        const std::wstring name = stem + std::to_wstring(next++) + L".tmp";
        if (CreateHardLinkW(name.c_str(), path.c_str(), nullptr)) return name;
        const DWORD why = GetLastError();
        if (why != ERROR_ALREADY_EXISTS && why != ERROR_FILE_EXISTS) break;
    }
    return {};
}

// True when the drive of `path` is a local disk, which has a Recycle Bin.
bool on_local_disk(const std::wstring& path) {
    wchar_t root[MAX_PATH + 1] = {};
    if (!GetVolumePathNameW(path.c_str(), root, MAX_PATH)) return false;
    return GetDriveTypeW(root) == DRIVE_FIXED;
}

}  // namespace

const char* trash_name() { return "Recycle Bin"; }

bool keep_in_trash(const std::string& path, std::string& reason) {
    const std::wstring full = absolute_path(utf16_path(path));
    if (full.empty()) {
        reason = "the name is not a path";
        return false;
    }
    // The shell takes no "\\?\" path: MAX_PATH is its limit.
    if (full.size() >= MAX_PATH) {
        reason = "its path is too long for the Recycle Bin";
        return false;
    }
    const DWORD attributes = GetFileAttributesW(full.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        reason = in_words(GetLastError());
        return false;
    }
    if ((attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
        reason = "it is not a regular file";
        return false;
    }
    const file_operation operation = shell_file_operation();
    if (operation == nullptr) {
        reason = "the system offers no Recycle Bin";
        return false;
    }
    const std::wstring second_name = second_name_for(full);
    if (second_name.empty() && !on_local_disk(full)) {
        reason = "this drive has no Recycle Bin";
        return false;
    }

    // The shell reads a list of names, each ended by a null, the list by a
    // second one.
    std::wstring names = full;
    names.push_back(L'\0');
    names.push_back(L'\0');
    SHFILEOPSTRUCTW request{};
    request.wFunc = FO_DELETE;
    request.pFrom = names.c_str();
    request.fFlags = FOF_ALLOWUNDO | FOF_NO_UI;
    const int result = operation(&request);

    if (!is_gone(full)) {
        if (!second_name.empty()) DeleteFileW(second_name.c_str());
        reason = result != 0 ? "the Recycle Bin refused it (error " + std::to_string(result) + ")"
                             : "the Recycle Bin did not take it";
        return false;
    }
    if (second_name.empty()) {
        if (result == 0 && !request.fAnyOperationsAborted) return true;
        reason = "the Recycle Bin refused it (error " + std::to_string(result) + ")";
        return false;
    }
    if (names_of(second_name) >= 2) {  // the other name is in the Recycle Bin
        DeleteFileW(second_name.c_str());
        return true;
    }
    // Deleted for good: the file goes back to its own name.
    reason = "the system would have deleted it for good";
    if (!MoveFileExW(second_name.c_str(), full.c_str(), MOVEFILE_WRITE_THROUGH))
        reason += "; it is now " + utf8_text(second_name);
    return false;
}

// The Recycle Bin takes the file away from where it was.
bool move_to_trash(const std::string& path, std::string& reason) {
    return keep_in_trash(path, reason);
}
