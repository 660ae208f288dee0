// Keeping a file in the Trash (in-process) and telling files apart by
// identity. Each test points XDG_DATA_HOME and HOME at a scratch folder, so
// the Trash of whoever runs the tests is never touched. The rows for a
// second filesystem mount a small tmpfs and need root; outside CI they are
// skipped for other users.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/platform.hpp"
#include "test_support.hpp"

namespace {

// Sets an environment variable (or removes it, for nullopt) for the life of
// the object.
class scoped_variable {
public:
    scoped_variable(const char* name, const std::optional<std::string>& value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }
    ~scoped_variable() {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }
    scoped_variable(const scoped_variable&) = delete;
    scoped_variable& operator=(const scoped_variable&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

std::string text_of(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Every file and folder under `root`, relative to it, sorted.
std::vector<std::string> tree(const fs::path& root) {
    std::vector<std::string> entries;
    if (!fs::exists(root)) return entries;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        entries.push_back(entry.path().lexically_relative(root).string());
    std::sort(entries.begin(), entries.end());
    return entries;
}

unsigned mode_of(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

ino_t inode_of(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_ino;
}

// The .trashinfo text, with its DeletionDate checked (local time, within a
// minute of now) and replaced by "<date>".
std::string entry_text(const fs::path& path) {
    std::string text = text_of(path);
    const std::regex date_line(R"(DeletionDate=(\d{4})-(\d\d)-(\d\d)T(\d\d):(\d\d):(\d\d)\n)");
    std::smatch found;
    if (!std::regex_search(text, found, date_line)) {
        ADD_FAILURE() << "no DeletionDate=YYYY-MM-DDThh:mm:ss line in " << text;
        return text;
    }
    std::tm when{};
    when.tm_year = std::stoi(found[1]) - 1900;
    when.tm_mon = std::stoi(found[2]) - 1;
    when.tm_mday = std::stoi(found[3]);
    when.tm_hour = std::stoi(found[4]);
    when.tm_min = std::stoi(found[5]);
    when.tm_sec = std::stoi(found[6]);
    when.tm_isdst = -1;
    EXPECT_LE(std::abs(std::difftime(std::mktime(&when), std::time(nullptr))), 60.0)
        << "not the local time of now: " << found[0];
    return text.replace(static_cast<std::size_t>(found.position(0)),
                        static_cast<std::size_t>(found.length(0)), "DeletionDate=<date>\n");
}

// A scratch folder whose XDG_DATA_HOME and HOME are folders in it.
struct trash_fixture {
    temp_folder work;
    fs::path root = fs::canonical(work.path);  // as the Trash records paths
    fs::path data = root / "data";
    fs::path trash = data / "Trash";
    scoped_variable data_home{"XDG_DATA_HOME", data.string()};
    scoped_variable home{"HOME", (root / "home").string()};
};

// ---- The user's own Trash ----

TEST(KeepInTrashTest, PutsTheFileInTheUsersTrashAndLeavesItInPlace) {
    trash_fixture t;
    fs::create_directories(t.root / "Mod Tiles");
    const fs::path file = t.root / "Mod Tiles" / "tile ü 漢.bmp";
    write_file_bytes(file, {1, 2, 3, 4});
    ASSERT_TRUE(std::regex_match(t.root.string(), std::regex("[A-Za-z0-9/._~-]+")))
        << "the scratch folder's path needs no encoding here";

    std::string reason;
    ASSERT_TRUE(keep_in_trash(file.string(), reason)) << reason;

    EXPECT_EQ(tree(t.trash), (std::vector<std::string>{"files", "files/tile ü 漢.bmp", "info",
                                                       "info/tile ü 漢.bmp.trashinfo"}));
    // A second name of the same file, not a copy; the file is still in place.
    EXPECT_EQ(inode_of(t.trash / "files" / "tile ü 漢.bmp"), inode_of(file));
    EXPECT_EQ(read_file_bytes(file), (bytes{1, 2, 3, 4}));
    EXPECT_EQ(entry_text(t.trash / "info" / "tile ü 漢.bmp.trashinfo"),
              "[Trash Info]\nPath=" + t.root.string() +
                  "/Mod%20Tiles/tile%20%C3%BC%20%E6%BC%A2.bmp\nDeletionDate=<date>\n");
    // The folders it made are the user's alone.
    for (const fs::path& folder : {t.data, t.trash, t.trash / "files", t.trash / "info"})
        EXPECT_EQ(mode_of(folder), 0700u) << folder;
    EXPECT_STREQ(trash_name(), "Trash");
}

TEST(KeepInTrashTest, WithoutXdgDataHomeUsesTheHomeFolder) {
    trash_fixture t;
    const scoped_variable no_data_home("XDG_DATA_HOME", std::nullopt);
    const fs::path file = t.root / "Terrain96x48.bmp";
    write_file_bytes(file, {9});
    std::string reason;
    ASSERT_TRUE(keep_in_trash(file.string(), reason)) << reason;
    const fs::path home_trash = t.root / "home" / ".local" / "share" / "Trash";
    EXPECT_EQ(tree(home_trash), (std::vector<std::string>{"files", "files/Terrain96x48.bmp", "info",
                                                          "info/Terrain96x48.bmp.trashinfo"}));
    EXPECT_EQ(entry_text(home_trash / "info" / "Terrain96x48.bmp.trashinfo"),
              "[Trash Info]\nPath=" + file.string() + "\nDeletionDate=<date>\n");
    EXPECT_FALSE(fs::exists(t.data));
}

// A relative path, and a symbolic link: the entry names the file itself by
// its absolute path, so that Restore puts it where it was.
TEST(KeepInTrashTest, RecordsTheAbsolutePathOfTheFileALinkLeadsTo) {
    trash_fixture t;
    fs::create_directory(t.root / "Tiles");
    write_file_bytes(t.root / "Tiles" / "Right.bmp", {5, 6});
    fs::create_symlink("Tiles/Right.bmp", t.root / "link.bmp");
    const fs::path before = fs::current_path();
    fs::current_path(t.root);
    std::string reason;
    const bool kept = keep_in_trash("link.bmp", reason);
    fs::current_path(before);
    ASSERT_TRUE(kept) << reason;
    EXPECT_EQ(tree(t.trash / "files"), (std::vector<std::string>{"Right.bmp"}));
    EXPECT_EQ(inode_of(t.trash / "files" / "Right.bmp"), inode_of(t.root / "Tiles" / "Right.bmp"));
    EXPECT_EQ(entry_text(t.trash / "info" / "Right.bmp.trashinfo"),
              "[Trash Info]\nPath=" + t.root.string() + "/Tiles/Right.bmp\nDeletionDate=<date>\n");
}

// Files of one name: each keeps its own entry, the later ones numbered
// before the extension; a name in files/ without an entry is skipped and
// left alone.
TEST(KeepInTrashTest, GivesFilesOfOneNameNamesOfTheirOwn) {
    trash_fixture t;
    fs::create_directories(t.trash / "files");
    write_file_bytes(t.trash / "files" / "Right.3", {0xEE});  // a stray file, no entry
    const std::vector<std::pair<std::string, std::string>> kept_as = {
        {"one/tile_r00_c00.bmp", "tile_r00_c00.bmp"},
        {"two/tile_r00_c00.bmp", "tile_r00_c00.2.bmp"},
        {"three/tile_r00_c00.bmp", "tile_r00_c00.3.bmp"},
        {"one/Right", "Right"},  // no extension: numbered at the end
        {"two/Right", "Right.2"},
        {"three/Right", "Right.4"},  // Right.3 is taken by the stray file
    };
    for (std::size_t i = 0; i < kept_as.size(); ++i) {
        const fs::path file = t.root / kept_as[i].first;
        fs::create_directories(file.parent_path());
        write_file_bytes(file, {static_cast<std::uint8_t>(i)});
    }
    for (const auto& [file, name] : kept_as) {
        SCOPED_TRACE(file);
        std::string reason;
        ASSERT_TRUE(keep_in_trash((t.root / file).string(), reason)) << reason;
    }
    for (std::size_t i = 0; i < kept_as.size(); ++i) {
        const auto& [file, name] = kept_as[i];
        SCOPED_TRACE(file);
        EXPECT_EQ(read_file_bytes(t.trash / "files" / name), (bytes{static_cast<std::uint8_t>(i)}));
        EXPECT_EQ(entry_text(t.trash / "info" / (name + ".trashinfo")),
                  "[Trash Info]\nPath=" + (t.root / file).string() + "\nDeletionDate=<date>\n");
    }
    EXPECT_EQ(read_file_bytes(t.trash / "files" / "Right.3"), (bytes{0xEE}));
    EXPECT_FALSE(fs::exists(t.trash / "info" / "Right.3.trashinfo"));
}

struct unmakeable_case {
    const char* name;
    std::function<void(const fs::path& trash)> prepare;  // given the Trash folder's path
    std::string reason;                                  // with <trash> for that path
};

void PrintTo(const unmakeable_case& c, std::ostream* out) { *out << c.name; }

class UnmakeableTrashTest : public testing::TestWithParam<unmakeable_case> {};

// No Trash can be made: false, a reason, the file in place as it was, and
// nothing new in the Trash's folder.
TEST_P(UnmakeableTrashTest, SaysWhyAndLeavesEverythingAsItWas) {
    const unmakeable_case& c = GetParam();
    trash_fixture t;
    fs::create_directories(t.data);
    c.prepare(t.trash);
    const std::vector<std::string> before = tree(t.data);
    const fs::path file = t.root / "tile_r00_c00.bmp";
    write_file_bytes(file, {7, 7});

    std::string reason;
    EXPECT_FALSE(keep_in_trash(file.string(), reason));
    std::string expected = c.reason;
    expected.replace(expected.find("<trash>"), 7, t.trash.string());
    EXPECT_EQ(reason, expected);
    EXPECT_EQ(read_file_bytes(file), (bytes{7, 7}));
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_nlink, 1u) << "the file has a second name somewhere";
    EXPECT_EQ(tree(t.data), before);
}

const unmakeable_case unmakeable_cases[] = {
    {"trash_is_a_file", [](const fs::path& trash) { write_file_bytes(trash, {1}); },
     "<trash> is a file, not a folder"},
    {"files_is_a_file",
     [](const fs::path& trash) {
         fs::create_directory(trash);
         write_file_bytes(trash / "files", {1});
     },
     "<trash>/files is a file, not a folder"},
    {"info_is_a_link",
     [](const fs::path& trash) {
         fs::create_directories(trash / "files");
         fs::create_directory(trash.parent_path() / "elsewhere");
         fs::create_directory_symlink("../elsewhere", trash / "info");
     },
     "<trash>/info is a link, not a folder"},
};

INSTANTIATE_TEST_SUITE_P(Refusals, UnmakeableTrashTest, testing::ValuesIn(unmakeable_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(KeepInTrashTest, RefusesWhatIsNoRegularFile) {
    trash_fixture t;
    fs::create_directory(t.root / "Tiles");
    for (const auto& [path, reason] : std::vector<std::pair<fs::path, std::string>>{
             {t.root / "missing.bmp", "it is no longer there"},
             {t.root / "Tiles", "it is not a regular file"}}) {
        std::string said;
        EXPECT_FALSE(keep_in_trash(path.string(), said)) << path;
        EXPECT_EQ(said, reason);
    }
    EXPECT_FALSE(fs::exists(t.trash));
}

// ---- A file on another filesystem: the Trash at the top of that one ----

// A tmpfs mounted for the test's life.
class mounted_tmpfs {
public:
    explicit mounted_tmpfs(const fs::path& where) : where_(where) {
        fs::create_directories(where);
        mounted_ = ::mount("tmpfs", where.c_str(), "tmpfs", 0, "size=4m,mode=0755") == 0;
    }
    ~mounted_tmpfs() {
        if (mounted_) ::umount2(where_.c_str(), MNT_DETACH);
    }
    mounted_tmpfs(const mounted_tmpfs&) = delete;
    mounted_tmpfs& operator=(const mounted_tmpfs&) = delete;
    bool mounted() const { return mounted_; }

private:
    fs::path where_;
    bool mounted_ = false;
};

// Root can mount a filesystem for the test; anyone else skips it, except
// under CI, where every row must run.
#define NEED_ROOT_TO_MOUNT()                                                             \
    do {                                                                                 \
        if (::geteuid() != 0) {                                                          \
            const char* ci = std::getenv("CI");                                          \
            if (ci != nullptr && std::string(ci) == "true") FAIL() << "CI runs as root"; \
            GTEST_SKIP() << "mounting a second filesystem needs root";                   \
        }                                                                                \
    } while (false)

struct top_trash_case {
    const char* name;
    std::function<void(const fs::path& top)> prepare;
    std::string trash;                   // relative to the top folder; <uid> for the user's id
    std::vector<std::string> top_after;  // the top folder's tree afterwards, but the Trash's
};

void PrintTo(const top_trash_case& c, std::ostream* out) { *out << c.name; }

class TopTrashTest : public testing::TestWithParam<top_trash_case> {};

TEST_P(TopTrashTest, KeepsTheFileOnItsOwnFilesystem) {
    NEED_ROOT_TO_MOUNT();
    const top_trash_case& c = GetParam();
    trash_fixture t;
    const fs::path top = t.root / "stick";
    const mounted_tmpfs disk(top);
    ASSERT_TRUE(disk.mounted()) << "can't mount a tmpfs at " << top;
    c.prepare(top);
    fs::create_directories(top / "My Mod");
    const fs::path file = top / "My Mod" / "Bottom ü.bmp";
    write_file_bytes(file, {3, 1, 4});

    std::string reason;
    ASSERT_TRUE(keep_in_trash(file.string(), reason)) << reason;
    std::string trash = c.trash;
    trash.replace(trash.find("<uid>"), 5, std::to_string(::getuid()));
    const fs::path kept = top / trash;
    EXPECT_EQ(tree(kept), (std::vector<std::string>{"files", "files/Bottom ü.bmp", "info",
                                                    "info/Bottom ü.bmp.trashinfo"}));
    EXPECT_EQ(inode_of(kept / "files" / "Bottom ü.bmp"), inode_of(file));
    // Relative to the top folder, so that the disk may be mounted elsewhere.
    EXPECT_EQ(entry_text(kept / "info" / "Bottom ü.bmp.trashinfo"),
              "[Trash Info]\nPath=My%20Mod/Bottom%20%C3%BC.bmp\nDeletionDate=<date>\n");
    EXPECT_EQ(mode_of(kept), 0700u);
    EXPECT_FALSE(fs::exists(t.trash)) << "the file went to the user's own Trash";
    std::vector<std::string> outside;
    for (const std::string& entry : tree(top)) {
        if (!entry.starts_with(trash)) outside.push_back(entry);
    }
    std::vector<std::string> expected = c.top_after;
    for (std::string& entry : expected) {
        if (const auto at = entry.find("<uid>"); at != std::string::npos)
            entry.replace(at, 5, std::to_string(::getuid()));
    }
    EXPECT_EQ(outside, expected);
}

const top_trash_case top_trash_cases[] = {
    {"no_shared_trash_makes_its_own",
     [](const fs::path&) {},
     ".Trash-<uid>",
     {"My Mod", "My Mod/Bottom ü.bmp"}},
    {"a_sticky_shared_trash",
     [](const fs::path& top) {
         fs::create_directory(top / ".Trash");
         fs::permissions(top / ".Trash", fs::perms(01777));
     },
     ".Trash/<uid>",
     {".Trash", "My Mod", "My Mod/Bottom ü.bmp"}},
    {"a_shared_trash_that_is_not_sticky",
     [](const fs::path& top) {
         fs::create_directory(top / ".Trash");
         fs::permissions(top / ".Trash", fs::perms(0777));
     },
     ".Trash-<uid>",
     {".Trash", "My Mod", "My Mod/Bottom ü.bmp"}},
    {"a_shared_trash_that_is_a_link",
     [](const fs::path& top) {
         fs::create_directory(top / "sticky");
         fs::permissions(top / "sticky", fs::perms(01777));
         fs::create_directory_symlink("sticky", top / ".Trash");
     },
     ".Trash-<uid>",
     {".Trash", "My Mod", "My Mod/Bottom ü.bmp", "sticky"}},
};

INSTANTIATE_TEST_SUITE_P(SecondFilesystem, TopTrashTest, testing::ValuesIn(top_trash_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TopTrashRefusalTest, AnOwnTrashThatIsALinkIsNotUsed) {
    NEED_ROOT_TO_MOUNT();
    trash_fixture t;
    const fs::path top = t.root / "stick";
    const mounted_tmpfs disk(top);
    ASSERT_TRUE(disk.mounted());
    const std::string own = ".Trash-" + std::to_string(::getuid());
    fs::create_directory(top / "elsewhere");
    fs::create_directory_symlink("elsewhere", top / own);
    const fs::path file = top / "Right.bmp";
    write_file_bytes(file, {8});
    std::string reason;
    EXPECT_FALSE(keep_in_trash(file.string(), reason));
    EXPECT_EQ(reason, (top / own).string() + " is a link, not a folder");
    EXPECT_EQ(tree(top), (std::vector<std::string>{own, "Right.bmp", "elsewhere"}));
    EXPECT_EQ(read_file_bytes(file), (bytes{8}));
}

// A Trash folder of the user's name on a removable disk that belongs to
// someone else (made by another account, or on another computer) is not
// used: its owner could read or remove what is kept there.
TEST(TopTrashRefusalTest, AnOwnTrashOfAnotherUserIsNotUsed) {
    NEED_ROOT_TO_MOUNT();
    trash_fixture t;
    const fs::path top = t.root / "stick";
    const mounted_tmpfs disk(top);
    ASSERT_TRUE(disk.mounted());
    const fs::path own = top / (".Trash-" + std::to_string(::getuid()));
    fs::create_directory(own);
    ASSERT_EQ(::chown(own.c_str(), ::getuid() + 4242, ::getgid()), 0);
    const fs::path file = top / "Right.bmp";
    write_file_bytes(file, {8});
    std::string reason;
    EXPECT_FALSE(keep_in_trash(file.string(), reason));
    EXPECT_EQ(reason, own.string() + " belongs to another user");
    EXPECT_EQ(tree(own), std::vector<std::string>{});
    EXPECT_EQ(read_file_bytes(file), (bytes{8}));
}

// The entry is made first; when the file then can't join it (here files/ is
// another filesystem, where no link or rename can reach), the entry goes
// again.
TEST(TopTrashRefusalTest, AFailureAfterTheEntryRemovesTheEntry) {
    NEED_ROOT_TO_MOUNT();
    trash_fixture t;
    fs::create_directories(t.trash / "info");
    const mounted_tmpfs other(t.trash / "files");
    ASSERT_TRUE(other.mounted());
    const fs::path file = t.root / "tile_r01_c01.bmp";
    write_file_bytes(file, {4, 2});
    std::string reason;
    EXPECT_FALSE(keep_in_trash(file.string(), reason));
    EXPECT_EQ(reason,
              "can't put it in " + (t.trash / "files").string() + ": the Trash is on another disk");
    EXPECT_EQ(tree(t.trash / "info"), std::vector<std::string>{});
    EXPECT_EQ(read_file_bytes(file), (bytes{4, 2}));
}

// ---- One file under two names ----

TEST(SameFileTest, TellsOneFileFromTwo) {
    temp_folder work;
    fs::create_directory(work / "Tiles");
    write_file_bytes(work / "Tiles" / "Right.bmp", {1, 2});
    write_file_bytes(work / "copy.bmp", {1, 2});
    fs::create_hard_link(work / "Tiles" / "Right.bmp", work / "linked.bmp");
    fs::create_symlink("Tiles/Right.bmp", work / "symlink.bmp");
    const std::string right = (work / "Tiles" / "Right.bmp").string();
    const struct {
        const char* what;
        std::string other;
        bool same;
    } cases[] = {
        {"the same name", right, true},
        {"another spelling", (work / "Tiles" / ".." / "Tiles" / "Right.bmp").string(), true},
        {"a hard link", (work / "linked.bmp").string(), true},
        {"a symbolic link", (work / "symlink.bmp").string(), true},
        {"a copy", (work / "copy.bmp").string(), false},
        {"its folder", (work / "Tiles").string(), false},
        {"a missing file", (work / "missing.bmp").string(), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(same_file(right, c.other), c.same) << c.what;
        EXPECT_EQ(same_file(c.other, right), c.same) << c.what << ", turned round";
    }
    EXPECT_FALSE(same_file((work / "missing.bmp").string(), (work / "missing.bmp").string()));
}

}  // namespace
