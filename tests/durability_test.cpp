// What the player's files go through when the machine or the disk does not
// behave: writes that stop short or fail, interruptions, files that change
// while they are read, flushes before renames.
#include <errno.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <span>
#include <sstream>

#include "bitmap/bitmap_file.hpp"
#include "platform/platform.hpp"
#include "platform/raw_io.hpp"
#include "png_writer.hpp"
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

// A table test that may point the write calls elsewhere; the system's own
// calls come back after each row.
template <class Case>
class RawIoTest : public testing::TestWithParam<Case> {
protected:
    void TearDown() override { file_io() = saved_; }
    raw_io saved_ = file_io();
};

class ReplaceFileIoTest : public RawIoTest<io_case> {};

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

// ---- A batch of files, flushed together at its end ----

int flushes_before_failure = 0;
int flush_fails_with = 0;
int flush_failing_later(int fd) {
    if (flushes_before_failure-- == 0) {
        errno = flush_fails_with;
        return -1;
    }
    return ::fdatasync(fd);
}

struct batch_case {
    const char* name;
    int failing_flush;  // which flush fails (0: the first), -1: none
    int error;
    std::vector<std::string> unfinished;  // the files reported, in order
    std::vector<bool> replaced;           // per file: new contents, or the old kept
};

void PrintTo(const batch_case& c, std::ostream* out) { *out << c.name; }

const batch_case batch_cases[] = {
    {"all_written", -1, 0, {}, {true, true, true}},
    {"a_disk_that_fills_at_the_second_flush", 1, ENOSPC, {"b.bmp"}, {true, false, false}},
    {"a_flush_that_fails_for_one_file", 1, EIO, {"b.bmp"}, {true, false, true}},
};

class WriteBatchTest : public RawIoTest<batch_case> {};

// Nothing is renamed until the batch ends; then every file that reached the
// disk takes its name, and a file that did not (and, once the disk is full,
// every one after it) leaves its old contents and no temporary file.
TEST_P(WriteBatchTest, PutsInPlaceWhatReachedTheDisk) {
    const batch_case& c = GetParam();
    temp_folder work;
    const std::vector<std::string> names = {"a.bmp", "b.bmp", "c.bmp"};
    const bytes old_file = {'o', 'l', 'd'}, new_file = {'n', 'e', 'w'};
    for (const auto& name : names) write_file_bytes(work / name, old_file);
    file_io() = {real_writev, flush_failing_later, real_close};
    flushes_before_failure = c.failing_flush;
    flush_fails_with = c.error;

    write_batch batch;
    const std::span<const std::uint8_t> parts[] = {new_file};
    for (const auto& name : names) {
        std::string error;
        EXPECT_EQ(batch.write((work / name).string(), parts, error), file_write::ok) << error;
        EXPECT_EQ(read_file_bytes(work / name), old_file) << name << " was replaced before the end";
    }
    const std::vector<unfinished_file> unfinished = batch.finish();
    file_io() = saved_;

    std::vector<std::string> reported;
    for (const auto& file : unfinished) {
        reported.push_back(fs::path(file.path).filename().string());
        EXPECT_EQ(file.result, c.error == ENOSPC ? file_write::no_room : file_write::failed);
    }
    EXPECT_EQ(reported, c.unfinished);
    for (std::size_t i = 0; i < names.size(); ++i)
        EXPECT_EQ(read_file_bytes(work / names[i]), c.replaced[i] ? new_file : old_file)
            << names[i];
    EXPECT_EQ(file_names(work.path), names);  // no temporary file
}

INSTANTIATE_TEST_SUITE_P(Flushes, WriteBatchTest, testing::ValuesIn(batch_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// A batch that goes unfinished (an exception on the way) leaves every target
// as it was and no temporary file; the next batch starts afresh.
TEST(WriteBatchTest, AnAbandonedBatchLeavesTheOldFiles) {
    temp_folder work;
    const bytes old_file = {'o', 'l', 'd'}, new_file = {'n', 'e', 'w'};
    write_file_bytes(work / "a.bmp", old_file);
    const std::span<const std::uint8_t> parts[] = {new_file};
    std::string error;
    try {
        write_batch batch;
        ASSERT_EQ(batch.write((work / "a.bmp").string(), parts, error), file_write::ok) << error;
        ASSERT_EQ(batch.write((work / "b.bmp").string(), parts, error), file_write::ok) << error;
        throw std::bad_alloc();
    } catch (const std::bad_alloc&) {
    }
    EXPECT_EQ(read_file_bytes(work / "a.bmp"), old_file);
    EXPECT_EQ(file_names(work.path), std::vector<std::string>{"a.bmp"});

    write_batch batch;
    ASSERT_EQ(batch.write((work / "c.bmp").string(), parts, error), file_write::ok) << error;
    EXPECT_TRUE(batch.finish().empty());
    EXPECT_EQ(read_file_bytes(work / "a.bmp"), old_file);
    EXPECT_EQ(read_file_bytes(work / "c.bmp"), new_file);
}

// A disk that fills while a batch is written: the files before the one that
// did not fit are put in place at once (freeing the room of the old files),
// and that one is tried again. Here the disk takes no file of 3 bytes or more
// while `writes_refused` last: `0` lets the retry through, `-1` never does.
int writes_refused = 0;
ssize_t filling_writev(int fd, const iovec* pieces, int count) {
    if (writes_refused != 0) {
        if (writes_refused > 0) --writes_refused;
        errno = ENOSPC;
        return -1;
    }
    return ::writev(fd, pieces, count);
}

struct filling_case {
    const char* name;
    int refusals;                // of the third file's writes
    file_write third;            // what writing it gives
    std::vector<bool> replaced;  // per file after the batch's end
};

void PrintTo(const filling_case& c, std::ostream* out) { *out << c.name; }

const filling_case filling_cases[] = {
    {"room_is_found_by_putting_the_first_files_in_place", 1, file_write::ok, {true, true, true}},
    {"a_file_that_does_not_fit_alone", -1, file_write::no_room, {true, true, false}},
};

class FillingBatchTest : public RawIoTest<filling_case> {};

TEST_P(FillingBatchTest, PutsTheEarlierFilesInPlaceAndTriesAgain) {
    const filling_case& c = GetParam();
    temp_folder work;
    const std::vector<std::string> names = {"a.bmp", "b.bmp", "c.bmp"};
    const bytes old_file = {'o', 'l', 'd'}, new_file = {'n', 'e', 'w'};
    for (const auto& name : names) write_file_bytes(work / name, old_file);
    const std::span<const std::uint8_t> parts[] = {new_file};

    write_batch batch;
    std::string error;
    ASSERT_EQ(batch.write((work / "a.bmp").string(), parts, error), file_write::ok) << error;
    ASSERT_EQ(batch.write((work / "b.bmp").string(), parts, error), file_write::ok) << error;
    file_io() = {filling_writev, real_flush, real_close};
    writes_refused = c.refusals;
    const file_write third = batch.write((work / "c.bmp").string(), parts, error);
    writes_refused = 0;
    file_io() = saved_;
    EXPECT_EQ(third, c.third) << error;
    if (c.third == file_write::no_room) {
        EXPECT_EQ(error, "the disk is full");
    }
    // The first two are in place before the batch ends.
    EXPECT_EQ(read_file_bytes(work / "a.bmp"), new_file);
    EXPECT_EQ(read_file_bytes(work / "b.bmp"), new_file);
    EXPECT_TRUE(batch.finish().empty());
    for (std::size_t i = 0; i < names.size(); ++i)
        EXPECT_EQ(read_file_bytes(work / names[i]), c.replaced[i] ? new_file : old_file)
            << names[i];
    EXPECT_EQ(file_names(work.path), names);  // no temporary file
}

INSTANTIATE_TEST_SUITE_P(FullDisks, FillingBatchTest, testing::ValuesIn(filling_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// Once the disk was full, the files go into place in batches half as long
// as the batch that filled it: here the ninth file does not fit, the eight
// before it go into place, and from then on every fourth file puts the
// files written since in place, so the disk never again has to hold more
// than four new files beside the old ones.
class ShrinkingBatchTest : public RawIoTest<int> {};

TEST_F(ShrinkingBatchTest, AfterAFullDiskTheBatchIsHalfAsLong) {
    temp_folder work;
    const bytes old_file = {'o', 'l', 'd'}, new_file = {'n', 'e', 'w'};
    std::vector<std::string> paths;
    for (int i = 0; i < 20; ++i) {
        paths.push_back((work / ("f" + std::to_string(100 + i) + ".bmp")).string());
        write_file_bytes(paths.back(), old_file);
    }
    const std::span<const std::uint8_t> parts[] = {new_file};
    write_batch batch;
    std::string error;
    for (int i = 0; i < 20; ++i) {
        if (i == 8) {
            file_io() = {filling_writev, real_flush, real_close};
            writes_refused = 1;
        }
        ASSERT_EQ(batch.write(paths[static_cast<std::size_t>(i)], parts, error), file_write::ok)
            << error;
        writes_refused = 0;
        file_io() = saved_;
        if (i == 8) {
            for (int j = 0; j < 8; ++j)
                EXPECT_EQ(read_file_bytes(paths[static_cast<std::size_t>(j)]), new_file) << j;
        }
    }
    // Files 8 to 11 went into place as the twelfth was written, 12 to 15
    // with the sixteenth; 16 to 19 wait for the batch's end.
    for (int i = 8; i < 20; ++i)
        EXPECT_EQ(read_file_bytes(paths[static_cast<std::size_t>(i)]), i < 16 ? new_file : old_file)
            << i;
    EXPECT_TRUE(batch.finish().empty());
    for (const std::string& path : paths) EXPECT_EQ(read_file_bytes(path), new_file) << path;
}

// ---- Reading a file that changes ----

// A tile is opened (headers read), then rewritten before its pixels are
// read: the reader notices and refuses it rather than mixing two pictures.
// A PNG tile, read as a stream after its headers, the same; its bytes are
// saved again unchanged (a changed byte would fail its chunk's check first).
TEST(ReadWhileChangedTest, AFileRewrittenBetweenItsReadsIsRefused) {
    const std::pair<const char*, std::function<void(const fs::path&, bool)>> changes[] = {
        {"grown", [](const fs::path& path,
                     bool) { std::ofstream(path, std::ios::binary | std::ios::app) << "more"; }},
        {"rewritten in place, same size",
         [](const fs::path& path, bool change_a_byte) {
             bytes file = read_file_bytes(path);
             if (change_a_byte) file[100] ^= 0xFF;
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
    for (const bool png : {false, true}) {
        for (const auto& [name, change] : changes) {
            SCOPED_TRACE(std::string(png ? "png, " : "bmp, ") + name);
            temp_folder work;
            const fs::path path = work / (png ? "tile.png" : "tile.bmp");
            if (png)
                write_file_bytes(path, test_png(96, 72, 5));
            else
                write_test_bitmap(path, 96, 72, 5);
            picture_source source;
            ASSERT_TRUE(open_picture(path.string(), source).ok());
            change(path, !png);
            pixel_image image;
            const read_result read = read_pixels(source, 0, 0, image);
            EXPECT_EQ(read.status, read_status::refused);
            EXPECT_EQ(read.reason, "it changed while it was read; try again once it is saved");
        }
    }
}

// The same file, untouched, reads.
TEST(ReadWhileChangedTest, AnUntouchedFileReads) {
    temp_folder work;
    const fs::path path = work / "tile.bmp";
    const bytes rows = write_test_bitmap(path, 96, 72, 5);
    picture_source source;
    ASSERT_TRUE(open_picture(path.string(), source).ok());
    pixel_image image;
    ASSERT_TRUE(read_pixels(source, 0, 0, image).ok());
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
    const run_result r =
        run_vemdra({c.extract ? "extract" : "rebuild", "sheet.bmp", "Tiles"}, options);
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

struct traced_case {
    const char* name;
    std::vector<std::string> args;
    std::string folder_pattern;  // where the files go, as a regular expression
    std::size_t files;           // how many files are written
};

void PrintTo(const traced_case& c, std::ostream* out) { *out << c.name; }

class FlushOrderTest : public testing::TestWithParam<traced_case> {};

// Traced as the system sees it: each temporary file is flushed before it is
// renamed into place, and the folder is flushed after the last rename.
TEST_P(FlushOrderTest, EveryFileReachesTheDiskBeforeItsName) {
    const traced_case& c = GetParam();
    if (std::system("strace -V >/dev/null 2>&1") != 0) GTEST_SKIP() << "strace is not installed";
    temp_folder work;
    fs::create_directory(work / "Tiles");
    write_test_bitmap(work / "Tiles" / "tile_r00_c00.bmp", 96, 72, 1);
    write_test_bitmap(work / "sheet.bmp", 874, 1461, 2);
    std::string command =
        "cd '" + work.path.string() +
        // LeakSanitizer can't run under a tracer: the
        // sanitizer build's leak check is off for this run.
        "' && ASAN_OPTIONS=detect_leaks=0 strace -f -o trace -e "
        "trace=openat,close,fsync,fdatasync,syncfs,rename,renameat,renameat2 '" VEMDRA_EXE "'";
    for (const std::string& arg : c.args) command += " " + arg;
    ASSERT_EQ(std::system((command + " 2>/dev/null").c_str()), 0);
    std::ifstream trace(work / "trace");

    const std::regex created(
        R"re(openat\(.*"(\.vemdra[0-9]+-[0-9]+\.tmp)".*O_CREAT.*= ([0-9]+))re");
    const std::regex folder_opened("openat\\(AT_FDCWD, \"" + c.folder_pattern +
                                   "\", .*O_DIRECTORY.*= ([0-9]+)");
    const std::regex flushed(R"re(f(data)?sync\(([0-9]+)\))re");
    const std::regex renamed(R"re(rename.*"(\.vemdra[0-9]+-[0-9]+\.tmp)")re");
    std::map<std::string, std::string> open_temporaries;  // descriptor -> name
    std::set<std::string> flushed_files, renamed_files;
    std::string folder_fd;
    bool folder_flushed_after_renames = false;
    for (std::string line; std::getline(trace, line);) {
        std::smatch m;
        if (std::regex_search(line, m, created)) {
            open_temporaries[m[2]] = m[1];
        } else if (folder_fd.empty() && std::regex_search(line, m, folder_opened)) {
            folder_fd = m[1];
        } else if (std::regex_search(line, m, flushed)) {
            const auto temporary = open_temporaries.find(m[2]);
            if (temporary != open_temporaries.end()) flushed_files.insert(temporary->second);
            if (m[2] == folder_fd && renamed_files.size() == c.files)
                folder_flushed_after_renames = true;
        } else if (std::regex_search(line, m, renamed)) {
            EXPECT_TRUE(flushed_files.count(m[1])) << m[1] << " was renamed before it was flushed";
            renamed_files.insert(m[1]);
        } else if (line.find("close(") != std::string::npos) {
            const std::size_t at = line.find("close(") + 6;
            open_temporaries.erase(line.substr(at, line.find(')', at) - at));
        }
    }
    EXPECT_EQ(renamed_files.size(), c.files);
    EXPECT_TRUE(folder_flushed_after_renames) << "the folder was not flushed after the renames";
}

const traced_case traced_cases[] = {
    {"rebuild_over_a_sheet", {"rebuild", "sheet.bmp", "Tiles"}, "\\.", 1},
    {"extract_into_a_new_folder", {"extract", "sheet.bmp", "New"}, "New", 180},
};

INSTANTIATE_TEST_SUITE_P(Commands, FlushOrderTest, testing::ValuesIn(traced_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Ownership ----

// Root replacing a player's file leaves it the player's.
TEST(OwnershipTest, AReplacedFileKeepsItsOwnerAndGroup) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file to someone else";
    temp_folder work;
    const fs::path path = work / "sheet.bmp";
    write_test_bitmap(path, 5, 3);
    ASSERT_EQ(::chown(path.c_str(), 1234, 2345), 0);
    const bytes rows = test_pixels(5, 3, 9);
    ASSERT_TRUE(write_bitmap(path.string(), 5, 3, rows.data()).written());
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 1234u);
    EXPECT_EQ(info.st_gid, 2345u);
}

}  // namespace
