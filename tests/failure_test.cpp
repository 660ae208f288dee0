// The built vemdra against hostile input and failing systems, as one table:
// each row prepares a work folder, runs the program there, and checks the
// exit status, the standard error text and that nothing changed in the work
// folder but the files the row allows.
//
// Long paths: Linux refuses any path of PATH_MAX (4,096) bytes or more, the
// terminating zero included, with ENAMETOOLONG, whichever folders exist. The
// rows build real folder chains (with mkdirat, one level at a time: a single
// name holds at most 255 bytes, and the absolute names are too long for
// ordinary calls) and give the program relative paths of 4,096 and more
// characters, which it must refuse cleanly, and of 4,000, which must work.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "png_writer.hpp"
#include "sheet/layout.hpp"
#include "test_support.hpp"

namespace {

// A normal extract of an 874 x 1461 sheet runs in about 10 MB of address
// space; the rows that must not allocate much get 64 MB more than that. Under
// AddressSanitizer the program needs terabytes of address space for its
// shadow memory, so there the limit is left out.
#ifdef VEMDRA_TEST_ASAN
constexpr std::uint64_t small_memory = 0;
#else
// This figure has to stay between two sizes. The tall Bottom.bmp row builds a sheet of 875 x
// 21461, 56,399,508 bytes, which must fit, while the same sheet with the margin's own 52 MB held
// beside it must not. Check both sums before changing the number.
constexpr std::uint64_t small_memory = std::uint64_t{80} << 20;
#endif

// ---- Files under a work folder, reached through descriptors so that paths
// longer than the system's limit still work ----

// Calls `visit(name)` for each entry of the open folder `dir`.
void for_each_entry(int dir, const std::function<void(const std::string&)>& visit) {
    // A descriptor of its own: a dup() would share the reading position.
    const int copy = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // fdopendir takes over the descriptor, so closedir closes this copy and the caller's `dir`
    // stays open and usable for the *at calls made by `visit`.
    DIR* listing = ::fdopendir(copy);
    // A failing ASSERT returns from the function it stands in and needs that function to return
    // void. Here it means that `visit` is not called at all, while the callers carry on.
    ASSERT_NE(listing, nullptr);
    std::vector<std::string> names;
    // The names are gathered and the listing closed before the first visit. remove_contents
    // deletes entries while it walks, and readdir gives no promise about entries that change under
    // it. It also keeps the number of open descriptors to one per level during recursion.
    while (const dirent* entry = ::readdir(listing)) {
        const std::string name = entry->d_name;
        // Following "." would make the recursive callers walk the same folder without end, and
        // ".." would lead them out of the work folder.
        if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(listing);
    // readdir returns names in whatever order the file system keeps them; sorting makes each walk
    // visit them in the same byte order.
    std::sort(names.begin(), names.end());
    for (const auto& name : names) visit(name);
}

// The link itself is examined, not its target, so a link to a folder is reported as no folder.
// remove_contents depends on this: it unlinks the link and leaves what it points to alone. A name
// that doesn't exist also gives false.
bool is_folder_at(int dir, const std::string& name) {
    struct stat info {};
    return ::fstatat(dir, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode);
}

// Follows symbolic links, which snapshot_into needs for links to regular files. The check is an
// EXPECT because a function that returns a value can't use ASSERT; after a failed open the result
// is an empty string beside the recorded failure.
std::string read_at(int dir, const std::string& name) {
    const int fd = ::openat(dir, name.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0) << name;
    std::string contents;
    char chunk[65536];
    // The test of `fd` comes first, so a failed open skips the read altogether. The loop ends on
    // 0, the end of the file, and on -1, an error, and keeps what was read up to then.
    for (ssize_t n; fd >= 0 && (n = ::read(fd, chunk, sizeof chunk)) > 0;)
        contents.append(chunk, static_cast<std::size_t>(n));
    if (fd >= 0) ::close(fd);
    return contents;
}

// Every file and folder under `dir`, by path from it: a file's bytes, or
// "<folder>".
using tree = std::map<std::string, std::string>;
// Walks the tree depth first and adds to `out`, using only single names with the open folder, so
// the system never sees the long joined path. `prefix` is empty or ends in '/', which gives keys
// such as "Tiles/Right.bmp", the same form that the rows use in may_change.
void snapshot_into(int dir, const std::string& prefix, tree& out) {
    for_each_entry(dir, [&](const std::string& name) {
        const std::string path = prefix + name;
        // Zeroed first, so if fstatat fails none of the type tests below match by accident and the
        // entry goes on to read_at, which records the failure.
        struct stat info {};
        ::fstatat(dir, name.c_str(), &info, AT_SYMLINK_NOFOLLOW);
        if (S_ISLNK(info.st_mode)) {
            // A link reads as what it points to, unless that is no file.
            struct stat target {};
            // Flag 0 follows the link. A broken link, a link to a folder and a link to a device
            // such as /dev/zero all become "<link>"; reading the zero device would not end. A link
            // to a regular file falls through to read_at, so a change to its target shows under
            // the link's name as well.
            if (::fstatat(dir, name.c_str(), &target, 0) != 0 || !S_ISREG(target.st_mode)) {
                out[path] = "<link>";
                return;
            }
        } else if (S_ISFIFO(info.st_mode)) {
            out[path] = "<named pipe>";  // reading it would wait for a writer
            return;
        } else if (S_ISSOCK(info.st_mode)) {
            // open() refuses the name of a socket, so read_at would record a failure for a file
            // that the row put there on purpose.
            out[path] = "<socket>";
            return;
        } else if (info.st_size > (std::int64_t{64} << 20)) {
            // A huge (sparse) file is known by its size and time of change.
            out[path] = "<" + std::to_string(info.st_size) + " bytes, changed at " +
                        std::to_string(info.st_mtim.tv_sec) + "." +
                        std::to_string(info.st_mtim.tv_nsec) + ">";
            return;
        }
        // The folder gets an entry of its own besides its contents, so an empty folder made or
        // removed by the program is noticed too.
        if (is_folder_at(dir, name)) {
            out[path] = "<folder>";
            const int sub =
                ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            // This ASSERT leaves just the lambda: the entry is reported and the walk goes on with
            // the next name.
            ASSERT_GE(sub, 0) << path;
            // One descriptor per level stays open while going down. The deepest chain in the
            // table, from the 10,000-character sheet path, has 50 folders.
            snapshot_into(sub, path + "/", out);
            ::close(sub);
        } else {
            out[path] = read_at(dir, name);
        }
    });
}

// Empties the folder but leaves the folder itself. A subfolder is emptied before it is unlinked,
// since AT_REMOVEDIR works on empty folders only. Files without read permission go as well,
// because unlinking needs permission on the folder, not on the file. Errors are not reported.
void remove_contents(int dir) {
    for_each_entry(dir, [&](const std::string& name) {
        if (is_folder_at(dir, name)) {
            const int sub =
                ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            // If the subfolder can't be opened its contents stay, and the unlinkat that follows
            // then fails for any that isn't empty.
            if (sub >= 0) {
                remove_contents(sub);
                ::close(sub);
            }
            ::unlinkat(dir, name.c_str(), AT_REMOVEDIR);
        } else {
            ::unlinkat(dir, name.c_str(), 0);
        }
    });
}

// Opens the folder at relative `path` under `dir` one level at a time,
// creating the levels that are missing.
int open_folder_chain(int dir, const std::string& path) {
    // The loop closes `at` at each step, so it starts from a copy to leave the caller's `dir`
    // open. A dup() is enough here: nothing reads the folder's entries, so the shared position
    // doesn't matter. An empty `path` returns this copy.
    int at = ::dup(dir);
    std::size_t start = 0;
    while (start < path.size() && at >= 0) {
        // find gives npos for the last name and min turns that into the end of the path. For "a/b"
        // the rounds take 0 to 1 and 2 to 3, then `start` is 4 and the loop ends. A '/' at the end
        // is harmless, but a leading or doubled one gives an empty name, which can't be opened.
        const std::size_t end = std::min(path.find('/', start), path.size());
        const std::string name = path.substr(start, end - start);
        ::mkdirat(at, name.c_str(), 0777);
        // mkdirat's result is not looked at, since the level may exist already; this open decides
        // whether it is usable. It has to come before the close, because the name is looked up
        // relative to `at`. On failure `at` becomes -1 and the loop stops.
        const int next = ::openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(at);
        at = next;
        start = end + 1;
    }
    // The message gives the length and not the path, which can run to thousands of characters.
    EXPECT_GE(at, 0) << "can't make the folders of a " << path.size() << "-character path";
    // The caller owns the descriptor and must close it; -1 means that the chain could not be made.
    return at;
}

// A scratch folder that the program runs in; it can hold folder chains
// longer than the system's path limit, which temp_folder alone can't remove.
struct work_tree {
    // Must be declared before `fd`, whose initializer uses its path. Members are destroyed after
    // the destructor's body has run, so temp_folder removes its folder once remove_contents has
    // emptied it through the descriptor.
    temp_folder folder;
    int fd = ::open(folder.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);

    ~work_tree() {
        remove_contents(fd);
        ::close(fd);
    }
    fs::path operator/(const std::string& name) const { return folder / name; }

    // Makes the folders of relative `path` (any length).
    void make_folders(const std::string& path) const {
        // The methods that make files are const because they change the disk and not the object;
        // the test holds its work_tree as const and passes it to the rows that way.
        const int at = open_folder_chain(fd, path);
        if (at >= 0) ::close(at);
    }
    // Writes `contents` to relative `path` (any length), making its folders.
    void write(const std::string& path, const bytes& contents) const {
        // Without a '/' the file goes straight into the work folder, and a dup of `fd` stands in
        // for the folder so that closing `at` at the end is right in both cases.
        const std::size_t cut = path.rfind('/');
        const int at =
            cut == std::string::npos ? ::dup(fd) : open_folder_chain(fd, path.substr(0, cut));
        const std::string name = cut == std::string::npos ? path : path.substr(cut + 1);
        // If the folder chain failed, `at` is -1 and this open fails too, so the ASSERT below
        // reports either problem. O_TRUNC lets a later write replace an earlier file of the same
        // name.
        const int file = ::openat(at, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        ASSERT_GE(file, 0) << "can't create a file at a " << path.size() << "-character path";
        // A short write counts as a failure. Empty `contents` compares 0 with 0 and leaves a
        // 0-byte file, which several rows need.
        EXPECT_EQ(::write(file, contents.data(), contents.size()),
                  static_cast<ssize_t>(contents.size()));
        ::close(file);
        ::close(at);
    }
    // The seed chooses the pixels. A check gets its expected bytes by calling test_pixels again
    // with the same width, height and seed, so those numbers must agree between a row's
    // preparation and its check. Different seeds in one row show which file a pixel came from.
    void write_picture(const std::string& path, std::int32_t width, std::int32_t height,
                       std::uint32_t seed = 0) const {
        write(path, bitmap_file(width, height, test_pixels(width, height, seed)));
    }
    // Opens the folder of relative `path` and calls `act(folder, name)`.
    void at(const std::string& path, const std::function<void(int, const char*)>& act) const {
        // Makes missing folders on the way, so make_fifo and make_link can be the first to name a
        // folder. The `name` passed to `act` points into a temporary string that lives until the
        // call returns, so `act` must not keep it.
        const std::size_t cut = path.rfind('/');
        const int folder =
            cut == std::string::npos ? ::dup(fd) : open_folder_chain(fd, path.substr(0, cut));
        act(folder, path.substr(cut == std::string::npos ? 0 : cut + 1).c_str());
        ::close(folder);
    }
    void make_fifo(const std::string& path) const {
        at(path,
           [](int folder, const char* name) { ASSERT_EQ(::mkfifoat(folder, name, 0666), 0); });
    }
    // bind takes a whole path and no folder descriptor, so unlike its neighbours this method makes
    // no folders: the parent must exist already, and the absolute path must fit into the small
    // sun_path field.
    void make_socket(const std::string& path) const {
        const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
        ASSERT_GE(listener, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string full = (folder / path).string();
        // Strictly less, because the memcpy below also copies the terminating zero.
        ASSERT_LT(full.size(), sizeof address.sun_path);
        std::memcpy(address.sun_path, full.c_str(), full.size() + 1);
        EXPECT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        ::close(listener);  // the socket's name stays in the folder
    }
    // `target` is stored as given and needn't exist. A relative one is resolved from the folder of
    // the link, so "Game/Terrain96x48.bmp" from a link in the work folder leads to Game in that
    // folder.
    void make_link(const std::string& path, const std::string& target) const {
        at(path, [&](int folder, const char* name) {
            ASSERT_EQ(::symlinkat(target.c_str(), folder, name), 0);
        });
    }
    // Makes the file at `path` `size` bytes long: a longer one is sparse.
    void resize(const std::string& path, std::uint64_t size) const {
        at(path, [&](int folder, const char* name) {
            // There is no O_CREAT: the file must have been written first. ftruncate then extends
            // it with zeros that take up no disk blocks, which is how a few bytes become a 5 GiB
            // file at once; a smaller size would cut it off.
            const int file = ::openat(folder, name, O_WRONLY | O_CLOEXEC);
            ASSERT_GE(file, 0);
            EXPECT_EQ(::ftruncate(file, static_cast<off_t>(size)), 0);
            ::close(file);
        });
    }
    // Call this after the file is written: mode 0444 or 0 would stop a later write by an ordinary
    // user. The umask has no part in chmod, so the mode is set exactly as given.
    void set_mode(const std::string& path, mode_t mode) const {
        at(path,
           [&](int folder, const char* name) { EXPECT_EQ(::fchmodat(folder, name, mode, 0), 0); });
    }
    // Sets the time of last change of `path` to `seconds_ago`.
    void age(const std::string& path, long seconds_ago) const {
        at(path, [&](int folder, const char* name) {
            timespec times[2]{};
            ::clock_gettime(CLOCK_REALTIME, &times[0]);
            // A negative `seconds_ago` puts the time in the future; the row on temporary files
            // uses -60 for a file that must count as newer than the run. Writing to the file
            // afterwards would set the time anew, so this comes last.
            times[0].tv_sec -= seconds_ago;
            times[1] = times[0];
            EXPECT_EQ(::utimensat(folder, name, times, AT_SYMLINK_NOFOLLOW), 0);
        });
    }
    tree snapshot() const {
        tree out;
        snapshot_into(fd, "", out);
        return out;
    }
};

// A relative folder path of exactly `length` characters: names of 200
// characters (and one shorter or longer to make up the rest) joined by '/'.
std::string long_path(std::size_t length) {
    std::string path;
    char letter = 'a';
    // Stopping at 201 or less leaves at least one character for the last name, so the path can't
    // end in '/'. For 4,096, twenty names with their '/' take 4,020 and the last name gets 76; for
    // 402, one name takes 201 and the last gets 201, still under the 255 limit.
    while (length - path.size() > 201) {
        path += std::string(200, letter) + "/";
        // The letter moves on at each level, from 'a' to 'z' and round again, so neighbouring
        // levels have different names and a mix-up of levels would show.
        letter = letter == 'z' ? 'a' : static_cast<char>(letter + 1);
    }
    path += std::string(length - path.size(), letter);
    return path;
}

// ---- Expected standard error text ----

// True when `text` matches `pattern`, where '*' stands for any run of
// characters within one line.
bool matches(const std::string& text, const std::string& pattern) {
    // Walks both strings once and remembers just the last '*': `star` is its place in the pattern
    // and `resume` the place in the text where its run currently ends. For "ab.c.\n" and "*.\n",
    // the first '.' matches but 'c' doesn't fit the newline, so the run grows on to "ab.c" and the
    // rest then fits.
    std::size_t t = 0, p = 0, star = std::string::npos, resume = 0;
    while (t < text.size()) {
        // Tested before the plain comparison, so a '*' in the pattern is a wildcard even where the
        // text has a '*'. The run starts empty.
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = t;
        } else if (p < pattern.size() && pattern[p] == text[t]) {
            ++p;
            ++t;
        } else if (star != std::string::npos && text[resume] != '\n') {
            // Lets the last '*' take one more character and tries the rest of the pattern again. A
            // newline as that character ends the match instead. Earlier stars need no second try:
            // on the same line the last one can reach every place that they could have left to it.
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    // The whole text must be used up as well as the whole pattern, so an extra line on standard
    // error fails a row.
    return p == pattern.size();
}

// The names of the files of a tile set folder in the order the commands
// take them: Bottom.bmp, Right.bmp, then tile row 19 up to tile row 0, each
// from column 0 to 8.
std::vector<std::string> folder_files_in_order(const std::string& folder, bool margins) {
    // Gives 182 names with the margins and 180 without. The row with tiles saved as PNG works back
    // from an index to a cell by this order (row 19 - i / 9, column i % 9), so a change here must
    // be made there too.
    std::vector<std::string> names;
    if (margins) {
        names.push_back(bottom_file_name(folder));
        names.push_back(right_file_name(folder));
    }
    // The row must be a signed number: the loop ends when it drops to -1.
    for (std::int32_t r = tile_rows - 1; r >= 0; --r)
        for (std::int32_t c = 0; c < tile_columns; ++c)
            names.push_back(tile_file_name(folder, r, c));
    return names;
}

// The names of the files of a whole tile set folder in the order a folder
// lists them, letter case aside: Bottom.bmp, Right.bmp, then tile row 0 down
// to tile row 19, each from column 0 to 8. Rebuild names refused files in
// this order.
std::vector<std::string> folder_files_in_name_order(const std::string& folder) {
    // The order matters to the garbage row, whose expected text is one line for each of these 182
    // names, compared from top to bottom.
    std::vector<std::string> names{bottom_file_name(folder), right_file_name(folder)};
    for (std::int32_t r = 0; r < tile_rows; ++r)
        for (std::int32_t c = 0; c < tile_columns; ++c)
            names.push_back(tile_file_name(folder, r, c));
    return names;
}

// The tile file names of `folder` but `kept`.
std::vector<std::string> all_tiles_but(const std::string& folder, const std::string& kept) {
    // `kept` is compared as whole text, so it must come from tile_file_name with the same folder.
    // The 179 names left become a may_change list; the kept tile and both margins are then not
    // allowed to change.
    std::vector<std::string> names = folder_files_in_order(folder, false);
    names.erase(std::remove(names.begin(), names.end(), kept), names.end());
    return names;
}

// One "line" per file, each with the file's name in place of %s.
std::string line_per_file(const std::vector<std::string>& names, const std::string& shape) {
    std::string text;
    for (const auto& name : names) {
        // `shape` must contain %s, and just its first one is replaced. A '*' in the shape is left
        // in place, so the result is still a pattern for matches().
        const std::size_t at = shape.find("%s");
        text += shape.substr(0, at) + name + shape.substr(at + 2);
    }
    return text;
}

// ---- The table ----

struct expectation {
    // The arguments without the program's own name: a command word and its paths, or bare paths
    // for files dropped on the program.
    std::vector<std::string> args;
    std::string err;  // pattern for matches()
    // 1 is the outcome of most rows, including those that write their files but had something to
    // report. works() and dropped() set 0 for a full success, and the rows about wrong usage set
    // 2.
    int status = 1;
    run_options limits;                   // .folder is set to the work folder
    std::vector<std::string> may_change;  // paths (and everything under them) that may change
    // Left empty, it is skipped. It may also own things that have to last through the run, as the
    // row with the held lock does.
    std::function<void(const work_tree&)> check_after;  // on the files that may change
};

// `prepare` runs inside the test, once its work folder is there, and returns what to expect. The
// table itself therefore creates no files and starts no program while it is being built.
struct failure_case {
    std::string name;
    std::function<expectation(const work_tree&)> prepare;
};

// True when `path` is `prefix` or lies under it.
bool under(const std::string& path, const std::string& prefix) {
    // The '/' test keeps names that merely begin alike apart: "Tiles" covers "Tiles/Right.bmp" but
    // not "Tiles.bmp". A `prefix` must be given without a '/' at its end.
    return path == prefix ||
           (path.size() > prefix.size() && path.compare(0, prefix.size(), prefix) == 0 &&
            path[prefix.size()] == '/');
}

// A path that may change: an allowed one, what lies under it, or a folder on
// the way to it.
bool may_change(const std::string& path, const std::vector<std::string>& allowed) {
    // The second test is for new parent folders: with "a/b" allowed, "a" may appear too, while
    // "a/c" may not. An empty list allows nothing, which is what fails() relies on.
    return std::any_of(allowed.begin(), allowed.end(), [&](const std::string& prefix) {
        return under(path, prefix) || under(prefix, path);
    });
}

// A tile set folder at `folder` with both margins and one tile: the sheet
// rebuilt from it is 900 x 1500 (about 4 MB).
void write_tile_set(const work_tree& work, const std::string& folder) {
    // The sizes come from the grid block of 874 x 1461: 26 more columns make 900 and 39 more rows
    // make 1500. With one tile present, 179 of the 180 are missing, the count in the expected
    // lines, and seed 3 of the tile is what holds_rebuilt_tile_set compares with.
    work.write_picture(folder + "/Right.bmp", 26, 1461, 1);
    work.write_picture(folder + "/Bottom.bmp", 900, 39, 2);
    work.write_picture(tile_file_name(folder, 0, 0), 96, 72, 3);
}

bytes garbage(std::mt19937& random, bool with_signature) {
    // Sizes run from 0 to 1999 bytes. The generator is passed by reference, so successive files
    // differ, and the standard fixes the output of mt19937 for a given seed, so each run of the
    // tests sees the same garbage.
    bytes file(random() % 2000);
    for (auto& b : file) b = static_cast<std::uint8_t>(random());
    // The two letters that begin a BMP file take the contents past a check of the first bytes and
    // on to the reading of the header. Files of 0 or 1 byte have no room for them and stay as they
    // are.
    if (with_signature && file.size() >= 2) file[0] = 'B', file[1] = 'M';
    return file;
}

expectation fails(std::vector<std::string> args, std::string err) {
    // The base of the other helpers: status 1 and an empty may_change, so by default a row demands
    // that each file in the work folder stays as it was, and that no new one is left behind.
    expectation e;
    e.args = std::move(args);
    e.err = std::move(err);
    return e;
}

expectation fails_in_small_memory(std::vector<std::string> args, std::string err) {
    expectation e = fails(std::move(args), std::move(err));
    e.limits.memory_limit = small_memory;
    return e;
}

// Fails, but writes the files under `may_change`, which `check` looks at.
expectation fails_writing(std::vector<std::string> args, std::string err,
                          std::vector<std::string> may_change,
                          std::function<void(const work_tree&)> check) {
    // The status stays at 1: part of the work was done, but the program had an error to report.
    // Rows that succeed go through works() or dropped(), which change it.
    expectation e = fails(std::move(args), std::move(err));
    e.may_change = std::move(may_change);
    e.check_after = std::move(check);
    return e;
}

// `err` is the entire standard error text, the closing "Done!" included, so a row that expects
// notes before it must pass both together.
expectation works(std::vector<std::string> args, std::vector<std::string> may_change,
                  std::function<void(const work_tree&)> check, std::string err = "Done!\n") {
    expectation e =
        fails_writing(std::move(args), std::move(err), std::move(may_change), std::move(check));
    e.status = 0;
    return e;
}

// The line of a rebuild that leaves `count` of the 180 cells grey.
std::string missing_tiles(int count, const std::string& folder = "Tiles") {
    // The folder's name is expected just as it was given on the command line. missing_tiles(179)
    // gives "179 of the 180 tiles are missing in Tiles; their cells are grey." and a newline; the
    // singular forms are used for a count of 1.
    return std::to_string(count) + " of the 180 tiles " + (count == 1 ? "is" : "are") +
           " missing in " + folder + "; " + (count == 1 ? "its cell is" : "their cells are") +
           " grey.\n";
}

// Files dropped on the program: `err` is the jobs' lines; status 0 when
// `all_done`, else 1.
expectation dropped(std::vector<std::string> paths, std::string err, bool all_done,
                    std::vector<std::string> may_change,
                    std::function<void(const work_tree&)> check = {}) {
    // Each argument is a path, with no command word before it, and no "Done!" line is expected. A
    // `check` left out gives an empty function, which the test skips.
    expectation e =
        fails_writing(std::move(paths), std::move(err), std::move(may_change), std::move(check));
    e.status = all_done ? 0 : 1;
    return e;
}

// The line for a sheet and its tile folder dropped together.
std::string dropped_together(const std::string& sheet, const std::string& folder) {
    return "Error: " + sheet + " and its tile folder " + folder +
           " were dropped together; drop the folder alone to rebuild the sheet, or the sheet "
           "alone to extract it.\n";
}

// After a rebuild of `sheet` from a folder written by write_tile_set: the
// sheet is 900 x 1500 and holds the folder's one tile.
void holds_rebuilt_tile_set(const work_tree& work, const std::string& sheet) {
    // The size is asserted before the pixels are compared, since pixel_at is given the stride and
    // height of a 900 x 1500 sheet and would point to the wrong place in any other. Tile row 0,
    // column 0 starts at x 1, y 1; the 288 bytes compared are its top row of 96 pixels.
    const decoded rebuilt = read_test_bitmap(work / sheet);
    ASSERT_EQ(rebuilt.width, 900);
    ASSERT_EQ(rebuilt.height, 1500);
    EXPECT_EQ(
        std::memcmp(pixel_at(rebuilt.rows.data(), row_stride(900), 1500, 1, 1),
                    pixel_at(test_pixels(96, 72, 3).data(), row_stride(96), 72, 0, 0), 3 * 96),
        0);
}

// The usage text, as the program prints it with no argument.
std::string usage_text() { return run_vemdra({}).err; }

// The line for a command word followed by `count` paths.
std::string too_many_paths(const std::string& word, int count) {
    // `count` leaves out the command word: extract, sheet.bmp, My and Tiles make 3 paths.
    return "Error: " + word + " takes a sheet and a folder, but was given " +
           std::to_string(count) + " paths; put a path with spaces in quotes: vemdra " + word +
           " \"/home/you/Orvek/Graphics/Terrain96x48.bmp\" \"/home/you/Orvek/Graphics/Tiles\"\n";
}

// The files of an extract of a 900 x 1500 sheet are in `folder`, and its
// first tile is the sheet's.
void holds_tile_set(const work_tree& work, const std::string& folder, std::uint32_t seed) {
    // The names are looked up in a snapshot, whose keys have the same form as the names from
    // folder_files_in_order. A missing file is named in the failure and the others are still
    // checked.
    const tree after = work.snapshot();
    for (const auto& name : folder_files_in_order(folder, true))
        EXPECT_EQ(after.count(name), 1u) << name;
    const bytes sheet = test_pixels(900, 1500, seed);
    const decoded tile = read_test_bitmap(work / tile_file_name(folder, 0, 0));
    // The tile's width is settled first, because the comparison reads 288 bytes of a row by the
    // stride of a picture 96 wide.
    ASSERT_EQ(tile.width, 96);
    EXPECT_EQ(std::memcmp(pixel_at(tile.rows.data(), row_stride(96), 72, 0, 0),
                          pixel_at(sheet.data(), row_stride(900), 1500, 1, 1), 3 * 96),
              0);
}

// A run-length coded (RLE8) file whose header claims width x height, with
// `data_size` bytes of codes that all end a row: a small file for a very
// large picture.
bytes rle8_claiming(std::int32_t width, std::int32_t height, std::size_t data_size) {
    // Starts from a 24-bit picture of one pixel to get a filled-in header, then cuts the pixels
    // off at byte 54 (14 of file header and 40 of picture header) and changes the fields that
    // differ for 8 bits with run lengths.
    bytes file = bitmap_file(1, 1, bytes(4, 0));
    file.resize(54);
    put_u32(file, 18, static_cast<std::uint32_t>(width));
    put_u32(file, 22, static_cast<std::uint32_t>(height));
    put_u16(file, 28, 8);
    put_u32(file, 30, 1);  // RLE8
    put_u32(file, 46, 2);  // two colours
    file.insert(file.end(), {0, 0, 0, 0, 255, 255, 255, 0});
    // Has to come after the colours are added and before the codes are: the pixels then start at
    // 62, which is 54 and two colours of 4 bytes each.
    put_u32(file, 10, static_cast<std::uint32_t>(file.size()));
    // The pair 0, 0 is the RLE8 code for the end of a row, so zeros give data_size / 2 empty rows.
    // 200,000 bytes are enough for 100,000 rows while setting not one pixel; the checks expect
    // those pixels to be black, colour 0.
    file.resize(file.size() + data_size, 0);
    put_u32(file, 2, static_cast<std::uint32_t>(file.size()));
    return file;
}

// A 24-bit tile stored with bit-field compression and the three masks
// after its header.
bytes tile_with_masks(std::uint32_t red, std::uint32_t green, std::uint32_t blue,
                      std::uint32_t seed) {
    bytes file = bitmap_file(96, 72, test_pixels(96, 72, seed));
    bytes masks(12);
    put_u32(masks, 0, red);
    put_u32(masks, 4, green);
    put_u32(masks, 8, blue);
    // The masks push the pixels from 54 to 66, so the file size and the pixel offset both have to
    // be written again below. The header still gives its own size as 40, which is why the masks
    // count as following it.
    file.insert(file.begin() + 54, masks.begin(), masks.end());
    put_u32(file, 2, static_cast<std::uint32_t>(file.size()));
    put_u32(file, 10, 66);
    put_u32(file, 30, 3);  // bit fields
    return file;
}

// A process id that no process has now.
pid_t unused_process_id() {
    for (pid_t candidate = 4000000;; --candidate) {
        // Signal 0 sends nothing and just asks whether the process exists. ESRCH means it doesn't;
        // a refusal for lack of permission would mean that it does, so the error number has to be
        // looked at. The search goes down from a number close to the top of the range on 64-bit
        // Linux.
        if (::kill(candidate, 0) != 0 && errno == ESRCH) return candidate;
    }
}

// Holds a lock on a file, as a run holds one on the temporary file it
// writes, until it goes.
struct held_lock {
    // Declared before `locked`, whose initializer locks this descriptor. If the file can't be
    // opened, `fd` is -1, the lock fails too and `locked` is false.
    int fd;
    bool locked;
    // flock ties the lock to this opening of the file, so the program, which opens the file for
    // itself, finds it taken, just as it would with a lock held by another run.
    explicit held_lock(const fs::path& path)
        : fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)), locked(::flock(fd, LOCK_EX) == 0) {}
    // Closing the one descriptor also gives up the lock. That is why copying is forbidden: a copy
    // would close the same number a second time.
    ~held_lock() { ::close(fd); }
    held_lock(const held_lock&) = delete;
    held_lock& operator=(const held_lock&) = delete;
};

bytes huge_header_in_100_bytes() {
    // The header claims 60000 rows of 180,000 bytes, 10.8 GB, with no pixels behind it. Filling up
    // to 100 bytes gives the reader something past the header, but far less than a single row.
    bytes file = bitmap_file(60000, 60000, {});
    file.resize(100, 0x55);
    return file;
}

// Runs out of memory on purpose, for a file that a normal run takes: the
// program may have 80 MB of address space. Under AddressSanitizer, which
// reserves terabytes of it, no single allocation may take 64 MB instead, and
// the sanitizer's allocator says so in one line before the program does.
expectation fails_for_lack_of_memory(std::vector<std::string> args) {
#ifdef VEMDRA_TEST_ASAN
    // The first '*' stands for what the sanitizer prints before its name and the second for the
    // rest of that line. Neither can reach into the next line, so the program's own line must
    // still follow exactly.
    expectation e = fails(std::move(args),
                          "*AddressSanitizer failed to allocate *\nError: Not enough memory.\n");
    const char* inherited = std::getenv("ASAN_OPTIONS");
    // Options that the test run was started with are kept and the two new ones are added after a
    // ':', the separator of that variable. Replacing them would switch off whatever the person
    // running the tests had asked for.
    const std::string options =
        inherited != nullptr && *inherited != '\0' ? inherited + std::string(":") : "";
    e.limits.environment = {
        {"ASAN_OPTIONS", options + "allocator_may_return_null=1:max_allocation_size_mb=64"}};
#else
    expectation e = fails(std::move(args), "Error: Not enough memory.\n");
    e.limits.memory_limit = std::uint64_t{80} << 20;
#endif
    return e;
}

// A run-length coded 8-bit sheet of width x height pixels (width a multiple
// of 200), every pixel set, in runs of 200 black or white pixels.
bytes rle8_sheet(std::int32_t width, std::int32_t height) {
    // 62 bytes of header and colours, filled in after the codes because the file size is known
    // only then. For 6000 x 6000, each row takes 30 runs of 2 bytes and 2 bytes to end it, so the
    // file has 62 + 6000 x 62 + 2 = 372,064 bytes.
    bytes file(14 + 40 + 2 * 4, 0);
    for (std::int32_t row = 0; row < height; ++row) {
        for (std::int32_t x = 0; x < width; x += 200) {
            // A run is a count and a colour number. The count is one byte, at most 255, so 200
            // fits; with a width that is no multiple of 200 the last run would go past the end of
            // the row.
            file.push_back(200);
            // Neighbouring runs and neighbouring rows alternate between colours 0 and 1, which
            // makes a chequered pattern.
            file.push_back(static_cast<std::uint8_t>((x / 200 + row) % 2));
        }
        file.insert(file.end(), {0, 0});  // end of line
    }
    file.insert(file.end(), {0, 1});  // end of picture
    file[0] = 'B', file[1] = 'M';
    put_u32(file, 2, static_cast<std::uint32_t>(file.size()));
    put_u32(file, 10, 14 + 40 + 2 * 4);
    put_u32(file, 14, 40);
    put_u32(file, 18, static_cast<std::uint32_t>(width));
    put_u32(file, 22, static_cast<std::uint32_t>(height));
    put_u16(file, 26, 1);
    put_u16(file, 28, 8);
    put_u32(file, 30, 1);  // RLE8
    put_u32(file, 46, 2);  // colours: black, then white at 58
    // Sets three bytes of the second colour; its fourth byte is reserved and stays 0. The first
    // colour, at 54, is black because the vector began as zeros.
    std::fill(file.begin() + 58, file.begin() + 61, 0xFF);
    return file;
}

// The names go through test_name and must still differ from each other afterwards, when
// punctuation has become underscores, because GoogleTest refuses two tests of the same name in a
// suite.
const failure_case failure_cases[] = {
    {"disk fills while a rebuild writes over the sheet",
     [](const work_tree& work) {
         // The new sheet needs 1500 rows of 2,700 bytes, about 4 MB, and the limit is 1 MiB.
         // Nothing may change, so both a half-written sheet.bmp and a partial file left beside it
         // would fail the row.
         work.write_picture("sheet.bmp", 900, 1500, 9);
         write_tile_set(work, "Tiles");
         expectation e = fails(
             {"rebuild", "sheet.bmp", "Tiles"},
             "Error: Can't write sheet.bmp: the file would be larger than the system allows.\n");
         e.limits.file_size_limit = 1 << 20;  // the new sheet breaks off in the middle
         return e;
     }},
    {"a named pipe under a tile name is refused at once",
     [](const work_tree& work) {
         work.write_picture("Tiles/tile_r00_c00.bmp", 96, 72, 3);
         work.make_fifo("Tiles/tile_r00_c01.bmp");
         expectation e = fails(
             {"rebuild", "out.bmp", "Tiles"},
             "Error: Can't read Tiles/tile_r00_c01.bmp: it is not a regular "
             "file.\n"
             "Error: out.bmp was not written; fix or remove the files above and run again.\n");
         // Opening a pipe for reading waits until somebody opens it for writing, and nobody does
         // here. The time limit makes such a wait a failed row instead of a test run that hangs.
         e.limits.time_limit = 10;
         return e;
     }},
    {"a named pipe as the sheet to extract",
     [](const work_tree& work) {
         work.make_fifo("sheet.bmp");
         expectation e = fails({"extract", "sheet.bmp", "Tiles"},
                               "Error: Can't read sheet.bmp: it is not a regular file.\n");
         e.limits.time_limit = 10;
         return e;
     }},
    {"a device under a tile name and as the sheet",
     [](const work_tree& work) {
         work.make_link("Tiles/tile_r00_c00.bmp", "/dev/zero");
         work.write_picture("Tiles/tile_r00_c01.bmp", 96, 72, 3);
         // The sheet's path leads to the very file a tile name links to.
         expectation e = fails({"rebuild", "/dev/zero", "Tiles"},
                               "Error: Can't write the sheet over /dev/zero: it is "
                               "Tiles/tile_r00_c00.bmp, a file of the tile set it is made from; "
                               "nothing was written.\n");
         e.limits.time_limit = 10;
         return e;
     }},
    {"extract from the zero device",
     [](const work_tree&) {
         expectation e = fails({"extract", "/dev/zero", "Tiles"},
                               "Error: Can't read /dev/zero: it is not a regular file.\n");
         e.limits.time_limit = 10;
         return e;
     }},
    {"a sparse 5 GiB Bottom.bmp that is no picture costs no more than its first bytes",
     [](const work_tree& work) {
         work.write_picture("Tiles/tile_r00_c00.bmp", 96, 72, 3);
         work.write("Tiles/Bottom.bmp", bytes(16, 0));
         // The 16 zeros are no picture signature and the rest of the 5 GiB is a hole. Both limits
         // together show that the file is judged from its start: reading it whole would break the
         // memory limit or the time limit.
         work.resize("Tiles/Bottom.bmp", std::uint64_t{5} << 30);
         expectation e = fails(
             {"rebuild", "out.bmp", "Tiles"},
             "Error: Can't read Tiles/Bottom.bmp: it is not a BMP or PNG picture.\n"
             "Error: out.bmp was not written; fix or remove the files above and run again.\n");
         e.limits.memory_limit = small_memory;
         e.limits.time_limit = 10;
         return e;
     }},
    {"a 5 GiB Bottom.bmp whose picture is small is read as far as its picture goes",
     [](const work_tree& work) {
         work.write_picture("Tiles/Bottom.bmp", 874, 39, 2);
         work.resize("Tiles/Bottom.bmp", std::uint64_t{5} << 30);
         expectation e = works(
             {"rebuild", "out.bmp", "Tiles"}, {"out.bmp"},
             [](const work_tree& w) {
                 const decoded sheet = read_test_bitmap(w / "out.bmp");
                 EXPECT_EQ(sheet.height, 1500);
                 const bytes bottom = test_pixels(874, 39, 2);
                 // A bitmap's rows are stored from the bottom up, so the first 3 x 874 bytes of
                 // the sheet are its lowest row, which must be the lowest row of the margin. The
                 // margin is as wide as the sheet, 874, as there is no Right.bmp.
                 EXPECT_EQ(bytes(sheet.rows.begin(), sheet.rows.begin() + 3 * 874),
                           bytes(bottom.begin(), bottom.begin() + 3 * 874));
             },
             missing_tiles(180) + "Done!\n");
         e.limits.memory_limit = small_memory;
         e.limits.time_limit = 10;
         return e;
     }},
    {"a run-length coded tile claiming 26000 x 27531 is refused from its header",
     [](const work_tree& work) {
         work.write_picture("Tiles/tile_r00_c00.bmp", 96, 72, 3);
         // 2.9 MB of file for a picture that would take over 2 GB as 24-bit pixels. The expected
         // complaint is about the size in the header, so the codes needn't be decoded to reach it.
         work.write("Tiles/tile_r00_c01.bmp", rle8_claiming(26000, 27531, 2900000));
         expectation e = fails(
             {"rebuild", "out.bmp", "Tiles"},
             "Error: Tiles/tile_r00_c01.bmp is 26000 x 27531, not 96 x 72.\n"
             "Error: out.bmp was not written; fix or remove the files above and run again.\n");
         e.limits.memory_limit = small_memory;
         e.limits.time_limit = 10;
         return e;
     }},
    {"a run-length coded Right.bmp far taller than the sheet is decoded only as far as it shows",
     [](const work_tree& work) {
         // The sheet becomes 874 + 4000 wide and 1461 high, about 21 MB. The whole margin decoded
         // would take 330 MB, so the memory limit shows that the rows above the sheet are left
         // out. The sheet is written, but the status is 1 because part of the margin was dropped.
         work.write("Tiles/Right.bmp", rle8_claiming(4000, 27531, 440000));
         expectation e =
             fails_writing({"rebuild", "out.bmp", "Tiles"},
                           "Error: Tiles/Right.bmp is 4000 x 27531 and reaches outside the "
                           "sheet; only its lower left 4000 x 1461 is used.\n" +
                               missing_tiles(180) + "Done!\n",
                           {"out.bmp"}, [](const work_tree& w) {
                               const decoded sheet = read_test_bitmap(w / "out.bmp");
                               EXPECT_EQ(sheet.width, 4874);
                               EXPECT_EQ(sheet.height, 1461);
                           });
         e.limits.memory_limit = small_memory;
         return e;
     }},
    {"a tall run-length coded Bottom.bmp narrower than the sheet becomes its lowest rows in place",
     [](const work_tree& work) {
         // The sheet is 875 x 21461 (56 MB); the margin's own pixels (52 MB)
         // are not held beside it.
         work.write("Tiles/Right.bmp", rle8_claiming(1, 1461, 2 * 1461 + 2));
         work.write("Tiles/Bottom.bmp", rle8_claiming(874, 20000, 200000));
         expectation e = fails_writing(
             {"rebuild", "out.bmp", "Tiles"}, missing_tiles(180) + "Done!\n", {"out.bmp"},
             [](const work_tree& w) {
                 const decoded sheet = read_test_bitmap(w / "out.bmp");
                 ASSERT_EQ(sheet.width, 875);
                 ASSERT_EQ(sheet.height, 21461);
                 // Black margin pixels, grey right of the bottom margin.
                 const auto at = [&](std::int32_t x, std::int32_t y) {
                     return pixel_at(sheet.rows.data(), row_stride(875), 21461, x, y)[0];
                 };
                 // Four pixels around the corner where the margins meet, with y counted from the
                 // top: the bottom margin's last column in the lowest row, its first pixel just
                 // below the grid block, the uncovered strip to the right of it, which is grey at
                 // 127, and the lowest pixel of Right.bmp just above that strip.
                 EXPECT_EQ(at(873, 21460), 0);
                 EXPECT_EQ(at(0, 1461), 0);
                 EXPECT_EQ(at(874, 21460), 127);
                 EXPECT_EQ(at(874, 1460), 0);
             });
         e.status = 0;
         e.limits.memory_limit = small_memory;
         return e;
     }},
    {"a PNG tile whose header is followed by 3 GiB of zeros is refused at its first chunk",
     [](const work_tree& work) {
         bytes file = png_signature_bytes;
         append_chunk(file, "IHDR", png_header_chunk(96, 72, 8, 2, false));
         work.write("Tiles/tile_r00_c00.png", file);
         // After the header chunk the reader meets zeros: a chunk of length 0 whose type is four
         // zero bytes. The file must be refused there and not searched for a proper chunk through
         // 3 GiB.
         work.resize("Tiles/tile_r00_c00.png", std::uint64_t{3} << 30);
         expectation e = fails(
             {"rebuild", "out.bmp", "Tiles"},
             "Error: Can't read Tiles/tile_r00_c00.png: it is a broken PNG file: a chunk is "
             "damaged or out of place.\n"
             "Error: out.bmp was not written; fix or remove the files above and run again.\n");
         e.limits.memory_limit = small_memory;
         e.limits.time_limit = 10;
         return e;
     }},
    {"a PNG tile whose pixel data chunk runs 1.5 GiB past its rows is refused at their end",
     [](const work_tree& work) {
         bytes file = test_png(96, 72, 3);
         // An IEND chunk has no data and takes 12 bytes: 4 for the length, 4 for the type and 4
         // for the checksum.
         file.resize(file.size() - 12);  // without IEND
         const std::uint64_t size = (std::uint64_t{3} << 29) + file.size();
         // The last IDAT chunk claims to run to the end of the 1.5 GiB file.
         std::size_t idat = 8;
         // Starts behind the 8-byte signature and steps from chunk to chunk by 12 bytes plus the
         // data length, which PNG stores with the highest byte first. After the loop `idat` is the
         // start of the last IDAT chunk.
         for (std::size_t at = 8; at + 8 <= file.size();) {
             const std::size_t length = std::size_t{file[at]} << 24 |
                                        std::size_t{file[at + 1]} << 16 |
                                        std::size_t{file[at + 2]} << 8 | file[at + 3];
             if (std::memcmp(file.data() + at + 4, "IDAT", 4) == 0) idat = at;
             at += 12 + length;
         }
         // Leaves out the chunk's 12 bytes of length, type and checksum, so the chunk ends exactly
         // where the file does. The result is about 1.6 billion, under the 2^31 - 1 that PNG
         // allows for a chunk; a larger file could be refused for that reason instead.
         const auto length = static_cast<std::uint32_t>(size - idat - 12);
         for (int i = 0; i < 4; ++i)
             file[idat + static_cast<std::size_t>(i)] =
                 static_cast<std::uint8_t>(length >> (24 - 8 * i));
         file.resize(file.size() - 4);  // its CRC: zeros, at the end of the file
         work.write("Tiles/tile_r00_c00.png", file);
         work.resize("Tiles/tile_r00_c00.png", size);
         expectation e = fails(
             {"rebuild", "out.bmp", "Tiles"},
             "Error: Can't read Tiles/tile_r00_c00.png: it is a broken PNG file: its pixel data "
             "runs on past its last row.\n"
             "Error: out.bmp was not written; fix or remove the files above and run again.\n");
         e.limits.memory_limit = small_memory;
         e.limits.time_limit = 10;
         return e;
     }},
    {"a 20000 x 35000 PNG Bottom margin is decoded row by row, only as wide as the sheet shows",
     [](const work_tree& work) {
         // 16-bit RGBA zeros, 35 MB of file: 5.6 GB of rows unpacked, 42 GB
         // of pixels at 8 bytes each; the sheet shows 874 x 35000 of them,
         // 92 MB as its rows, and every one is transparent.
         work.write("Tiles/Bottom.png", zero_png(20000, 35000, 16, 6));
         // 30,590,000 is 874 x 35,000: the count covers the columns that the sheet shows and not
         // all 20,000 of the picture.
         expectation e = fails(
             {"rebuild", "out.bmp", "Tiles"},
             "Error: Can't use Tiles/Bottom.png: 30590000 of its pixels are transparent (the first "
             "at x 0, y 0 from the top left); the sheet has no transparency, so fill them with a "
             "colour and save again.\n"
             "Error: out.bmp was not written; fix or remove the files above and run again.\n");
#ifndef VEMDRA_TEST_ASAN
         // The sheet's 874 x 36461 pixels (91 MiB) and 40 MiB for the rest.
         e.limits.memory_limit = pixel_bytes(874, 36461) + (std::uint64_t{40} << 20);
#endif
         return e;
     }},
    {"a run-length coded Bottom.bmp far wider than the sheet is decoded only as wide as it shows",
     [](const work_tree& work) {
         // The sheet stays 874 wide without a Right.bmp and grows to 1461 + 1000 rows. The status
         // is 1, though the sheet is written, because the margin was cut.
         work.write("Tiles/Bottom.bmp", rle8_claiming(30000, 1000, 200000));
         expectation e = fails_writing({"rebuild", "out.bmp", "Tiles"},
                                       "Error: Tiles/Bottom.bmp is 30000 x 1000, but without "
                                       "Tiles/Right.bmp the sheet is 874 wide; only its left 874 x "
                                       "1000 is used.\n" +
                                           missing_tiles(180) + "Done!\n",
                                       {"out.bmp"}, [](const work_tree& w) {
                                           const decoded sheet = read_test_bitmap(w / "out.bmp");
                                           EXPECT_EQ(sheet.width, 874);
                                           EXPECT_EQ(sheet.height, 2461);
                                       });
         e.limits.memory_limit = small_memory;  // the whole width would take 90 MB
         return e;
     }},
    {"a file-size limit below a margin's size stops an extract at that file",
     [](const work_tree& work) {
         work.write_picture("sheet.bmp", 900, 1500, 9);
         work.write_picture(tile_file_name("Tiles", 4, 4), 96, 72);  // an earlier tile set
         work.write_picture("Tiles/Right.bmp", 26, 1461, 1);
         expectation e = fails({"extract", "sheet.bmp", "Tiles"},
                               "Error: Can't write Tiles/Bottom.bmp: the file would be larger than "
                               "the system allows.\n");
         // A tile file takes 54 + 72 x 288 = 20,790 bytes, while Bottom.bmp needs 39 rows of 2,700
         // bytes, 105,300. The margin comes before the tiles, so the earlier tile and the old
         // Right.bmp must both be found unchanged.
         e.limits.file_size_limit = 50000;  // a tile fits, the bottom margin does not
         return e;
     }},
    {"a rebuild through a symbolic link replaces the file it points to",
     [](const work_tree& work) {
         work.write_picture("Game/Terrain96x48.bmp", 5, 3);
         work.make_link("Terrain96x48.bmp", "Game/Terrain96x48.bmp");
         write_tile_set(work, "Tiles");
         return works(
             {"rebuild", "Terrain96x48.bmp", "Tiles"},
             {"Game/Terrain96x48.bmp", "Terrain96x48.bmp"},  // the link reads as its target
             [](const work_tree& w) {
                 EXPECT_TRUE(fs::is_symlink(w / "Terrain96x48.bmp"));
                 EXPECT_EQ(fs::read_symlink(w / "Terrain96x48.bmp"), "Game/Terrain96x48.bmp");
                 EXPECT_EQ(read_test_bitmap(w / "Game/Terrain96x48.bmp").width, 900);
                 // The new sheet has to replace the file at the end of the link, inside Game, and
                 // the folder must hold nothing else afterwards, such as a temporary file.
                 EXPECT_EQ(file_names(w / "Game"), std::vector<std::string>{"Terrain96x48.bmp"});
             },
             missing_tiles(179) +
                 "Terrain96x48.bmp was 5 x 3 and is now 900 x 1500: Tiles has a Right.bmp 26 "
                 "pixels wide and a Bottom.bmp 39 rows high.\nThe previous Terrain96x48.bmp is "
                 "in the Trash.\nDone!\n");
     }},
    {"a read-only sheet is left as it is",
     [](const work_tree& work) {
         work.write_picture("sheet.bmp", 900, 1500, 9);
         // The mode alone would not protect the sheet: putting a new file in place of an old one
         // takes write permission on the folder, which the program has here. It must look at the
         // file's mode itself.
         work.set_mode("sheet.bmp", 0444);
         write_tile_set(work, "Tiles");
         return fails({"rebuild", "sheet.bmp", "Tiles"},
                      "Error: sheet.bmp is read-only; it was left as it was.\n");
     }},
    {"extract over a read-only tile writes every other file",
     [](const work_tree& work) {
         work.write_picture("sheet.bmp", 874, 1461, 9);
         work.write_picture(tile_file_name("Tiles", 5, 5), 96, 72);
         work.set_mode(tile_file_name("Tiles", 5, 5), 0444);
         // The sheet is just the grid block, so there are no margins and 180 files in all, the
         // read-only one among them. The other 179 may change; the status is still 1 because one
         // file was left out, even though "Done!" is printed.
         return fails_writing(
             {"extract", "sheet.bmp", "Tiles"},
             "Error: Tiles/tile_r05_c05.bmp is read-only; it was left as it "
             "was.\nDone!\n",
             all_tiles_but("Tiles", tile_file_name("Tiles", 5, 5)),
             [](const work_tree& w) { EXPECT_EQ(file_names(w / "Tiles").size(), 180u); });
     }},
    {"a tile whose pixels start inside its colour table",
     [](const work_tree& work) {
         work.write_picture("Tiles/tile_r00_c00.bmp", 96, 72, 3);
         bytes tile = bitmap_file(96, 72, test_pixels(96, 72, 4));
         put_u16(tile, 28, 8);    // 8 bits a pixel,
         // 252 colours of 4 bytes each reach from byte 54 to byte 1062, but the pixel offset in
         // the header still says 54, so the two overlap.
         put_u32(tile, 46, 252);  // 252 colours, and the pixels at offset 54
         work.write("Tiles/tile_r00_c01.bmp", tile);
         return fails(
             {"rebuild", "out.bmp", "Tiles"},
             "Error: Can't read Tiles/tile_r00_c01.bmp: the pixel data starts inside "
             "the colour table.\n"
             "Error: out.bmp was not written; fix or remove the files above and run again.\n");
     }},
    {"24-bit tiles with bit-field masks of the usual layout are read",
     [](const work_tree& work) {
         work.write("Tiles/tile_r00_c00.bmp", tile_with_masks(0xFF0000, 0xFF00, 0xFF, 3));
         return works(
             {"rebuild", "out.bmp", "Tiles"}, {"out.bmp"},
             [](const work_tree& w) {
                 const decoded sheet = read_test_bitmap(w / "out.bmp");
                 const bytes tile = test_pixels(96, 72, 3);
                 EXPECT_EQ(std::memcmp(pixel_at(sheet.rows.data(), row_stride(874), 1461, 1, 1),
                                       pixel_at(tile.data(), row_stride(96), 72, 0, 0), 3 * 96),
                           0);
             },
             missing_tiles(179) + "Done!\n");
     }},
    {"24-bit tiles with bit-field masks of another layout are refused",
     [](const work_tree& work) {
         work.write("Tiles/tile_r00_c00.bmp", tile_with_masks(0xFF0000, 0xFF00, 0xFF, 3));
         // Red and blue are exchanged against the tile before it. That first tile is readable, so
         // the row also shows that one refused file is enough to stop the sheet.
         work.write("Tiles/tile_r00_c01.bmp", tile_with_masks(0xFF, 0xFF00, 0xFF0000, 4));
         return fails(
             {"rebuild", "out.bmp", "Tiles"},
             "Error: Can't read Tiles/tile_r00_c01.bmp: bit-field masks with 24 bits "
             "per pixel.\n"
             "Error: out.bmp was not written; fix or remove the files above and run again.\n");
     }},
    // A run holds a lock on each temporary file it writes; the process
    // number in the name tells nothing (numbers are reused).
    {"temporary files left by earlier runs are removed, and nothing else",
     [](const work_tree& work) {
         work.write_picture("sheet.bmp", 874, 1461, 9);
         // Left by runs that ended: of a process that is gone, and of one
         // whose number a live process (this test) has now.
         const std::string gone = ".vemdra" + std::to_string(unused_process_id()) + "-0.tmp";
         // Its number belongs to a live process, but no lock is held on the file. It must go,
         // which shows that the lock decides and not the number.
         const std::string reused = ".vemdra" + std::to_string(::getpid()) + "-0.tmp";
         // Kept: one that a live run holds, one made after this run began,
         // and a player's file that only looks similar.
         const std::string held = ".vemdra" + std::to_string(unused_process_id()) + "-1.tmp";
         const std::string newer = ".vemdra" + std::to_string(unused_process_id()) + "-2.tmp";
         const std::string notes = ".vemdra-notes.tmp";
         for (const std::string& name : {gone, reused, held, notes, newer}) {
             work.write("Tiles/" + name, bytes{'x'});
             // The time is set after the writing, which would change it again. 60 seconds either
             // way is far more than a run takes, so the order of the times doesn't depend on how
             // fast the machine is.
             work.age("Tiles/" + name, name == newer ? -60 : 60);
         }
         // Held by a shared_ptr because std::function needs a check that can be copied, and
         // held_lock can't be. The check owns the lock, so it stays taken during the run and goes
         // when the expectation does.
         const auto lock = std::make_shared<held_lock>(work / ("Tiles/" + held));
         return works({"extract", "sheet.bmp", "Tiles"}, {"Tiles"}, [=](const work_tree& w) {
             const auto names = file_names(w / "Tiles");
             // 180 tiles without margins, as the sheet is only the grid block, and the three files
             // that are kept: held, newer and notes.
             EXPECT_EQ(names.size(), 183u);
             for (const std::string& name : {gone, reused})
                 EXPECT_EQ(std::count(names.begin(), names.end(), name), 0) << name;
             for (const std::string& name : {held, newer, notes})
                 EXPECT_EQ(std::count(names.begin(), names.end(), name), 1) << name;
             // Makes sure that the row tested what it says: had the lock not been taken, the
             // file's survival would prove nothing.
             EXPECT_TRUE(lock->locked);
         });
     }},
    {"extract from a sheet path that is a folder",
     [](const work_tree& work) {
         work.write_picture("sheet.bmp/inside.bmp", 5, 3);
         work.write_picture(tile_file_name("Tiles", 4, 4), 96, 72);  // an earlier tile set
         return fails({"extract", "sheet.bmp", "Tiles"},
                      "Error: Can't open sheet.bmp for reading: it is a folder, not a sheet (the "
                      "sheet comes first: vemdra extract <sheet> <folder>).\n");
     }},
    {"rebuild to a sheet path that is a folder",
     [](const work_tree& work) {
         work.write_picture("out.bmp/inside.bmp", 5, 3);
         write_tile_set(work, "Tiles");
         return fails({"rebuild", "out.bmp", "Tiles"},
                      "Error: Can't open out.bmp for writing: it is a folder.\n");
     }},
    {"extract into a folder whose parent is missing",
     [](const work_tree& work) {
         work.write_picture("sheet.bmp", 900, 1500);
         // The message names the direct parent, nodir/sub, though nodir is missing as well.
         // Neither may have been made afterwards.
         return fails(
             {"extract", "sheet.bmp", "nodir/sub/Tiles"},
             "Error: Can't make the folder nodir/sub/Tiles: there is no folder nodir/sub.\n");
     }},
    {"extract into a folder whose place a file takes",
     [](const work_tree& work) {
         work.write_picture("sheet.bmp", 900, 1500);
         work.write("Tiles", bytes{'x'});
         return fails({"extract", "sheet.bmp", "Tiles"},
                      "Error: Can't make the folder Tiles: a file of that name is in the way.\n");
     }},
    {"extract from a missing sheet makes no folder",
     [](const work_tree&) {
         return fails({"extract", "Terrain96x48.bmp", "Tiles"},
                      "Error: Can't open Terrain96x48.bmp for reading: there is no such file.\n");
     }},
    {"extract from a sheet that is too small makes no folder",
     [](const work_tree& work) {
         work.write_picture("sheet.bmp", 874, 1460);
         return fails({"extract", "sheet.bmp", "Tiles"},
                      "Error: sheet.bmp is 874 x 1460; a sheet must be at least 874 x 1461.\n"
                      "Tileset bitmap must be 874 x 1461 or larger\n");
     }},
    {"sheet header of 60000 x 60000 in a 100-byte file",
     [](const work_tree& work) {
         work.write("huge.bmp", huge_header_in_100_bytes());
         work.make_folders("Tiles");
         // The '*' leaves the reason open: the row fixes that the file is refused within the
         // memory limit and that the existing, empty Tiles folder gets no files.
         return fails_in_small_memory({"extract", "huge.bmp", "Tiles"},
                                      "Error: Can't read huge.bmp: *.\n");
     }},
    {"tile header of 60000 x 60000 in a 100-byte file",
     [](const work_tree& work) {
         work.write(tile_file_name("Tiles", 7, 7), huge_header_in_100_bytes());
         work.write_picture(tile_file_name("Tiles", 0, 0), 96, 72);
         expectation e = fails(
             {"rebuild", "out.bmp", "Tiles"},
             "Error: Can't read " + tile_file_name("Tiles", 7, 7) +
                 ": *.\n"
                 "Error: out.bmp was not written; fix or remove the files above and run again.\n");
         e.limits.memory_limit = small_memory;
         return e;
     }},
    {"Bottom.bmp 1 pixel wide and a million rows high",
     [](const work_tree& work) {
         work.write_picture("out.bmp", 5, 3);
         // A 4 MB file, but the sheet would need 1,001,461 rows of 2,624 bytes, about 2.6 billion.
         // The size must be refused before memory for it is asked for, as the limit here is far
         // below that.
         work.write_picture("Tiles/Bottom.bmp", 1, 1000000);
         return fails_in_small_memory({"rebuild", "out.bmp", "Tiles"},
                                      "Error: The margins would make out.bmp 874 x 1001461, too "
                                      "large for a bitmap; nothing written.\n");
     }},
    {"Right.bmp wide enough for more than 2^31 - 1 pixel bytes",
     [](const work_tree& work) {
         work.write_picture("out.bmp", 5, 3);
         // (874 + 490000) x 1461 pixels take 1461 rows of 1,472,624 bytes.
         work.write_picture("Tiles/Right.bmp", 490000, 1);
         // The product is 2,151,503,664 bytes, only about 4 million above 2^31 - 1, so this row
         // tests the limit from close by. The height stays at 1461 because the margin has a single
         // row.
         return fails_in_small_memory({"rebuild", "out.bmp", "Tiles"},
                                      "Error: The margins would make out.bmp 490874 x 1461, too "
                                      "large for a bitmap; nothing written.\n");
     }},
    {"0-byte tile",
     [](const work_tree& work) {
         work.write(tile_file_name("Tiles", 3, 4), {});
         work.write_picture(tile_file_name("Tiles", 3, 5), 96, 72, 4);
         return fails(
             {"rebuild", "out.bmp", "Tiles"},
             "Error: Can't read " + tile_file_name("Tiles", 3, 4) + ": the file is empty.\n" +
                 "Error: out.bmp was not written; fix or remove the files above and run again.\n");
     }},
    {"0-byte sheet",
     [](const work_tree& work) {
         work.write("empty.bmp", {});
         work.make_folders("Tiles");
         return fails({"extract", "empty.bmp", "Tiles"},
                      "Error: Can't read empty.bmp: the file is empty.\n");
     }},
    {"extract from a sheet path of 4,096 characters",
     [](const work_tree& work) {
         // "/sheet.bmp" has 10 characters, which brings the whole path to exactly 4,096, the
         // shortest length that Linux refuses. The folders really exist, so the name's length is
         // the one thing wrong.
         const std::string sheet = long_path(4096 - 10) + "/sheet.bmp";
         work.write_picture(sheet, 874, 1461);
         work.make_folders("Tiles");
         return fails({"extract", sheet, "Tiles"},
                      "Error: Can't open " + sheet + " for reading: the name is too long.\n");
     }},
    {"extract from a sheet path of 10,000 characters",
     [](const work_tree& work) {
         const std::string sheet = long_path(10000 - 10) + "/sheet.bmp";
         work.write_picture(sheet, 874, 1461);
         work.make_folders("Tiles");
         return fails({"extract", sheet, "Tiles"},
                      "Error: Can't open " + sheet + " for reading: the name is too long.\n");
     }},
    // The sheet is written beside its target under a short temporary name,
    // so a path the system takes whole is written, up to its last character.
    {"rebuild to a sheet path of 4,096 characters works",
     [](const work_tree& work) {
         // "/new.bmp" has 8 characters, so the path has 4,096 in all, while its folder, at 4,088,
         // can still be opened. The check looks the sheet up in a snapshot, which goes down level
         // by level and can reach it.
         const std::string folder = long_path(4096 - 8);
         work.make_folders(folder);
         write_tile_set(work, "Tiles");
         const std::string sheet = folder + "/new.bmp";
         return works(
             {"rebuild", sheet, "Tiles"}, {sheet},
             [sheet](const work_tree& w) { EXPECT_EQ(w.snapshot().count(sheet), 1u); },
             missing_tiles(179) + "Done!\n");
     }},
    {"rebuild from a tile folder path of 4,096 characters",
     [](const work_tree& work) {
         const std::string folder = long_path(4096);
         work.make_folders(folder);
         return fails({"rebuild", "out.bmp", folder},
                      "Error: Can't open the folder " + folder +
                          ": the name is too long; out.bmp was not written.\n");
     }},
    {"extract into a folder path of 4,096 characters",
     [](const work_tree& work) {
         const std::string folder = long_path(4096);
         work.make_folders(folder);
         work.write_picture("sheet.bmp", 874, 1461);
         return fails({"extract", "sheet.bmp", folder},
                      "Error: Can't make the folder " + folder + ": the name is too long.\n");
     }},
    {"extract into a folder path of 4,000 characters works",
     [](const work_tree& work) {
         const std::string folder = long_path(4000);
         work.make_folders(folder.substr(0, folder.rfind('/')));  // extract makes the last level
         work.write_picture("sheet.bmp", 900, 1500);
         return works({"extract", "sheet.bmp", folder}, {folder}, [folder](const work_tree& w) {
             const tree after = w.snapshot();
             for (const auto& name : folder_files_in_order(folder, true))
                 EXPECT_EQ(after.count(name), 1u) << name.substr(4000);
         });
     }},
    // Extract writes into a folder of any path the system opens; rebuild
    // reads the files of such a folder by their names in it, though the
    // folder's path and a file name together are longer than a path may be.
    {"rebuild from a tile folder path of 4,090 characters works",
     [](const work_tree& work) {
         // The folder alone is within the limit, but with "/Right.bmp" it has 4,100 characters and
         // with a tile's name 4,107. Opening the files by their joined paths would fail, so the
         // row works only if they are opened relative to the folder.
         const std::string folder = long_path(4090);
         write_tile_set(work, folder);
         return works(
             {"rebuild", "out.bmp", folder}, {"out.bmp"},
             [](const work_tree& w) {
                 const decoded sheet = read_test_bitmap(w / "out.bmp");
                 EXPECT_EQ(sheet.width, 900);
                 EXPECT_EQ(sheet.height, 1500);
                 const bytes tile = test_pixels(96, 72, 3);
                 EXPECT_EQ(std::memcmp(pixel_at(sheet.rows.data(), row_stride(900), 1500, 1, 1),
                                       pixel_at(tile.data(), row_stride(96), 72, 0, 0), 3 * 96),
                           0);
             },
             missing_tiles(179, folder) + "Done!\n");
     }},
    {"rebuild from a tile folder path of 4,000 characters works",
     [](const work_tree& work) {
         const std::string folder = long_path(4000);
         write_tile_set(work, folder);
         return works(
             {"rebuild", "out.bmp", folder}, {"out.bmp"},
             [](const work_tree& w) {
                 const decoded sheet = read_test_bitmap(w / "out.bmp");
                 EXPECT_EQ(sheet.width, 900);
                 EXPECT_EQ(sheet.height, 1500);
             },
             missing_tiles(179, folder) + "Done!\n");
     }},
    {"tile set folder full of garbage",
     [](const work_tree& work) {
         std::mt19937 random(5);
         const std::vector<std::string> names = folder_files_in_order("Tiles", true);
         for (std::size_t i = 0; i < names.size(); ++i)
             work.write(names[i], garbage(random, i % 2 == 0));
         work.write_picture("out.bmp", 1000, 1500);
         // Nothing of the garbage can be used, so no sheet is written.
         return fails(
             {"rebuild", "out.bmp", "Tiles"},
             line_per_file(folder_files_in_name_order("Tiles"), "Error: Can't read %s: *.\n") +
                 "Error: out.bmp was not written; fix or remove the files above and run again.\n");
     }},

    // ---- A player's sheet is never replaced by one made of nothing ----
    {"rebuild from a mistyped folder",
     [](const work_tree& work) {
         work.write_picture("Terrain96x48.bmp", 1000, 1500, 4);
         write_tile_set(work, "Tiles");
         return fails({"rebuild", "Terrain96x48.bmp", "Tilse"},
                      "Error: There is no folder Tilse; Terrain96x48.bmp was not written.\n");
     }},
    {"bare rebuild beside the sheet, the tiles in a folder of their own",
     [](const work_tree& work) {
         work.write_picture("Terrain96x48.bmp", 1000, 1500, 4);
         write_tile_set(work, "Tiles");
         // With no paths given, the expected line shows the defaults: the sheet Terrain96x48.bmp
         // and the current folder. A sheet of only grey cells must not take the place of the
         // player's own.
         return fails({"rebuild"},
                      "Error: No tiles were found in the current folder; "
                      "Terrain96x48.bmp was not written.\n");
     }},
    {"rebuild from a folder path under a file",
     [](const work_tree& work) {
         work.write_picture("Terrain96x48.bmp", 1000, 1500, 4);
         write_tile_set(work, "Tiles");
         return fails({"rebuild", "Terrain96x48.bmp", "Tiles/Right.bmp/sub"},
                      "Error: There is no folder Tiles/Right.bmp/sub; Terrain96x48.bmp was not "
                      "written.\n");
     }},
    {"rebuild as the usage text shows it, the tiles in a folder of their own",
     [](const work_tree& work) {
         work.write_picture("Terrain96x48.bmp", 1000, 1500, 4);
         work.write_picture(".\\Terrain96x48.bmp", 1000, 1500, 5);  // a name, where '\' is a letter
         write_tile_set(work, "Tiles");
         return fails(
             {"rebuild", ".\\Terrain96x48.bmp"},
             "Error: No tiles were found in the current folder; .\\Terrain96x48.bmp was not "
             "written.\n");
     }},
    {"rebuild with a file given as the folder",
     [](const work_tree& work) {
         work.write_picture("Terrain96x48.bmp", 1000, 1500, 4);
         write_tile_set(work, "Tiles");
         return fails(
             {"rebuild", "Terrain96x48.bmp", "Tiles/Right.bmp"},
             "Error: Tiles/Right.bmp is a file, not a folder of tiles; Terrain96x48.bmp was "
             "not written.\n");
     }},
    {"rebuild from an empty folder",
     [](const work_tree& work) {
         work.write_picture("Terrain96x48.bmp", 1000, 1500, 4);
         work.make_folders("Tiles");
         return fails({"rebuild", "Terrain96x48.bmp", "Tiles"},
                      "Error: No tiles were found in Tiles; Terrain96x48.bmp was not written.\n");
     }},
    {"rebuild takes tiles that were all saved as PNG under their .bmp names",
     [](const work_tree& work) {
         work.write_picture("Terrain96x48.bmp", 874, 1461, 4);
         const std::vector<std::string> tiles = folder_files_in_order("Tiles", false);
         // Each tile has its index as its seed, so a tile put into the wrong cell would show
         // different pixels.
         for (std::size_t i = 0; i < tiles.size(); ++i)
             work.write(tiles[i], test_png(96, 72, static_cast<std::uint32_t>(i)));
         return works(
             {"rebuild", "Terrain96x48.bmp", "Tiles"}, {"Terrain96x48.bmp"},
             [tiles](const work_tree& w) {
                 const decoded sheet = read_test_bitmap(w / "Terrain96x48.bmp");
                 ASSERT_EQ(sheet.width, 874);
                 // Looks at every 37th tile: 0, 37, 74, 111 and 148. Index 37 is row 19 - 37 / 9 =
                 // 15 and column 37 % 9 = 1, the reverse of the order in folder_files_in_order.
                 // The top and the bottom row of each are compared, which would also catch a tile
                 // put in upside down.
                 for (std::size_t i = 0; i < tiles.size(); i += 37) {
                     const auto r = static_cast<std::int32_t>(tile_rows - 1 - i / tile_columns);
                     const auto c = static_cast<std::int32_t>(i % tile_columns);
                     const bytes tile = test_pixels(96, 72, static_cast<std::uint32_t>(i));
                     for (std::int32_t y = 0; y < 72; y += 71)
                         EXPECT_EQ(
                             std::memcmp(pixel_at(sheet.rows.data(), row_stride(874), 1461,
                                                  tile_x(c), r * row_pitch + 1 + y),
                                         pixel_at(tile.data(), row_stride(96), 72, 0, y), 3 * 96),
                             0)
                             << tiles[i] << " row " << y;
                 }
             },
             "The previous Terrain96x48.bmp is in the Trash.\nDone!\n");
     }},
    {"a PNG tile with transparent pixels is refused, and no sheet is written",
     [](const work_tree& work) {
         work.write_picture("out.bmp", 874, 1461, 5);
         work.write_picture("Tiles/tile_r00_c00.bmp", 96, 72, 3);
         png_picture p;
         p.width = 96;
         p.height = 72;
         p.colour_type = 6;
         p.samples.assign(96 * 72 * 4, 200);
         for (std::int32_t y = 0; y < 72; ++y)
             for (std::int32_t x = 0; x < 96; ++x) p.sample(x, y, 3) = 255;
         // Makes 10 pixels fully transparent, and the next line makes one that is barely so, 254
         // of 255, which must count too: 11 in all. Counted from the top left, the first is at x
         // 10, y 7, although the other has the smaller x.
         for (std::int32_t x = 10; x < 20; ++x) p.sample(x, 7, 3) = 0;  // 10 pixels on row 7
         p.sample(5, 60, 3) = 254;
         work.write("Tiles/tile_r01_c02.png", encode_png(p));
         return fails(
             {"rebuild", "out.bmp", "Tiles"},
             "Error: Can't use Tiles/tile_r01_c02.png: 11 of its pixels are transparent "
             "(the first at x 10, y 7 from the top left); the sheet has no transparency, "
             "so fill them with a colour and save again.\n"
             "Error: out.bmp was not written; fix or remove the files above and run again.\n");
     }},
    {"a rebuild names every refused file of the folder, in name order",
     [](const work_tree& work) {
         work.write_picture("out.bmp", 900, 1500, 5);
         work.write("Tiles/Bottom.bmp", {});
         work.write_picture("Tiles/Right.bmp", 26, 1461, 1);
         work.write_picture("Tiles/Right.bmp.png", 26, 1461, 2);
         work.write_picture("Tiles/tile_r00_c00.bmp", 96, 72, 3);
         work.write_picture("Tiles/tile_r00_c00.png", 96, 72, 4);
         png_picture p;
         p.width = 96;
         p.height = 72;
         p.colour_type = 6;
         p.samples.assign(96 * 72 * 4, 255);
         p.sample(3, 5, 3) = 0;
         work.write("Tiles/tile_r00_c01.png", encode_png(p));
         work.write_picture("Tiles/tile_r03_c03.bmp", 95, 72);
         // A good tile that has a stray .jpg beside it. The expected text complains of the .jpg
         // alone, and the good tile at row 12, column 7 must not be mentioned either, so the row
         // also checks that nothing is reported without cause.
         work.write_picture("Tiles/tile_r05_c05.bmp", 96, 72, 6);
         work.write_picture("Tiles/tile_r05_c05.jpg", 96, 72, 7);
         work.write_picture("Tiles/TILE_R10_C00.GIF", 96, 72, 8);
         work.write_picture("Tiles/tile_r12_c07.bmp", 96, 72, 9);
         work.write("Tiles/tile_r19_c08.bmp", bytes(60, 'x'));
         return fails(
             {"rebuild", "out.bmp", "Tiles"},
             "Error: Can't read Tiles/Bottom.bmp: the file is empty.\n"
             "Error: Can't use Tiles/Right.bmp.png: rename it to Right.png, and remove or "
             "rename the old Right.bmp (Windows hides the last part of its name, .png).\n"
             "Error: Tiles/tile_r00_c00.bmp and Tiles/tile_r00_c00.png are both there; keep "
             "one.\n"
             "Error: Can't use Tiles/tile_r00_c01.png: 1 of its pixels is transparent (the first "
             "at x 3, y 5 from the top left); the sheet has no transparency, so fill them with a "
             "colour and save again.\n"
             "Error: Tiles/tile_r03_c03.bmp is 95 x 72, not 96 x 72.\n"
             "Error: Can't use Tiles/tile_r05_c05.jpg: a tile must be a BMP or PNG file named "
             "tile_r05_c05.bmp or tile_r05_c05.png.\n"
             "Error: Can't use Tiles/TILE_R10_C00.GIF: a tile must be a BMP or PNG file named "
             "tile_r10_c00.bmp or tile_r10_c00.png.\n"
             "Error: Can't read Tiles/tile_r19_c08.bmp: it is not a BMP or PNG picture.\n"
             "Error: out.bmp was not written; fix or remove the files above and run again.\n");
     }},
    {"rebuild takes a tile whose name is in capitals",
     [](const work_tree& work) {
         work.write_picture("Tiles/TILE_R00_C00.BMP", 96, 72, 3);
         // 10 rows of margin make the sheet 1471 high, which shows that bottom.BMP was found as
         // well as the tile.
         work.write_picture("Tiles/bottom.BMP", 874, 10, 2);
         return works(
             {"rebuild", "out.bmp", "Tiles"}, {"out.bmp"},
             [](const work_tree& w) {
                 const decoded sheet = read_test_bitmap(w / "out.bmp");
                 ASSERT_EQ(sheet.height, 1471);
                 const bytes tile = test_pixels(96, 72, 3);
                 EXPECT_EQ(std::memcmp(pixel_at(sheet.rows.data(), row_stride(874), 1471, 1, 1),
                                       pixel_at(tile.data(), row_stride(96), 72, 0, 0), 3 * 96),
                           0);
             },
             missing_tiles(179) + "Done!\n");
     }},
    {"rebuild takes a tile under a png name, known by its first bytes",
     [](const work_tree& work) {
         work.write_picture("Tiles/tile_r00_c00.bmp", 96, 72, 3);
         work.write_picture("Tiles/tile_r00_c01.png", 96, 72, 4);  // a BMP inside
         return works(
             {"rebuild", "out.bmp", "Tiles"}, {"out.bmp"},
             [](const work_tree& w) {
                 const decoded sheet = read_test_bitmap(w / "out.bmp");
                 const bytes tile = test_pixels(96, 72, 4);
                 EXPECT_EQ(
                     std::memcmp(pixel_at(sheet.rows.data(), row_stride(874), 1461, tile_x(1), 1),
                                 pixel_at(tile.data(), row_stride(96), 72, 0, 0), 3 * 96),
                     0);
             },
             missing_tiles(178) + "Done!\n");
     }},
    {"a tile saved both as BMP and as PNG is refused, both named",
     [](const work_tree& work) {
         work.write_picture("out.bmp", 874, 1461, 5);
         work.write_picture("Tiles/tile_r02_c03.bmp", 96, 72, 3);
         work.write_picture("Tiles/TILE_R02_C03.PNG", 96, 72, 4);
         return fails(
             {"rebuild", "out.bmp", "Tiles"},
             "Error: Tiles/tile_r02_c03.bmp and Tiles/TILE_R02_C03.PNG are both there; keep "
             "one.\nError: out.bmp was not written; fix or remove the files above and run "
             "again.\n");
     }},
    {"rebuild with a text file and an empty file under tile names",
     [](const work_tree& work) {
         work.write_picture("Tiles/tile_r00_c00.bmp", 96, 72, 3);
         const std::string text = "my notes\n";
         work.write("Tiles/tile_r00_c01.bmp", bytes(text.begin(), text.end()));
         work.write("Tiles/tile_r00_c02.bmp", {});
         return fails(
             {"rebuild", "out.bmp", "Tiles"},
             "Error: Can't read Tiles/tile_r00_c01.bmp: it is not a BMP or PNG picture.\n"
             "Error: Can't read Tiles/tile_r00_c02.bmp: the file is empty.\n"
             "Error: out.bmp was not written; fix or remove the files above and run again.\n");
     }},
    {"rebuild with Right.bmp missing and a Bottom.bmp wider than the grid block",
     [](const work_tree& work) {
         work.write_picture("Tiles/Bottom.bmp", 1000, 39, 2);
         return fails_writing(
             {"rebuild", "out.bmp", "Tiles"},
             "Error: Tiles/Bottom.bmp is 1000 x 39, but without Tiles/Right.bmp the "
             "sheet is 874 wide; only its left 874 x 39 is used.\n" +
                 missing_tiles(180) + "Done!\n",
             {"out.bmp"}, [](const work_tree& w) {
                 const decoded sheet = read_test_bitmap(w / "out.bmp");
                 EXPECT_EQ(sheet.width, 874);
                 EXPECT_EQ(sheet.height, 1500);
             });
     }},

    // ---- Out of memory: one line, and every file as it was ----
    {"extract from a sheet that needs more memory than there is",
     [](const work_tree& work) {
         // 372 kB of file, 6000 x 6000 pixels: 108 MB once decoded.
         work.write("sheet.bmp", rle8_sheet(6000, 6000));
         work.write_picture(tile_file_name("Tiles", 4, 4), 96, 72);  // an earlier tile set
         return fails_for_lack_of_memory({"extract", "sheet.bmp", "Tiles"});
     }},
    {"rebuild of a sheet that needs more memory than there is",
     [](const work_tree& work) {
         work.write_picture("out.bmp", 5, 3);
         // A Bottom.bmp of 1 x 40000 pixels (160 kB) makes the sheet
         // 874 x 41461: 108 MB.
         work.write_picture("Tiles/Bottom.bmp", 1, 40000, 2);
         work.write_picture(tile_file_name("Tiles", 0, 0), 96, 72, 3);
         return fails_for_lack_of_memory({"rebuild", "out.bmp", "Tiles"});
     }},
    // ---- Files dropped on the program: each path is one job ----
    {"a dropped sheet goes into a folder named after it, beside it",
     [](const work_tree& work) {
         work.write_picture("Orvek Graphics/Terrain96x48.bmp", 900, 1500, 5);
         return dropped({"Orvek Graphics/Terrain96x48.bmp"},
                        "Terrain96x48.bmp: 180 tiles and Right.bmp, Bottom.bmp written to Orvek "
                        "Graphics/Terrain96x48.\n",
                        true, {"Orvek Graphics/Terrain96x48"}, [](const work_tree& w) {
                            holds_tile_set(w, "Orvek Graphics/Terrain96x48", 5);
                        });
     }},
    {"a dropped sheet of the grid block's size writes no margins",
     [](const work_tree& work) {
         work.write_picture("Grid.bmp", 874, 1461, 5);
         return dropped({"Grid.bmp"}, "Grid.bmp: 180 tiles written to Grid.\n", true, {"Grid"},
                        [](const work_tree& w) { EXPECT_EQ(file_names(w / "Grid").size(), 180u); });
     }},
    {"a dropped tile folder becomes the sheet named after it, beside it",
     [](const work_tree& work) {
         write_tile_set(work, "My Tiles/Terrain96x48");
         // The path is given with a '/' at its end. The line on missing tiles repeats it as given,
         // while the name of the sheet is formed without it.
         return dropped(
             {"My Tiles/Terrain96x48/"},
             "179 of the 180 tiles are missing in My Tiles/Terrain96x48/; their cells "
             "are grey.\nTerrain96x48: My Tiles/Terrain96x48.bmp rebuilt from 1 tile and "
             "Right.bmp, Bottom.bmp.\n",
             true, {"My Tiles/Terrain96x48.bmp"}, [](const work_tree& w) {
                 const decoded sheet = read_test_bitmap(w / "My Tiles/Terrain96x48.bmp");
                 EXPECT_EQ(sheet.width, 900);
                 EXPECT_EQ(sheet.height, 1500);
             });
     }},
    {"a dropped sheet and a dropped folder are done in order",
     [](const work_tree& work) {
         work.write_picture("a.bmp", 900, 1500, 6);
         work.write_picture("Set/Right.bmp", 26, 1461, 1);
         // The jobs' lines must come in the order of the arguments, not sorted by name or kind.
         // Set has a Right.bmp and no tile, which is enough for a sheet of 900 x 1461 with all
         // cells grey.
         return dropped({"Set", "a.bmp"},
                        "180 of the 180 tiles are missing in Set; their cells are grey.\n"
                        "Set: Set.bmp rebuilt from Right.bmp.\n"
                        "a.bmp: 180 tiles and Right.bmp, Bottom.bmp written to a.\n",
                        true, {"Set.bmp", "a"}, [](const work_tree& w) {
                            EXPECT_EQ(read_test_bitmap(w / "Set.bmp").width, 900);
                            holds_tile_set(w, "a", 6);
                        });
     }},
    {"a drop with a path that names nothing shows the usage text and does nothing",
     [](const work_tree& work) {
         work.write_picture("sheet.bmp", 900, 1500);
         // The first path is a proper sheet, yet it must not be extracted: one path that names
         // nothing stops the whole drop before any job. The expected text is the one printed with
         // no argument, and the status is 2.
         expectation e = fails({"sheet.bmp", "missing.bmp"}, usage_text());
         e.status = 2;
         return e;
     }},
    {"a dropped folder whose sheet can't be written",
     [](const work_tree& work) {
         write_tile_set(work, "Tiles");
         work.make_folders("Tiles.bmp");
         return fails({"Tiles"}, "Error: Can't open Tiles.bmp for writing: it is a folder.\n");
     }},
    {"a dropped folder without tiles writes no sheet, and an existing one stays",
     [](const work_tree& work) {
         work.make_folders("Empty");
         work.write_picture("Empty.bmp", 900, 1500);
         return fails({"Empty"},
                      "Error: No tiles were found in Empty; Empty.bmp was not written.\n");
     }},
    {"a dropped folder with a refused tile writes no sheet",
     [](const work_tree& work) {
         write_tile_set(work, "Set");
         work.write(tile_file_name("Set", 0, 1), bytes(10, 'x'));
         return fails({"Set"},
                      "Error: Can't read " + tile_file_name("Set", 0, 1) +
                          ": it is not a BMP or PNG picture.\nError: Set.bmp was not written; "
                          "fix or remove the files above and run again.\n");
     }},
    {"a dropped sheet that is too small, then one that is not",
     [](const work_tree& work) {
         work.write_picture("Small.bmp", 800, 600);
         work.write_picture("Big.bmp", 900, 1500, 7);
         // A job that fails doesn't stop the ones after it, but it makes the status 1. Only the
         // folder Big may appear; there must be none for the small sheet.
         return dropped({"Small.bmp", "Big.bmp"},
                        "Error: Small.bmp is 800 x 600; a sheet must be at least 874 x 1461.\n"
                        "Tileset bitmap must be 874 x 1461 or larger\n"
                        "Big.bmp: 180 tiles and Right.bmp, Bottom.bmp written to Big.\n",
                        false, {"Big"}, [](const work_tree& w) { holds_tile_set(w, "Big", 7); });
     }},
    {"a dropped sheet with a read-only tile in its folder",
     [](const work_tree& work) {
         work.write_picture("Sheet.bmp", 900, 1500, 8);
         work.write_picture(tile_file_name("Sheet", 5, 5), 96, 72, 9);
         work.set_mode(tile_file_name("Sheet", 5, 5), 0444);
         expectation e = dropped({"Sheet.bmp"},
                                 "Error: " + tile_file_name("Sheet", 5, 5) +
                                     " is read-only; it was left as it was.\nSheet.bmp: 179 tiles "
                                     "and Right.bmp, Bottom.bmp written to Sheet.\n",
                                 false, {"Sheet"});
         return e;
     }},
    {"a dropped root folder has no name to give a sheet",
     [](const work_tree& work) {
         work.write_picture("sheet.bmp", 900, 1500);
         // The folder "." has no name of its own to add .bmp to, so the line asks for both names
         // instead of making one up.
         return fails({"."},
                      "Error: Can't name a sheet after the folder .; name both: vemdra "
                      "rebuild <sheet> <folder>.\n");
     }},
    // ---- A sheet dropped together with its tile folder: nothing is done ----
    {"a sheet dropped with its tile folder, the sheet first",
     [](const work_tree& work) {
         work.write_picture("Terrain96x48.bmp", 900, 1500, 5);
         write_tile_set(work, "Terrain96x48");
         return fails({"Terrain96x48.bmp", "Terrain96x48"},
                      dropped_together("Terrain96x48.bmp", "Terrain96x48"));
     }},
    {"a sheet dropped with its tile folder, the folder first",
     [](const work_tree& work) {
         work.write_picture("Graphics/Terrain96x48.bmp", 900, 1500, 5);
         write_tile_set(work, "Graphics/Terrain96x48");
         // The expected line uses the bare names, without "Graphics/" and without the '/' that
         // ends the folder's path, and puts the sheet first whatever the order of the drop.
         return fails({"Graphics/Terrain96x48/", "Graphics/Terrain96x48.bmp"},
                      dropped_together("Terrain96x48.bmp", "Terrain96x48"));
     }},
    {"the game's sheet dropped with the Tiles folder beside it",
     [](const work_tree& work) {
         work.write_picture("Terrain96x48.bmp", 900, 1500, 5);
         write_tile_set(work, "Tiles");
         work.write_picture("Other.bmp", 900, 1500, 6);
         // Other.bmp comes first and belongs to no dropped folder, yet it isn't extracted either:
         // the pair has to be found before the first job starts.
         return fails({"Other.bmp", "Tiles", "Terrain96x48.bmp"},
                      dropped_together("Terrain96x48.bmp", "Tiles"));
     }},
    // ---- A dropped folder rebuilds the sheet it belongs to ----
    {"a dropped folder rebuilds the sheet named after it in another letter case",
     [](const work_tree& work) {
         work.write_picture("Terrain96x48.BMP", 900, 1500, 5);
         write_tile_set(work, "Terrain96x48");
         // The existing file keeps its name in capitals, and no second sheet called
         // Terrain96x48.bmp may appear beside it, which is possible where the file system tells
         // letter case apart.
         return dropped({"Terrain96x48"},
                        missing_tiles(179, "Terrain96x48") +
                            "The previous Terrain96x48.BMP is in the Trash.\n"
                            "Terrain96x48: Terrain96x48.BMP rebuilt from 1 tile and Right.bmp, "
                            "Bottom.bmp.\n",
                        true, {"Terrain96x48.BMP"},
                        [](const work_tree& w) { holds_rebuilt_tile_set(w, "Terrain96x48.BMP"); });
     }},
    {"a dropped Tiles folder rebuilds the game's sheet beside it",
     [](const work_tree& work) {
         work.write_picture("Graphics/Terrain96x48.bmp", 900, 1500, 5);
         write_tile_set(work, "Graphics/Tiles");
         return dropped(
             {"Graphics/Tiles"},
             missing_tiles(179, "Graphics/Tiles") +
                 "The previous Graphics/Terrain96x48.bmp is in the Trash.\n"
                 "Tiles: Graphics/Terrain96x48.bmp (the sheet beside Tiles) rebuilt from 1 tile "
                 "and Right.bmp, Bottom.bmp.\n",
             true, {"Graphics/Terrain96x48.bmp"},
             [](const work_tree& w) { holds_rebuilt_tile_set(w, "Graphics/Terrain96x48.bmp"); });
     }},
    {"a dropped folder extracted in place rebuilds the game's sheet inside it",
     [](const work_tree& work) {
         work.write_picture("Graphics/Terrain96x48.bmp", 900, 1500, 5);
         write_tile_set(work, "Graphics");
         return dropped(
             {"Graphics"},
             missing_tiles(179, "Graphics") +
                 "The previous Graphics/Terrain96x48.bmp is in the Trash.\n"
                 "Graphics: Graphics/Terrain96x48.bmp (the sheet inside Graphics) rebuilt from 1 "
                 "tile and Right.bmp, Bottom.bmp.\n",
             true, {"Graphics/Terrain96x48.bmp"},
             [](const work_tree& w) { holds_rebuilt_tile_set(w, "Graphics/Terrain96x48.bmp"); });
     }},
    {"a dropped folder without a sheet beside or inside it gets a new one named after it",
     [](const work_tree& work) {
         work.write_picture("Graphics/Terrain96x48.bmp/x.bmp", 5, 3);  // a folder, no sheet
         write_tile_set(work, "Graphics/Tiles");
         // Terrain96x48.bmp exists here but as a folder, so it can't be taken for the game's
         // sheet, and the name falls back to the folder's own with .bmp added.
         return dropped({"Graphics/Tiles"},
                        missing_tiles(179, "Graphics/Tiles") +
                            "Tiles: Graphics/Tiles.bmp rebuilt from 1 tile and Right.bmp, "
                            "Bottom.bmp.\n",
                        true, {"Graphics/Tiles.bmp"}, [](const work_tree& w) {
                            holds_rebuilt_tile_set(w, "Graphics/Tiles.bmp");
                        });
     }},
    {"the sheet named after a dropped folder comes before the game's sheet beside it",
     [](const work_tree& work) {
         work.write_picture("Terrain96x48.bmp", 900, 1500, 5);
         // In lower case on purpose: the sheet named after the folder must win over
         // Terrain96x48.bmp even when its letter case differs, and the other sheet must stay as it
         // was.
         work.write_picture("tiles.bmp", 900, 1500, 6);
         write_tile_set(work, "Tiles");
         return dropped({"Tiles"},
                        missing_tiles(179) +
                            "The previous tiles.bmp is in the Trash.\n"
                            "Tiles: tiles.bmp rebuilt from 1 tile and Right.bmp, Bottom.bmp.\n",
                        true, {"tiles.bmp"},
                        [](const work_tree& w) { holds_rebuilt_tile_set(w, "tiles.bmp"); });
     }},
    {"the game's sheet beside a dropped folder comes before the one inside it",
     [](const work_tree& work) {
         work.write_picture("terrain96x48.bmp", 900, 1500, 5);
         work.write_picture("Tiles/Terrain96x48.bmp", 900, 1500, 6);
         write_tile_set(work, "Tiles");
         return dropped({"Tiles"},
                        missing_tiles(179) +
                            "The previous terrain96x48.bmp is in the Trash.\n"
                            "Tiles: terrain96x48.bmp (the sheet beside Tiles) rebuilt from 1 tile "
                            "and Right.bmp, Bottom.bmp.\n",
                        true, {"terrain96x48.bmp"},
                        [](const work_tree& w) { holds_rebuilt_tile_set(w, "terrain96x48.bmp"); });
     }},
    {"a dropped folder's line names the margins as they were found",
     [](const work_tree& work) {
         // The files hold BMP data under .png names, and the line must give each name in the
         // letter case found in the folder, right margin first.
         work.write_picture("Set/right.PNG", 26, 1461, 1);
         work.write_picture("Set/BOTTOM.png", 900, 39, 2);
         work.write_picture(tile_file_name("Set", 0, 0), 96, 72, 3);
         return dropped({"Set"},
                        missing_tiles(179, "Set") +
                            "Set: Set.bmp rebuilt from 1 tile and right.PNG, BOTTOM.png.\n",
                        true, {"Set.bmp"},
                        [](const work_tree& w) { holds_rebuilt_tile_set(w, "Set.bmp"); });
     }},
    // ---- Paths after a command word ----
    {"extract given three paths does nothing",
     [](const work_tree& work) {
         work.write_picture("sheet.bmp", 900, 1500);
         expectation e =
             fails({"extract", "sheet.bmp", "My", "Tiles"}, too_many_paths("extract", 3));
         e.status = 2;
         return e;
     }},
    {"rebuild given four paths does nothing",
     [](const work_tree& work) {
         write_tile_set(work, "Tiles");
         // A path with a space that lost its quotes arrives as two arguments, so what was meant as
         // two or three paths is counted as 4. Tiles exists, but nothing may be done with it.
         expectation e = fails({"rebuild", "C:\\Program", "Files\\x.bmp", "Tiles", "more"},
                               too_many_paths("rebuild", 4));
         e.status = 2;
         return e;
     }},
    {"a sheet path cut at a space: the whole path is suggested",
     [](const work_tree& work) {
         work.write_picture("My Sheets/T.bmp", 900, 1500);
         // "My" and "Sheets/T.bmp" joined by a space name a file that exists, and that is what
         // brings out the suggestion. The row with a folder called "My Sheets" shows that a joined
         // name that is no file brings none.
         return fails(
             {"extract", "My", "Sheets/T.bmp"},
             "Error: Can't open My for reading: there is no such file.\n(did you mean \"My "
             "Sheets/T.bmp\"? Put paths with spaces in quotes.)\n");
     }},
    {"a sheet path to rebuild cut at a space: the whole path is suggested",
     [](const work_tree& work) {
         work.write_picture("My Sheets/T.bmp", 900, 1500);
         return fails({"rebuild", "My", "Sheets/T.bmp"},
                      "Error: There is no folder Sheets/T.bmp; My was not written.\n(did you mean "
                      "\"My Sheets/T.bmp\"? Put paths with spaces in quotes.)\n");
     }},
    {"two paths that name no file joined either: no suggestion",
     [](const work_tree& work) {
         work.make_folders("My Sheets");
         return fails({"extract", "My", "Sheets"},
                      "Error: Can't open My for reading: there is no such file.\n");
     }},
    // ---- Why a file could not be opened for reading ----
    {"a sheet without read permission",
     [](const work_tree& work) {
         work.write_picture("sheet.bmp", 900, 1500);
         work.set_mode("sheet.bmp", 0);
         expectation e = fails({"extract", "sheet.bmp", "Tiles"},
                               "Error: Can't open sheet.bmp for reading: permission denied.\n");
         // The superuser may read files whatever their mode, so without this limit the row would
         // mean nothing when the tests run as root.
         e.limits.without_file_privileges = true;
         return e;
     }},
    {"a tile without read permission",
     [](const work_tree& work) {
         write_tile_set(work, "Tiles");
         work.write_picture(tile_file_name("Tiles", 1, 1), 96, 72);
         work.set_mode(tile_file_name("Tiles", 1, 1), 0);
         expectation e = fails({"rebuild", "out.bmp", "Tiles"},
                               "Error: Can't open " + tile_file_name("Tiles", 1, 1) +
                                   " for reading: permission denied.\nError: out.bmp was not "
                                   "written; fix or remove the files above and run again.\n");
         e.limits.without_file_privileges = true;
         return e;
     }},
    {"a sheet name longer than the system allows",
     [](const work_tree&) {
         // 304 characters in one name, over the 255 that a name may have, although the path as a
         // whole is far below the path limit.
         const std::string sheet = std::string(300, 's') + ".bmp";
         return fails({"extract", sheet, "Tiles"},
                      "Error: Can't open " + sheet + " for reading: the name is too long.\n");
     }},
    {"a sheet under a folder that is a file",
     [](const work_tree& work) {
         work.write("notes", bytes{'x'});
         // The system has an error of its own for a path that leads through a file, and the row
         // expects it to be told in the same words as a missing file.
         return fails({"extract", "notes/sheet.bmp", "Tiles"},
                      "Error: Can't open notes/sheet.bmp for reading: there is no such file.\n");
     }},
    {"a socket as the sheet and under a tile name",
     [](const work_tree& work) {
         work.make_socket("sheet.bmp");
         write_tile_set(work, "Tiles");
         // The folder must exist before this call, since make_socket makes none; write_tile_set
         // has just created it.
         work.make_socket(tile_file_name("Tiles", 2, 2));
         expectation e =
             fails_writing({"extract", "sheet.bmp", "Tiles"},
                           "Error: Can't read sheet.bmp: it is not a regular file.\n", {}, {});
         return e;
     }},
    {"a socket under a tile name",
     [](const work_tree& work) {
         write_tile_set(work, "Tiles");
         work.make_socket(tile_file_name("Tiles", 2, 2));
         return fails({"rebuild", "out.bmp", "Tiles"},
                      "Error: Can't read " + tile_file_name("Tiles", 2, 2) +
                          ": it is not a regular file.\nError: out.bmp was not written; fix or "
                          "remove the files above and run again.\n");
     }},
};

// ---- Edits saved under a stray name: refused whether or not the file is
// there under its own name ----

struct stray_name {
    const char* name;      // in the folder Tiles
    // Where the file would be without the stray ending. It is written in the second variant of
    // each case; the stray names that end in .png.png also have a .bmp here, so that the old file
    // has another ending than the new name.
    const char* own_name;  // the file's own name, which the old file has
    std::int32_t width, height;
    const char* advice;           // after "Error: Can't use Tiles/<name>: "
    // Needed for the doubled endings, where a plain renaming would leave two files for one tile.
    // The names with a foreign ending get the same advice either way and have null here.
    const char* advice_with_old;  // the same with the old file there; null: the same
};

// The 13 entries become 26 tests. Width and height are the right ones for the tile or margin, so
// that the name is the one reason for refusing the file.
const stray_name stray_names[] = {
    {"tile_r15_c04.bmp.png", "tile_r15_c04.bmp", 96, 72,
     "rename it to tile_r15_c04.png (Windows hides the last part of its name, .png)",
     "rename it to tile_r15_c04.png, and remove or rename the old tile_r15_c04.bmp (Windows "
     "hides the last part of its name, .png)"},
    {"tile_r01_c02.png.png", "tile_r01_c02.bmp", 96, 72,
     "rename it to tile_r01_c02.png (Windows hides the last part of its name, .png)",
     "rename it to tile_r01_c02.png, and remove or rename the old tile_r01_c02.bmp (Windows "
     "hides the last part of its name, .png)"},
    {"tile_r01_c03.bmp.bmp", "tile_r01_c03.bmp", 96, 72,
     "rename it to tile_r01_c03.bmp (Windows hides the last part of its name, .bmp)",
     "rename it to tile_r01_c03.bmp, and remove or rename the old tile_r01_c03.bmp (Windows "
     "hides the last part of its name, .bmp)"},
    {"Tile_R02_C02.Bmp.PNG", "tile_r02_c02.bmp", 96, 72,
     "rename it to tile_r02_c02.png (Windows hides the last part of its name, .PNG)",
     "rename it to tile_r02_c02.png, and remove or rename the old tile_r02_c02.bmp (Windows "
     "hides the last part of its name, .PNG)"},
    {"Right.bmp.png", "Right.bmp", 26, 1461,
     "rename it to Right.png (Windows hides the last part of its name, .png)",
     "rename it to Right.png, and remove or rename the old Right.bmp (Windows hides the last "
     "part of its name, .png)"},
    {"tile_r00_c04.jpg", "tile_r00_c04.bmp", 96, 72,
     "a tile must be a BMP or PNG file named tile_r00_c04.bmp or tile_r00_c04.png", nullptr},
    {"tile_r00_c04.jpeg", "tile_r00_c04.bmp", 96, 72,
     "a tile must be a BMP or PNG file named tile_r00_c04.bmp or tile_r00_c04.png", nullptr},
    {"tile_r00_c04.gif", "tile_r00_c04.bmp", 96, 72,
     "a tile must be a BMP or PNG file named tile_r00_c04.bmp or tile_r00_c04.png", nullptr},
    {"tile_r00_c04.tif", "tile_r00_c04.bmp", 96, 72,
     "a tile must be a BMP or PNG file named tile_r00_c04.bmp or tile_r00_c04.png", nullptr},
    {"tile_r00_c04.tiff", "tile_r00_c04.bmp", 96, 72,
     "a tile must be a BMP or PNG file named tile_r00_c04.bmp or tile_r00_c04.png", nullptr},
    {"tile_r00_c04.webp", "tile_r00_c04.bmp", 96, 72,
     "a tile must be a BMP or PNG file named tile_r00_c04.bmp or tile_r00_c04.png", nullptr},
    {"TILE_R07_C01.JPG", "tile_r07_c01.bmp", 96, 72,
     "a tile must be a BMP or PNG file named tile_r07_c01.bmp or tile_r07_c01.png", nullptr},
    {"Bottom.jpeg", "Bottom.bmp", 874, 39,
     "a margin must be a BMP or PNG file named Bottom.bmp or Bottom.png", nullptr},
};

// Each stray name alone and beside the old file: no sheet is written, the
// old one stays as it was.
std::vector<failure_case> stray_name_cases() {
    std::vector<failure_case> cases;
    for (const stray_name& stray : stray_names) {
        for (const bool with_old : {false, true}) {
            const std::string name = std::string(stray.name) +
                                     (with_old ? " beside the old file" : " alone") +
                                     " stops the rebuild";
            cases.push_back(
                {name, [stray, with_old](const work_tree& work) {
                     work.write_picture("out.bmp", 900, 1500, 5);
                     // A proper tile in another cell, so the folder isn't empty and the expected
                     // refusal can't be confused with the one for a folder without tiles.
                     work.write_picture(tile_file_name("Tiles", 19, 8), 96, 72, 3);
                     const std::string folder = "Tiles/";
                     work.write_picture(folder + stray.name, stray.width, stray.height, 6);
                     if (with_old)
                         work.write_picture(folder + stray.own_name, stray.width, stray.height, 7);
                     // Falls back to the plain advice when there is no separate text for the case
                     // with the old file.
                     const char* advice = with_old && stray.advice_with_old != nullptr
                                              ? stray.advice_with_old
                                              : stray.advice;
                     return fails({"rebuild", "out.bmp", "Tiles"},
                                  "Error: Can't use Tiles/" + std::string(stray.name) + ": " +
                                      advice +
                                      ".\nError: out.bmp was not written; fix or "
                                      "remove the files above and run again.\n");
                 }});
        }
    }
    return cases;
}

// GoogleTest finds this by argument type, so it has to stay in the same namespace as failure_case.
// Without it a failing test would show the row as a dump of its bytes.
void PrintTo(const failure_case& c, std::ostream* out) { *out << c.name; }

// A row's name as a test name: its words joined by underscores.
std::string test_name(const std::string& name) {
    std::string out;
    for (const char* c = name.c_str(); *c != 0; ++c) {
        // GoogleTest takes letters, digits and underscores in a parameter's name. Any run of other
        // characters becomes one underscore and none is put at the start, so "0-byte tile" becomes
        // "0_byte_tile". The cast is needed because isalnum is undefined for negative values of
        // char.
        if (std::isalnum(static_cast<unsigned char>(*c)) != 0)
            out += *c;
        else if (!out.empty() && out.back() != '_')
            out += '_';
    }
    while (!out.empty() && out.back() == '_') out.pop_back();
    return out;
}

// Each row runs as a test of its own: --gtest_filter=Rows/FailureTest.*/<its name>.
class FailureTest : public testing::TestWithParam<failure_case> {};

TEST_P(FailureTest, GivesItsLinesAndStatusAndChangesNothingElse) {
    const failure_case& c = GetParam();
    // Declared before `expected`, so it is destroyed after it: a lock held by the row's check is
    // let go before the folder is emptied.
    const work_tree work;
    expectation expected = c.prepare(work);
    // Taken after `prepare`, so the row's own files are the starting point and only what the run
    // itself does counts as a change.
    const tree before = work.snapshot();
    expected.limits.folder = work.folder.path;
    const run_result r = run_vemdra(expected.args, expected.limits);
    EXPECT_EQ(r.status, expected.status);
    // The failure text is cut at 2,000 characters because some rows put paths of up to 10,000
    // characters into it, more than once.
    EXPECT_TRUE(matches(r.err, expected.err)) << "standard error:\n"
                                              << r.err.substr(0, 2000) << "\nexpected:\n"
                                              << expected.err.substr(0, 2000);
    // Messages belong on standard error, the "Done!" of a success too, so standard output must be
    // empty in each row.
    EXPECT_EQ(r.out, "");

    const tree after = work.snapshot();
    const auto allowed = [&](const std::string& path) {
        return may_change(path, expected.may_change);
    };
    std::vector<std::string> changed;
    // This loop finds files that vanished or differ, and the one after it finds files that are
    // new. Both are needed, since neither snapshot alone lists all the paths. A file that turned
    // into a folder or a link shows as a change of contents.
    for (const auto& [path, contents] : before) {
        const auto now = after.find(path);
        if ((now == after.end() || now->second != contents) && !allowed(path))
            changed.push_back(path);
    }
    for (const auto& [path, contents] : after)
        if (!before.count(path) && !allowed(path)) changed.push_back(path);
    // Reports how many paths changed but names just the first, cut short, as the paths can be very
    // long.
    EXPECT_TRUE(changed.empty()) << changed.size() << " files changed, the first: "
                                 << (changed.empty() ? "" : changed.front().substr(0, 300));
    // Runs last and also after failed EXPECTs above, so one run of a row shows all that is wrong
    // with it. It looks at the files that were exempt from the comparison.
    if (expected.check_after) expected.check_after(work);
}

// The second argument of each name below comes from test_name, so a single row can be picked by a
// filter made from its words.
INSTANTIATE_TEST_SUITE_P(Rows, FailureTest, testing::ValuesIn(failure_cases),
                         [](const auto& info) { return test_name(info.param.name); });
// A suite prefix of its own keeps these generated names apart from those of the table. The
// function is called once, when GoogleTest builds its list of tests, and ValuesIn copies what it
// returns.
INSTANTIATE_TEST_SUITE_P(StrayNames, FailureTest, testing::ValuesIn(stray_name_cases()),
                         [](const auto& info) { return test_name(info.param.name); });

// The pattern matcher the table relies on: '*' spans one line at most.
TEST(FailurePatternTest, PatternsMatchWithinOneLine) {
    // The '*' takes in "bad" and must leave the final '.' and the newline to the rest of the
    // pattern.
    EXPECT_TRUE(matches("Error: Can't read a.bmp: bad.\n", "Error: Can't read a.bmp: *.\n"));
    EXPECT_TRUE(matches("x: y.\nz\n", "x: *.\nz\n"));
    // The pattern ends with the first line. To go on, the '*' would have to take in "y." and then
    // the newline, which it may not, so the second line is left over and the match fails.
    EXPECT_FALSE(matches("x: y.\nx: z.\n", "x: *.\n"));
    // The text lacks the '.' that the pattern wants before the newline; a '*' can't stand in for
    // the characters that follow it.
    EXPECT_FALSE(matches("x: y\n", "x: *.\n"));
    EXPECT_FALSE(matches("Error: Can't read b.bmp: bad.\n", "Error: Can't read a.bmp: *.\n"));
}

}  // namespace
