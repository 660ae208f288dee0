// Keeping what a new file replaces, as players meet it: the new file takes
// the old one's place first, then exactly the file that was replaced goes to
// the Trash. Long paths, a save while the program runs, file systems that
// can't exchange two names, interruptions, reruns, margins an earlier sheet
// left, leftovers of the Trash, and a Trash that takes nothing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "sheet/layout.hpp"
#include "test_support.hpp"

namespace {

std::vector<std::string> trashed() {
    if (!fs::exists(trash_folder() / "files")) return {};
    return file_names(trash_folder() / "files");
}

std::string text_of(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The pixels of tile (r, c) of a sheet made by write_test_bitmap with `seed`,
// as the tile file the program writes.
bytes tile_file_of(const fs::path& sheet, int r, int c) {
    const decoded d = read_test_bitmap(sheet);
    const std::int32_t stride = row_stride(tile_width);
    bytes rows(static_cast<std::size_t>(stride) * tile_height, 0);
    const std::int32_t sheet_stride = row_stride(d.width);
    const std::int32_t base = d.height - grid_height;
    for (std::int32_t y = 0; y < tile_height; ++y) {
        const std::uint8_t* from = d.rows.data() +
                                   static_cast<std::size_t>(tile_stored_row(base, r) + y) *
                                       static_cast<std::size_t>(sheet_stride) +
                                   static_cast<std::size_t>(tile_x(c)) * 3;
        std::copy(from, from + tile_width * 3,
                  rows.begin() + static_cast<std::ptrdiff_t>(y) * stride);
    }
    return bitmap_file(tile_width, tile_height, rows);
}

// A game folder whose sheet (1000 x 1500) was extracted into Tiles and
// whose tiles (r, 1) for r in `edited_rows` were then edited.
struct edited_set {
    temp_folder work;
    fs::path folder;
    std::map<std::string, bytes> edits;  // tile name -> the edited file

    explicit edited_set(const std::vector<int>& edited_rows = {0, 3, 7, 12, 19},
                        const std::string& tiles = "Tiles") {
        fs::remove_all(trash_folder());
        write_test_bitmap(work / "Terrain96x48.bmp", 1000, 1500, 6);
        folder = work / tiles;
        const run_result r =
            run_vemdra({"extract", "Terrain96x48.bmp", tiles}, {.folder = work.path});
        EXPECT_EQ(r.err, "Done!\n");
        for (const int row : edited_rows) {
            const std::string name = tile_name(row, 1);
            write_test_bitmap(folder / name, tile_width, tile_height,
                              100u + static_cast<unsigned>(row));
            edits[name] = read_file_bytes(folder / name);
        }
    }
    run_result extract(const run_options& options = {}) const {
        run_options o = options;
        o.folder = work.path;
        return run_vemdra({"extract", "Terrain96x48.bmp", "Tiles"}, o);
    }
    // Every tile holds the sheet's pixels or its edit, and every edit not
    // in its place is in the Trash (each once): nothing lost or missing.
    void expect_nothing_lost() const {
        std::map<bytes, int> in_trash;
        for (const std::string& name : trashed())
            ++in_trash[read_file_bytes(trash_folder() / "files" / name)];
        for (int r = 0; r < tile_rows; ++r) {
            for (int c = 0; c < tile_columns; ++c) {
                const std::string name = tile_name(r, c);
                ASSERT_TRUE(fs::exists(folder / name)) << name << " is missing";
                const bytes now = read_file_bytes(folder / name);
                const auto edit = edits.find(name);
                if (edit != edits.end() && now == edit->second) continue;
                EXPECT_EQ(now, tile_file_of(work / "Terrain96x48.bmp", r, c)) << name;
                if (edit != edits.end()) {
                    EXPECT_EQ(in_trash[edit->second], 1)
                        << "the edit of " << name << " is not kept once";
                }
            }
        }
    }
};

// ---- Paths of any length ----

// A folder 4,090 characters long: its files' paths are longer than the
// system takes, so every look must go through the open folder as the write
// does.
TEST(KeepingTest, EveryEditedTileInALongFolderIsKept) {
    temp_folder work;
    fs::remove_all(trash_folder());
    write_test_bitmap(work / "Terrain96x48.bmp", 1000, 1500, 6);
    std::string folder;
    while (folder.size() < 4090) {
        const std::size_t part =
            std::min<std::size_t>(200, 4090 - folder.size() - (folder.empty() ? 0 : 1));
        folder += (folder.empty() ? "" : "/") + std::string(part, 'f');
    }
    ASSERT_EQ(folder.size(), 4090u);
    // Made one level at a time, as no single call takes the whole path.
    int at = ::open(work.path.c_str(), O_RDONLY | O_DIRECTORY);
    for (std::size_t from = 0; from < folder.size();) {
        const std::size_t end = std::min(folder.find('/', from), folder.size());
        const std::string part = folder.substr(from, end - from);
        ASSERT_EQ(::mkdirat(at, part.c_str(), 0755), 0);
        const int inner = ::openat(at, part.c_str(), O_RDONLY | O_DIRECTORY);
        ::close(at);
        at = inner;
        from = end + 1;
    }
    const run_result first =
        run_vemdra({"extract", "Terrain96x48.bmp", folder}, {.folder = work.path});
    ASSERT_EQ(first.err, "Done!\n");
    std::map<std::string, bytes> edits;
    for (const int r : {0, 5, 19}) {
        const std::string name = tile_name(r, 4);
        const bytes edit =
            bitmap_file(tile_width, tile_height,
                        test_pixels(tile_width, tile_height, 50u + static_cast<unsigned>(r)));
        const int fd = ::openat(at, name.c_str(), O_WRONLY | O_TRUNC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, edit.data(), edit.size()), static_cast<ssize_t>(edit.size()));
        ::close(fd);
        edits[name] = edit;
    }
    ::close(at);
    const run_result again =
        run_vemdra({"extract", "Terrain96x48.bmp", folder}, {.folder = work.path});
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_NE(again.err.find("3 edited tiles of " + folder + " were replaced"), std::string::npos)
        << again.err.substr(again.err.size() > 300 ? again.err.size() - 300 : 0);
    std::set<bytes> kept;
    for (const std::string& name : trashed())
        kept.insert(read_file_bytes(trash_folder() / "files" / name));
    for (const auto& [name, edit] : edits) {
        EXPECT_TRUE(kept.count(edit)) << name << " was replaced without being kept";
        const std::string info = text_of(trash_folder() / "info" / (name + ".trashinfo"));
        EXPECT_NE(info.find(folder + "/" + name), std::string::npos) << info.substr(0, 80);
    }
}

// ---- A save while the program runs ----

// An editor saves Bottom.bmp (the first file the extract writes) the
// moment the extract's first temporary file appears: the save is in its
// place or in the Trash, never gone.
TEST(KeepingTest, ASaveDuringAnExtractIsKept) {
    edited_set set(std::vector<int>{});
    mark_bitmaps_in(set.folder);  // each file is written anew
    const bytes save =
        bitmap_file(1000, 1500 - grid_height, test_pixels(1000, 1500 - grid_height, 77));
    const int watch = ::inotify_init1(IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, set.folder.c_str(), IN_CREATE), 0);
    bool saved = false;
    run_options options;
    options.while_running = [&](pid_t) {
        alignas(inotify_event) char events[4096];
        while (!saved) {
            const ssize_t got = ::read(watch, events, sizeof events);
            if (got <= 0) break;
            for (char* at = events; at < events + got;) {
                const auto* event = reinterpret_cast<inotify_event*>(at);
                if (event->len > 0 && std::string(event->name).rfind(".vemdra", 0) == 0 && !saved) {
                    write_file_bytes(set.folder / "Bottom.new", save);
                    fs::rename(set.folder / "Bottom.new", set.folder / "Bottom.bmp");
                    saved = true;
                }
                at += sizeof(inotify_event) + event->len;
            }
        }
    };
    const run_result r = set.extract(options);
    ::close(watch);
    ASSERT_TRUE(saved);
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<bytes> kept;
    for (const std::string& name : trashed())
        kept.push_back(read_file_bytes(trash_folder() / "files" / name));
    const bool in_place = read_file_bytes(set.folder / "Bottom.bmp") == save;
    const bool in_trash = std::find(kept.begin(), kept.end(), save) != kept.end();
    EXPECT_TRUE(in_place || in_trash) << "the save was lost\n" << r.err;
    if (in_trash) {
        EXPECT_EQ(
            r.err,
            "Bottom.bmp of Tiles was replaced; its previous version is in the Trash.\nDone!\n");
    }
}

// ---- File systems that can't exchange two names ----

struct no_exchange_case {
    const char* name;
    unsigned stop_after_ms;  // SIGINT after this long; 0: the run goes to its end
};

void PrintTo(const no_exchange_case& c, std::ostream* out) { *out << c.name; }

class NoExchangeTest : public testing::TestWithParam<no_exchange_case> {};

// FAT and exFAT (and Windows) take no second name for a file and can't
// exchange two: a copy of each edited tile goes to the Trash before the new
// tile takes its name. Interrupted at any moment, every name holds the old
// file or the new one, and the rerun keeps no edit twice.
TEST_P(NoExchangeTest, EveryNameHoldsTheOldFileOrTheNewOne) {
    NEEDS_PRELOADING();
    const no_exchange_case& c = GetParam();
    edited_set set;
    run_options seam;
    seam.environment = {{"LD_PRELOAD", NO_EXCHANGE_LIBRARY}};
    run_options first = seam;
    if (c.stop_after_ms > 0) {
        first.while_running = [&](pid_t pid) {
            std::this_thread::sleep_for(std::chrono::milliseconds(c.stop_after_ms));
            ::kill(pid, SIGINT);
        };
    }
    const run_result r = set.extract(first);
    if (c.stop_after_ms == 0) {
        EXPECT_EQ(r.err,
                  "5 edited tiles of Tiles were replaced; their previous versions are in the "
                  "Trash.\nDone!\n");
    }
    set.expect_nothing_lost();
    for (const std::string& name : file_names(set.folder))
        EXPECT_EQ(name.rfind(".vemdra", 0), std::string::npos) << name << " was left behind";
    const run_result again = set.extract(seam);
    EXPECT_EQ(again.status, 0) << again.err;
    set.expect_nothing_lost();
    EXPECT_EQ(trashed().size(), set.edits.size());
}

const no_exchange_case no_exchange_cases[] = {
    {"whole_run", 0},
    {"interrupted_after_5_ms", 5},
    {"interrupted_after_15_ms", 15},
    {"interrupted_after_30_ms", 30},
    {"interrupted_after_60_ms", 60},
};
INSTANTIATE_TEST_SUITE_P(Runs, NoExchangeTest, testing::ValuesIn(no_exchange_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// The same interruptions where names are exchanged in one step.
class InterruptedKeepingTest : public testing::TestWithParam<no_exchange_case> {};

TEST_P(InterruptedKeepingTest, EveryNameHoldsTheOldFileOrTheNewOne) {
    const no_exchange_case& c = GetParam();
    edited_set set;
    run_options options;
    options.while_running = [&](pid_t pid) {
        std::this_thread::sleep_for(std::chrono::milliseconds(c.stop_after_ms));
        ::kill(pid, SIGINT);
    };
    const run_result r = set.extract(options);
    set.expect_nothing_lost();
    for (const std::string& name : file_names(set.folder))
        EXPECT_EQ(name.rfind(".vemdra", 0), std::string::npos) << name << " was left behind";
    const run_result again = set.extract();
    EXPECT_EQ(again.status, 0) << again.err;
    set.expect_nothing_lost();
    EXPECT_EQ(trashed().size(), set.edits.size());
    static_cast<void>(r);
}

const no_exchange_case interruption_cases[] = {
    {"after_5_ms", 5}, {"after_15_ms", 15}, {"after_30_ms", 30}, {"after_60_ms", 60}};
INSTANTIATE_TEST_SUITE_P(Signals, InterruptedKeepingTest, testing::ValuesIn(interruption_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// A file taken away by a run that was killed before it could keep it (its
// name tells what it was) goes to the Trash with the next run, never away.
TEST(KeepingTest, AFileTakenAwayByAKilledRunIsKeptByTheNext) {
    edited_set set({4});
    const std::string name = tile_name(4, 1);
    // As a killed run leaves it: the new tile in place, the edit waiting.
    fs::rename(set.folder / name, set.folder / (".vemdra4242-7.was." + name));
    write_file_bytes(set.folder / name, tile_file_of(set.work / "Terrain96x48.bmp", 4, 1));
    const run_result r = set.extract();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(file_names(set.folder).size(), 182u);
    ASSERT_EQ(trashed(), std::vector<std::string>{name});
    EXPECT_EQ(read_file_bytes(trash_folder() / "files" / name), set.edits[name]);
}

// ---- An extract over the set it made ----

// Which file a name holds, and when it was last written.
struct file_written {
    ino_t inode;
    std::int64_t seconds, nanoseconds;
    bool operator==(const file_written&) const = default;
};
file_written written_of(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return {info.st_ino, info.st_mtim.tv_sec, info.st_mtim.tv_nsec};
}

// A file that holds the very bytes the extract would write stays as it is;
// an edited tile is replaced and kept, and a file with the same pixels in
// other bytes is written anew and not kept. A read-only file that holds
// them is told as read-only, as any read-only file is.
TEST(KeepingTest, FilesThatHoldWhatAnExtractWritesStayAsTheyAre) {
    edited_set set({3});
    const std::string edited = tile_name(3, 1), other_bytes = tile_name(5, 5);
    bytes marked = read_file_bytes(set.folder / other_bytes);
    put_u16(marked, 6, 0x5656);
    write_file_bytes(set.folder / other_bytes, marked);
    fs::permissions(set.folder / tile_name(9, 2), fs::perms(0444));
    std::map<std::string, file_written> before;
    for (const std::string& name : file_names(set.folder))
        before[name] = written_of(set.folder / name);
    ASSERT_EQ(before.size(), 182u);

    const run_result r = set.extract();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: Tiles/" + tile_name(9, 2) +
                         " is read-only; it was left as it was.\n"
                         "1 edited tile of Tiles was replaced; its previous version is in the "
                         "Trash.\nDone!\n");
    for (const auto& [name, was] : before) {
        const bool rewritten = name == edited || name == other_bytes;
        EXPECT_EQ(written_of(set.folder / name) == was, !rewritten) << name;
    }
    EXPECT_EQ(read_file_bytes(set.folder / other_bytes),
              tile_file_of(set.work / "Terrain96x48.bmp", 5, 5));
    ASSERT_EQ(trashed(), std::vector<std::string>{edited});
    EXPECT_EQ(read_file_bytes(trash_folder() / "files" / edited), set.edits[edited]);
    set.expect_nothing_lost();
}

// ---- Margins of an earlier, larger sheet ----

TEST(KeepingTest, MarginsTheNewSheetHasNoneOfGoToTheTrash) {
    edited_set set(std::vector<int>{});
    const bytes right = read_file_bytes(set.folder / "Right.bmp");
    const bytes bottom = read_file_bytes(set.folder / "Bottom.bmp");
    write_test_bitmap(set.work / "Small.bmp", grid_width, grid_height, 6);
    const run_result r = run_vemdra({"extract", "Small.bmp", "Tiles"}, {.folder = set.work.path});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err,
              "Right.bmp, which Small.bmp has no room for, and Bottom.bmp, which Small.bmp has "
              "no room for, of Tiles were replaced; their previous versions are in the "
              "Trash.\nDone!\n");
    EXPECT_FALSE(fs::exists(set.folder / "Right.bmp"));
    EXPECT_FALSE(fs::exists(set.folder / "Bottom.bmp"));
    std::set<bytes> kept;
    for (const std::string& name : trashed())
        kept.insert(read_file_bytes(trash_folder() / "files" / name));
    EXPECT_EQ(kept, (std::set<bytes>{right, bottom}));
    const run_result rebuilt =
        run_vemdra({"rebuild", "Again.bmp", "Tiles"}, {.folder = set.work.path});
    EXPECT_EQ(rebuilt.status, 0) << rebuilt.err;
    const decoded again = read_test_bitmap(set.work / "Again.bmp");
    EXPECT_EQ(again.width, grid_width);
    EXPECT_EQ(again.height, grid_height);
}

// ---- Leftovers in the Trash ----

// An entry whose file never reached the Trash (a run stopped between the
// two) is removed by the next run that keeps a file there; an entry with its
// file, or one made during the run, stays.
TEST(KeepingTest, AnEntryWithoutItsFileIsRemovedByTheNextKeep) {
    edited_set set({2});
    fs::create_directories(trash_folder() / "info");
    fs::create_directories(trash_folder() / "files");
    const std::string entry =
        "[Trash Info]\nPath=/nowhere/x.bmp\nDeletionDate=2026-01-01T00:00:00\n";
    for (const char* name : {"orphan.bmp", "whole.bmp"}) {
        std::ofstream(trash_folder() / "info" / (std::string(name) + ".trashinfo")) << entry;
        const fs::path info = trash_folder() / "info" / (std::string(name) + ".trashinfo");
        const timespec old_times[2] = {{1000000000, 0}, {1000000000, 0}};
        ::utimensat(AT_FDCWD, info.c_str(), old_times, 0);
    }
    write_file_bytes(trash_folder() / "files" / "whole.bmp", bytes{1, 2, 3});
    const run_result r = set.extract();
    EXPECT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> infos = file_names(trash_folder() / "info");
    EXPECT_EQ(infos,
              (std::vector<std::string>{tile_name(2, 1) + ".trashinfo", "whole.bmp.trashinfo"}));
}

// A rerun that replaces the same bytes again (here through a file system
// without exchange, where the copy is made before the rename) keeps them
// once: the newest entry of the same path with the same bytes is reused.
TEST(KeepingTest, TheSameBytesOfOnePathAreKeptOnce) {
    NEEDS_PRELOADING();
    edited_set set({9});
    const std::string name = tile_name(9, 1);
    run_options seam;
    seam.environment = {{"LD_PRELOAD", NO_EXCHANGE_LIBRARY}};
    for (int round = 0; round < 3; ++round) {
        write_file_bytes(set.folder / name, set.edits[name]);
        EXPECT_EQ(set.extract(seam).status, 0);
    }
    EXPECT_EQ(trashed(), std::vector<std::string>{name});
    // Other bytes for the same path are kept as an entry of their own.
    write_test_bitmap(set.folder / name, tile_width, tile_height, 999);
    EXPECT_EQ(set.extract(seam).status, 0);
    EXPECT_EQ(trashed().size(), 2u);
}

// ---- A Trash that takes nothing (see also PlayerWorkTest) ----

// The disk fills while a file is kept (here no inode is left for the
// Trash's entry): the same line, every file as it was.
TEST(KeepingTest, ADiskThatFillsWhileKeepingStopsTheExtract) {
    if (::geteuid() != 0) {
        const char* ci = std::getenv("CI");
        if (ci != nullptr && std::string(ci) == "true") FAIL() << "CI runs as root";
        GTEST_SKIP() << "mounting a file system needs root";
    }
    temp_folder outer;
    const fs::path disk = outer / "disk";
    fs::create_directories(disk);
    ASSERT_EQ(::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=64m,nr_inodes=4000"), 0);
    struct unmount {
        fs::path at;
        ~unmount() { ::umount2(at.c_str(), MNT_DETACH); }
    } unmounted{disk};
    const fs::path home = disk / "home";
    const std::vector<std::pair<std::string, std::string>> env = {
        {"HOME", home.string()}, {"XDG_DATA_HOME", (home / ".local/share").string()}};
    fs::create_directories(home / ".local/share/Trash/files");
    fs::create_directories(home / ".local/share/Trash/info");
    write_test_bitmap(disk / "Terrain96x48.bmp", 1000, 1500, 6);
    run_options on_disk;
    on_disk.folder = disk;
    on_disk.environment = env;
    ASSERT_EQ(run_vemdra({"extract", "Terrain96x48.bmp", "Tiles"}, on_disk).err, "Done!\n");
    mark_bitmaps_in(disk / "Tiles");  // each file is written anew
    // Bottom.bmp, the first file the extract puts in place.
    write_test_bitmap(disk / "Tiles" / "Bottom.bmp", 1000, 1500 - grid_height, 31);
    const bytes edit = read_file_bytes(disk / "Tiles" / "Bottom.bmp");
    struct statvfs fs_info {};
    ASSERT_EQ(::statvfs(disk.c_str(), &fs_info), 0);
    const unsigned long used = fs_info.f_files - fs_info.f_ffree;
    // Room for the 182 new files, none for the Trash's entry.
    const std::string limit = "size=64m,nr_inodes=" + std::to_string(used + 182);
    ASSERT_EQ(::mount("tmpfs", disk.c_str(), "tmpfs", MS_REMOUNT, limit.c_str()), 0);
    const run_result r = run_vemdra({"extract", "Terrain96x48.bmp", "Tiles"}, on_disk);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: The Trash can't take the files of Tiles (can't write in " +
                         (home / ".local/share/Trash/info").string() +
                         ": the disk is full); nothing was replaced.\n");
    EXPECT_EQ(read_file_bytes(disk / "Tiles" / "Bottom.bmp"), edit);
    EXPECT_EQ(file_names(disk / "Tiles").size(), 182u);
}

}  // namespace

namespace {

// ---- What a rebuild keeps of the sheet it replaces ----

// Paints a box of `w` x `h` pixels at (x, y) from the top left into the
// sheet file at `path`, in place, as a paint program saves a touch-up.
void touch_up(const fs::path& path, std::int32_t x, std::int32_t y, std::int32_t w,
              std::int32_t h) {
    bytes file = read_file_bytes(path);
    const decoded d = read_test_bitmap(path);
    const std::size_t stride = static_cast<std::size_t>(row_stride(d.width));
    for (std::int32_t row = y; row < y + h; ++row) {
        const std::size_t at = 54 + static_cast<std::size_t>(d.height - 1 - row) * stride;
        for (std::int32_t col = x; col < x + w; ++col)
            for (int channel = 0; channel < 3; ++channel)
                file[at + static_cast<std::size_t>(col) * 3 + static_cast<std::size_t>(channel)] =
                    static_cast<std::uint8_t>(10 + channel);
    }
    write_file_bytes(path, file);
}

struct touch_up_case {
    const char* name;
    std::int32_t x, y, w, h;  // the box painted on the rebuilt sheet, from the top left
    int edited_row;           // the tile edited afterwards, in column 0; -1: none
    bool kept;                // the touched sheet goes to the Trash
};

void PrintTo(const touch_up_case& c, std::ostream* out) { *out << c.name; }

class TouchUpTest : public testing::TestWithParam<touch_up_case> {};

// A touch-up painted on the rebuilt sheet is no file's pixels: the next
// rebuild keeps that sheet in the Trash, wherever the box is, unless the box
// lies in a cell whose tile was saved since (the player's newer edit).
TEST_P(TouchUpTest, ATouchUpOnTheSheetIsKept) {
    const touch_up_case& c = GetParam();
    edited_set set(std::vector<int>{});
    ASSERT_EQ(run_vemdra({"rebuild", "Rebuilt.bmp", "Tiles"}, {.folder = set.work.path}).status, 0);
    fs::remove_all(trash_folder());
    touch_up(set.work / "Rebuilt.bmp", c.x, c.y, c.w, c.h);
    const bytes touched = read_file_bytes(set.work / "Rebuilt.bmp");
    if (c.edited_row >= 0)
        write_test_bitmap(set.folder / tile_name(c.edited_row, 0), tile_width, tile_height, 300);
    const run_result r = run_vemdra({"rebuild", "Rebuilt.bmp", "Tiles"}, {.folder = set.work.path});
    EXPECT_EQ(r.status, 0) << r.err;
    if (c.kept) {
        EXPECT_EQ(r.err, "The previous Rebuilt.bmp is in the Trash.\nDone!\n");
        ASSERT_EQ(trashed(), std::vector<std::string>{"Rebuilt.bmp"});
        EXPECT_EQ(read_file_bytes(trash_folder() / "files" / "Rebuilt.bmp"), touched);
    } else {
        EXPECT_EQ(r.err, "Done!\n");
        EXPECT_EQ(trashed(), std::vector<std::string>{});
    }
}

const touch_up_case touch_up_cases[] = {
    // Cell r02 c03 spans x 292-387, y 147-218.
    {"inside_a_cell_another_tile_edited", 300, 160, 40, 31, 5, true},
    {"inside_a_cell_no_tile_edited", 300, 160, 40, 31, -1, true},
    {"across_a_grid_line", 380, 150, 20, 10, 5, true},
    {"in_the_right_margin", 900, 40, 10, 10, 5, true},
    {"inside_the_cell_of_the_tile_edited_since", 10, 80, 30, 30, 1, false},
};
INSTANTIATE_TEST_SUITE_P(Boxes, TouchUpTest, testing::ValuesIn(touch_up_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// A folder that takes no change: the sheet that would be kept is refused
// by the write itself, with the write's reason, and stays as it was.
TEST(KeepingTest, AFolderThatTakesNoChangeSaysSo) {
    edited_set set(std::vector<int>{});
    const fs::path graphics = set.work / "Graphics";
    fs::create_directory(graphics);
    write_test_bitmap(graphics / "Terrain96x48.bmp", 1000, 1500, 8);
    const bytes before = read_file_bytes(graphics / "Terrain96x48.bmp");
    fs::permissions(graphics, fs::perms::owner_read | fs::perms::owner_exec |
                                  fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
    run_options as_a_player;
    as_a_player.folder = set.work.path;
    as_a_player.without_file_privileges = true;
    const run_result r = run_vemdra({"rebuild", "Graphics/Terrain96x48.bmp", "Tiles"}, as_a_player);
    fs::permissions(graphics, fs::perms::owner_all);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "Error: Can't open Graphics/Terrain96x48.bmp for writing: permission denied.\n");
    EXPECT_EQ(read_file_bytes(graphics / "Terrain96x48.bmp"), before);
    EXPECT_EQ(trashed(), std::vector<std::string>{});
}

}  // namespace

namespace {

// A folder Tiles of one tile in `work`, and the options that run the
// program there with `library` preloaded.
run_options one_tile_run(const temp_folder& work, const char* library) {
    fs::create_directory(work / "Tiles");
    write_test_bitmap(work / "Tiles" / tile_name(0, 0), tile_width, tile_height, 1);
    run_options options;
    options.folder = work.path;
    options.environment = {{"LD_PRELOAD", library}};
    return options;
}

// A folder whose flush fails after the renames: the new names may not
// survive a power cut, which is said, and the status is 1.
TEST(KeepingTest, AFolderFlushThatFailsIsReported) {
    NEEDS_PRELOADING();
    temp_folder work;
    const run_options options = one_tile_run(work, FAILING_FOLDER_FLUSH_LIBRARY);
    const run_result r = run_vemdra({"rebuild", "New.bmp", "Tiles"}, options);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "Error: The new files in the current folder may not survive a power cut: "
              "Input/output error.\n");
}

// A written file keeps its lock until it has its name: another run that
// starts meanwhile in the same folder (and clears what earlier runs left
// there) leaves it alone, and the first run's sheet is written.
TEST(KeepingTest, ATemporaryFileIsLockedUntilItHasItsName) {
    NEEDS_PRELOADING();
    temp_folder work;
    run_options options = one_tile_run(work, SLOW_RENAME_LIBRARY);
    run_result second;
    options.while_running = [&](pid_t) {
        for (int wait = 0; wait < 500 && !fs::exists(work / "renaming"); ++wait)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_TRUE(fs::exists(work / "renaming"));
        second = run_vemdra({"rebuild", "Second.bmp", "Tiles"}, {.folder = work.path});
    };
    const run_result first = run_vemdra({"rebuild", "First.bmp", "Tiles"}, options);
    EXPECT_EQ(second.status, 0) << second.err;
    EXPECT_EQ(first.status, 0) << first.err;
    EXPECT_TRUE(fs::exists(work / "First.bmp"));
}

// A file the Trash took but could not flush, nor move back out, stays in
// the Trash with its entry, the line says where it is, and the new file is
// in its place (no line says the old one was left as it was).
TEST(KeepingTest, AFileTheTrashCanNotGiveBackIsFoundWhereTheLineSays) {
    NEEDS_PRELOADING();
    temp_folder work;
    fs::create_directory(work / "Tiles");
    write_test_bitmap(work / "Tiles" / tile_name(0, 0), tile_width, tile_height, 1);
    const bytes previous = write_test_bitmap(work / "New.bmp", 5, 3, 2);
    run_options options;
    options.folder = work.path;
    options.environment = {{"LD_PRELOAD", FAILING_TRASH_GIVE_BACK_LIBRARY}};
    const run_result r = run_vemdra({"rebuild", "New.bmp", "Tiles"}, options);
    EXPECT_EQ(r.status, 1);
    const std::vector<std::string> kept = trashed();
    ASSERT_EQ(kept.size(), 1u) << r.err;
    const fs::path where = fs::canonical(trash_folder() / "files" / kept.front());
    EXPECT_EQ(read_file_bytes(where), bitmap_file(5, 3, previous));
    EXPECT_TRUE(fs::exists(trash_folder() / "info" / (kept.front() + ".trashinfo")));
    EXPECT_NE(r.err.find("; it is kept as " + where.string() + "); the new one is in its place.\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("left as it was"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("Done!"), std::string::npos) << r.err;
    const decoded sheet = read_test_bitmap(work / "New.bmp");
    EXPECT_EQ(sheet.width, grid_width);
    EXPECT_EQ(sheet.height, grid_height);
}

// The same within an extract's batch: the edit is in the Trash where the
// line says, its new tile in place, no file after it is replaced, and no
// line says that nothing was; also where the files go in batches of a few
// (a process that may open few files), so that later files are refused
// as they are written.
class SetAsideTest : public testing::TestWithParam<std::uint64_t> {};

TEST_P(SetAsideTest, AnEditTheTrashCanNotGiveBackIsFoundWhereTheLineSays) {
    NEEDS_PRELOADING();
    edited_set set({3, 12});
    run_options options;
    options.environment = {{"LD_PRELOAD", FAILING_TRASH_GIVE_BACK_LIBRARY}};
    options.open_files_limit = GetParam();
    const run_result r = set.extract(options);
    EXPECT_EQ(r.status, 1);
    const std::vector<std::string> kept = trashed();
    ASSERT_EQ(kept.size(), 1u) << r.err;
    const fs::path where = fs::canonical(trash_folder() / "files" / kept.front());
    // The tiles are replaced from the bottom row up: tile_r12_c01 first.
    EXPECT_EQ(read_file_bytes(where), set.edits.at(tile_name(12, 1)));
    EXPECT_EQ(read_file_bytes(set.folder / tile_name(12, 1)),
              tile_file_of(set.work / "Terrain96x48.bmp", 12, 1));
    EXPECT_EQ(read_file_bytes(set.folder / tile_name(3, 1)), set.edits.at(tile_name(3, 1)));
    EXPECT_EQ(r.err, "Error: Can't keep the previous Tiles/" + tile_name(12, 1) +
                         " in the Trash (can't write in " + trash_folder().string() +
                         "/files: Input/output error; it is kept as " + where.string() +
                         "); the new one is in its place.\n");
}

INSTANTIATE_TEST_SUITE_P(Batches, SetAsideTest, testing::Values(0, 24), [](const auto& info) {
    return info.param == 0 ? std::string("one_batch") : std::string("batches_of_a_few");
});

}  // namespace

namespace {

// Tiles kept under another letter case with the very pixels extract writes
// are copies, not edits: they go to the Trash with a line of their own,
// and an edit among them is still counted as one.
TEST(KeepingTest, UneditedCopiesAreNotCountedAsEdits) {
    edited_set set({7});
    fs::rename(set.folder / tile_name(0, 0), set.folder / "TILE_R00_C00.BMP");
    fs::rename(set.folder / tile_name(0, 1), set.folder / "Tile_R00_C01.bmp");
    fs::rename(set.folder / tile_name(7, 1), set.folder / "TILE_R07_C01.bmp");
    const run_result r = set.extract();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err,
              "2 other copies of tiles (TILE_R00_C00.BMP, Tile_R00_C01.bmp) were moved to the "
              "Trash.\n"
              "1 edited tile of Tiles was replaced; its previous version is in the Trash.\n"
              "Done!\n");
    EXPECT_EQ(trashed().size(), 3u);
    EXPECT_EQ(file_names(set.folder).size(), 182u);
}

}  // namespace
