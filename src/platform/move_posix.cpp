// Putting a file over another (Linux and other POSIX systems).
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/failure_text.hpp"
#include "platform/file_moves.hpp"
#include "platform/paths.hpp"

namespace {

std::string move_failure(int error) {
    switch (error) {
        case EACCES:
        case EPERM:
            return failure_text(failure::permission_denied);
        case EROFS:
            return failure_text(failure::read_only_disk);
        case EISDIR:
            return failure_text(failure::is_a_folder);
        case ENAMETOOLONG:
            return failure_text(failure::name_too_long);
        default:
            return std::strerror(error);
    }
}

}  // namespace

// The rename decides whether the file moved; the folder flush after it can only lower the result
// to not_flushed, never undo the move.
file_move put_file_over(const std::string& from, const std::string& to, std::string& reason) {
    if (::rename(from.c_str(), to.c_str()) != 0) {
        reason = move_failure(errno);
        return file_move::not_moved;
    }
    // The new name is an entry in the folder, so the folder itself is opened and flushed, not the
    // file.
    const int folder = ::open(folder_in_path(to).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const bool flushed = folder >= 0 && ::fsync(folder) == 0;
    // errno comes from the open or the fsync, whichever failed, and must be read before close,
    // which may overwrite it.
    if (!flushed) reason = move_failure(errno);
    if (folder >= 0) ::close(folder);
    return flushed ? file_move::moved : file_move::not_flushed;
}
