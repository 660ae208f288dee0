// The platform layer on Windows.
//
// Paths inside the program are UTF-8: vemdra.exe carries a manifest that
// makes UTF-8 its code page, so the command line arrives as UTF-8. Every file
// and folder call converts the path to UTF-16 and uses the wide Windows
// functions, so any name a player can type works, whatever the system's
// ANSI code page.

#include "platform/failure_text.hpp"
#include "platform/keep_folder_windows.hpp"
#include "platform/platform.hpp"
#include "platform/sharing_windows.hpp"
#include "platform/temporary_name.hpp"
#include "platform/windows_text.hpp"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <utility>
#include <vector>

namespace {

// Error lines name files the way the player typed them, in UTF-8, but a
// console shows bytes in its own code page (437, 850, ...). While the tool
// runs, a console on the standard error stream is therefore switched to
// UTF-8, and the stream is
// - put in binary mode: in text mode the C runtime re-encodes what it writes
//   to a console byte by byte (the console starts a new line at "\n" by
//   itself);
// - given a buffer: unbuffered, the formatted output reaches the console a
//   byte at a time, and a console decodes each piece of a multi-byte
//   character on its own.
// At exit the text is flushed and the previous code page comes back. A pipe
// or a file keeps text mode and gets the UTF-8 bytes with "\r\n" line ends.
class console_in_utf8 {
public:
    console_in_utf8() {
        DWORD mode = 0;
        const HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
        if (err == nullptr || err == INVALID_HANDLE_VALUE || !GetConsoleMode(err, &mode)) return;
        const UINT current = GetConsoleOutputCP();
        if (current != CP_UTF8) {
            if (!SetConsoleOutputCP(CP_UTF8)) return;
            previous_ = current;
        }
        _setmode(_fileno(stderr), _O_BINARY);
        std::setvbuf(stderr, nullptr, _IOFBF, 1 << 16);
    }
    ~console_in_utf8() {
        std::fflush(stderr);  // before the code page goes back
        if (previous_ != 0) SetConsoleOutputCP(previous_);
    }
    console_in_utf8(const console_in_utf8&) = delete;
    console_in_utf8& operator=(const console_in_utf8&) = delete;

private:
    UINT previous_ = 0;
};
const console_in_utf8 console_setting;

// The classic Windows calls refuse a path whose absolute form has MAX_PATH
// (260) characters or more (248 for a folder). Such a path is made absolute
// and given the "\\?\" prefix, which lifts that limit on every Windows
// version; shorter paths are used as the player typed them.
std::wstring long_path_form(std::wstring path) {
    constexpr std::size_t short_enough = 248;
    if (path.empty() || path.starts_with(LR"(\\?\)")) return path;
    const DWORD needed = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (needed == 0 || needed <= short_enough) return path;  // `needed` counts the final null
    std::wstring full(needed, L'\0');
    const DWORD length = GetFullPathNameW(path.c_str(), needed, full.data(), nullptr);
    if (length == 0 || length >= needed) return path;
    full.resize(length);
    if (full.starts_with(LR"(\\.\)")) return path;  // a device: leave it alone
    if (full.starts_with(LR"(\\)")) return LR"(\\?\UNC\)" + full.substr(2);
    return LR"(\\?\)" + full;
}

std::wstring windows_path(const std::string& path) { return long_path_form(utf16_path(path)); }

// "<what> (Windows error <code>: <system text>)", the text in English where
// the system has it.
std::string describe(const char* what, DWORD code) {
    std::string text = std::string(what) + " (Windows error " + std::to_string(code);
    wchar_t* message = nullptr;
    const DWORD flags =
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
    DWORD length = 0;
    constexpr WORD english = MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US);
    constexpr WORD system_language = MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT);
    for (const WORD language : {english, system_language}) {
        length = FormatMessageW(flags, nullptr, code, language,
                                reinterpret_cast<wchar_t*>(&message), 0, nullptr);
        if (length != 0) break;
    }
    if (length != 0 && message != nullptr) {
        std::wstring reason(message, length);
        while (!reason.empty() && (reason.back() == L'\r' || reason.back() == L'\n' ||
                                   reason.back() == L'.' || reason.back() == L' '))
            reason.pop_back();
        if (!reason.empty()) text += ": " + utf8_text(reason);
    }
    if (message != nullptr) LocalFree(message);
    return text + ")";
}

class file_handle {
public:
    explicit file_handle(HANDLE handle) : handle_(handle) {}
    ~file_handle() { close(); }
    file_handle(const file_handle&) = delete;
    file_handle& operator=(const file_handle&) = delete;

    bool is_open() const { return handle_ != INVALID_HANDLE_VALUE; }
    HANDLE get() const { return handle_; }
    // Closes the file; false when the close failed.
    bool close() {
        if (!is_open()) return true;
        const BOOL closed = CloseHandle(handle_);
        handle_ = INVALID_HANDLE_VALUE;
        return closed != FALSE;
    }

private:
    HANDLE handle_;
};

// The folder part of `path` with its trailing separator ("" for a bare name,
// "C:" for a drive-relative "C:name").
std::wstring folder_part(const std::wstring& path) {
    const std::size_t separator = path.find_last_of(L"\\/");
    if (separator != std::wstring::npos) return path.substr(0, separator + 1);
    if (path.size() >= 2 && path[1] == L':') return path.substr(0, 2);
    return {};
}

// The temporary file being written, where the console's control handler
// (which runs on a thread of its own) can find it: its name set before the
// file is created, its handle while it is open; cleared once it is renamed
// or removed.
struct interruptible_temporary {
    CRITICAL_SECTION lock;
    std::wstring name;
    HANDLE handle = INVALID_HANDLE_VALUE;
    interruptible_temporary() { InitializeCriticalSection(&lock); }
    void set(const std::wstring& path, HANDLE open = INVALID_HANDLE_VALUE) {
        EnterCriticalSection(&lock);
        name = path;
        handle = open;
        LeaveCriticalSection(&lock);
    }
    void set_handle(HANDLE open) {
        EnterCriticalSection(&lock);
        handle = open;
        LeaveCriticalSection(&lock);
    }
};
interruptible_temporary being_written;

// Ctrl-C, Ctrl-Break, the console window closed, the player logging off or
// the system shutting down: the temporary file goes (while it is open, by
// its handle: it disappears when the process ends), then the default
// handling ends the program.
//
// Once every file of the command is in place (all_in_place), nothing is left
// undone: the program ends at once with status 0. A folder that make_folder
// created is removed again while it is empty (RemoveDirectoryW removes only
// an empty folder).
volatile LONG all_in_place = 0;
std::wstring folder_made;  // set before all_in_place or an interruption can read it

BOOL WINAPI remove_temporary_and_stop(DWORD) {
    if (all_in_place != 0) {
        std::fflush(stderr);
        TerminateProcess(GetCurrentProcess(), 0);
    }
    EnterCriticalSection(&being_written.lock);
    if (being_written.handle != INVALID_HANDLE_VALUE) {
        FILE_DISPOSITION_INFO remove{};
        remove.DeleteFile = TRUE;
        SetFileInformationByHandle(being_written.handle, FileDispositionInfo, &remove,
                                   sizeof remove);
    } else if (!being_written.name.empty()) {
        DeleteFileW(being_written.name.c_str());
    }
    being_written.name.clear();
    being_written.handle = INVALID_HANDLE_VALUE;
    if (!folder_made.empty()) RemoveDirectoryW(folder_made.c_str());
    LeaveCriticalSection(&being_written.lock);
    return FALSE;
}

// Temporary files are named "~vemdra-<process>-<number>.tmp".
constexpr wchar_t temporary_prefix[] = L"~vemdra-";

// Creates a new, empty file beside `target` under a name no other file has.
// Returns an invalid handle and sets `error_code` when that fails. The file
// is shared with nobody while it is open: no other process can write it or
// delete it, which is how another run's cleanup tells it from a file left
// by a run that ended without a chance to clean up.
file_handle create_temporary_beside(const std::wstring& target, std::wstring& temporary,
                                    DWORD& error_code) {
    static unsigned attempt = 0;
    const std::wstring folder = folder_part(target);
    const std::wstring stem = temporary_prefix + std::to_wstring(GetCurrentProcessId()) + L"-";
    for (int tries = 0; tries < 1000; ++tries) {
        temporary = long_path_form(folder + stem + std::to_wstring(attempt++) + L".tmp");
        being_written.set(temporary);
        const HANDLE handle = CreateFileW(temporary.c_str(), GENERIC_WRITE | DELETE, 0, nullptr,
                                          CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle != INVALID_HANDLE_VALUE) {
            being_written.set_handle(handle);
            return file_handle(handle);
        }
        being_written.set({});
        error_code = GetLastError();
        if (error_code != ERROR_FILE_EXISTS && error_code != ERROR_ALREADY_EXISTS) break;
    }
    temporary.clear();
    return file_handle(INVALID_HANDLE_VALUE);
}

FILETIME process_start() {
    static const FILETIME start = [] {
        FILETIME now{};
        GetSystemTimeAsFileTime(&now);
        return now;
    }();
    return start;
}

// Earlier versions gave a file they kept a second name beside it
// ("~vemdra-keep-<process>-<n>.tmp") while the shell took it. A run ended
// in between left that name: when the file has another name still (its
// own, or its place in the Recycle Bin), the second one goes; a file that
// has only this name is all there is of it, and stays.
void remove_stale_second_name(const std::wstring& path, const WIN32_FIND_DATAW& found,
                              const FILETIME& start) {
    if (CompareFileTime(&found.ftLastWriteTime, &start) >= 0) return;
    const HANDLE file =
        CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    BY_HANDLE_FILE_INFORMATION info{};
    const BOOL known = GetFileInformationByHandle(file, &info);
    CloseHandle(file);
    if (known && info.nNumberOfLinks >= 2) DeleteFileW(path.c_str());
}

// Removes the temporary files that an earlier run, ended without a chance
// to clean up (killed, or the machine went down), left in `folder`: only
// names of our own pattern, made before this run began, that no process
// holds open (a run keeps its file open, unshared, until it is renamed; the
// delete of such a file fails). Process numbers tell nothing: they are
// reused. The keep folders such a run left (see keep_folder_windows.hpp)
// are cleared by the same rule, and what they hold is put back, kept in the
// Recycle Bin or, when it is the file now in place, removed. Done once per
// folder and run.
void remove_stale_temporaries(const std::wstring& folder) {
    static std::vector<std::wstring> cleared;
    if (std::find(cleared.begin(), cleared.end(), folder) != cleared.end()) return;
    cleared.push_back(folder);
    WIN32_FIND_DATAW found{};
    const std::wstring pattern = folder + temporary_prefix + L"*";
    const HANDLE search = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found,
                                           FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE) return;
    const FILETIME start = process_start();
    std::vector<WIN32_FIND_DATAW> keep_folders;
    do {
        const std::wstring_view name(found.cFileName);
        const bool keep_name = name.starts_with(keep_folder_prefix);
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            if (keep_name) keep_folders.push_back(found);
            continue;
        }
        if (!name.ends_with(L".tmp")) continue;
        if (keep_name) {
            remove_stale_second_name(long_path_form(folder + found.cFileName), found, start);
            continue;
        }
        const auto owner = temporary_owner(name, std::wstring_view(temporary_prefix));
        if (owner == 0) continue;
        if (CompareFileTime(&found.ftLastWriteTime, &start) < 0)
            DeleteFileW(long_path_form(folder + found.cFileName).c_str());
    } while (FindNextFileW(search, &found));
    FindClose(search);
    // Clearing one may make others (second names while the Recycle Bin
    // takes a file), so only those found first are cleared.
    for (const WIN32_FIND_DATAW& keep : keep_folders)
        clear_left_over_keep_folder(folder, keep, start);
}

// ERROR_DISK_QUOTA_EXCEEDED, which not every SDK's headers name.
constexpr DWORD disk_quota_exceeded = 1295;

// Why a file could not be written, in the words a player reads on every
// system; the system's own text for the rarer reasons.
std::string write_failure(const char* what, DWORD code) {
    switch (code) {
        case ERROR_PATH_NOT_FOUND:
        case ERROR_FILE_NOT_FOUND:
            return failure_text(failure::folder_missing);
        case ERROR_ACCESS_DENIED:
            return failure_text(failure::permission_denied);
        case ERROR_WRITE_PROTECT:
            return failure_text(failure::read_only_disk);
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
        case disk_quota_exceeded:
            return failure_text(failure::disk_full);
        case ERROR_FILE_TOO_LARGE:
            return failure_text(failure::file_too_large);
        case ERROR_FILENAME_EXCED_RANGE:
            return failure_text(failure::name_too_long);
        default:
            return describe(what, code);
    }
}

// The files of the game lie under Program Files, where only an
// administrator may write. For `target` (a file, or a folder to be made)
// under the folder Windows names in %ProgramFiles% or %ProgramFiles(x86)%,
// what the player can do; "" elsewhere.
std::string program_files_advice(const std::wstring& target) {
    const DWORD needed = GetFullPathNameW(target.c_str(), 0, nullptr, nullptr);
    if (needed == 0) return {};
    std::wstring full(needed, L'\0');
    const DWORD length = GetFullPathNameW(target.c_str(), needed, full.data(), nullptr);
    if (length == 0 || length >= needed) return {};
    full.resize(length);
    if (full.starts_with(LR"(\\?\)")) full.erase(0, 4);
    for (const wchar_t* variable : {L"ProgramFiles", L"ProgramFiles(x86)"}) {
        wchar_t value[MAX_PATH + 1] = {};
        const DWORD size = GetEnvironmentVariableW(variable, value, MAX_PATH + 1);
        if (size == 0 || size > MAX_PATH) continue;
        std::wstring folder(value, size);
        while (!folder.empty() && (folder.back() == L'\\' || folder.back() == L'/'))
            folder.pop_back();
        if (folder.empty() || full.size() <= folder.size() || full[folder.size()] != L'\\' ||
            CompareStringOrdinal(full.data(), static_cast<int>(folder.size()), folder.data(),
                                 static_cast<int>(folder.size()), TRUE) != CSTR_EQUAL)
            continue;
        // The folder that holds the target: the one to copy.
        const std::size_t last = full.find_last_of(L'\\');
        const std::size_t before = full.find_last_of(L'\\', last - 1);
        const std::wstring holder = full.substr(before + 1, last - before - 1);
        return "only an administrator may change files under " + utf8_text(folder) +
               "; open the Command Prompt with \"Run as administrator\", or work on a copy of "
               "the " +
               utf8_text(holder) + " folder";
    }
    return {};
}

// Why writing `target` (a file, or a folder to be made) was refused with
// Windows error `code`: write_failure's words, but for a file another
// program holds and for a folder only an administrator may change.
std::string write_refusal(const std::wstring& target, const char* what, DWORD code) {
    if (in_use_by_another_program(target, code)) return "it is in use by another program";
    if (code == ERROR_ACCESS_DENIED) {
        std::string advice = program_files_advice(target);
        if (!advice.empty()) return advice;
    }
    return write_failure(what, code);
}

bool out_of_room(DWORD code) {
    return code == ERROR_DISK_FULL || code == ERROR_HANDLE_DISK_FULL ||
           code == disk_quota_exceeded || code == ERROR_FILE_TOO_LARGE;
}

// Refusals of the folder itself, whatever file is written into it.
bool folder_refuses(DWORD code) {
    return code == ERROR_ACCESS_DENIED || code == ERROR_WRITE_PROTECT;
}

// Writes all of `bytes`; false (and `error` and `code` set) when a write fails.
bool write_all(HANDLE file, std::span<const std::uint8_t> bytes, std::string& error, DWORD& code) {
    constexpr std::size_t largest_write = 1U << 30;
    while (!bytes.empty()) {
        const auto chunk = static_cast<DWORD>(std::min(bytes.size(), largest_write));
        DWORD written = 0;
        if (!WriteFile(file, bytes.data(), chunk, &written, nullptr)) {
            code = GetLastError();
            error = write_failure("the write failed", code);
            return false;
        }
        if (written == 0) {
            error = "the write stopped short";
            return false;
        }
        bytes = bytes.subspan(written);
    }
    return true;
}

}  // namespace

bool make_folder(const std::string& path, std::string& error) {
    const std::wstring folder = windows_path(path);
    if (CreateDirectoryW(folder.c_str(), nullptr)) {
        EnterCriticalSection(&being_written.lock);
        folder_made = folder;
        LeaveCriticalSection(&being_written.lock);
        return true;
    }
    const DWORD why = GetLastError();
    const DWORD existing = GetFileAttributesW(folder.c_str());
    if (existing != INVALID_FILE_ATTRIBUTES) {
        if ((existing & FILE_ATTRIBUTE_DIRECTORY) != 0) return true;
        error = failure_text(failure::file_in_the_way);
        return false;
    }
    if (why == ERROR_PATH_NOT_FOUND) {
        std::string trimmed = path;
        while (trimmed.size() > 1 && (trimmed.back() == '\\' || trimmed.back() == '/'))
            trimmed.pop_back();
        const std::size_t separator = trimmed.find_last_of("\\/");
        error = no_parent_folder_text(
            separator == std::string::npos ? trimmed : trimmed.substr(0, separator));
        return false;
    }
    error = why == ERROR_ACCESS_DENIED ? program_files_advice(folder) : std::string();
    if (error.empty() && why == ERROR_FILENAME_EXCED_RANGE)
        error = failure_text(failure::name_too_long);
    if (error.empty()) error = describe("the system refused", why);
    return false;
}

folder_listing list_folder(const std::string& path, std::vector<std::string>& names,
                           readable_folder& opened, std::string& error) {
    const std::wstring folder = windows_path(path);
    const DWORD attributes = GetFileAttributesW(folder.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD why = GetLastError();
        if (why == ERROR_FILE_NOT_FOUND || why == ERROR_PATH_NOT_FOUND || why == ERROR_INVALID_NAME)
            return folder_listing::missing;
        error = describe("the system refused", why);
        return folder_listing::unreadable;
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return folder_listing::not_a_folder;
    const bool ends_in_separator = folder.back() == L'\\' || folder.back() == L'/';
    const std::wstring pattern = folder + (ends_in_separator ? L"*" : L"\\*");
    WIN32_FIND_DATAW found{};
    const HANDLE search =
        FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr,
                         FIND_FIRST_EX_LARGE_FETCH);
    if (search == INVALID_HANDLE_VALUE) {
        const DWORD why = GetLastError();
        if (why == ERROR_FILE_NOT_FOUND) return folder_listing::ok;  // an empty drive
        error = describe("the system refused", why);
        return folder_listing::unreadable;
    }
    do {
        const std::wstring name = found.cFileName;
        if (name != L"." && name != L"..") names.push_back(utf8_text(name));
    } while (FindNextFileW(search, &found));
    const DWORD why = GetLastError();
    FindClose(search);
    if (why != ERROR_NO_MORE_FILES) {
        error = describe("the listing broke off", why);
        return folder_listing::unreadable;
    }
    // Windows has no open folder to read files relative to: its files are
    // opened by their whole paths, which the long form lets be of any length.
    opened.path = path;
    return folder_listing::ok;
}

// A double-click on vemdra.exe, or a file dropped on it, opens a console
// window that belongs to this process alone and closes the moment it ends.
// A Command Prompt or a script shares its console with the program, so the
// console then lists more than one process.
bool own_console() {
    DWORD processes[2] = {};
    if (GetConsoleProcessList(processes, 2) != 1) return false;
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) != FALSE;
}

void hold_own_console() {
    if (!own_console()) return;
    std::fputs("\nPress Enter to close this window.\n", stderr);
    std::fflush(stderr);
    for (int c = std::getchar(); c != EOF && c != '\n';) c = std::getchar();
}

// The runtime splits the command line by rules under which the quoted
// "C:\Orvek\Tiles\" the player typed ends in a quote instead of its
// backslash; the program takes the line as typed instead.
bool system_command_line(std::string& line) {
    const wchar_t* typed = GetCommandLineW();
    if (typed == nullptr) return false;
    line = utf8_text(typed);
    return true;
}

path_kind kind_of_path(const std::string& path) {
    const std::wstring name = windows_path(path);
    const DWORD attributes =
        name.empty() ? INVALID_FILE_ATTRIBUTES : GetFileAttributesW(name.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD why = name.empty() ? ERROR_FILE_NOT_FOUND : GetLastError();
        return why == ERROR_FILE_NOT_FOUND || why == ERROR_PATH_NOT_FOUND ||
                       why == ERROR_INVALID_NAME || why == ERROR_FILENAME_EXCED_RANGE
                   ? path_kind::nothing
                   : path_kind::file;
    }
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? path_kind::folder : path_kind::file;
}

void show_size_warning() {
    MessageBoxA(nullptr, size_warning_text, "Pelmar", MB_OK | MB_ICONWARNING);
}

readable_file::~readable_file() {
    if (handle != -1) CloseHandle(reinterpret_cast<HANDLE>(handle));
}

readable_folder::~readable_folder() = default;

namespace {

bool stamp_of(HANDLE file, file_stamp& stamp) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(file, &info)) return false;
    stamp.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    // A file time counts 100 ns ticks.
    const std::uint64_t ticks =
        (static_cast<std::uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) |
        info.ftLastWriteTime.dwLowDateTime;
    stamp.modified_seconds = static_cast<std::int64_t>(ticks / 10000000);
    stamp.modified_nanoseconds = static_cast<std::int64_t>(ticks % 10000000 * 100);
    return true;
}

}  // namespace

namespace {

// Why the file at `name` could not be opened for reading (Windows error
// `code`), in the words the Linux build uses too.
file_open refusal(const std::wstring& name, DWORD code, std::string& reason) {
    switch (code) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_NAME:  // a name Windows refuses names no file
            reason = "there is no such file";
            return file_open::absent;
        case ERROR_ACCESS_DENIED: {
            // Without backup semantics a folder can't be opened: access denied.
            const DWORD attributes = GetFileAttributesW(name.c_str());
            reason = attributes != INVALID_FILE_ATTRIBUTES &&
                             (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0
                         ? folder_in_the_way
                     : in_use_by_another_program(name, code) ? "it is in use by another program"
                                                             : "permission denied";
            return file_open::unopenable;
        }
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
            reason = "it is in use by another program";
            return file_open::unopenable;
        case ERROR_FILENAME_EXCED_RANGE:
            reason = "the name is too long";
            return file_open::unopenable;
        default:
            reason = describe("the system refused", code);
            return file_open::unopenable;
    }
}

}  // namespace

namespace {

// Opens the file at the Windows path `name` for reading, shared with
// readers and writers and, with `share_delete`, with whoever renames or
// deletes it.
file_open open_wide_for_reading(const std::wstring& name, bool share_delete, readable_file& file,
                                std::string& reason) {
    const DWORD sharing =
        FILE_SHARE_READ | FILE_SHARE_WRITE | (share_delete ? FILE_SHARE_DELETE : DWORD{0});
    const HANDLE handle = CreateFileW(name.c_str(), GENERIC_READ, sharing, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return refusal(name, GetLastError(), reason);
    readable_file opened;
    opened.handle = reinterpret_cast<std::intptr_t>(handle);
    // A device (CON, NUL, COM1, a pipe) is no file to read.
    if (GetFileType(handle) != FILE_TYPE_DISK) {
        reason = "it is not a regular file";
        return file_open::not_a_file;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(handle, &info) || !stamp_of(handle, opened.stamp))
        return refusal(name, GetLastError(), reason);
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        reason = folder_in_the_way;
        return file_open::unopenable;
    }
    file = std::move(opened);
    return file_open::ok;
}

}  // namespace

file_open open_for_reading(const std::string& path, readable_file& file, std::string& reason) {
    return open_wide_for_reading(windows_path(path), false, file, reason);
}

file_open open_for_reading(const readable_folder& folder, const std::string& name,
                           readable_file& file, std::string& reason) {
    const bool ends_in_separator =
        !folder.path.empty() && (folder.path.back() == '\\' || folder.path.back() == '/');
    return open_for_reading(ends_in_separator ? folder.path + name : folder.path + '\\' + name,
                            file, reason);
}

bool read_at(const readable_file& file, std::uint64_t offset, std::span<std::uint8_t> into,
             std::string& error) {
    constexpr std::size_t largest_read = 1U << 30;
    std::size_t done = 0;
    while (done < into.size()) {
        OVERLAPPED at{};
        const std::uint64_t position = offset + done;
        at.Offset = static_cast<DWORD>(position);
        at.OffsetHigh = static_cast<DWORD>(position >> 32);
        const auto chunk = static_cast<DWORD>(std::min(into.size() - done, largest_read));
        DWORD got = 0;
        if (!ReadFile(reinterpret_cast<HANDLE>(file.handle), into.data() + done, chunk, &got,
                      &at)) {
            const DWORD why = GetLastError();
            error = why == ERROR_HANDLE_EOF ? "the file got shorter while it was read"
                                            : describe("the read failed", why);
            return false;
        }
        if (got == 0) {
            error = "the file got shorter while it was read";
            return false;
        }
        done += got;
    }
    return true;
}

bool changed_since_open(const readable_file& file) {
    file_stamp now;
    return !stamp_of(reinterpret_cast<HANDLE>(file.handle), now) || !(now == file.stamp);
}

void guard_interruptions() {
    process_start();
    SetConsoleCtrlHandler(remove_temporary_and_stop, TRUE);
}

bool flush_file_as_it_is(const readable_file& file) {
    // A handle that may write is needed for the flush; it writes nothing.
    const HANDLE writer = ReOpenFile(reinterpret_cast<HANDLE>(file.handle), GENERIC_WRITE,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0);
    if (writer == INVALID_HANDLE_VALUE) return false;
    const bool flushed = FlushFileBuffers(writer) != 0;
    CloseHandle(writer);
    return flushed;
}

std::uint8_t* allocate_pixels(std::size_t size) {
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block == nullptr) throw std::bad_alloc();
    return static_cast<std::uint8_t*>(block);
}

void free_pixels(std::uint8_t* block) noexcept { std::free(block); }

folder_failure flush_written_folders() { return {}; }  // MOVEFILE_WRITE_THROUGH has done it

// Each file of a batch is finished as it is written.
struct write_batch::pending {
    std::vector<std::string> kept;
    std::string trash_refusal;  // once the Recycle Bin took no file, nothing more is replaced
};
write_batch::write_batch() : pending_(std::make_unique<pending>()) {}
write_batch::~write_batch() = default;
file_write write_batch::write(const std::string& path,
                              std::span<const std::span<const std::uint8_t>> parts,
                              std::string& error, const previous_check& check) {
    if (!pending_->trash_refusal.empty()) {
        error = pending_->trash_refusal;
        return file_write::not_kept;
    }
    bool kept = false;
    const file_write written = replace_file(path, parts, error, check, &kept);
    if (kept) pending_->kept.push_back(path);
    if (written == file_write::not_kept || written == file_write::set_aside)
        pending_->trash_refusal = error;
    return written;
}
std::vector<unfinished_file> write_batch::finish() { return {}; }
const std::vector<std::string>& write_batch::kept() const { return pending_->kept; }

namespace {

// Renames the written, flushed and closed `temporary` over `target` in one
// step. std::rename cannot replace an existing file on Windows; MoveFileExW
// with MOVEFILE_REPLACE_EXISTING can, and leaves the target as it was when
// it fails. MOVEFILE_WRITE_THROUGH returns once the new name is on the disk.
file_write take_the_name(const std::wstring& target, const std::wstring& temporary,
                         std::string& error) {
    if (MoveFileExW(temporary.c_str(), target.c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return file_write::ok;
    const DWORD code = GetLastError();
    error = write_refusal(target, "can't replace the file", code);
    return out_of_room(code) ? file_write::no_room : file_write::failed;
}

// Gives the old file at `target` a second name, its own name in the keep
// folder `keep`: a hard link, or where the drive allows none (FAT, exFAT, a
// network share), a copy flushed to the disk. "" (and `code`) when neither
// can be made.
std::wstring second_name_in(const keep_folder& keep, const std::wstring& target, DWORD& code) {
    const std::wstring name = keep.path() + target.substr(folder_part(target).size());
    if (CreateHardLinkW(name.c_str(), target.c_str(), nullptr)) return name;
    if (!CopyFileW(target.c_str(), name.c_str(), TRUE)) {
        code = GetLastError();
        DeleteFileW(name.c_str());
        return {};
    }
    const HANDLE copy = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    const bool flushed = copy != INVALID_HANDLE_VALUE && FlushFileBuffers(copy);
    code = flushed ? ERROR_SUCCESS : GetLastError();
    if (copy != INVALID_HANDLE_VALUE) CloseHandle(copy);
    if (flushed) return name;
    DeleteFileW(name.c_str());
    return {};
}

// Puts the written, flushed and closed `temporary` in the place of the file
// at `target`, and keeps that file in the Recycle Bin when `check` says it
// holds something the new one does not.
//
// Windows can't exchange two names in one step, and ReplaceFileW, whose
// backup file would be the old one, is two renames with the name empty in
// between (Wine's is, and Windows reports the state between them as
// ERROR_UNABLE_TO_MOVE_REPLACEMENT_2). So:
//  1. the old file gets a second name, its own name in a keep folder of its
//     own beside it (a hard link, else a copy);
//  2. the new file takes the name in one step (MoveFileExW): the old file
//     now lives under the second name alone;
//  3. that file is looked at; it goes to the Recycle Bin from the keep
//     folder, under its own name, or is removed; the folder goes.
// Whatever ends the program, the name holds the old file or the new one,
// and a keep folder left behind is finished by the next run (see
// keep_folder_windows.hpp). When the Recycle Bin refuses the old file, it
// gets its name back (not_kept).
file_write take_the_name_and_keep(const std::wstring& target, const std::wstring& temporary,
                                  const previous_check& check, std::string& error, bool* kept) {
    // A file another program has open (the game its sheet), in whatever
    // way, can't be replaced, and a second name of it made now would stay
    // until that program lets it go.
    if (in_use_by_another_program(target, ERROR_ACCESS_DENIED)) {
        error = "it is in use by another program";
        return file_write::failed;
    }
    keep_folder keep;
    DWORD code = 0;
    if (!keep.make(folder_part(target), code)) {
        error = write_refusal(target, "can't make a folder beside it", code);
        return out_of_room(code) ? file_write::no_room : file_write::failed;
    }
    const std::wstring taken = second_name_in(keep, target, code);
    if (taken.empty()) {
        if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND)
            return take_the_name(target, temporary, error);  // gone meanwhile: nothing to keep
        error = write_refusal(target, "can't keep the file it replaces", code);
        return out_of_room(code) ? file_write::no_room : file_write::failed;
    }
    const file_write moved = take_the_name(target, temporary, error);
    if (moved != file_write::ok) {
        DeleteFileW(taken.c_str());
        return moved;
    }
    bool take_to_recycle_bin = true;  // a file that can't be looked at is kept
    {
        readable_file previous;
        std::string unused;
        if (open_wide_for_reading(taken, true, previous, unused) == file_open::ok)
            take_to_recycle_bin = check(previous);
    }
    if (!take_to_recycle_bin) {
        DeleteFileW(taken.c_str());
        return file_write::ok;
    }
    std::string reason;
    if (recycle_file(taken, reason)) {
        if (kept != nullptr) *kept = true;
        return file_write::ok;
    }
    error = reason;
    if (MoveFileExW(taken.c_str(), target.c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return file_write::not_kept;
    error += "; it is now " + utf8_text(taken);
    return file_write::set_aside;
}

}  // namespace

void finish_earlier_runs_beside(const std::string& path) {
    const std::wstring target = windows_path(path);
    if (!target.empty()) remove_stale_temporaries(folder_part(target));
}

file_write replace_file(const std::string& path,
                        std::span<const std::span<const std::uint8_t>> parts, std::string& error,
                        const previous_check& check, bool* kept) {
    if (kept != nullptr) *kept = false;
    const std::wstring target = windows_path(path);
    if (target.empty()) {
        error = "the name is not a path";
        return file_write::cannot_create;
    }
    const DWORD existing = GetFileAttributesW(target.c_str());
    if (existing != INVALID_FILE_ATTRIBUTES && (existing & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        error = failure_text(failure::is_a_folder);
        return file_write::cannot_create;
    }
    if (existing != INVALID_FILE_ATTRIBUTES && (existing & FILE_ATTRIBUTE_READONLY) != 0) {
        error = "it is read-only";
        return file_write::read_only;
    }
    remove_stale_temporaries(folder_part(target));
    std::wstring temporary;
    DWORD error_code = 0;
    file_handle file = create_temporary_beside(target, temporary, error_code);
    if (!file.is_open()) {
        error = write_refusal(target, "can't create a file in its folder", error_code);
        if (out_of_room(error_code)) return file_write::no_room;
        return folder_refuses(error_code) ? file_write::folder_refused : file_write::cannot_create;
    }
    bool written = true;
    for (const auto part : parts) {
        written = write_all(file.get(), part, error, error_code);
        if (!written) break;
    }
    // The bytes reach the disk before the name does, so a power cut leaves
    // either the old file or the whole new one under the name.
    if (written && !FlushFileBuffers(file.get())) {
        error_code = GetLastError();
        error = write_failure("the flush to the disk failed", error_code);
        written = false;
    }
    being_written.set_handle(INVALID_HANDLE_VALUE);  // before the handle goes
    if (!file.close() && written) {
        error_code = GetLastError();
        error = write_failure("closing the file failed", error_code);
        written = false;
    }
    if (!written) {
        being_written.set({});
        DeleteFileW(temporary.c_str());
        return out_of_room(error_code) ? file_write::no_room : file_write::failed;
    }
    // The console's control handler waits until the new file has its name
    // and the old one is dealt with, so that Ctrl-C never leaves a name
    // empty or a file in a keep folder.
    EnterCriticalSection(&being_written.lock);
    const file_write result = check && existing != INVALID_FILE_ATTRIBUTES
                                  ? take_the_name_and_keep(target, temporary, check, error, kept)
                                  : take_the_name(target, temporary, error);
    being_written.set({});
    LeaveCriticalSection(&being_written.lock);
    if (result != file_write::ok) DeleteFileW(temporary.c_str());
    return result;
}

void mark_all_in_place() { InterlockedExchange(&all_in_place, 1); }
