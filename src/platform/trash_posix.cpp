// Keeping a file in the freedesktop.org Trash (Linux and other POSIX
// desktops), in-process.
//
// A trashed file is a pair: files/NAME, the file itself, and
// info/NAME.trashinfo, which says where it came from and when:
//
//     [Trash Info]
//     Path=/home/zoe/Orvek/Tiles/tile_r00_c00.bmp
//     DeletionDate=2026-12-17T01:52:07
//
// The Trash is the user's own ($XDG_DATA_HOME/Trash) for a file on the same
// filesystem; a file on another filesystem (a second disk, a USB stick) goes
// to the Trash at the top folder of that filesystem, where Path is relative
// to that folder, so that the disk can be mounted elsewhere.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <utility>

#include "platform/platform.hpp"

namespace {

// A descriptor closed when it goes.
class descriptor {
public:
    descriptor() = default;
    explicit descriptor(int fd) : fd_(fd) {}
    ~descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    descriptor(descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    descriptor& operator=(descriptor&& other) noexcept {
        std::swap(fd_, other.fd_);
        return *this;
    }
    descriptor(const descriptor&) = delete;
    descriptor& operator=(const descriptor&) = delete;

    int get() const { return fd_; }
    bool is_open() const { return fd_ >= 0; }
    // Closes it now; false when the close reports a failure.
    bool close() { return ::close(std::exchange(fd_, -1)) == 0; }

private:
    int fd_ = -1;
};

// What the system's error `error` means, in a player's words. A lack of
// memory inside a system call is the program's lack of memory: thrown as
// std::bad_alloc, which stops the command with its one line.
std::string in_words(int error) {
    switch (error) {
        case ENOMEM:
            throw std::bad_alloc();
        case EACCES:
        case EPERM:
            return "permission denied";
        case EROFS:
            return "the disk is read-only";
        case ENOSPC:
        case EDQUOT:
            return "the disk is full";
        case ENAMETOOLONG:
            return "the name is too long";
        case ENOTDIR:
            return "a file is in the way";
        case EXDEV:
            return "the Trash is on another disk";
        default:
            return std::strerror(error);
    }
}

std::string joined(const std::string& folder, std::string_view name) {
    if (folder.empty() || folder.back() == '/') return folder + std::string(name);
    return folder + "/" + std::string(name);
}

std::string parent_of(const std::string& path) {
    const auto cut = path.rfind('/');
    if (cut == std::string::npos) return ".";
    return cut == 0 ? "/" : path.substr(0, cut);
}

// The folder `name` in the open folder `parent` (shown as `shown` in
// messages), made with mode 0700 when it is missing. A symbolic link there
// is refused, and so is a folder of another user when `own` is set. An
// invalid descriptor (and `reason` set) when it can't be had.
descriptor open_or_make_folder(int parent, const char* name, const std::string& shown, bool own,
                               std::string& reason) {
    if (::mkdirat(parent, name, 0700) != 0 && errno != EEXIST) {
        reason = "can't make the folder " + shown + ": " + in_words(errno);
        return {};
    }
    descriptor folder(::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder.is_open()) {
        const int why = errno;
        struct stat info {};
        if (::fstatat(parent, name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode))
            reason = shown + " is a link, not a folder";
        else if (why == ENOTDIR)
            reason = shown + " is a file, not a folder";
        else
            reason = "can't open the folder " + shown + ": " + in_words(why);
        return {};
    }
    struct stat info {};
    if (own && (::fstat(folder.get(), &info) != 0 || info.st_uid != ::getuid())) {
        reason = shown + " belongs to another user";
        return {};
    }
    return folder;
}

// The folder at the absolute `path`, with every missing folder on the way
// made with mode 0700 (the user's data folder and its Trash may not exist
// yet on a new account).
descriptor open_or_make_path(const std::string& path, std::string& reason) {
    descriptor folder(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    std::string so_far;
    std::size_t at = 0;
    while (at < path.size()) {
        const std::size_t next = path.find('/', at);
        const std::size_t end = next == std::string::npos ? path.size() : next;
        const std::string name = path.substr(at, end - at);
        at = end + 1;
        if (name.empty() || name == ".") continue;
        so_far += "/" + name;
        if (::mkdirat(folder.get(), name.c_str(), 0700) != 0 && errno != EEXIST) {
            reason = "can't make the folder " + so_far + ": " + in_words(errno);
            return {};
        }
        // Links are followed here: a player may keep the data folder elsewhere.
        descriptor inner(::openat(folder.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!inner.is_open()) {
            reason = errno == ENOTDIR ? so_far + " is a file, not a folder"
                                      : "can't open the folder " + so_far + ": " + in_words(errno);
            return {};
        }
        folder = std::move(inner);
    }
    return folder;
}

// The user's own Trash folder, as a path ("" when there is no home).
std::string home_trash_path() {
    const char* data = ::getenv("XDG_DATA_HOME");
    if (data != nullptr && data[0] == '/') return joined(data, "Trash");
    const char* home = ::getenv("HOME");
    if (home != nullptr && home[0] == '/') return joined(home, ".local/share/Trash");
    return {};
}

// The device of `path`, or of the nearest folder above it that exists.
bool device_of_nearest(std::string path, dev_t& device) {
    for (;;) {
        struct stat info {};
        if (::stat(path.c_str(), &info) == 0) {
            device = info.st_dev;
            return true;
        }
        if (path == "/" || path.empty()) return false;
        path = parent_of(path);
    }
}

// The top folder of the filesystem that holds the file at the absolute,
// resolved `path`: the highest folder above it on the same device.
std::string top_folder_of(const std::string& path, dev_t device) {
    std::string top = parent_of(path);
    while (top != "/") {
        const std::string up = parent_of(top);
        struct stat info {};
        if (::stat(up.c_str(), &info) != 0 || info.st_dev != device) break;
        top = up;
    }
    return top;
}

// A Trash found or made, open, with its path for messages.
struct trash_folder {
    descriptor folder;
    std::string path;
    std::string top;  // the filesystem's top folder; "" for the user's own Trash
};

// The Trash at the top folder `top` of a filesystem: $top/.Trash/$uid when
// $top/.Trash is a folder (not a link) with the sticky bit, which an
// administrator made for every user, else $top/.Trash-$uid.
bool open_top_trash(const std::string& top, trash_folder& trash, std::string& reason) {
    descriptor top_folder(::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!top_folder.is_open()) {
        reason = "can't open the folder " + top + ": " + in_words(errno);
        return false;
    }
    const std::string uid = std::to_string(::getuid());
    descriptor shared(
        ::openat(top_folder.get(), ".Trash", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat info {};
    if (shared.is_open() && ::fstat(shared.get(), &info) == 0 && (info.st_mode & S_ISVTX) != 0) {
        std::string unused;
        descriptor own = open_or_make_folder(shared.get(), uid.c_str(),
                                             joined(joined(top, ".Trash"), uid), true, unused);
        if (own.is_open()) {
            trash = {std::move(own), joined(joined(top, ".Trash"), uid), top};
            return true;
        }
    }
    const std::string name = ".Trash-" + uid;
    descriptor own =
        open_or_make_folder(top_folder.get(), name.c_str(), joined(top, name), true, reason);
    if (!own.is_open()) return false;
    trash = {std::move(own), joined(top, name), top};
    return true;
}

// Path= of the .trashinfo file: every byte but letters, digits, "-._~"
// and "/" as %XX.
std::string percent_encoded(std::string_view path) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string encoded;
    for (const char c : path) {
        const auto byte = static_cast<unsigned char>(c);
        const bool plain = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
                           (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' ||
                           byte == '_' || byte == '~' || byte == '/';
        if (plain) {
            encoded += c;
        } else {
            encoded += '%';
            encoded += hex[byte >> 4];
            encoded += hex[byte & 0xF];
        }
    }
    return encoded;
}

// The local time as YYYY-MM-DDThh:mm:ss.
std::string local_time_now() {
    const time_t now = ::time(nullptr);
    struct tm local {};
    char text[32] = {};
    if (::localtime_r(&now, &local) == nullptr ||
        ::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local) == 0)
        return "1970-01-01T00:00:00";
    return text;
}

// The name of attempt `n` for a file named `name`: the name itself, then
// "Terrain96x48.2.bmp", "Terrain96x48.3.bmp", ...
std::string numbered_name(const std::string& name, unsigned n) {
    if (n == 1) return name;
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return name + "." + std::to_string(n);
    return name.substr(0, dot) + "." + std::to_string(n) + name.substr(dot);
}

bool write_all(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t written = ::write(fd, text.data() + done, text.size() - done);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
            if (written == 0) errno = EIO;
            return false;
        }
        done += static_cast<std::size_t>(written);
    }
    return true;
}

// The filesystem can't hold a second name for the file (FAT, exFAT, some
// network shares) or refuses one for this file: it is moved instead.
bool no_hard_link(int error) {
    return error == EPERM || error == EMLINK || error == ENOTSUP || error == EOPNOTSUPP ||
           error == ENOSYS;
}

// Moves `from` to `name` in the folder `to`, never over a file there.
int move_without_replacing(const char* from, int to, const char* name) {
#ifdef RENAME_NOREPLACE
    if (::renameat2(AT_FDCWD, from, to, name, RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return -1;
#endif
    struct stat info {};
    if (::fstatat(to, name, &info, AT_SYMLINK_NOFOLLOW) == 0) {
        errno = EEXIST;
        return -1;
    }
    return ::renameat(AT_FDCWD, from, to, name);
}

}  // namespace

const char* trash_name() { return "Trash"; }

bool keep_in_trash(const std::string& path, std::string& reason) {
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr) {
        reason = errno == ENOENT ? "it is no longer there" : in_words(errno);
        return false;
    }
    const std::string file = resolved;
    std::free(resolved);
    struct stat kept {};
    if (::lstat(file.c_str(), &kept) != 0) {
        reason = in_words(errno);
        return false;
    }
    if (!S_ISREG(kept.st_mode)) {
        reason = "it is not a regular file";
        return false;
    }

    // The user's own Trash for a file on its filesystem, else the one at
    // the top of the file's filesystem.
    trash_folder trash;
    const std::string home_trash = home_trash_path();
    dev_t home_device{};
    if (!home_trash.empty() && device_of_nearest(home_trash, home_device) &&
        home_device == kept.st_dev) {
        trash.folder = open_or_make_path(home_trash, reason);
        if (!trash.folder.is_open()) return false;
        trash.path = home_trash;
    } else if (!open_top_trash(top_folder_of(file, kept.st_dev), trash, reason)) {
        return false;
    }
    const descriptor files = open_or_make_folder(trash.folder.get(), "files",
                                                 joined(trash.path, "files"), false, reason);
    if (!files.is_open()) return false;
    const descriptor info =
        open_or_make_folder(trash.folder.get(), "info", joined(trash.path, "info"), false, reason);
    if (!info.is_open()) return false;

    std::string recorded = file;
    if (!trash.top.empty()) recorded = file.substr(trash.top == "/" ? 1 : trash.top.size() + 1);
    const std::string entry = "[Trash Info]\nPath=" + percent_encoded(recorded) +
                              "\nDeletionDate=" + local_time_now() + "\n";
    const std::string name = file.substr(file.rfind('/') + 1);

    // The .trashinfo file is made first, under a name no other has: it
    // claims the name in files/ too.
    constexpr unsigned most_attempts = 10000;
    for (unsigned n = 1; n <= most_attempts; ++n) {
        const std::string kept_name = numbered_name(name, n);
        const std::string info_name = kept_name + ".trashinfo";
        descriptor entry_file(
            ::openat(info.get(), info_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        if (!entry_file.is_open()) {
            if (errno == EEXIST) continue;
            reason = "can't write in " + joined(trash.path, "info") + ": " + in_words(errno);
            return false;
        }
        // Nothing half made is left: the entry goes again on any failure,
        // before the words for it are put together.
        const auto give_up = [&](const char* doing, std::string_view folder, int error) {
            ::unlinkat(info.get(), info_name.c_str(), 0);
            ::fsync(info.get());
            reason = doing + joined(trash.path, folder) + ": " + in_words(error);
            return false;
        };
        if (!write_all(entry_file.get(), entry) || ::fsync(entry_file.get()) != 0 ||
            !entry_file.close() || ::fsync(info.get()) != 0)
            return give_up("can't write in ", "info", errno);

        int placed = ::linkat(AT_FDCWD, file.c_str(), files.get(), kept_name.c_str(), 0);
        const bool moved = placed != 0 && no_hard_link(errno);
        if (moved) placed = move_without_replacing(file.c_str(), files.get(), kept_name.c_str());
        if (placed != 0) {
            if (errno == EEXIST) {  // a file without its entry: try the next name
                ::unlinkat(info.get(), info_name.c_str(), 0);
                continue;
            }
            return give_up("can't put it in ", "files", errno);
        }
        if (::fsync(files.get()) != 0) {
            const int why = errno;
            if (moved)
                ::renameat(files.get(), kept_name.c_str(), AT_FDCWD, file.c_str());
            else
                ::unlinkat(files.get(), kept_name.c_str(), 0);
            return give_up("can't write in ", "files", why);
        }
        return true;
    }
    reason = trash.path + " holds too many files named " + name;
    return false;
}

bool move_to_trash(const std::string& path, std::string& reason) {
    if (!keep_in_trash(path, reason)) return false;
    // Kept as a second link: the name here goes now.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
        reason = "can't remove it from its folder: " + in_words(errno);
        return false;
    }
    const descriptor folder(::open(parent_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.is_open()) ::fsync(folder.get());
    return true;
}
