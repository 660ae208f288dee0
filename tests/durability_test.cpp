// What the player's files go through when the machine or the disk does not
// behave: writes that stop short or fail, interruptions, files that change
// while they are read, flushes before renames.
#include <errno.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <span>
#include <sstream>

#include "bitmap/bitmap_file.hpp"
#include "platform/platform.hpp"
#include "platform/raw_io.hpp"
#include "test_support.hpp"

namespace {

// ---- replace_file over system calls that misbehave ----

ssize_t real_writev(int fd, const iovec* pieces, int count) { return ::writev(fd, pieces, count); }

// At most 1000 bytes of the first piece a call.
ssize_t short_writev(int fd, const iovec* pieces, int) {
    return ::write(fd, pieces[0].iov_base, std::min<std::size_t>(pieces[0].iov_len, 1000));
}

int interruptions_left = 0;
ssize_t interrupted_writev(int fd, const iovec* pieces, int count) {
    if (interruptions_left > 0) {
        --interruptions_left;
        errno = EINTR;
        return -1;
    }
    return ::writev(fd, pieces, count);
}

ssize_t stuck_writev(int, const iovec*, int) { return 0; }

ssize_t full_disk_writev(int, const iovec*, int) {
    errno = ENOSPC;
    return -1;
}

int real_flush(int fd) { return ::fdatasync(fd); }

int failing_flush(int) {
    errno = EIO;
    return -1;
}

int real_close(int fd) { return ::close(fd); }

// Closes, but reports what network file systems report for a write that
// did not reach the server.
int failing_close(int fd) {
    ::close(fd);
    errno = EIO;
    return -1;
}

struct io_case {
    const char* name;
    raw_io calls;
    int interruptions;
    file_write expected;
};

const io_case io_cases[] = {
    {"short_writes", {short_writev, real_flush, real_close}, 0, file_write::ok},
    {"interrupted_writes", {interrupted_writev, real_flush, real_close}, 3, file_write::ok},
    {"a_write_that_writes_nothing", {stuck_writev, real_flush, real_close}, 0, file_write::failed},
    {"a_full_disk", {full_disk_writev, real_flush, real_close}, 0, file_write::no_room},
    {"a_failing_flush", {real_writev, failing_flush, real_close}, 0, file_write::failed},
    {"a_failing_close", {real_writev, real_flush, failing_close}, 0, file_write::failed},
};

void PrintTo(const io_case& c, std::ostream* out) { *out << c.name; }

class ReplaceFileIoTest : public testing::TestWithParam<io_case> {
protected:
    void TearDown() override { file_io() = saved_; }
    raw_io saved_ = file_io();
};

TEST_P(ReplaceFileIoTest, WritesEveryByteOrLeavesTheOldFile) {
    const io_case& c = GetParam();
    temp_folder work;
    const fs::path path = work / "sheet.bmp";
    const bytes old_file = {'o', 'l', 'd'};
    write_file_bytes(path, old_file);
    const bytes head(54, 0x11);
    const bytes body = test_pixels(50, 30, 4);  // 4,800 bytes: several short writes
    const std::span<const std::uint8_t> parts[] = {head, body};

    file_io() = c.calls;
    interruptions_left = c.interruptions;
    std::string error;
    const file_write result = replace_file(path.string(), parts, error);
    file_io() = saved_;

    EXPECT_EQ(result, c.expected) << error;
    bytes expected = old_file;
    if (c.expected == file_write::ok) {
        expected = head;
        expected.insert(expected.end(), body.begin(), body.end());
    } else {
        EXPECT_FALSE(error.empty());
    }
    EXPECT_EQ(read_file_bytes(path), expected);
    EXPECT_EQ(file_names(work.path), std::vector<std::string>{"sheet.bmp"});  // no temporary file
}

INSTANTIATE_TEST_SUITE_P(Calls, ReplaceFileIoTest, testing::ValuesIn(io_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Reading a file that changes ----

// A tile is opened (headers read), then rewritten before its pixels are
// read: the reader notices and refuses it rather than mixing two pictures.
TEST(ReadWhileChangedTest, AFileRewrittenBetweenItsReadsIsRefused) {
    const std::pair<const char*, std::function<void(const fs::path&)>> changes[] = {
        {"grown", [](const fs::path& path) {
             std::ofstream(path, std::ios::binary | std::ios::app) << "more";
         }},
        {"rewritten in place, same size", [](const fs::path& path) {
             bytes file = read_file_bytes(path);
             file[100] ^= 0xFF;
             std::fstream(path, std::ios::binary | std::ios::in | std::ios::out)
                 .write(reinterpret_cast<const char*>(file.data()),
                        static_cast<std::streamsize>(file.size()));
             timeval later[2]{};
             ::gettimeofday(&later[0], nullptr);
             later[0].tv_sec += 5;  // a change the clock's resolution can't hide
             later[1] = later[0];
             ::utimes(path.c_str(), later);
         }},
    };
    for (const auto& [name, change] : changes) {
        SCOPED_TRACE(name);
        temp_folder work;
        const fs::path path = work / "tile.bmp";
        write_test_bitmap(path, 96, 72, 5);
        bitmap_source source;
        ASSERT_EQ(open_bitmap(path.string(), source), read_status::ok);
        change(path);
        pixel_image image;
        testing::internal::CaptureStderr();
        EXPECT_EQ(read_pixels(source, 0, 0, image), read_status::rejected);
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "Error: Can't read " + path.string() +
                      ": it changed while it was read; try again once it is saved.\n");
    }
}

// The same file, untouched, reads.
TEST(ReadWhileChangedTest, AnUntouchedFileReads) {
    temp_folder work;
    const fs::path path = work / "tile.bmp";
    const bytes rows = write_test_bitmap(path, 96, 72, 5);
    bitmap_source source;
    ASSERT_EQ(open_bitmap(path.string(), source), read_status::ok);
    pixel_image image;
    ASSERT_EQ(read_pixels(source, 0, 0, image), read_status::ok);
    EXPECT_EQ(bytes(image.pixels(), image.pixels() + rows.size()), rows);
}

// ---- Interruptions ----

// Waits (at most 10 s) until a file whose name starts with `prefix` is
// created in the folder `inotify` watches, then sends `signal_number`.
void signal_on_creation(int inotify, const std::string& prefix, pid_t child, int signal_number) {
    alignas(inotify_event) char events[4096];
    pollfd waiting{inotify, POLLIN, 0};
    while (::poll(&waiting, 1, 10000) > 0) {
        const ssize_t got = ::read(inotify, events, sizeof events);
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(events + at);
            if (event->len > 0 && std::string(event->name).starts_with(prefix)) {
                ::kill(child, signal_number);
                return;
            }
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    ADD_FAILURE() << "no temporary file was made";
}

struct interruption_case {
    const char* name;
    int signal_number;
    bool extract;
};

void PrintTo(const interruption_case& c, std::ostream* out) { *out << c.name; }

class InterruptionTest : public testing::TestWithParam<interruption_case> {};

// The signal comes while a 52 MB file is being written: the program ends
// with 128 + the signal, the temporary file is gone and the old file is as
// it was.
TEST_P(InterruptionTest, RemovesTheTemporaryFileAndKeepsTheOldOne) {
    const interruption_case& c = GetParam();
    temp_folder work;
    fs::create_directory(work / "Tiles");
    const fs::path written = c.extract ? work / "Tiles" / "Bottom.bmp" : work / "sheet.bmp";
    if (c.extract) {
        write_test_bitmap(work / "sheet.bmp", 874, 1461 + 20000, 6);
    } else {
        write_test_bitmap(work / "Tiles" / "Bottom.bmp", 874, 20000, 6);
        write_test_bitmap(work / "Tiles" / "tile_r00_c00.bmp", 96, 72, 7);
    }
    const bytes old_file = write_test_bitmap(written, 5, 3, 8);
    const bytes old_bytes = read_file_bytes(written);

    const int inotify = ::inotify_init1(IN_CLOEXEC);
    ASSERT_GE(inotify, 0);
    ASSERT_GE(::inotify_add_watch(inotify, written.parent_path().c_str(), IN_CREATE), 0);
    run_options options{.folder = work.path};
    options.while_running = [&](pid_t child) {
        signal_on_creation(inotify, ".vemdra", child, c.signal_number);
    };
    const run_result r = run_vemdra(
        {c.extract ? "extract" : "rebuild", "sheet.bmp", "Tiles"}, options);
    ::close(inotify);

    EXPECT_EQ(r.status, 128 + c.signal_number) << r.err;
    EXPECT_EQ(read_file_bytes(written), old_bytes);
    for (const fs::path& folder : {work.path, work / "Tiles"}) {
        for (const std::string& name : file_names(folder))
            EXPECT_FALSE(name.starts_with(".vemdra")) << name << " was left behind";
    }
}

const interruption_case interruption_cases[] = {
    {"rebuild_ctrl_c", SIGINT, false},
    {"rebuild_terminated", SIGTERM, false},
    {"rebuild_terminal_closed", SIGHUP, false},
    {"extract_ctrl_c", SIGINT, true},
};

INSTANTIATE_TEST_SUITE_P(Signals, InterruptionTest, testing::ValuesIn(interruption_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Flush order, as the system calls show it ----

// A rebuild over an existing sheet, traced: the temporary file is flushed
// before it is renamed over the sheet, and the folder after the rename.
TEST(FlushOrderTest, TheNewSheetReachesTheDiskBeforeItsName) {
    if (std::system("strace -V >/dev/null 2>&1") != 0) GTEST_SKIP() << "strace is not installed";
    temp_folder work;
    fs::create_directory(work / "Tiles");
    write_test_bitmap(work / "Tiles" / "tile_r00_c00.bmp", 96, 72, 1);
    write_test_bitmap(work / "sheet.bmp", 5, 3, 2);
    // LeakSanitizer can't run under a tracer: the sanitizer build's leak
    // check is off for this one run.
    const std::string command = "cd '" + work.path.string() +
                                "' && ASAN_OPTIONS=detect_leaks=0 strace -f -o trace -e "
                                "trace=openat,fsync,fdatasync,syncfs,"
                                "rename,renameat,renameat2 '" VEMDRA_EXE
                                "' rebuild sheet.bmp Tiles 2>/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::ifstream trace(work / "trace");
    std::vector<std::string> lines;
    for (std::string line; std::getline(trace, line);) lines.push_back(line);

    const std::regex created(R"re(openat\(.*"(\.vemdra[0-9]+-[0-9]+\.tmp)".*O_CREAT.*= ([0-9]+))re");
    const std::regex folder_opened(R"re(openat\(AT_FDCWD, "\.", .*O_DIRECTORY.*= ([0-9]+))re");
    std::string temporary, temporary_fd, folder_fd;
    std::ptrdiff_t flushed = -1, renamed = -1, folder_flushed = -1;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::smatch m;
        const auto at = static_cast<std::ptrdiff_t>(i);
        if (std::regex_search(lines[i], m, created)) {
            temporary = m[1];
            temporary_fd = m[2];
        } else if (folder_fd.empty() && std::regex_search(lines[i], m, folder_opened)) {
            folder_fd = m[1];
        } else if (!temporary_fd.empty() && flushed < 0 &&
                   std::regex_search(lines[i], std::regex("f(data)?sync\\(" + temporary_fd + "\\)"))) {
            flushed = at;
        } else if (!temporary.empty() && lines[i].find("rename") != std::string::npos &&
                   lines[i].find(temporary) != std::string::npos &&
                   lines[i].find("\"sheet.bmp\"") != std::string::npos) {
            renamed = at;
        } else if (renamed >= 0 && !folder_fd.empty() &&
                   std::regex_search(lines[i], std::regex("fsync\\(" + folder_fd + "\\)"))) {
            folder_flushed = at;
        }
    }
    ASSERT_FALSE(temporary.empty()) << "no temporary file in the trace";
    EXPECT_GE(flushed, 0) << "the temporary file was never flushed";
    EXPECT_GT(renamed, flushed) << "the rename came before the flush";
    EXPECT_GT(folder_flushed, renamed) << "the folder was not flushed after the rename";
}

// ---- Ownership ----

// Root replacing a player's file leaves it the player's.
TEST(OwnershipTest, AReplacedFileKeepsItsOwnerAndGroup) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file to someone else";
    temp_folder work;
    const fs::path path = work / "sheet.bmp";
    write_test_bitmap(path, 5, 3);
    ASSERT_EQ(::chown(path.c_str(), 1234, 2345), 0);
    const bytes rows = test_pixels(5, 3, 9);
    ASSERT_EQ(write_bitmap(path.string(), 5, 3, rows.data()), write_result::written);
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 1234u);
    EXPECT_EQ(info.st_gid, 2345u);
}

}  // namespace
