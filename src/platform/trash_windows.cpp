// Keeping a file in the Recycle Bin (Windows).
//
// The shell moves the file into the Recycle Bin of its drive, from where
// Explorer's Restore puts it back. shell32.dll is loaded only when a file is
// kept, so that the program imports nothing beyond KERNEL32, USER32 and the
// C runtime and starts as fast as before.
//
// A drive without a Recycle Bin (a network share, some removable drives)
// would have the shell delete the file for good without a word. So the file
// first gets a second name (a hard link, which costs no copy), its own name
// in a keep folder beside it (see keep_folder_windows.hpp): when the shell is
// done, that name still shares the file with one in the Recycle Bin; if it
// is the file's only name, the shell destroyed the original, and the file
// goes back to its name and is reported as not kept.
// windows.h comes before shellapi.h, which needs its types.
#include <windows.h>
// clang-format off
#include <shellapi.h>
// clang-format on

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "platform/keep_folder_windows.hpp"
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

// The name part of `path`.
std::wstring name_of(const std::wstring& path) { return path.substr(folder_of(path).size()); }

// The folder whose keep folders hold the second names of the files of the
// folder `folder`: the folder itself, or for a keep folder, the folder it
// is in (a keep folder holds no keep folders).
std::wstring keep_root_of(const std::wstring& folder) {
    if (folder.size() < 2) return folder;
    const std::wstring inside = folder.substr(0, folder.size() - 1);
    const std::wstring above = folder_of(inside);
    if (std::wstring_view(inside).substr(above.size()).starts_with(keep_folder_prefix))
        return above;
    return folder;
}

// Gives the file at `path` a second name, its own in a keep folder `keep`
// made for it. Empty when the drive allows no hard link.
std::wstring second_name_for(const std::wstring& path, keep_folder& keep) {
    DWORD unused = 0;
    if (!keep.make(keep_root_of(folder_of(path)), unused)) return {};
    const std::wstring name = keep.path() + name_of(path);
    if (CreateHardLinkW(name.c_str(), path.c_str(), nullptr)) return name;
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

bool keep_folder::make(const std::wstring& folder, DWORD& code) {
    remove();
    static unsigned next = 0;
    for (int tries = 0; tries < 1000; ++tries) {
        std::wstring made = folder + keep_folder_prefix + std::to_wstring(next++);
        if (!CreateDirectoryW(made.c_str(), nullptr)) {
            code = GetLastError();
            if (code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS) continue;
            return false;
        }
        // Held open, shared for reading and writing but not for deleting:
        // another run's cleanup, which asks to delete it, is refused.
        held_ = CreateFileW(made.c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        path_ = made + L"\\";
        return true;
    }
    code = ERROR_ALREADY_EXISTS;
    return false;
}

void keep_folder::remove() {
    if (held_ != INVALID_HANDLE_VALUE) CloseHandle(held_);
    held_ = INVALID_HANDLE_VALUE;
    if (!path_.empty()) RemoveDirectoryW(path_.substr(0, path_.size() - 1).c_str());
    path_.clear();
}

bool recycle_file(const std::wstring& path, std::string& reason) {
    const std::wstring full = absolute_path(path);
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
    keep_folder keep;
    const std::wstring second_name = second_name_for(full, keep);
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

bool keep_in_trash(const std::string& path, std::string& reason) {
    const std::wstring wide = utf16_path(path);
    if (wide.empty()) {
        reason = "the name is not a path";
        return false;
    }
    return recycle_file(wide, reason);
}

// The Recycle Bin takes the file away from where it was.
bool move_to_trash(const std::string& path, std::string& reason) {
    return keep_in_trash(path, reason);
}

namespace {

// True when the files at `a` and `b` hold the same bytes.
bool same_bytes(const std::wstring& a, const std::wstring& b) {
    const DWORD sharing = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    const HANDLE first =
        CreateFileW(a.c_str(), GENERIC_READ, sharing, nullptr, OPEN_EXISTING, 0, nullptr);
    if (first == INVALID_HANDLE_VALUE) return false;
    const HANDLE second =
        CreateFileW(b.c_str(), GENERIC_READ, sharing, nullptr, OPEN_EXISTING, 0, nullptr);
    if (second == INVALID_HANDLE_VALUE) {
        CloseHandle(first);
        return false;
    }
    bool same = false;
    LARGE_INTEGER first_size{}, second_size{};
    if (GetFileSizeEx(first, &first_size) && GetFileSizeEx(second, &second_size) &&
        first_size.QuadPart == second_size.QuadPart) {
        std::vector<char> left(1 << 16), right(1 << 16);
        for (;;) {
            DWORD got_left = 0, got_right = 0;
            if (!ReadFile(first, left.data(), static_cast<DWORD>(left.size()), &got_left,
                          nullptr) ||
                !ReadFile(second, right.data(), static_cast<DWORD>(right.size()), &got_right,
                          nullptr) ||
                got_left != got_right ||
                !std::equal(left.begin(), left.begin() + got_left, right.begin()))
                break;
            if (got_left == 0) {
                same = true;
                break;
            }
        }
    }
    CloseHandle(first);
    CloseHandle(second);
    return same;
}

}  // namespace

void clear_left_over_keep_folder(const std::wstring& folder, const WIN32_FIND_DATAW& found,
                                 const FILETIME& start) {
    if (CompareFileTime(&found.ftLastWriteTime, &start) >= 0 ||
        CompareFileTime(&found.ftCreationTime, &start) >= 0)
        return;  // made or changed since this run began: another run's
    const std::wstring keep = folder + found.cFileName;
    // A run that is using it holds it shared with no one who would delete
    // it, which refuses this open.
    const HANDLE probe =
        CreateFileW(keep.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (probe == INVALID_HANDLE_VALUE) return;
    CloseHandle(probe);
    // Then held while it is cleared, as a run holds its own, so that no
    // other run clears it at the same time. (A handle with delete access
    // would keep the folder from being listed.)
    const HANDLE held =
        CreateFileW(keep.c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (held == INVALID_HANDLE_VALUE) return;
    WIN32_FIND_DATAW entry{};
    const std::wstring pattern = keep + L"\\*";
    const HANDLE search = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &entry,
                                           FindExSearchNameMatch, nullptr, 0);
    std::vector<std::wstring> files;
    if (search != INVALID_HANDLE_VALUE) {
        do {
            if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
                files.emplace_back(entry.cFileName);
        } while (FindNextFileW(search, &entry));
        FindClose(search);
    }
    for (const std::wstring& name : files) {
        const std::wstring taken = keep + L"\\" + name;
        // Another name has it still: the file's own (the run ended before
        // the new file took it), its place in the Recycle Bin, or a keep
        // folder's that the Recycle Bin gets.
        if (names_of(taken) >= 2) {
            DeleteFileW(taken.c_str());
            continue;
        }
        const std::wstring own = folder + name;
        if (is_gone(own)) {
            MoveFileExW(taken.c_str(), own.c_str(), MOVEFILE_WRITE_THROUGH);
        } else if (same_bytes(taken, own)) {
            DeleteFileW(taken.c_str());
        } else {
            std::string unused;
            recycle_file(taken, unused);  // kept where it is when the Recycle Bin refuses
        }
    }
    CloseHandle(held);
    RemoveDirectoryW(keep.c_str());
}
