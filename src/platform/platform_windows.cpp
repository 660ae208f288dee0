// The platform layer on Windows.
//
// Paths inside the program are UTF-8: vemdra.exe carries a manifest that
// makes UTF-8 its code page, so the command line arrives as UTF-8. Every file
// and folder call converts the path to UTF-16 and uses the wide Windows
// functions, so any name a player can type works, whatever the system's
// ANSI code page.

#include "platform/platform.hpp"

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
#include <string>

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

// UTF-16 form of a UTF-8 path. Before Windows 10 1903 the manifest is
// ignored and the command line arrives in the ANSI code page; such a string
// is (almost always) not valid UTF-8 and is read in the ANSI code page.
// An empty result names no file, so the call that gets it fails.
std::wstring to_utf16(const std::string& text) {
    if (text.empty() || text.size() > INT_MAX) return {};
    const int length = static_cast<int>(text.size());
    for (const UINT code_page : {CP_UTF8, CP_ACP}) {
        const DWORD flags = code_page == CP_UTF8 ? MB_ERR_INVALID_CHARS : 0;
        const int wide_length = MultiByteToWideChar(code_page, flags, text.data(), length, nullptr, 0);
        if (wide_length <= 0) continue;
        std::wstring wide(static_cast<std::size_t>(wide_length), L'\0');
        if (MultiByteToWideChar(code_page, flags, text.data(), length, wide.data(), wide_length) == wide_length)
            return wide;
    }
    return {};
}

std::string to_utf8(const std::wstring& text) {
    if (text.empty() || text.size() > INT_MAX) return {};
    const int length = static_cast<int>(text.size());
    const int narrow_length = WideCharToMultiByte(CP_UTF8, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
    if (narrow_length <= 0) return {};
    std::string narrow(static_cast<std::size_t>(narrow_length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), length, narrow.data(), narrow_length, nullptr, nullptr);
    return narrow;
}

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

std::wstring windows_path(const std::string& path) { return long_path_form(to_utf16(path)); }

// "<what> (Windows error <code>: <system text>)", the text in English where
// the system has it.
std::string describe(const char* what, DWORD code) {
    std::string text = std::string(what) + " (Windows error " + std::to_string(code);
    wchar_t* message = nullptr;
    const DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
    DWORD length = 0;
    for (const WORD language : {MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT)}) {
        length = FormatMessageW(flags, nullptr, code, language, reinterpret_cast<wchar_t*>(&message), 0, nullptr);
        if (length != 0) break;
    }
    if (length != 0 && message != nullptr) {
        std::wstring reason(message, length);
        while (!reason.empty() && (reason.back() == L'\r' || reason.back() == L'\n' || reason.back() == L'.' ||
                                   reason.back() == L' '))
            reason.pop_back();
        if (!reason.empty()) text += ": " + to_utf8(reason);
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

// Creates a new, empty file beside `target` under a name no other file has.
// Returns an invalid handle and sets `error_code` when that fails.
file_handle create_temporary_beside(const std::wstring& target, std::wstring& temporary, DWORD& error_code) {
    static unsigned attempt = 0;
    const std::wstring folder = folder_part(target);
    const std::wstring stem = L"~vemdra-" + std::to_wstring(GetCurrentProcessId()) + L"-";
    for (int tries = 0; tries < 1000; ++tries) {
        temporary = long_path_form(folder + stem + std::to_wstring(attempt++) + L".tmp");
        const HANDLE handle = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                          FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle != INVALID_HANDLE_VALUE) return file_handle(handle);
        error_code = GetLastError();
        if (error_code != ERROR_FILE_EXISTS && error_code != ERROR_ALREADY_EXISTS) break;
    }
    temporary.clear();
    return file_handle(INVALID_HANDLE_VALUE);
}

// Writes all of `bytes`; false (and `error` set) when a write fails.
bool write_all(HANDLE file, std::span<const std::uint8_t> bytes, std::string& error) {
    constexpr std::size_t largest_write = 1U << 30;
    while (!bytes.empty()) {
        const auto chunk = static_cast<DWORD>(std::min(bytes.size(), largest_write));
        DWORD written = 0;
        if (!WriteFile(file, bytes.data(), chunk, &written, nullptr)) {
            error = describe("the write failed", GetLastError());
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
    if (CreateDirectoryW(folder.c_str(), nullptr)) return true;
    const DWORD why = GetLastError();
    const DWORD existing = GetFileAttributesW(folder.c_str());
    if (existing != INVALID_FILE_ATTRIBUTES) {
        if ((existing & FILE_ATTRIBUTE_DIRECTORY) != 0) return true;
        error = "a file of that name is in the way";
        return false;
    }
    if (why == ERROR_PATH_NOT_FOUND) {
        std::string trimmed = path;
        while (trimmed.size() > 1 && (trimmed.back() == '\\' || trimmed.back() == '/')) trimmed.pop_back();
        const std::size_t separator = trimmed.find_last_of("\\/");
        error = "there is no folder " + (separator == std::string::npos ? trimmed : trimmed.substr(0, separator));
        return false;
    }
    error = describe("the system refused", why);
    return false;
}

folder_listing list_folder(const std::string& path, std::vector<std::string>& names, std::string& error) {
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
        FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (search == INVALID_HANDLE_VALUE) {
        const DWORD why = GetLastError();
        if (why == ERROR_FILE_NOT_FOUND) return folder_listing::ok;  // an empty drive
        error = describe("the system refused", why);
        return folder_listing::unreadable;
    }
    do {
        const std::wstring name = found.cFileName;
        if (name != L"." && name != L"..") names.push_back(to_utf8(name));
    } while (FindNextFileW(search, &found));
    const DWORD why = GetLastError();
    FindClose(search);
    if (why != ERROR_NO_MORE_FILES) {
        error = describe("the listing broke off", why);
        return folder_listing::unreadable;
    }
    return folder_listing::ok;
}

// A double-click on vemdra.exe, or a file dropped on it, opens a console
// window that belongs to this process alone and closes the moment it ends.
// A Command Prompt or a script shares its console with the program, so the
// console then lists more than one process.
void hold_own_console() {
    DWORD processes[2] = {};
    if (GetConsoleProcessList(processes, 2) != 1) return;
    DWORD mode = 0;
    if (!GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode)) return;
    std::fputs("\nPress Enter to close this window.\n", stderr);
    std::fflush(stderr);
    for (int c = std::getchar(); c != EOF && c != '\n';) c = std::getchar();
}

void show_size_warning() {
    MessageBoxA(nullptr, "Tileset bitmap must be 874 x 1461 or larger", "Pelmar", MB_OK | MB_ICONWARNING);
}

file_read read_whole_file(const std::string& path, byte_buffer& contents, std::string& error) {
    const std::wstring name = windows_path(path);
    file_handle file(CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!file.is_open()) {
        const DWORD why = GetLastError();
        return why == ERROR_FILE_NOT_FOUND || why == ERROR_PATH_NOT_FOUND ? file_read::absent
                                                                          : file_read::unopenable;
    }
    // A device (CON, NUL, COM1, a pipe) or a folder is no file to read.
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileType(file.get()) != FILE_TYPE_DISK || !GetFileInformationByHandle(file.get(), &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return file_read::unopenable;
    const std::uint64_t size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    // One ReadFile call takes at most 4 GB - 1; no bitmap the tool takes is
    // anywhere near that.
    if (size > MAXDWORD) {
        error = "the file is larger than 4 GB";
        return file_read::failed;
    }
    byte_buffer buffer = make_buffer(static_cast<std::size_t>(size));
    DWORD got = 0;
    if (size != 0 && !ReadFile(file.get(), buffer.data.get(), static_cast<DWORD>(size), &got, nullptr)) {
        error = describe("the read failed", GetLastError());
        return file_read::failed;
    }
    if (got != size) {
        error = "the file ended after " + std::to_string(got) + " of its " + std::to_string(size) + " bytes";
        return file_read::failed;
    }
    contents = std::move(buffer);
    return file_read::ok;
}

file_write replace_file(const std::string& path, std::span<const std::span<const std::uint8_t>> parts,
                        std::string& error) {
    const std::wstring target = windows_path(path);
    if (target.empty()) {
        error = "the name is not a path";
        return file_write::cannot_create;
    }
    const DWORD existing = GetFileAttributesW(target.c_str());
    if (existing != INVALID_FILE_ATTRIBUTES && (existing & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        error = "it is a folder";
        return file_write::cannot_create;
    }
    std::wstring temporary;
    DWORD error_code = 0;
    file_handle file = create_temporary_beside(target, temporary, error_code);
    if (!file.is_open()) {
        error = describe("can't create a file in its folder", error_code);
        return file_write::cannot_create;
    }
    bool written = true;
    for (const auto part : parts) {
        written = write_all(file.get(), part, error);
        if (!written) break;
    }
    if (!file.close() && written) {
        error = describe("closing the file failed", GetLastError());
        written = false;
    }
    // std::rename cannot replace an existing file on Windows; MoveFileExW
    // with MOVEFILE_REPLACE_EXISTING can, and leaves the target as it was
    // when it fails.
    if (written && !MoveFileExW(temporary.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        error = describe("can't replace the file", GetLastError());
        written = false;
    }
    if (!written) {
        DeleteFileW(temporary.c_str());
        return file_write::failed;
    }
    return file_write::ok;
}
