// Linux and other POSIX systems.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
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

#include "platform/platform.hpp"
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

place place_of(const std::string& path) {
    const auto cut = path.rfind('/');
    if (cut == std::string::npos) return {".", path};
    return {cut == 0 ? "/" : path.substr(0, cut), path.substr(cut + 1)};
}

// Temporary files are named ".vemdra<process>-<number>.tmp": short, so that
// their path is within the system's limits whenever the target's is, hidden
// in listings, and easy to tell from a player's own files.
constexpr std::string_view temporary_prefix = ".vemdra";

timespec process_start() {
    static const timespec start = [] {
        timespec now{};
        ::clock_gettime(CLOCK_REALTIME, &now);
        return now;
    }();
    return start;
}

// Removes the temporary files that an earlier run, ended without a chance
// to clean up (killed, or the machine went down), left in `folder`: only
// names of our own pattern, from processes that are gone, made before this
// run began.
void remove_stale_temporaries(int folder) {
    const int listing_fd = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing_fd < 0) return;
    DIR* listing = ::fdopendir(listing_fd);
    if (listing == nullptr) {
        ::close(listing_fd);
        return;
    }
    const timespec start = process_start();
    while (const dirent* entry = ::readdir(listing)) {
        const auto owner = static_cast<pid_t>(
            temporary_owner(std::string_view(entry->d_name), temporary_prefix));
        if (owner <= 0 || owner == ::getpid()) continue;
        if (::kill(owner, 0) == 0 || errno != ESRCH) continue;  // still running, or not ours to ask
        struct stat info {};
        if (::fstatat(folder, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(info.st_mode))
            continue;
        const bool older = info.st_mtim.tv_sec < start.tv_sec ||
                           (info.st_mtim.tv_sec == start.tv_sec && info.st_mtim.tv_nsec < start.tv_nsec);
        if (older) ::unlinkat(folder, entry->d_name, 0);
    }
    ::closedir(listing);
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

// The open folder at `path`, opened (and cleared of stale temporary files)
// on its first use; null with errno set when it can't be opened.
written_folder* folder_at(const std::string& path) {
    auto& folders = written_folders();
    for (auto& folder : folders) {
        if (folder.path == path) return &folder;
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    remove_stale_temporaries(fd);
    folders.push_back({path, fd, false});
    return &folders.back();
}

// The temporary files being written, where a signal handler can find them:
// fixed buffers, each set before its file is created and cleared once the
// file is renamed or removed. An extract keeps up to 182 at a time.
constexpr std::size_t most_temporaries = 512;
struct interruptible_temporary {
    volatile sig_atomic_t active = 0;
    int folder = -1;
    char name[64] = {};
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
// other end (an error, an exception, an interruption) removes it.
class temporary_file {
public:
    temporary_file() = default;
    ~temporary_file() {
        if (fd_ >= 0) file_io().close(fd_);
        if (!name_.empty()) ::unlinkat(folder_, name_.c_str(), 0);
        if (slot_ != nullptr) slot_->active = 0;
    }
    temporary_file(const temporary_file&) = delete;
    temporary_file& operator=(const temporary_file&) = delete;

    // Creates the file in `folder`; false with errno set when it can't.
    bool create(int folder) {
        static const std::string process = std::to_string(::getpid());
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
        for (unsigned attempt = 0; attempt < 100; ++attempt) {
            const std::string name = std::string(temporary_prefix) + process + "-" +
                                     std::to_string(next++) + ".tmp";
            std::snprintf(slot_->name, sizeof slot_->name, "%s", name.c_str());
            slot_->folder = folder;
            slot_->active = 1;
            fd_ = ::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd_ >= 0) {
                name_ = name;
                return true;
            }
            slot_->active = 0;
            if (errno != EEXIST) return false;
        }
        return false;
    }
    int fd() const { return fd_; }
    // Closes the file; false with errno set when the close reports a failure.
    bool close() {
        const int fd = std::exchange(fd_, -1);
        return file_io().close(fd) == 0;
    }
    // Renames the closed file to `name`; false with errno set when that fails.
    bool rename_to(const std::string& name) {
        if (::renameat(folder_, name_.c_str(), folder_, name.c_str()) != 0) return false;
        name_.clear();
        slot_->active = 0;
        return true;
    }

private:
    int folder_ = -1;
    int fd_ = -1;
    std::string name_;
    interruptible_temporary* slot_ = nullptr;
};

// A written file that waits for the end of its batch to be flushed and
// renamed into place.
struct pending_file {
    std::unique_ptr<temporary_file> temporary;
    written_folder* folder;
    std::string name;  // in that folder
    std::string path;  // as the caller named it
};
struct write_batch {
    bool open = false;
    std::size_t most_files = 0;  // kept open at once; the rest are finished one by one
    std::vector<pending_file> files;
};
write_batch& batch() {
    static write_batch pending;
    return pending;
}

// A file the player may not write, or (for root, who may write anything)
// one that nobody may write: a file made read-only on purpose stays as it is
// whoever runs the tool.
bool is_read_only(int folder, const std::string& name, const struct stat& info) {
    if (::faccessat(folder, name.c_str(), W_OK, AT_EACCESS) != 0)
        return errno == EACCES || errno == EPERM || errno == EROFS;
    return (info.st_mode & 0222) == 0 && ::geteuid() == 0;
}

// Why a file could not be written, in the words a player reads on every
// system; the system's own text for the rarer reasons.
std::string write_failure(int error) {
    switch (error) {
        case ENOENT:
        case ENOTDIR:
            return "its folder does not exist";
        case EISDIR:
            return "it is a folder";
        case EACCES:
        case EPERM:
            return "permission denied";
        case EROFS:
            return "the disk is read-only";
        case ENOSPC:
        case EDQUOT:
            return "the disk is full";
        case EFBIG:
            return "the file would be larger than the system allows";
        case ENAMETOOLONG:
            return "the name is too long";
        default:
            return std::strerror(error);
    }
}

bool out_of_room(int error) { return error == ENOSPC || error == EDQUOT || error == EFBIG; }

// The failure that errno `why` means, with its reason in `error`.
file_write failure(int why, std::string& error) {
    error = write_failure(why);
    return out_of_room(why) ? file_write::no_room : file_write::failed;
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

void install_handler(int signal_number) {
    struct sigaction current {};
    if (::sigaction(signal_number, nullptr, &current) != 0 || current.sa_handler == SIG_IGN)
        return;  // started to ignore it (nohup, a background job): keep it so
    struct sigaction action {};
    action.sa_handler = remove_temporary_and_stop;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal_number, &action, nullptr);
}

}  // namespace

readable_file::~readable_file() {
    if (handle >= 0) ::close(static_cast<int>(handle));
}

namespace {

file_stamp stamp_of(const struct stat& info) {
    return {static_cast<std::uint64_t>(info.st_size), info.st_mtim.tv_sec, info.st_mtim.tv_nsec};
}

}  // namespace

namespace {

// Why the file at `path` could not be opened for reading (errno `error`).
file_open refusal(const std::string& path, int error, std::string& reason) {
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
    if (::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode)) {
        reason = "it is not a regular file";
        return file_open::not_a_file;
    }
    reason = std::strerror(error);
    return file_open::unopenable;
}

}  // namespace

file_open open_for_reading(const std::string& path, readable_file& file, std::string& reason) {
    // Without O_NONBLOCK the open of a named pipe would wait for a writer.
    // The flag stays: it changes nothing for the reads of a regular file.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return refusal(path, errno, reason);
    readable_file opened;
    opened.handle = fd;
    struct stat info {};
    if (::fstat(fd, &info) != 0) return refusal(path, errno, reason);
    if (S_ISDIR(info.st_mode)) return refusal(path, EISDIR, reason);
    if (!S_ISREG(info.st_mode)) {
        reason = "it is not a regular file";
        return file_open::not_a_file;
    }
    opened.stamp = stamp_of(info);
    file = std::move(opened);
    return file_open::ok;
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

file_write replace_file(const std::string& path,
                        std::span<const std::span<const std::uint8_t>> parts, std::string& error) {
    place target = place_of(path);
    written_folder* folder = target.name.empty() ? nullptr : folder_at(target.folder);
    if (folder == nullptr) {
        error = write_failure(target.name.empty() ? EISDIR : errno);
        return file_write::cannot_create;
    }
    struct stat existing {};
    bool replaces =
        ::fstatat(folder->fd, target.name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0;
    if (replaces && S_ISLNK(existing.st_mode)) {
        // A symbolic link stays: the file it points to is the one replaced,
        // beside itself.
        char* resolved = ::realpath(path.c_str(), nullptr);
        if (resolved == nullptr) {
            error = write_failure(errno);
            return file_write::cannot_create;
        }
        target = place_of(resolved);
        std::free(resolved);
        folder = folder_at(target.folder);
        if (folder == nullptr) {
            error = write_failure(errno);
            return file_write::cannot_create;
        }
        replaces = ::fstatat(folder->fd, target.name.c_str(), &existing, 0) == 0;
    }
    if (replaces && S_ISDIR(existing.st_mode)) {
        error = write_failure(EISDIR);
        return file_write::cannot_create;
    }
    if (replaces && !S_ISREG(existing.st_mode)) {
        error = "it is not a regular file";
        return file_write::cannot_create;
    }
    if (replaces && is_read_only(folder->fd, target.name, existing)) {
        error = "it is read-only";
        return file_write::read_only;
    }

    auto temporary = std::make_unique<temporary_file>();
    if (!temporary->create(folder->fd)) {
        error = write_failure(errno);
        return file_write::cannot_create;
    }
    if (replaces) {
        // The new file keeps the old one's owner (where the system allows it:
        // root may give a file away) and permissions.
        static_cast<void>(::fchown(temporary->fd(), existing.st_uid, existing.st_gid));
        ::fchmod(temporary->fd(), existing.st_mode & 07777);
    }
    if (!write_all(temporary->fd(), parts)) return failure(errno, error);
    pending_file file{std::move(temporary), folder, target.name, path};
    if (batch().open && batch().files.size() < batch().most_files) {
#ifdef __linux__
        // The disk starts on it now; the end of the batch waits for all.
        ::sync_file_range(file.temporary->fd(), 0, 0, SYNC_FILE_RANGE_WRITE);
#endif
        batch().files.push_back(std::move(file));
        return file_write::ok;
    }
    // The bytes reach the disk before the name does, so a power cut leaves
    // either the old file or the whole new one under the name.
    if (!flush_and_close(file) || !rename_into_place(file)) return failure(errno, error);
    return file_write::ok;
}

void begin_write_batch() {
    // Each waiting file holds a descriptor: at most half of what the process
    // may open, and never more than the signal handler can track.
    std::size_t descriptors = 256;  // when the system does not say
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0)
        descriptors = limit.rlim_cur == RLIM_INFINITY ? SIZE_MAX : limit.rlim_cur;
    batch().open = true;
    batch().most_files = std::min(descriptors / 2, most_temporaries - 8);
}

std::vector<unfinished_file> finish_write_batch() {
    std::vector<unfinished_file> unfinished;
    std::vector<pending_file> files = std::move(batch().files);
    batch() = {};
    // Every file is on the disk before any takes its name. Once the disk is
    // full, the files after the one that did not fit are dropped: their
    // targets stay as they were.
    bool out_of_room_yet = false;
    for (pending_file& file : files) {
        if (out_of_room_yet) {
            file.temporary.reset();
            continue;
        }
        if (!flush_and_close(file)) {
            unfinished.push_back({file.path, file_write::failed, {}});
            unfinished.back().result = failure(errno, unfinished.back().error);
            out_of_room_yet = unfinished.back().result == file_write::no_room;
            file.temporary.reset();
        }
    }
    for (pending_file& file : files) {
        if (file.temporary && !rename_into_place(file))
            unfinished.push_back({file.path, file_write::failed, write_failure(errno)});
    }
    return unfinished;
}

void flush_written_folders() {
    for (auto& folder : written_folders()) {
        if (folder.renamed_into) ::fsync(folder.fd);
        folder.renamed_into = false;
    }
}

void mark_all_in_place() { all_in_place = 1; }
