// rebuild --watch, run as a player runs it: a child process that keeps
// watching while the test saves, removes and renames files beside it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "png_writer.hpp"
#include "sheet/layout.hpp"
#include "test_support.hpp"

namespace {

using namespace std::chrono_literals;

// Long enough for any build of these tests to be seen, and far shorter than
// the time an unwatched save would be waited for.
constexpr auto build_limit = 10s;
// Once a build is seen, how long no further one may come: more than twice
// the watch's settle time (200 ms).
constexpr auto quiet_limit = 600ms;

// vemdra running in the background, its standard error read as it comes.
class watching_program {
public:
    explicit watching_program(const std::vector<std::string>& args) {
        int err_pipe[2];
        if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
            ADD_FAILURE() << "pipe failed";
            return;
        }
        std::vector<std::string> copies{VEMDRA_EXE};
        copies.insert(copies.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : copies) argv.push_back(a.data());
        argv.push_back(nullptr);
        child = ::fork();
        if (child == 0) {
            ::dup2(err_pipe[1], 2);
            const int null_in = ::open("/dev/null", O_RDWR);
            ::dup2(null_in, 0);
            ::dup2(null_in, 1);
            ::alarm(60);  // a program that hangs is ended
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(err_pipe[1]);
        err = err_pipe[0];
    }
    ~watching_program() {
        if (child > 0) {
            ::kill(child, SIGKILL);
            ::waitpid(child, nullptr, 0);
        }
        if (err >= 0) ::close(err);
    }
    watching_program(const watching_program&) = delete;
    watching_program& operator=(const watching_program&) = delete;

    // Reads what the program wrote until `done` holds or `limit` passes;
    // true when it held.
    bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                until - std::chrono::steady_clock::now());
            if (left <= 0ms || !read_some(static_cast<int>(left.count()))) return done();
        }
        return true;
    }
    // Waits until `text` stands `times` times in the output.
    bool wait_for(const std::string& text, std::size_t times = 1,
                  std::chrono::milliseconds limit = build_limit) {
        return wait_until([&] { return count(text) >= times; }, limit);
    }
    // Reads for `span`, to see what else comes.
    void read_for(std::chrono::milliseconds span) {
        wait_until([] { return false; }, span);
    }
    std::size_t count(const std::string& text) const {
        std::size_t found = 0;
        for (auto at = output.find(text); at != std::string::npos; at = output.find(text, at + 1))
            ++found;
        return found;
    }
    void signal(int number) const { ::kill(child, number); }
    // Waits for the program to end; its exit status, or 128 + the signal.
    int finish() {
        while (read_some(20'000)) {
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        child = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    std::string output;

private:
    // False at the end of the output or when nothing came in `timeout` ms.
    bool read_some(int timeout) {
        pollfd wait{err, POLLIN, 0};
        if (::poll(&wait, 1, timeout) <= 0) return false;
        char chunk[4096];
        const ssize_t got = ::read(err, chunk, sizeof chunk);
        if (got <= 0) return false;
        output.append(chunk, static_cast<std::size_t>(got));
        return true;
    }

    pid_t child = -1;
    int err = -1;
};

constexpr char built[] = "Terrain96x48.bmp rebuilt.\n";  // not "... was not rebuilt."
constexpr char watching[] = "press Ctrl-C to stop.\n";

// The inode of `path`, which a rebuild changes (the new sheet is renamed over the old).
ino_t identity_of(const fs::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

// True when the cell of tile (0, 0) of the sheet holds the test picture of `seed`.
bool sheet_shows_tile(const fs::path& sheet, std::uint32_t seed) {
    const decoded got = read_test_bitmap(sheet);
    const bytes want = test_pixels(tile_width, tile_height, seed);
    const std::int32_t got_stride = (got.width * 3 + 3) / 4 * 4;
    const std::int32_t want_stride = (tile_width * 3 + 3) / 4 * 4;
    for (std::int32_t y = 0; y < tile_height; ++y) {
        for (std::int32_t x = 0; x < tile_width; ++x) {
            const std::uint8_t* a = pixel_at(got.rows.data(), got_stride, got.height, x + 1, y + 1);
            const std::uint8_t* b = pixel_at(want.data(), want_stride, tile_height, x, y);
            if (a[0] != b[0] || a[1] != b[1] || a[2] != b[2]) return false;
        }
    }
    return true;
}

// Saves as most editors do: a temporary file beside it, renamed over it.
void save_by_rename(const fs::path& path, std::uint32_t seed) {
    const fs::path temporary = path.parent_path() / ("." + path.filename().string() + ".part");
    write_test_bitmap(temporary, tile_width, tile_height, seed);
    fs::rename(temporary, path);
}

// Saves into the file itself, in two writes 100 ms apart, each closing it:
// in between the file is half-written.
void save_in_two_pieces(const fs::path& path, std::uint32_t seed) {
    const bytes file =
        bitmap_file(tile_width, tile_height, test_pixels(tile_width, tile_height, seed));
    const std::size_t half = file.size() / 2;
    write_file_bytes(path, bytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(half)));
    std::this_thread::sleep_for(100ms);
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, file.data() + half, file.size() - half),
              static_cast<ssize_t>(file.size() - half));
    ::close(fd);
}

// A tile folder with tile (0, 0) in it, the sheet beside the folder.
struct watched_set {
    temp_folder temp;
    fs::path tiles = temp / "Tiles";
    fs::path sheet = temp / "Terrain96x48.bmp";
    fs::path tile = tiles / "tile_r00_c00.bmp";
    watched_set() {
        fs::create_directory(tiles);
        write_test_bitmap(tile, tile_width, tile_height, 1);
    }
    std::vector<std::string> args() const { return {"rebuild", "--watch", sheet, tiles}; }
};

// Starts watching and waits for the first build; false when it did not come.
bool start_watching(watching_program& program) {
    return program.wait_for(built) && program.wait_for(watching);
}

struct save_case {
    const char* name;
    void (*save)(const fs::path&, std::uint32_t);
};

void PrintTo(const save_case& c, std::ostream* out) { *out << c.name; }

const save_case save_cases[] = {
    {"temporary_renamed", save_by_rename},
    {"in_place_two_pieces", save_in_two_pieces},
};

class WatchSaveTest : public testing::TestWithParam<save_case> {};

// The first build comes at the start; a save gives exactly one more, with the
// new pixels; Ctrl-C then ends the watch with status 0.
TEST_P(WatchSaveTest, BuildsOnceMoreWithTheNewPixels) {
    watched_set set;
    watching_program program(set.args());
    ASSERT_TRUE(start_watching(program)) << program.output;
    EXPECT_EQ(program.count(built), 1u) << program.output;
    EXPECT_TRUE(sheet_shows_tile(set.sheet, 1));
    EXPECT_EQ(program.count("Done!"), 0u) << program.output;

    GetParam().save(set.tile, 2);
    ASSERT_TRUE(program.wait_for(built, 2)) << program.output;
    program.read_for(quiet_limit);
    EXPECT_EQ(program.count(built), 2u) << program.output;
    EXPECT_EQ(program.count("Error"), 0u) << program.output;  // no build of a half-written file
    EXPECT_EQ(program.count(" tile_r00_c00.bmp changed: " + set.sheet.string() + " rebuilt.\n"), 1u)
        << program.output;
    EXPECT_TRUE(sheet_shows_tile(set.sheet, 2));

    program.signal(SIGINT);
    EXPECT_EQ(program.finish(), 0) << program.output;
    EXPECT_NE(program.output.find("Stopped watching " + set.tiles.string() + ".\n"),
              std::string::npos)
        << program.output;
}

INSTANTIATE_TEST_SUITE_P(Saves, WatchSaveTest, testing::ValuesIn(save_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// An extract into the watched folder (182 files) gives one build or two.
TEST(WatchTest, BurstBuildsAtMostTwice) {
    watched_set set;
    watching_program program(set.args());
    ASSERT_TRUE(start_watching(program)) << program.output;
    const ino_t first = identity_of(set.sheet);

    // As an extract on a slow disk writes them: a file every 2 ms or so.
    for (std::int32_t r = 0; r < tile_rows; ++r) {
        for (std::int32_t c = 0; c < tile_columns; ++c) {
            save_by_rename(set.tiles / tile_name(r, c), static_cast<std::uint32_t>(r * 9 + c + 5));
            std::this_thread::sleep_for(2ms);
        }
    }
    write_test_bitmap(set.tiles / "Right.bmp", 10, grid_height, 3);
    write_test_bitmap(set.tiles / "Bottom.bmp", grid_width + 10, 4, 4);

    ASSERT_TRUE(program.wait_for(built, 2)) << program.output;
    program.read_for(quiet_limit);
    EXPECT_GE(program.count(built), 2u);
    EXPECT_LE(program.count(built), 3u) << program.output;
    EXPECT_NE(identity_of(set.sheet), first);
    const decoded sheet = read_test_bitmap(set.sheet);
    EXPECT_EQ(sheet.width, grid_width + 10);
    EXPECT_EQ(sheet.height, grid_height + 4);
    program.signal(SIGINT);
    EXPECT_EQ(program.finish(), 0) << program.output;
}

// Files that are not pictures of the tile set start nothing: an editor's
// backup, temporary files, what Windows keeps in a folder, the sheet itself.
TEST(WatchTest, OtherFilesStartNothing) {
    watched_set set;
    const fs::path sheet_inside = set.tiles / "Terrain96x48.bmp";
    watching_program program({"rebuild", "--watch", sheet_inside, set.tiles});
    ASSERT_TRUE(start_watching(program)) << program.output;

    for (const char* name :
         {"tile_r00_c00.bmp~", "tile_r00_c00.bmp.tmp", "Thumbs.db", "desktop.ini",
          ".vemdra1234-1.tmp", "Terrain96x48.bmp", "tile_r00_c00.kra"})
        write_test_bitmap(set.tiles / name, tile_width, tile_height, 7);
    fs::remove(set.tiles / "desktop.ini");
    program.read_for(quiet_limit);
    EXPECT_EQ(program.count(built), 1u) << program.output;

    // Still watching: a save of a tile under another letter case builds.
    save_by_rename(set.tiles / "TILE_R00_C00.PNG", 2);
    fs::remove(set.tile);
    ASSERT_TRUE(program.wait_for(built, 2)) << program.output;
    EXPECT_EQ(program.count(" 2 files changed: "), 1u) << program.output;
    program.signal(SIGINT);
    EXPECT_EQ(program.finish(), 0) << program.output;
}

// A transparent tile is refused and the sheet stays; the next good save builds.
TEST(WatchTest, RefusedTileLeavesTheSheetAndWatchingGoesOn) {
    watched_set set;
    watching_program program(set.args());
    ASSERT_TRUE(start_watching(program)) << program.output;
    const ino_t first = identity_of(set.sheet);

    png_picture picture;
    picture.width = tile_width;
    picture.height = tile_height;
    picture.colour_type = 6;  // RGBA
    picture.samples.assign(static_cast<std::size_t>(tile_width * tile_height * 4), 255);
    picture.sample(5, 6, 3) = 0;
    const fs::path png = set.tiles / "tile_r00_c00.png";
    fs::remove(set.tile);
    write_file_bytes(png, encode_png(picture));
    ASSERT_TRUE(program.wait_for(" was not rebuilt.\n")) << program.output;
    EXPECT_NE(program.output.find("transparent"), std::string::npos) << program.output;
    EXPECT_EQ(identity_of(set.sheet), first);
    EXPECT_TRUE(sheet_shows_tile(set.sheet, 1));

    fs::remove(png);
    save_by_rename(set.tile, 3);
    ASSERT_TRUE(program.wait_for(built, 2)) << program.output;
    EXPECT_TRUE(sheet_shows_tile(set.sheet, 3));
    program.signal(SIGINT);
    EXPECT_EQ(program.finish(), 0) << program.output;
}

// True when a temporary file of the program is in `folder`: a sheet is
// being written.
bool temporary_in(const fs::path& folder) {
    for (const std::string& name : file_names(folder))
        if (name.ends_with(".tmp")) return true;
    return false;
}

// Looks for the temporary file without pause (a build writes it for a few
// tens of milliseconds); false when none came.
bool wait_for_temporary(const fs::path& folder) {
    const auto until = std::chrono::steady_clock::now() + build_limit;
    while (!temporary_in(folder)) {
        if (std::chrono::steady_clock::now() > until) return false;
    }
    return true;
}

// A bottom margin that makes the sheet about 60 MB, so that its writing
// takes long enough to be caught at it.
constexpr std::int32_t tall_bottom = 22000;

// Ctrl-C while the sheet is being written: the build finishes, the watch
// ends with status 0 and no temporary file stays.
TEST(WatchTest, InterruptDuringBuildLeavesNoTemporaryFile) {
    watched_set set;
    write_test_bitmap(set.tiles / "Bottom.bmp", grid_width, tall_bottom, 9);
    watching_program program(set.args());
    ASSERT_TRUE(start_watching(program)) << program.output;

    save_by_rename(set.tile, 2);
    ASSERT_TRUE(wait_for_temporary(set.temp.path)) << program.output;
    program.signal(SIGINT);
    EXPECT_EQ(program.finish(), 0) << program.output;
    EXPECT_FALSE(temporary_in(set.temp.path));
    EXPECT_EQ(file_names(set.temp.path), (std::vector<std::string>{"Terrain96x48.bmp", "Tiles"}));
    EXPECT_NE(program.output.find("Stopped watching"), std::string::npos) << program.output;
    // The build was let finish: the new sheet is whole and in place.
    EXPECT_TRUE(sheet_shows_tile(set.sheet, 2));
}

// A save while a build runs gives one more build after it, never a missed save.
TEST(WatchTest, SaveDuringBuildGivesOneMoreBuild) {
    watched_set set;
    write_test_bitmap(set.tiles / "Bottom.bmp", grid_width, tall_bottom, 9);
    watching_program program(set.args());
    ASSERT_TRUE(start_watching(program)) << program.output;

    save_by_rename(set.tile, 2);
    ASSERT_TRUE(wait_for_temporary(set.temp.path)) << program.output;
    save_by_rename(set.tile, 3);
    ASSERT_TRUE(program.wait_for(built, 3)) << program.output;
    program.read_for(quiet_limit);
    EXPECT_EQ(program.count(built), 3u) << program.output;
    EXPECT_TRUE(sheet_shows_tile(set.sheet, 3));
    program.signal(SIGINT);
    EXPECT_EQ(program.finish(), 0) << program.output;
}

struct gone_case {
    const char* name;
    void (*take_away)(const fs::path&);
};

void PrintTo(const gone_case& c, std::ostream* out) { *out << c.name; }

const gone_case gone_cases[] = {
    {"removed", [](const fs::path& folder) { fs::remove_all(folder); }},
    {"renamed", [](const fs::path& folder) { fs::rename(folder, folder.string() + " old"); }},
};

class WatchFolderGoneTest : public testing::TestWithParam<gone_case> {};

TEST_P(WatchFolderGoneTest, EndsWithOneLineAndStatusOne) {
    watched_set set;
    watching_program program(set.args());
    ASSERT_TRUE(start_watching(program)) << program.output;
    GetParam().take_away(set.tiles);
    EXPECT_EQ(program.finish(), 1) << program.output;
    EXPECT_NE(program.output.find("Error: Stopped watching " + set.tiles.string() +
                                  ": the folder was removed or renamed.\n"),
              std::string::npos)
        << program.output;
    EXPECT_EQ(program.count(built), 1u) << program.output;
}

INSTANTIATE_TEST_SUITE_P(Folders, WatchFolderGoneTest, testing::ValuesIn(gone_cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// apply --watch: the mods are painted on the game's sheet at the start (its
// original kept once), again after a save into either mod folder, with the
// new pixels, and once more after a tile is removed (its cell the
// original's again, the other tiles still painted); Ctrl-C ends it with
// status 0.
TEST(WatchApplyTest, PaintsTheModsAgainAfterEverySave) {
    temp_folder temp;
    const fs::path sheet = temp / "Terrain96x48.bmp";
    write_test_bitmap(sheet, 1000, 1500, 6);
    const bytes game = read_file_bytes(sheet);
    const fs::path mod_a = temp / "ModA", mod_b = temp / "ModB";
    fs::create_directory(mod_a);
    fs::create_directory(mod_b);
    write_test_bitmap(mod_a / "tile_r00_c00.bmp", tile_width, tile_height, 1);
    write_test_bitmap(mod_a / "tile_r01_c01.bmp", tile_width, tile_height, 3);
    write_test_bitmap(mod_b / "tile_r05_c05.bmp", tile_width, tile_height, 9);
    const std::string painted = sheet.string() + " painted.\n";

    watching_program program({"apply", "--watch", sheet, mod_a, mod_b});
    ASSERT_TRUE(program.wait_for(painted) && program.wait_for(watching)) << program.output;
    EXPECT_EQ(read_file_bytes(temp / "Terrain96x48.original.bmp"), game);
    EXPECT_TRUE(sheet_shows_tile(sheet, 1));
    EXPECT_EQ(program.count("Done!"), 0u) << program.output;

    save_by_rename(mod_a / "tile_r00_c00.bmp", 2);
    ASSERT_TRUE(program.wait_for(painted, 2)) << program.output;
    program.read_for(quiet_limit);
    EXPECT_EQ(program.count(painted), 2u) << program.output;
    EXPECT_NE(program.output.find((mod_a / "tile_r00_c00.bmp").string() + " changed: "),
              std::string::npos)
        << program.output;
    EXPECT_TRUE(sheet_shows_tile(sheet, 2));

    fs::remove(mod_a / "tile_r00_c00.bmp");
    ASSERT_TRUE(program.wait_for(painted, 3)) << program.output;
    EXPECT_FALSE(sheet_shows_tile(sheet, 2));
    // The cell of tile (0, 0) is the original's again; ModB's tile stays.
    const decoded now = read_test_bitmap(sheet);
    const decoded original = read_test_bitmap(temp / "Terrain96x48.original.bmp");
    const std::int32_t stride = (now.width * 3 + 3) / 4 * 4;
    for (std::int32_t y = 1; y <= tile_height; ++y) {
        for (std::int32_t x = 1; x <= tile_width; ++x) {
            const std::uint8_t* a = pixel_at(now.rows.data(), stride, now.height, x, y);
            const std::uint8_t* b = pixel_at(original.rows.data(), stride, original.height, x, y);
            ASSERT_TRUE(a[0] == b[0] && a[1] == b[1] && a[2] == b[2]) << "at " << x << ", " << y;
        }
    }
    EXPECT_NE(now.rows, original.rows) << "the other tiles are gone too";

    program.signal(SIGINT);
    EXPECT_EQ(program.finish(), 0) << program.output;
    EXPECT_NE(program.output.find("Stopped watching " + mod_a.string() + " and " + mod_b.string() +
                                  ".\n"),
              std::string::npos)
        << program.output;
}

}  // namespace
