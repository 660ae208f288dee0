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

bool put_file_over(const std::string& from, const std::string& to, std::string& reason) {
    if (::rename(from.c_str(), to.c_str()) != 0) {
        reason = move_failure(errno);
        return false;
    }
    // The rename is done; a folder that can't be flushed only leaves it to
    // the system when the new name reaches the disk.
    const int folder = ::open(folder_in_path(to).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        static_cast<void>(::fsync(folder));
        ::close(folder);
    }
    return true;
}
