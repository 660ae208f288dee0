// Putting a file over another (Windows).
#include "platform/failure_text.hpp"
#include "platform/file_moves.hpp"
#include "platform/sharing_windows.hpp"
#include "platform/windows_text.hpp"

namespace {

std::string move_failure(const std::wstring& target, DWORD code) {
    // This test comes before the switch, so a code such as ERROR_ACCESS_DENIED gets its own text
    // only when the test has declined it.
    if (in_use_by_another_program(target, code)) return "it is in use by another program";
    switch (code) {
        case ERROR_ACCESS_DENIED:
            return failure_text(failure::permission_denied);
        case ERROR_WRITE_PROTECT:
            return failure_text(failure::read_only_disk);
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
            return "it is in use by another program";
        case ERROR_FILENAME_EXCED_RANGE:
            return failure_text(failure::name_too_long);
        default:
            break;
    }
    // Code 2, for example, ends the text with "(Windows error 2)".
    return "the file could not be moved (Windows error " + std::to_string(code) + ")";
}

}  // namespace

// Only moved or not_moved is returned here: the write-through flag takes the place of a separate
// folder flush.
file_move put_file_over(const std::string& from, const std::string& to, std::string& reason) {
    const std::wstring source = any_length_path(utf16_path(from));
    const std::wstring target = any_length_path(utf16_path(to));
    // The write-through flag returns only once the move is on the disk.
    if (source.empty() || target.empty() ||
        !MoveFileExW(source.c_str(), target.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        // With an empty name MoveFileExW was never called, so GetLastError would report some
        // earlier call; otherwise the code is fetched before move_failure makes further calls.
        const DWORD code = source.empty() || target.empty() ? ERROR_INVALID_NAME : GetLastError();
        reason = move_failure(target, code);
        return file_move::not_moved;
    }
    return file_move::moved;
}
