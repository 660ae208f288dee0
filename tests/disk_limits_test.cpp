// The built vemdra on disks that run out or refuse, as a player meets them:
// a disk with no free inodes, a disk with room for little more than one file,
// a read-only disk, folders the player may not write or search, and a run in
// a container (a pid namespace), where the tool is process 1 every time.
//
// Mounting file systems and making namespaces takes root. Where the machine
// does not allow it the tests say so and are skipped, except under CI
// (CI=true), which runs as root: there that is a failure.
#include <errno.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "sheet/layout.hpp"
#include "test_support.hpp"

namespace {

bool under_ci() {
    const char* ci = std::getenv("CI");
    return ci != nullptr && std::string(ci) == "true";
}

// Skips the test (fails it under CI) with `why` unless `available`.
#define REQUIRE(available, why)                                         \
    do {                                                                \
        if (!(available)) {                                             \
            if (under_ci()) FAIL() << (why) << ", which CI must allow"; \
            GTEST_SKIP() << (why) << " (root can)";                     \
        }                                                               \
    } while (0)

bool has_program(const char* name) {
    return std::system(("command -v " + std::string(name) + " >/dev/null 2>&1").c_str()) == 0;
}

// A file system mounted at a fresh folder, unmounted when it goes.
struct mounted {
    temp_folder where;
    bool ok = false;
    mounted(const char* source, const char* type, unsigned long flags, const std::string& options) {
        ok = ::mount(source, where.path.c_str(), type, flags, options.c_str()) == 0;
    }
    ~mounted() {
        if (ok) ::umount2(where.path.c_str(), MNT_DETACH);
    }
    mounted(const mounted&) = delete;
    mounted& operator=(const mounted&) = delete;
    fs::path operator/(const std::string& name) const { return where / name; }
};

// Every file of a folder, by name.
std::map<std::string, bytes> files_of(const fs::path& folder) {
    std::map<std::string, bytes> files;
    for (const std::string& name : file_names(folder)) files[name] = read_file_bytes(folder / name);
    return files;
}

// The files of a tile set in the order extract writes them.
std::vector<std::string> names_in_writing_order() {
    std::vector<std::string> names = {"Bottom.bmp", "Right.bmp"};
    for (std::int32_t r = tile_rows - 1; r >= 0; --r)
        for (std::int32_t c = 0; c < tile_columns; ++c) names.push_back(tile_name(r, c));
    return names;
}

// A sheet with both margins and the tile set extract makes of it (in an
// ordinary folder), for the runs below to compare with.
struct reference_set {
    temp_folder folder;
    fs::path sheet = folder / "sheet.bmp";
    std::map<std::string, bytes> files;
    std::uint64_t total = 0, largest = 0;
    reference_set() {
        write_test_bitmap(sheet, 1000, 1500, 11);
        EXPECT_EQ(run_vemdra({"extract", sheet.string(), (folder / "Tiles").string()}).status, 0);
        files = files_of(folder / "Tiles");
        for (const auto& [name, contents] : files) {
            total += contents.size();
            largest = std::max<std::uint64_t>(largest, contents.size());
        }
    }
};

// No free inode: the first temporary file that can't be made stops the
// extract with one line, as a full disk does; every file before it is
// complete and nothing else is there.
TEST(DiskLimitsTest, NoFreeInodesStopsAnExtractWithOneLine) {
    REQUIRE(::geteuid() == 0, "mounting a file system needs root");
    const reference_set reference;
    mounted disk("tmpfs", "tmpfs", 0, "size=50m,nr_inodes=64");
    REQUIRE(disk.ok, "mounting a tmpfs failed");

    const run_result r =
        run_vemdra({"extract", reference.sheet.string(), "Tiles"}, {.folder = disk.where.path});
    EXPECT_EQ(r.status, 1);
    const std::string prefix = "Error: Can't write Tiles/", suffix = ": the disk is full.\n";
    ASSERT_TRUE(r.err.starts_with(prefix) && r.err.ends_with(suffix) &&
                std::count(r.err.begin(), r.err.end(), '\n') == 1)
        << r.err;
    const std::string stopped_at =
        r.err.substr(prefix.size(), r.err.size() - prefix.size() - suffix.size());
    const std::vector<std::string> order = names_in_writing_order();
    const auto at = std::find(order.begin(), order.end(), stopped_at);
    ASSERT_NE(at, order.end()) << stopped_at;
    std::vector<std::string> before(order.begin(), at);
    std::sort(before.begin(), before.end());
    EXPECT_GT(before.size(), 10u);
    EXPECT_EQ(file_names(disk / "Tiles"), before);
    for (const std::string& name : before)
        EXPECT_EQ(read_file_bytes(disk / "Tiles" / name), reference.files.at(name)) << name;
}

// Extracting a sheet again over its own set, a tile deleted, on a disk with
// room for little more than the largest file: the files are replaced in
// batches as small as the room asks for, and the set is complete again.
TEST(DiskLimitsTest, AnExtractOverItsOwnSetNeedsNoRoomForAWholeNewSet) {
    REQUIRE(::geteuid() == 0, "mounting a file system needs root");
    const reference_set reference;
    // The set (each file in whole 4 KiB pages) and 64 KiB more than its
    // largest file.
    std::uint64_t pages = 0;
    for (const auto& [name, contents] : reference.files) pages += (contents.size() + 4095) / 4096;
    const std::uint64_t size = pages * 4096 + reference.largest + (64 << 10);
    mounted disk("tmpfs", "tmpfs", 0, "size=" + std::to_string(size));
    REQUIRE(disk.ok, "mounting a tmpfs failed");
    fs::copy(reference.folder / "Tiles", disk / "Tiles");
    mark_bitmaps_in(disk / "Tiles");  // each file is written anew
    fs::remove(disk / "Tiles" / tile_name(7, 3));

    const run_result r =
        run_vemdra({"extract", reference.sheet.string(), "Tiles"}, {.folder = disk.where.path});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "Done!\n");
    EXPECT_TRUE(files_of(disk / "Tiles") == reference.files) << "the set is not complete again";
}

struct refusal_case {
    const char* name;
    std::vector<std::string> launcher;  // how vemdra is run
    mode_t folder_mode;                 // of the tile folder (0: as it is)
    bool read_only_mount;
    std::string line;  // the one line, naming the folder
};

void PrintTo(const refusal_case& c, std::ostream* out) { *out << c.name; }

class FolderRefusalTest : public testing::TestWithParam<refusal_case> {};

// A folder that takes no file stops an extract at the first one, with one
// line naming the folder; nothing in it changes.
TEST_P(FolderRefusalTest, StopsAtTheFirstFileWithOneLine) {
    const refusal_case& c = GetParam();
    REQUIRE(::geteuid() == 0, "bind mounts and running as another user need root");
    if (!c.launcher.empty())
        REQUIRE(has_program(c.launcher[0].c_str()), c.launcher[0] + " is missing");
    const reference_set reference;
    temp_folder work;
    ::chmod(work.path.c_str(), 0755);
    // The set's own sheet: no file of the set holds other pixels, so none
    // is to be kept in the Trash before it is replaced; each holds other
    // bytes, so each is to be written anew.
    fs::copy(reference.sheet, work / "sheet.bmp");
    fs::copy(reference.folder / "Tiles", work / "Tiles");
    mark_bitmaps_in(work / "Tiles");
    const auto before = files_of(work / "Tiles");
    if (c.folder_mode != 0) ::chmod((work / "Tiles").c_str(), c.folder_mode);
    std::unique_ptr<mounted> read_only;
    if (c.read_only_mount) {
        read_only = std::make_unique<mounted>((work / "Tiles").c_str(), nullptr, MS_BIND, "");
        REQUIRE(read_only->ok, "a bind mount failed");
        ASSERT_EQ(::mount(nullptr, read_only->where.path.c_str(), nullptr,
                          MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr),
                  0);
        ::chmod(read_only->where.path.c_str(), 0755);
    }
    const fs::path tiles = c.read_only_mount ? read_only->where.path : work / "Tiles";
    run_options options{.folder = work.path};
    options.launcher = c.launcher;
    const run_result r = run_vemdra({"extract", "sheet.bmp", tiles.string()}, options);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "Error: Can't write into the folder " + tiles.string() + ": " + c.line + ".\n");
    ::chmod((work / "Tiles").c_str(), 0755);
    EXPECT_TRUE(files_of(work / "Tiles") == before) << "a file changed";
}

const refusal_case refusal_cases[] = {
    {"read_only_mount", {}, 0, true, "the disk is read-only"},
    {"no_permission_to_write",
     {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"},
     0755,
     false,
     "permission denied"},
    {"no_permission_to_search",
     {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"},
     0777 & ~0111,
     false,
     "permission denied"},
};

INSTANTIATE_TEST_SUITE_P(Folders, FolderRefusalTest, testing::ValuesIn(refusal_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// A rebuild writes one file: a folder that takes none is told as that
// file's refusal, and the sheet there stays as it was.
TEST(FolderRefusalTest, ARebuildNamesTheSheetItCouldNotWrite) {
    REQUIRE(::geteuid() == 0, "running as another user needs root");
    REQUIRE(has_program("setpriv"), "setpriv is missing");
    const reference_set reference;
    temp_folder work;
    ::chmod(work.path.c_str(), 0755);
    fs::copy(reference.folder / "Tiles", work / "Tiles");
    fs::create_directory(work / "Out");
    const bytes before = write_test_bitmap(work / "Out" / "sheet.bmp", 874, 1461, 3);
    ::chmod((work / "Out").c_str(), 0555);
    run_options options{.folder = work.path};
    options.launcher = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    const run_result r = run_vemdra({"rebuild", "Out/sheet.bmp", "Tiles"}, options);
    ::chmod((work / "Out").c_str(), 0755);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: Can't open Out/sheet.bmp for writing: permission denied.\n");
    EXPECT_TRUE(read_file_bytes(work / "Out" / "sheet.bmp") == bitmap_file(874, 1461, before));
}

// In a pid namespace the tool is process 1 every run, so the number in a
// temporary file's name is its own: the file left by an earlier run there is
// removed all the same.
TEST(LeftoverTest, AFileLeftInAPidNamespaceIsRemovedByTheNextRunThere) {
    REQUIRE(::geteuid() == 0, "a pid namespace needs root");
    REQUIRE(has_program("unshare"), "unshare is missing");
    temp_folder work;
    write_test_bitmap(work / "sheet.bmp", 874, 1461, 13);
    fs::create_directory(work / "Tiles");
    const fs::path left = work / "Tiles" / ".vemdra1-0.tmp";
    write_file_bytes(left, bytes(1 << 20, 'x'));
    const auto an_hour_ago = fs::file_time_type::clock::now() - std::chrono::hours(1);
    fs::last_write_time(left, an_hour_ago);

    run_options options{.folder = work.path};
    options.launcher = {"unshare", "-pf"};
    const run_result r = run_vemdra({"extract", "sheet.bmp", "Tiles"}, options);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(fs::exists(left)) << "the file left by process 1 is still there";
    EXPECT_EQ(file_names(work / "Tiles").size(), 180u);
}

}  // namespace
