// Telling whether two names lead to one file (Windows): the volume's serial
// number and the file's index on it.
#include "platform/platform.hpp"
#include "platform/windows_text.hpp"

namespace {

struct file_identity {
    DWORD volume = 0;
    DWORD index_high = 0;
    DWORD index_low = 0;
};

bool identity_of(const std::string& path, file_identity& identity) {
    const std::wstring name = any_length_path(utf16_path(path));
    if (name.empty()) return false;
    // No access asked for: any file, even one open elsewhere without
    // sharing, can be looked at; FILE_FLAG_BACKUP_SEMANTICS lets a folder be
    // opened too.
    const HANDLE file =
        CreateFileW(name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION info{};
    const bool known = GetFileInformationByHandle(file, &info) != FALSE;
    CloseHandle(file);
    identity = {info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
    return known;
}

}  // namespace

bool same_file(const std::string& a, const std::string& b) {
    file_identity first;
    file_identity second;
    return identity_of(a, first) && identity_of(b, second) && first.volume == second.volume &&
           first.index_high == second.index_high && first.index_low == second.index_low;
}

bool file_is_read_only(const std::string& path) {
    const std::wstring name = any_length_path(utf16_path(path));
    if (name.empty()) return false;
    const DWORD attributes = GetFileAttributesW(name.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
           (attributes & FILE_ATTRIBUTE_READONLY) != 0;
}
