// Linux and other POSIX systems.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/platform.hpp"

namespace {

// Writes every byte of `parts` to `fd`, in as few calls as the system allows.
bool write_all(int fd, std::span<const std::span<const std::uint8_t>> parts) {
    std::vector<iovec> pending;
    for (const auto& part : parts) {
        if (!part.empty()) pending.push_back({const_cast<std::uint8_t*>(part.data()), part.size()});
    }
    std::size_t first = 0;
    while (first < pending.size()) {
        const int count = static_cast<int>(std::min<std::size_t>(pending.size() - first, IOV_MAX));
        const ssize_t written = ::writev(fd, &pending[first], count);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (written == 0) {
            errno = EIO;
            return false;
        }
        auto left = static_cast<std::size_t>(written);
        while (first < pending.size() && left >= pending[first].iov_len)
            left -= pending[first++].iov_len;
        if (left > 0) {
            pending[first].iov_base = static_cast<std::uint8_t*>(pending[first].iov_base) + left;
            pending[first].iov_len -= left;
        }
    }
    return true;
}

// The folder that holds `path` and the file's own name in it.
struct place {
    std::string folder;
    std::string name;
};

place place_of(const std::string& path) {
    const auto cut = path.rfind('/');
    if (cut == std::string::npos) return {".", path};
    return {cut == 0 ? "/" : path.substr(0, cut), path.substr(cut + 1)};
}

// Creates a new, empty file with a short name of its own in the open folder
// `folder`, with the permissions an ordinary new file gets (or those of the
// file `name` it is to replace). A short name keeps the temporary file's path
// within the system's limits whenever the target's is.
int create_temporary(int folder, const std::string& name, std::string& temporary) {
    struct stat existing {};
    const bool replaces = ::fstatat(folder, name.c_str(), &existing, 0) == 0;
    if (name.empty() || (replaces && S_ISDIR(existing.st_mode))) {
        errno = EISDIR;
        return -1;
    }
    static const std::string process = std::to_string(::getpid());
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        temporary = ".vemdra" + process + "-" + std::to_string(attempt) + ".tmp";
        const int fd =
            ::openat(folder, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            if (replaces) ::fchmod(fd, existing.st_mode & 07777);
            return fd;
        }
        if (errno != EEXIST) return -1;
    }
    return -1;
}

}  // namespace

bool make_folder(const std::string& path, std::string& error) {
    if (::mkdir(path.c_str(), 0777) == 0) return true;
    const int why = errno;
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0) {
        if (S_ISDIR(info.st_mode)) return true;
        error = "a file of that name is in the way";
        return false;
    }
    if (why == ENOENT) {
        std::string trimmed = path;
        while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
        error = "there is no folder " + place_of(trimmed).folder;
        return false;
    }
    error = std::strerror(why);
    return false;
}

folder_listing list_folder(const std::string& path, std::vector<std::string>& names,
                           std::string& error) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return folder_listing::missing;
        error = std::strerror(errno);
        return folder_listing::unreadable;
    }
    if (!S_ISDIR(info.st_mode)) return folder_listing::not_a_folder;
    DIR* folder = ::opendir(path.c_str());
    if (folder == nullptr) {
        error = std::strerror(errno);
        return folder_listing::unreadable;
    }
    int why = 0;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(folder);
        if (entry == nullptr) {
            why = errno;
            break;
        }
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
    }
    ::closedir(folder);
    if (why != 0) {
        error = std::strerror(why);
        return folder_listing::unreadable;
    }
    return folder_listing::ok;
}

void hold_own_console() {}

void show_size_warning() { std::fputs("Tileset bitmap must be 874 x 1461 or larger\n", stderr); }

file_read read_whole_file(const std::string& path, byte_buffer& contents, std::string& error) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT || errno == ENOTDIR ? file_read::absent : file_read::unopenable;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return file_read::unopenable;
    }
    contents = make_buffer(static_cast<std::size_t>(info.st_size));
    std::size_t done = 0;
    while (done < contents.size) {
        const ssize_t got = ::read(fd, contents.data.get() + done, contents.size - done);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            error = got < 0 ? std::strerror(errno) : "the file got shorter while it was read";
            ::close(fd);
            return file_read::failed;
        }
        done += static_cast<std::size_t>(got);
    }
    ::close(fd);
    return file_read::ok;
}

file_write replace_file(const std::string& path,
                        std::span<const std::span<const std::uint8_t>> parts, std::string& error) {
    const place target = place_of(path);
    const int folder = ::open(target.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    std::string temporary;
    const int fd = folder < 0 ? -1 : create_temporary(folder, target.name, temporary);
    if (fd < 0) {
        error = std::strerror(errno);
        if (folder >= 0) ::close(folder);
        return file_write::cannot_create;
    }
    bool written = write_all(fd, parts);
    int saved = errno;
    if (::close(fd) != 0 && written) {
        written = false;
        saved = errno;
    }
    if (written && ::renameat(folder, temporary.c_str(), folder, target.name.c_str()) == 0) {
        ::close(folder);
        return file_write::ok;
    }
    if (written) saved = errno;
    ::unlinkat(folder, temporary.c_str(), 0);
    ::close(folder);
    error = std::strerror(saved);
    return file_write::failed;
}
