// Linux and other POSIX systems.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "platform/failure_text.hpp"
#include "platform/paths.hpp"
#include "platform/platform.hpp"
#include "platform/posix_shared.hpp"
#include "platform/raw_io.hpp"
#include "platform/temporary_name.hpp"

namespace {

int flush_file(int fd) {
#ifdef __linux__
    return ::fdatasync(fd);  // enough for the data and the size of a new file
#else
    return ::fsync(fd);
#endif
}

}  // namespace

raw_io& file_io() {
    static raw_io calls{::writev, flush_file, ::close};
    return calls;
}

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
        const ssize_t written = file_io().writev(fd, &pending[first], count);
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

place place_of(const std::string& path) { return {folder_in_path(path), name_in_path(path)}; }

// Temporary files are named ".vemdra<process>-<number>.tmp": short, so that
// their path is within the system's limits whenever the target's is, hidden
// in listings, and easy to tell from a player's own files.
constexpr std::string_view temporary_prefix = ".vemdra";

}  // namespace

timespec process_start() {
    static const timespec start = [] {
        timespec now{};
        ::clock_gettime(CLOCK_REALTIME, &now);
        return now;
    }();
    return start;
}

bool earlier(const timespec& a, const timespec& b) {
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

namespace {

// A run holds a lock on each of its temporary files from its creation until
// it is renamed or removed, so a file of our pattern that nobody holds was
// left by a run that ended without a chance to clean up (killed, or the
// machine went down). Process numbers tell nothing: they start again after a
// power cut, and in a container the tool is process 1 every time.
//
// A file that a new one took the place of waits under a name of its own,
// ".vemdra<process>-<number>.was.<its name>", locked, until it is kept in
// the Trash or found to hold nothing the new one lacks. One that nobody
// holds was left by a run that ended in between: it goes to the Trash as
// the previous version of <its name>, never away.
constexpr std::string_view displaced_marker = ".was.";

// The name a displaced file `name` had ("" when `name` is no such file).
std::string_view displaced_from(std::string_view name) {
    const auto marker = name.find(displaced_marker);
    if (marker == std::string_view::npos ||
        name.substr(0, temporary_prefix.size()) != temporary_prefix)
        return {};
    const std::string stem = std::string(name.substr(0, marker)) + ".tmp";
    if (temporary_owner(std::string_view(stem), temporary_prefix) == 0) return {};
    return name.substr(marker + displaced_marker.size());
}

// The absolute path of the file `name` in the folder at `folder` (as the
// command named it), for the Trash to record: the folder resolved where the
// system can, else joined to the working folder.
std::string absolute_path_in(const std::string& folder, std::string_view name) {
    std::string base;
    if (char* resolved = ::realpath(folder.c_str(), nullptr)) {
        base = resolved;
        std::free(resolved);
    } else if (!folder.empty() && folder[0] == '/') {
        base = folder;
    } else {
        std::vector<char> here(4096);
        while (::getcwd(here.data(), here.size()) == nullptr && errno == ERANGE)
            here.resize(here.size() * 2);
        base = std::string(here.data()) + "/" + folder;
    }
    // "a/./b//c/" -> "a/b/c"
    std::string clean;
    std::size_t at = 0;
    while (at <= base.size()) {
        const std::size_t next = std::min(base.find('/', at), base.size());
        const std::string_view part(base.data() + at, next - at);
        if (!part.empty() && part != ".") {
            clean += '/';
            clean += part;
        }
        at = next + 1;
    }
    return clean + "/" + std::string(name);
}

void keep_left_over_displaced(int folder, const char* name, std::string_view original,
                              const std::string& folder_path) {
    const int fd = ::openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return;
    struct stat info {};
    std::string reason;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0)
        keep_displaced(folder, name, fd, absolute_path_in(folder_path, original), reason);
    ::close(fd);
}

// Removes such a file `name` of `folder` when it was made before this run
// began (a file made since belongs to a run that has not locked it yet).
void remove_if_left_over(int folder, const char* name, const std::string& folder_path) {
    const std::string_view original = displaced_from(name);
    if (!original.empty()) return keep_left_over_displaced(folder, name, original, folder_path);
    if (temporary_owner(std::string_view(name), temporary_prefix) == 0) return;
    int fd = ::openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0 && errno == EACCES)
        fd = ::openat(folder, name, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return;
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
        earlier(info.st_mtim, process_start()) && ::flock(fd, LOCK_EX | LOCK_NB) == 0)
        static_cast<void>(::unlinkat(folder, name, 0));  // else a later run tries again
    ::close(fd);
}

// Removes the temporary files that earlier runs left in `folder` (at
// `folder_path`), and keeps the files they had taken away.
void remove_left_over_temporaries(int folder, const std::string& folder_path) {
    const int listing_fd = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing_fd < 0) return;
    DIR* listing = ::fdopendir(listing_fd);
    if (listing == nullptr) {
        const int why = errno;
        ::close(listing_fd);
        if (why == ENOMEM) throw std::bad_alloc();
        return;
    }
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(listing)) {
        if (std::string_view(entry->d_name).substr(0, temporary_prefix.size()) == temporary_prefix)
            names.emplace_back(entry->d_name);
    }
    ::closedir(listing);
    for (const std::string& name : names) remove_if_left_over(folder, name.c_str(), folder_path);
}

// The folders files were written into during this run, each opened once.
struct written_folder {
    std::string path;
    int fd = -1;
    bool renamed_into = false;
};
std::deque<written_folder>& written_folders() {  // a deque: pointers into it stay valid
    static std::deque<written_folder> folders;
    return folders;
}

// The open folder at `path`, opened (and cleared of left-over temporary
// files) on its first use; null with errno set when it can't be opened.
written_folder* folder_at(const std::string& path) {
    auto& folders = written_folders();
    for (auto& folder : folders) {
        if (folder.path == path) return &folder;
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    try {
        remove_left_over_temporaries(fd, path);
        folders.push_back({path, fd, false});
    } catch (...) {
        ::close(fd);
        throw;
    }
    return &folders.back();
}

// The temporary files being written, where a signal handler can find them:
// fixed buffers, each set before its file is created and cleared once the
// file is renamed or removed. An extract keeps up to 182 at a time.
constexpr std::size_t most_temporaries = 512;
constexpr std::size_t temporary_name_size = 64;
struct interruptible_temporary {
    volatile sig_atomic_t active = 0;
    int folder = -1;
    char name[temporary_name_size] = {};
};
interruptible_temporary being_written[most_temporaries];

// Set once every file of the command is in place: an interruption then
// leaves nothing undone and ends the program with status 0.
volatile sig_atomic_t all_in_place = 0;

// The folder make_folder created in this run, if any: an interruption
// removes it again while nothing was put in it (rmdir removes only an empty
// folder).
struct made_folder {
    volatile sig_atomic_t recorded = 0;
    std::string path;
};
made_folder folder_made;

extern "C" void remove_temporary_and_stop(int signal_number) {
    if (all_in_place) ::_exit(0);
    for (auto& temporary : being_written) {
        if (temporary.active) ::unlinkat(temporary.folder, temporary.name, 0);
    }
    if (folder_made.recorded) ::rmdir(folder_made.path.c_str());
    ::signal(signal_number, SIG_DFL);
    ::raise(signal_number);  // ends the process once this handler returns
}

// A temporary file from its creation until it is renamed into place: any
// other end (an error, an exception, an interruption) removes it. Its name
// is made before the file, so nothing between the creation and the moment
// this object owns the file can fail; and it holds the file's lock until the
// file is renamed or removed.
class temporary_file {
public:
    temporary_file() = default;
    ~temporary_file() {
        if (owned_) ::unlinkat(folder_, name_, 0);
        if (fd_ >= 0) file_io().close(fd_);
        if (lock_ >= 0) ::close(lock_);
        if (slot_ != nullptr) slot_->active = 0;
    }
    temporary_file(const temporary_file&) = delete;
    temporary_file& operator=(const temporary_file&) = delete;

    // Creates the file in `folder`; false with errno set when it can't.
    bool create(int folder) {
        static unsigned next = 0;
        folder_ = folder;
        for (auto& slot : being_written) {
            if (!slot.active) {
                slot_ = &slot;
                break;
            }
        }
        if (slot_ == nullptr) {
            errno = EMFILE;
            return false;
        }
        const long process = ::getpid();
        for (unsigned attempt = 0; attempt < 100; ++attempt) {
            std::snprintf(name_, sizeof name_, "%.*s%ld-%u.tmp",
                          static_cast<int>(temporary_prefix.size()), temporary_prefix.data(),
                          process, next++);
            std::memcpy(slot_->name, name_, sizeof name_);
            slot_->folder = folder;
            slot_->active = 1;
            fd_ = ::openat(folder, name_, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd_ >= 0) {
                owned_ = true;
                // Another run's cleanup leaves a locked file alone. (Where
                // the file system has no locks, the file is written all the
                // same.)
                ::flock(fd_, LOCK_EX | LOCK_NB);
                return true;
            }
            slot_->active = 0;
            if (errno != EEXIST) return false;
        }
        return false;
    }
    int fd() const { return fd_; }
    // Closes the file, its lock kept; false with errno set when the close
    // reports a failure.
    bool close() {
        lock_ = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);  // the lock lasts while one descriptor does
        const int fd = std::exchange(fd_, -1);
        return file_io().close(fd) == 0;
    }
    // Renames the closed file to `name`; false with errno set when that fails.
    bool rename_to(const std::string& name) {
        if (::renameat(folder_, name_, folder_, name.c_str()) != 0) return false;
        let_go();
        return true;
    }
    // The file is no longer this one's to remove: it took its target's name,
    // or its own name now holds the file it took the place of.
    void let_go() {
        owned_ = false;
        slot_->active = 0;
        if (lock_ >= 0) ::close(std::exchange(lock_, -1));
    }
    const char* name() const { return name_; }
    int folder() const { return folder_; }

private:
    int folder_ = -1;
    int fd_ = -1;
    int lock_ = -1;
    bool owned_ = false;
    char name_[temporary_name_size] = {};
    interruptible_temporary* slot_ = nullptr;
};

// A written file on its way to its name.
struct pending_file {
    std::unique_ptr<temporary_file> temporary;
    written_folder* folder = nullptr;
    std::string name;  // in that folder
    std::string path;  // as the caller named it
    // Says whether the file it replaces goes to the Trash; empty: that
    // file is not looked at.
    previous_check check;
    bool kept = false;  // the file it replaced is in the Trash
};

// Why a file could not be written, in the words a player reads on every
// system; the system's own text for the rarer reasons.
std::string write_failure(int error) {
    switch (error) {
        case ENOENT:
        case ENOTDIR:
            return failure_text(failure::folder_missing);
        case EISDIR:
            return failure_text(failure::is_a_folder);
        case EACCES:
        case EPERM:
            return failure_text(failure::permission_denied);
        case EROFS:
            return failure_text(failure::read_only_disk);
        case ENOSPC:
        case EDQUOT:
            return failure_text(failure::disk_full);
        case EFBIG:
            return failure_text(failure::file_too_large);
        case ENAMETOOLONG:
            return failure_text(failure::name_too_long);
        default:
            return std::strerror(error);
    }
}

bool out_of_room(int error) { return error == ENOSPC || error == EDQUOT || error == EFBIG; }

// Refusals of the folder itself, whatever file is written into it.
bool folder_refuses(int error) { return error == EROFS || error == EACCES || error == EPERM; }

// The failure that errno `why` means at step `step`, with its reason in `error`.
file_write failed_with(int why, file_write step, std::string& error) {
    if (why == ENOMEM) throw std::bad_alloc();
    error = write_failure(why);
    if (out_of_room(why)) return file_write::no_room;
    if (step == file_write::cannot_create && folder_refuses(why)) return file_write::folder_refused;
    return step;
}

// A file the player may not write, or (for root, who may write anything)
// one that nobody may write: a file made read-only on purpose stays as it is
// whoever runs the tool. 0 when the file may be written, else the reason.
int write_refusal(int folder, const std::string& name, const struct stat& info) {
    if (::faccessat(folder, name.c_str(), W_OK, AT_EACCESS) != 0) {
        const int why = errno;
        return why == EACCES || why == EPERM || why == EROFS ? why : 0;
    }
    return (info.st_mode & 0222) == 0 && ::geteuid() == 0 ? EACCES : 0;
}

// The two steps that put a written file in place: its bytes on the disk
// (and the file closed), then its name. False with errno set when a step
// fails.
bool flush_and_close(pending_file& file) {
    return file_io().flush(file.temporary->fd()) == 0 && file.temporary->close();
}
bool rename_into_place(pending_file& file) {
    if (!file.temporary->rename_to(file.name)) return false;
    file.folder->renamed_into = true;
    return true;
}

// Checks the target of `path`, creates a temporary file beside it and
// writes `parts` to it, for `file` to put in place. On failure `why` holds
// the system's error (0 for a reason of the tool's own).
file_write write_beside(const std::string& path,
                        std::span<const std::span<const std::uint8_t>> parts, std::string& error,
                        int& why, pending_file& file) {
    why = 0;
    place target = place_of(path);
    if (target.name.empty()) {
        error = failure_text(failure::is_a_folder);
        return file_write::cannot_create;
    }
    written_folder* folder = folder_at(target.folder);
    if (folder == nullptr) return failed_with(why = errno, file_write::cannot_create, error);
    struct stat existing {};
    bool replaces = ::fstatat(folder->fd, target.name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0;
    if (replaces && S_ISLNK(existing.st_mode)) {
        // A symbolic link stays: the file it points to is the one replaced,
        // beside itself.
        char* resolved = ::realpath(path.c_str(), nullptr);
        if (resolved == nullptr) return failed_with(why = errno, file_write::cannot_create, error);
        const std::unique_ptr<char, decltype(&std::free)> owned(resolved, &std::free);
        target = place_of(resolved);
        folder = folder_at(target.folder);
        if (folder == nullptr) return failed_with(why = errno, file_write::cannot_create, error);
        replaces = ::fstatat(folder->fd, target.name.c_str(), &existing, 0) == 0;
    }
    if (replaces && S_ISDIR(existing.st_mode)) {
        error = failure_text(failure::is_a_folder);
        return file_write::cannot_create;
    }
    if (replaces && !S_ISREG(existing.st_mode)) {
        error = failure_text(failure::not_a_regular_file);
        return file_write::cannot_create;
    }
    if (replaces) {
        why = write_refusal(folder->fd, target.name, existing);
        // A read-only disk, or a file that may not be written in a folder
        // that takes no file either: the folder is what the player must
        // change.
        const bool folder_too =
            why == EROFS ||
            (why != 0 && ::faccessat(folder->fd, ".", W_OK | X_OK, AT_EACCESS) != 0 &&
             folder_refuses(errno));
        if (folder_too) {
            if (why != EROFS) why = errno;
            return failed_with(why, file_write::cannot_create, error);
        }
        if (why != 0) {
            error = "it is read-only";
            return file_write::read_only;
        }
    }

    file.folder = folder;
    file.name = target.name;
    file.path = path;
    file.temporary = std::make_unique<temporary_file>();
    if (!file.temporary->create(folder->fd))
        return failed_with(why = errno, file_write::cannot_create, error);
    if (replaces) {
        // The new file keeps the old one's owner (where the system allows it:
        // root may give a file away) and permissions.
        // A file system that takes neither (FAT) leaves the new file the
        // folder's own: its pixels are the same.
        static_cast<void>(::fchown(file.temporary->fd(), existing.st_uid, existing.st_gid));
        static_cast<void>(::fchmod(file.temporary->fd(), existing.st_mode & 07777));
    }
    if (!write_all(file.temporary->fd(), parts))
        return failed_with(why = errno, file_write::failed, error);
    return file_write::ok;
}

// The signals that end the program, held back while a file takes another's
// place and the file it replaced is looked at and kept: an interruption then
// comes between two files, never inside this step, so that every name holds
// the old file or the new one, and every file taken away is in the Trash or
// back under its name.
class signals_held {
public:
    signals_held() {
        sigset_t held;
        sigemptyset(&held);
        for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&held, signal_number);
        ::sigprocmask(SIG_BLOCK, &held, &before_);
    }
    ~signals_held() { ::sigprocmask(SIG_SETMASK, &before_, nullptr); }
    signals_held(const signals_held&) = delete;
    signals_held& operator=(const signals_held&) = delete;

private:
    sigset_t before_{};
};

file_stamp stamp_of(const struct stat& info);

// The file open as `fd`, for a check to read.
readable_file readable(int fd) {
    readable_file file;
    file.handle = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    struct stat info {};
    if (file.handle >= 0 && ::fstat(static_cast<int>(file.handle), &info) == 0)
        file.stamp = stamp_of(info);
    return file;
}

// A descriptor of this file's own, closed when it goes.
struct open_descriptor {
    int fd;
    ~open_descriptor() {
        if (fd >= 0) ::close(fd);
    }
};

// After a failed keep: the file taken away, waiting as `waiting`, gets its
// name `target` back in one step, and the new file `new_file` (now
// `waiting`) goes. False when the names could not be exchanged.
bool give_back(int folder, const char* waiting, const char* target, const struct stat& new_file) {
#ifdef RENAME_EXCHANGE
    if (::renameat2(folder, waiting, folder, target, RENAME_EXCHANGE) != 0) return false;
    // Only the new file goes: whatever else a program saved under the name
    // meanwhile stays for a later run to keep.
    struct stat now {};
    // (A new file that can't be removed is a temporary file that a later
    // run removes.)
    if (::fstatat(folder, waiting, &now, AT_SYMLINK_NOFOLLOW) == 0 &&
        now.st_dev == new_file.st_dev && now.st_ino == new_file.st_ino)
        static_cast<void>(::unlinkat(folder, waiting, 0));
    return true;
#else
    static_cast<void>(folder), static_cast<void>(waiting), static_cast<void>(target),
        static_cast<void>(new_file);
    return false;
#endif
}

// The new file of `file` has just taken its target's name in one step, and
// the file that held it now has the temporary's name: that very file is
// looked at, then kept in the Trash or removed. When the Trash can't take
// it, it gets its name back (not_kept).
file_write keep_what_was_taken(pending_file& file, std::string& error) {
    temporary_file& temporary = *file.temporary;
    const int folder = temporary.folder();
    temporary.let_go();
    file.folder->renamed_into = true;
    // Should this look fail, `new_file` stays all zero: give_back then
    // leaves the new file under the temporary name, for a later run to
    // remove, rather than remove a file it can't tell is the new one.
    struct stat new_file {};
    static_cast<void>(::fstatat(folder, file.name.c_str(), &new_file, AT_SYMLINK_NOFOLLOW));
    // A name that tells a later run what it holds, should this one end
    // before the file is dealt with. (No memory is asked for until the file
    // can be given back its name, whatever happens.)
    char waiting[NAME_MAX + 1] = {};
    std::snprintf(waiting, sizeof waiting, "%s", temporary.name());
    const std::size_t stem = std::strlen(waiting) - 4;  // without ".tmp"
    if (stem + displaced_marker.size() + file.name.size() <= NAME_MAX) {
        char marked[NAME_MAX + 1] = {};
        std::snprintf(marked, sizeof marked, "%.*s%.*s%s", static_cast<int>(stem), waiting,
                      static_cast<int>(displaced_marker.size()), displaced_marker.data(),
                      file.name.c_str());
        if (::renameat2(folder, waiting, folder, marked, RENAME_NOREPLACE) == 0)
            std::memcpy(waiting, marked, sizeof waiting);
    }
    const open_descriptor taken{
        ::openat(folder, waiting, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)};
    if (taken.fd < 0) return file_write::ok;  // a later run took it to the Trash already
    // The lock tells a later run that the file is being dealt with; where
    // the file system has no locks the file is dealt with all the same.
    static_cast<void>(::flock(taken.fd, LOCK_EX | LOCK_NB));
    // Anything thrown from here on (a lack of memory) gives the old file
    // its name back first.
    try {
        readable_file previous = readable(taken.fd);
        if (!file.check(previous)) {
            // Nothing of it is lost; one that can't be removed now goes to
            // the Trash with the next run's leftovers.
            static_cast<void>(::unlinkat(folder, waiting, 0));
            return file_write::ok;
        }
        std::string reason;
        if (keep_displaced(folder, waiting, taken.fd,
                           absolute_path_in(file.folder->path, file.name), reason)) {
            file.kept = true;
            return file_write::ok;
        }
        error = reason;
        if (give_back(folder, waiting, file.name.c_str(), new_file)) return file_write::not_kept;
        // The new file stays in place. Where the Trash could not give the
        // old one back, its reason says where it is; else it is still here.
        struct stat still {};
        if (::fstatat(folder, waiting, &still, AT_SYMLINK_NOFOLLOW) == 0)
            error += "; it is now " + absolute_path_in(file.folder->path, waiting);
        return file_write::set_aside;
    } catch (...) {
        give_back(folder, waiting, file.name.c_str(), new_file);
        throw;
    }
}

// Where the file system can't exchange two names (FAT, exFAT, some network
// file systems): the file there is looked at first, and a copy of it kept
// in the Trash, before the new file is renamed over it.
file_write copy_then_rename(pending_file& file, std::string& error) {
    const int folder = file.temporary->folder();
    const open_descriptor there{
        ::openat(folder, file.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)};
    struct stat info {};
    if (there.fd >= 0 && ::fstat(there.fd, &info) == 0 && S_ISREG(info.st_mode)) {
        readable_file previous = readable(there.fd);
        if (file.check(previous)) {
            std::string reason;
            if (!keep_copy(there.fd, absolute_path_in(file.folder->path, file.name), reason)) {
                error = reason;
                return file_write::not_kept;
            }
            file.kept = true;
        }
    }
    if (!rename_into_place(file)) return failed_with(errno, file_write::failed, error);
    return file_write::ok;
}

// Gives the written, flushed and closed `file` its target's name. Without a
// check, by a rename. With one, the file that held the name is looked at
// once the new file has taken its place in one step (the two names
// exchanged): the very file that was there, whatever a program saved there
// meanwhile; it goes to the Trash when the check says so.
file_write take_the_name(pending_file& file, std::string& error) {
    if (!file.check) {
        if (!rename_into_place(file)) return failed_with(errno, file_write::failed, error);
        return file_write::ok;
    }
    const signals_held held;
#ifdef RENAME_EXCHANGE
    const int folder = file.temporary->folder();
    const char* temporary = file.temporary->name();
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (::renameat2(folder, temporary, folder, file.name.c_str(), RENAME_EXCHANGE) == 0)
            return keep_what_was_taken(file, error);
        if (errno == ENOENT) {  // nothing there to keep
            if (::renameat2(folder, temporary, folder, file.name.c_str(), RENAME_NOREPLACE) == 0) {
                file.temporary->let_go();
                file.folder->renamed_into = true;
                return file_write::ok;
            }
            if (errno == EEXIST) continue;  // saved there just now
        }
        if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
            return failed_with(errno, file_write::failed, error);
        break;
    }
#endif
    return copy_then_rename(file, error);
}

// Puts a written file in place at once. The bytes reach the disk before the
// name does, so a power cut leaves either the old file or the whole new one
// under the name.
file_write put_in_place(pending_file& file, std::string& error) {
    if (!flush_and_close(file)) return failed_with(errno, file_write::failed, error);
    return take_the_name(file, error);
}

void install_handler(int signal_number) {
    struct sigaction current {};
    if (::sigaction(signal_number, nullptr, &current) != 0 || current.sa_handler == SIG_IGN)
        return;  // started to ignore it (nohup, a background job): keep it so
    struct sigaction action {};
    action.sa_handler = remove_temporary_and_stop;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal_number, &action, nullptr);
}

file_stamp stamp_of(const struct stat& info) {
    return {static_cast<std::uint64_t>(info.st_size), info.st_mtim.tv_sec, info.st_mtim.tv_nsec};
}

// Why the file `name` (relative to the folder `at`) could not be opened for
// reading (errno `error`).
file_open refusal(int at, const char* name, int error, std::string& reason) {
    switch (error) {
        case ENOENT:
        case ENOTDIR:
            reason = "there is no such file";
            return file_open::absent;
        case EISDIR:
            reason = folder_in_the_way;
            return file_open::unopenable;
        case EACCES:
        case EPERM:
            reason = "permission denied";
            return file_open::unopenable;
        case ENAMETOOLONG:
            reason = "the name is too long";
            return file_open::unopenable;
        default:
            break;
    }
    // A socket can't be opened at all (ENXIO): like a pipe or a device, it
    // is no file to read.
    struct stat info {};
    if (::fstatat(at, name, &info, 0) == 0 && !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode)) {
        reason = "it is not a regular file";
        return file_open::not_a_file;
    }
    reason = std::strerror(error);
    return file_open::unopenable;
}

// The file opened as `fd` from `name` in the folder `at` (or the failure of
// that open), checked to be a regular file.
file_open take_opened(int fd, int at, const char* name, readable_file& file, std::string& reason) {
    if (fd < 0) return refusal(at, name, errno, reason);
    readable_file opened;
    opened.handle = fd;
    struct stat info {};
    if (::fstat(fd, &info) != 0) return refusal(at, name, errno, reason);
    if (S_ISDIR(info.st_mode)) return refusal(at, name, EISDIR, reason);
    if (!S_ISREG(info.st_mode)) {
        reason = "it is not a regular file";
        return file_open::not_a_file;
    }
    opened.stamp = stamp_of(info);
    file = std::move(opened);
    return file_open::ok;
}

// Without O_NONBLOCK the open of a named pipe would wait for a writer. The
// flag stays: it changes nothing for the reads of a regular file.
constexpr int read_flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK;

// A folder to list and to open files in needs no access of its own (Linux:
// a path descriptor); anything else at the path is only looked at.
#ifdef O_PATH
constexpr int folder_flags = O_PATH | O_CLOEXEC;
#else
constexpr int folder_flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK;
#endif

}  // namespace

readable_file::~readable_file() {
    if (handle >= 0) ::close(static_cast<int>(handle));
}

readable_folder::~readable_folder() {
    if (handle >= 0) ::close(static_cast<int>(handle));
}

file_open open_for_reading(const std::string& path, readable_file& file, std::string& reason) {
    return take_opened(::open(path.c_str(), read_flags), AT_FDCWD, path.c_str(), file, reason);
}

file_open open_for_reading(const readable_folder& folder, const std::string& name,
                           readable_file& file, std::string& reason) {
    const int at = static_cast<int>(folder.handle);
    return take_opened(::openat(at, name.c_str(), read_flags), at, name.c_str(), file, reason);
}

bool read_at(const readable_file& file, std::uint64_t offset, std::span<std::uint8_t> into,
             std::string& error) {
    std::size_t done = 0;
    while (done < into.size()) {
        const ssize_t got = ::pread(static_cast<int>(file.handle), into.data() + done,
                                    into.size() - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            error = got < 0 ? std::strerror(errno) : "the file got shorter while it was read";
            return false;
        }
        done += static_cast<std::size_t>(got);
    }
    return true;
}

bool changed_since_open(const readable_file& file) {
    struct stat info {};
    return ::fstat(static_cast<int>(file.handle), &info) != 0 || !(stamp_of(info) == file.stamp);
}

bool flush_file_as_it_is(const readable_file& file) {
    return file_io().flush(static_cast<int>(file.handle)) == 0;
}

std::uint8_t* allocate_pixels(std::size_t size) {
    constexpr std::size_t huge_page = std::size_t{2} << 20;
    void* block = nullptr;
    if (size >= huge_page && size <= SIZE_MAX - huge_page) {
        const std::size_t rounded = (size + huge_page - 1) / huge_page * huge_page;
        block = std::aligned_alloc(huge_page, rounded);
#ifdef MADV_HUGEPAGE
        if (block != nullptr) ::madvise(block, rounded, MADV_HUGEPAGE);
#endif
    } else {
        block = std::malloc(size == 0 ? 1 : size);
    }
    if (block == nullptr) throw std::bad_alloc();
    return static_cast<std::uint8_t*>(block);
}

void free_pixels(std::uint8_t* block) noexcept { std::free(block); }

void guard_interruptions() {
    process_start();
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) install_handler(signal_number);
    // Past a file-size limit a write then fails with EFBIG, which is reported
    // like a full disk, instead of the signal ending the program.
    ::signal(SIGXFSZ, SIG_IGN);
}

bool make_folder(const std::string& path, std::string& error) {
    folder_made.recorded = 0;
    folder_made.path = path;
    if (::mkdir(path.c_str(), 0777) == 0) {
        folder_made.recorded = 1;
        return true;
    }
    const int why = errno;
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0) {
        if (S_ISDIR(info.st_mode)) return true;
        error = failure_text(failure::file_in_the_way);
        return false;
    }
    if (why == ENOENT) {
        std::string trimmed = path;
        while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
        error = no_parent_folder_text(place_of(trimmed).folder);
        return false;
    }
    error = why == ENAMETOOLONG ? failure_text(failure::name_too_long) : std::strerror(why);
    return false;
}

folder_listing list_folder(const std::string& path, std::vector<std::string>& names,
                           readable_folder& opened, std::string& error) {
    const int fd = ::open(path.c_str(), folder_flags);
    if (fd < 0) {
        if (errno == ENOENT || errno == ENOTDIR) return folder_listing::missing;
        error = errno == ENAMETOOLONG ? failure_text(failure::name_too_long) : std::strerror(errno);
        return folder_listing::unreadable;
    }
    readable_folder folder;
    folder.handle = fd;
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        error = std::strerror(errno);
        return folder_listing::unreadable;
    }
    if (!S_ISDIR(info.st_mode)) return folder_listing::not_a_folder;
    // The listing reads through a descriptor of its own; the folder's stays
    // for opening its files.
    const int listing_fd = ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* listing = listing_fd < 0 ? nullptr : ::fdopendir(listing_fd);
    if (listing == nullptr) {
        const int why = errno;
        if (listing_fd >= 0) ::close(listing_fd);
        if (why == ENOMEM) throw std::bad_alloc();
        error = std::strerror(why);
        return folder_listing::unreadable;
    }
    struct closing {
        DIR* listing;
        ~closing() { ::closedir(listing); }
    } closed_at_the_end{listing};
    int why = 0;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(listing);
        if (entry == nullptr) {
            why = errno;
            break;
        }
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
    }
    if (why != 0) {
        error = std::strerror(why);
        return folder_listing::unreadable;
    }
    folder.path = path;
    opened = std::move(folder);
    return folder_listing::ok;
}

bool own_console() { return false; }

void hold_own_console() {}

bool system_command_line(std::string&) { return false; }

path_kind kind_of_path(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return errno == ENOENT || errno == ENOTDIR || errno == ENAMETOOLONG ? path_kind::nothing
                                                                            : path_kind::file;
    return S_ISDIR(info.st_mode) ? path_kind::folder : path_kind::file;
}

void show_size_warning() { std::fprintf(stderr, "%s\n", size_warning_text); }

void finish_earlier_runs_beside(const std::string& path) {
    static_cast<void>(folder_at(place_of(path).folder));
}

file_write replace_file(const std::string& path,
                        std::span<const std::span<const std::uint8_t>> parts, std::string& error,
                        const previous_check& check, bool* kept) {
    pending_file file;
    int why = 0;
    file_write written = write_beside(path, parts, error, why, file);
    if (written != file_write::ok) return written;
    file.check = check;
    written = put_in_place(file, error);
    if (kept != nullptr) *kept = file.kept;
    return written;
}

struct write_batch::pending {
    std::size_t most_files = 0;  // written before they are put in place
    std::vector<pending_file> files;
    std::vector<unfinished_file> unfinished;  // failed while put in place
    bool out_of_room = false;       // a file did not fit at its flush: nothing more is tried
    std::vector<std::string> kept;  // the paths whose previous files went to the Trash
    // The Trash could not take a file replaced (and it got its name back):
    // nothing more is replaced, and this says why.
    std::string trash_refusal;

    // Flushes every waiting file to the disk, then renames each into place.
    // Once the disk is full, the files after the one that did not fit are
    // dropped: their targets stay as they were.
    void put_in_place() {
        std::vector<pending_file> waiting = std::move(files);
        files.clear();
        for (pending_file& file : waiting) {
            if (out_of_room) {
                file.temporary.reset();
                continue;
            }
            if (!flush_and_close(file)) {
                unfinished.push_back({file.path, file_write::failed, {}});
                unfinished.back().result =
                    failed_with(errno, file_write::failed, unfinished.back().error);
                out_of_room = unfinished.back().result == file_write::no_room;
                file.temporary.reset();
            }
        }
        // Every file is on the disk before any takes its name, and with it
        // the file it replaces away.
        for (pending_file& file : waiting) {
            if (!file.temporary) continue;
            if (!trash_refusal.empty()) {
                file.temporary.reset();
                continue;
            }
            std::string error;
            const file_write result = take_the_name(file, error);
            if (result == file_write::not_kept || result == file_write::set_aside)
                trash_refusal = error;
            if (result != file_write::ok) unfinished.push_back({file.path, result, error});
            if (file.kept) kept.push_back(file.path);
        }
    }
};

write_batch::write_batch() : pending_(std::make_unique<pending>()) {
    // Each waiting file holds a descriptor: at most half of what the process
    // may open, and never more than the signal handler can track.
    std::size_t descriptors = 256;  // when the system does not say
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0)
        descriptors = limit.rlim_cur == RLIM_INFINITY ? SIZE_MAX : limit.rlim_cur;
    pending_->most_files =
        std::max<std::size_t>(1, std::min(descriptors / 2, most_temporaries - 8));
}

write_batch::~write_batch() = default;  // the files not in place are removed with their temporaries

file_write write_batch::write(const std::string& path,
                              std::span<const std::span<const std::uint8_t>> parts,
                              std::string& error, const previous_check& check) {
    pending& batch = *pending_;
    for (;;) {
        if (batch.out_of_room) {
            error = failure_text(failure::disk_full);
            return file_write::no_room;
        }
        if (!batch.trash_refusal.empty()) {
            error = batch.trash_refusal;
            return file_write::not_kept;
        }
        pending_file file;
        int why = 0;
        const file_write written = write_beside(path, parts, error, why, file);
        file.check = check;
        if (written == file_write::no_room && why != EFBIG && !batch.files.empty()) {
            // The files written so far take their names, which frees the
            // room of the old files they replace; then this one is tried
            // again, in batches half as long from now on.
            file.temporary.reset();
            const std::size_t waiting = batch.files.size();
            batch.put_in_place();
            batch.most_files = std::max<std::size_t>(1, waiting / 2);
            continue;
        }
        if (written != file_write::ok) return written;
        if (batch.files.size() >= batch.most_files) batch.put_in_place();
#ifdef __linux__
        // The disk starts on it now; the end of the batch waits for all (and
        // flushes the file itself, whatever this hint did).
        static_cast<void>(::sync_file_range(file.temporary->fd(), 0, 0, SYNC_FILE_RANGE_WRITE));
#endif
        batch.files.push_back(std::move(file));
        return file_write::ok;
    }
}

std::vector<unfinished_file> write_batch::finish() {
    pending_->put_in_place();
    return std::exchange(pending_->unfinished, {});
}

const std::vector<std::string>& write_batch::kept() const { return pending_->kept; }

folder_failure flush_written_folders() {
    folder_failure failure;
    for (auto& folder : written_folders()) {
        if (folder.renamed_into && ::fsync(folder.fd) != 0 && failure.reason.empty())
            failure = {folder.path, write_failure(errno)};
        folder.renamed_into = false;
    }
    return failure;
}

void mark_all_in_place() { all_in_place = 1; }
