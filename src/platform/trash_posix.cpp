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
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/paths.hpp"
#include "platform/platform.hpp"
#include "platform/posix_shared.hpp"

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
        path = folder_in_path(path);
    }
}

// The top folder of the filesystem that holds the file at the absolute,
// resolved `path`: the highest folder above it on the same device.
std::string top_folder_of(const std::string& path, dev_t device) {
    std::string top = folder_in_path(path);
    while (top != "/") {
        const std::string up = folder_in_path(top);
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

bool write_all(int fd, std::string_view text) {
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
int move_without_replacing(int from_folder, const char* from, int to, const char* name) {
#ifdef RENAME_NOREPLACE
    if (::renameat2(from_folder, from, to, name, RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return -1;
#endif
    struct stat info {};
    if (::fstatat(to, name, &info, AT_SYMLINK_NOFOLLOW) == 0) {
        errno = EEXIST;
        return -1;
    }
    return ::renameat(from_folder, from, to, name);
}

// Copies the open file `from` to the new file `name` of the folder `to`,
// flushed to the disk; -1 with errno set (and nothing left) when that fails.
int copy_into(int from, int to, const char* name) {
    descriptor copy(::openat(to, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!copy.is_open()) return -1;
    char buffer[64 * 1024];
    off_t at = 0;
    for (;;) {
        const ssize_t got = ::pread(from, buffer, sizeof buffer, at);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) break;
        if (got == 0) {
            if (::fsync(copy.get()) != 0 || !copy.close()) break;
            return 0;
        }
        if (!write_all(copy.get(), std::string_view(buffer, static_cast<std::size_t>(got)))) break;
        at += got;
    }
    const int why = errno;
    ::unlinkat(to, name, 0);
    errno = why;
    return -1;
}

// True when the open files `a` and `b` hold the same bytes.
bool same_bytes(int a, int b) {
    struct stat first {};
    struct stat second {};
    if (::fstat(a, &first) != 0 || ::fstat(b, &second) != 0 || first.st_size != second.st_size)
        return false;
    static char one[64 * 1024], other[64 * 1024];
    for (off_t at = 0; at < first.st_size;) {
        const ssize_t got = ::pread(a, one, sizeof one, at);
        if (got <= 0 || ::pread(b, other, static_cast<std::size_t>(got), at) != got ||
            std::memcmp(one, other, static_cast<std::size_t>(got)) != 0)
            return false;
        at += got;
    }
    return true;
}

// The text of the small file `name` of `folder` ("" when it can't be read).
std::string small_file_text(int folder, const char* name) {
    descriptor file(::openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    std::string text;
    char buffer[4096];
    while (file.is_open() && text.size() < 64 * 1024) {
        const ssize_t got = ::read(file.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    return text;
}

// The value of `key` in a .trashinfo text ("" when it has none).
std::string entry_value(const std::string& text, std::string_view key) {
    const std::string line = "\n" + std::string(key) + "=";
    const auto at = text.find(line);
    if (at == std::string::npos) return {};
    const auto from = at + line.size();
    const auto end = text.find('\n', from);
    return text.substr(from, end == std::string::npos ? std::string::npos : end - from);
}

// An entry of info/ that a run began and never finished: its file never
// reached files/, it was made before this run, and no run holds it.
void remove_if_unfinished(int info, int files, const char* entry_name) {
    const std::string_view name = entry_name;
    constexpr std::string_view suffix = ".trashinfo";
    if (name.size() <= suffix.size() || name.substr(name.size() - suffix.size()) != suffix) return;
    const std::string kept(name.substr(0, name.size() - suffix.size()));
    struct stat info_of_file {};
    if (::fstatat(files, kept.c_str(), &info_of_file, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT)
        return;
    descriptor entry(::openat(info, entry_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat entry_info {};
    if (entry.is_open() && ::fstat(entry.get(), &entry_info) == 0 && S_ISREG(entry_info.st_mode) &&
        earlier(entry_info.st_mtim, process_start()) &&
        ::flock(entry.get(), LOCK_EX | LOCK_NB) == 0)
        ::unlinkat(info, entry_name, 0);
}

// Removes, once a run, the entries that earlier runs left without their
// files in the Trash whose folders are `info` and `files`.
void remove_unfinished_entries(int info, int files) {
    static std::vector<std::pair<dev_t, ino_t>> swept;
    struct stat folder {};
    if (::fstat(info, &folder) != 0) return;
    for (const auto& done : swept) {
        if (done.first == folder.st_dev && done.second == folder.st_ino) return;
    }
    swept.emplace_back(folder.st_dev, folder.st_ino);
    const int listing_fd = ::openat(info, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* listing = listing_fd < 0 ? nullptr : ::fdopendir(listing_fd);
    if (listing == nullptr) {
        if (listing_fd >= 0) ::close(listing_fd);
        return;
    }
    while (const dirent* entry = ::readdir(listing))
        remove_if_unfinished(info, files, entry->d_name);
    ::closedir(listing);
}

// The Trash for the file at the absolute `file` on `device`, with its files/
// and info/ folders open.
struct open_trash {
    trash_folder trash;
    descriptor files, info;
};

bool find_trash(const std::string& file, dev_t device, open_trash& found, std::string& reason) {
    // The user's own Trash for a file on its filesystem, else the one at
    // the top of the file's filesystem.
    const std::string home_trash = home_trash_path();
    dev_t home_device{};
    if (!home_trash.empty() && device_of_nearest(home_trash, home_device) &&
        home_device == device) {
        found.trash.folder = open_or_make_path(home_trash, reason);
        if (!found.trash.folder.is_open()) return false;
        found.trash.path = home_trash;
    } else if (!open_top_trash(top_folder_of(file, device), found.trash, reason)) {
        return false;
    }
    const trash_folder& trash = found.trash;
    found.files = open_or_make_folder(trash.folder.get(), "files", joined(trash.path, "files"),
                                      false, reason);
    if (!found.files.is_open()) return false;
    found.info =
        open_or_make_folder(trash.folder.get(), "info", joined(trash.path, "info"), false, reason);
    if (!found.info.is_open()) return false;
    remove_unfinished_entries(found.info.get(), found.files.get());
    return true;
}

// How a file joins its entry: called with files/ and the name the entry
// claimed; 0, or -1 with errno set. EEXIST: a file without its entry has the
// name, try the next. `undo` takes it back out when files/ can't be flushed:
// true when it did.
struct placing {
    std::function<int(int files, const char* name)> place;
    std::function<bool(int files, const char* name)> undo;
    int file = -1;  // the file kept, open: compared with earlier entries of its path
};

// Makes the Trash entry for the file at the absolute `file`: its .trashinfo,
// made first under a name no other has and locked until the file is in
// files/ under that name. An earlier entry of the same path whose file holds
// the same bytes, the newest of those tried, makes `already` true and nothing
// is made.
bool make_entry(open_trash& t, const std::string& file, const placing& how, bool& already,
                std::string& reason) {
    const trash_folder& trash = t.trash;
    std::string recorded = file;
    if (!trash.top.empty()) recorded = file.substr(trash.top == "/" ? 1 : trash.top.size() + 1);
    const std::string path_value = percent_encoded(recorded);
    const std::string entry =
        "[Trash Info]\nPath=" + path_value + "\nDeletionDate=" + local_time_now() + "\n";
    const std::string name = file.substr(file.rfind('/') + 1);
    already = false;

    std::string newest_date;  // of the earlier entries of this path
    constexpr unsigned most_attempts = 10000;
    for (unsigned n = 1; n <= most_attempts; ++n) {
        const std::string kept_name = numbered_name(name, n);
        const std::string info_name = kept_name + ".trashinfo";
        descriptor entry_file(::openat(t.info.get(), info_name.c_str(),
                                       O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        if (!entry_file.is_open()) {
            if (errno != EEXIST) {
                reason = "can't write in " + joined(trash.path, "info") + ": " + in_words(errno);
                return false;
            }
            // An earlier entry: the same path with the same bytes, and the
            // newest such, means the file is kept already.
            if (how.file < 0) continue;
            const std::string text = small_file_text(t.info.get(), info_name.c_str());
            const std::string date = entry_value(text, "DeletionDate");
            if (entry_value(text, "Path") != path_value || date < newest_date) continue;
            newest_date = date;
            const descriptor earlier_file(::openat(t.files.get(), kept_name.c_str(),
                                                   O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
            already = earlier_file.is_open() && same_bytes(earlier_file.get(), how.file);
            continue;
        }
        if (already) {  // the last free name was claimed for nothing
            ::unlinkat(t.info.get(), info_name.c_str(), 0);
            return true;
        }
        ::flock(entry_file.get(), LOCK_EX | LOCK_NB);  // held until the file is in files/
        // Nothing half made is left: the entry goes again on any failure,
        // before the words for it are put together.
        const auto give_up = [&](const char* doing, std::string_view folder, int error) {
            ::unlinkat(t.info.get(), info_name.c_str(), 0);
            ::fsync(t.info.get());
            reason = doing + joined(trash.path, folder) + ": " + in_words(error);
            return false;
        };
        if (!write_all(entry_file.get(), entry) || ::fsync(entry_file.get()) != 0 ||
            ::fsync(t.info.get()) != 0)
            return give_up("can't write in ", "info", errno);
        if (how.place(t.files.get(), kept_name.c_str()) != 0) {
            if (errno == EEXIST) {  // a file without its entry: try the next name
                ::unlinkat(t.info.get(), info_name.c_str(), 0);
                continue;
            }
            return give_up("can't put it in ", "files", errno);
        }
        if (::fsync(t.files.get()) != 0) {
            const int why = errno;
            if (how.undo(t.files.get(), kept_name.c_str()))
                return give_up("can't write in ", "files", why);
            // It could not be taken back out: it stays in the Trash with its
            // entry, where the player finds it (and can put it back).
            reason = "can't write in " + joined(trash.path, "files") + ": " + in_words(why) +
                     "; it is kept as " + joined(joined(trash.path, "files"), kept_name);
            return false;
        }
        return true;
    }
    reason = trash.path + " holds too many files named " + name;
    return false;
}

// The file open as `fd`, a regular file, and its device; false (and
// `reason`) when it is no regular file.
bool regular_file(int fd, dev_t& device, std::string& reason) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        reason = in_words(errno);
        return false;
    }
    if (!S_ISREG(info.st_mode)) {
        reason = "it is not a regular file";
        return false;
    }
    device = info.st_dev;
    return true;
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
    open_trash trash;
    if (!find_trash(file, kept.st_dev, trash, reason)) return false;
    // A second name in files/, or where the filesystem allows none (FAT,
    // exFAT), the file itself moved there.
    bool moved = false;
    placing how;
    how.place = [&](int files, const char* name) {
        int placed = ::linkat(AT_FDCWD, file.c_str(), files, name, 0);
        moved = placed != 0 && no_hard_link(errno);
        if (moved) placed = move_without_replacing(AT_FDCWD, file.c_str(), files, name);
        return placed;
    };
    how.undo = [&](int files, const char* name) {
        if (moved) return ::renameat(files, name, AT_FDCWD, file.c_str()) == 0;
        return ::unlinkat(files, name, 0) == 0;
    };
    bool already = false;
    return make_entry(trash, file, how, already, reason);
}

bool move_to_trash(const std::string& path, std::string& reason) {
    if (!keep_in_trash(path, reason)) return false;
    // Kept as a second link: the name here goes now.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
        reason = "can't remove it from its folder: " + in_words(errno);
        return false;
    }
    const descriptor folder(
        ::open(folder_in_path(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.is_open()) ::fsync(folder.get());
    return true;
}

bool keep_displaced(int folder, const char* name, int file, const std::string& original,
                    std::string& reason) {
    dev_t device{};
    if (!regular_file(file, device, reason)) return false;
    open_trash trash;
    if (!find_trash(original, device, trash, reason)) return false;
    // Moved into files/; where the Trash is on another mount of the same
    // disk (a bind mount), no rename reaches it: copied, then removed here.
    bool copied = false;
    placing how;
    how.file = file;
    how.place = [&](int files, const char* kept_name) {
        int placed = move_without_replacing(folder, name, files, kept_name);
        copied = placed != 0 && errno == EXDEV;
        if (copied) placed = copy_into(file, files, kept_name);
        return placed;
    };
    how.undo = [&](int files, const char* kept_name) {
        if (copied) return ::unlinkat(files, kept_name, 0) == 0;
        return ::renameat(files, kept_name, folder, name) == 0;
    };
    bool already = false;
    if (!make_entry(trash, original, how, already, reason)) return false;
    if (copied || already) ::unlinkat(folder, name, 0);
    return true;
}

bool keep_copy(int file, const std::string& original, std::string& reason) {
    dev_t device{};
    if (!regular_file(file, device, reason)) return false;
    open_trash trash;
    if (!find_trash(original, device, trash, reason)) return false;
    placing how;
    how.file = file;
    how.place = [&](int files, const char* kept_name) { return copy_into(file, files, kept_name); };
    how.undo = [](int files, const char* kept_name) {
        return ::unlinkat(files, kept_name, 0) == 0;
    };
    bool already = false;
    return make_entry(trash, original, how, already, reason);
}
