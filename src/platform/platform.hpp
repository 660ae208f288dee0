// The only place that knows which operating system the tool runs on: file
// access, folders, the console and the size warning.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

// The separator the system's players write between folder names, used to
// join a folder and a file name (either separator works in a path).
#ifdef _WIN32
inline constexpr char path_separator = '\\';
#else
inline constexpr char path_separator = '/';
#endif

// Makes sure there is a folder at `path`, creating one level when there is
// none. False when afterwards there is still no folder there; `error` then
// says why in a player's words. A folder it made is removed again by an
// interruption that comes while the folder is still empty.
bool make_folder(const std::string& path, std::string& error);

// A folder opened once, so that its files are opened by their names in it:
// any file of a folder the system lets the tool open can be read, however
// long the folder's path. Closed when it goes.
class readable_folder {
public:
    readable_folder() = default;
    ~readable_folder();
    readable_folder(readable_folder&& other) noexcept
        : handle(std::exchange(other.handle, -1)), path(std::move(other.path)) {}
    readable_folder& operator=(readable_folder&& other) noexcept {
        std::swap(handle, other.handle);
        std::swap(path, other.path);
        return *this;
    }
    readable_folder(const readable_folder&) = delete;
    readable_folder& operator=(const readable_folder&) = delete;

    std::intptr_t handle = -1;  // the open folder, where the system has such a thing
    std::string path;           // as it was opened
};

enum class folder_listing { ok, missing, not_a_folder, unreadable };

// The names of the entries of the folder at `path` ("." and ".." left out),
// in the order the system gives them; the folder stays open in `opened` for
// reading its files. missing: nothing is at `path` (or a file is on the way
// to it); not_a_folder: a file is; unreadable: the folder can't be listed
// (`error` says why).
folder_listing list_folder(const std::string& path, std::vector<std::string>& names,
                           readable_folder& opened, std::string& error);

// True where the program has a console window of its own, which closes the
// moment it ends (started by a double-click, or by dropping a file on it),
// and reads its input from it. False everywhere else: in a terminal or
// Command Prompt, in a script, with input redirected, and always on Linux.
bool own_console();

// Where own_console() holds, asks the player to press Enter and waits, so
// that the program's lines stay readable. Returns at once everywhere else.
void hold_own_console();

// The command line as the system handed it over, in UTF-8, where the system
// has one (Windows: the program splits it itself, see split_command_line);
// false where the program gets its arguments already split (Linux).
bool system_command_line(std::string& line);

enum class path_kind { nothing, file, folder };

// What the path names: nothing (no such file or folder, a folder on the way
// is missing, or the name is too long for one), a folder, or a file
// (anything else there: a file, a device, a pipe, or something the system
// won't say more of, such as a path through a folder without access).
path_kind kind_of_path(const std::string& path);

// Tells the player that the sheet is smaller than the grid block: a line on
// the standard error stream, or on Windows a message box with this text.
inline constexpr char size_warning_text[] = "Tileset bitmap must be 874 x 1461 or larger";
void show_size_warning();

// What the system says of a file when it is opened: its size and the time of
// its last change (on Windows the file time's 100 ns ticks, counted in
// seconds and nanoseconds like everywhere else).
struct file_stamp {
    std::uint64_t size = 0;
    std::int64_t modified_seconds = 0;
    std::int64_t modified_nanoseconds = 0;
    bool operator==(const file_stamp&) const = default;
};

// A file open for reading, with what the system said of it when it was
// opened. Closed when it goes.
class readable_file {
public:
    readable_file() = default;
    ~readable_file();
    readable_file(readable_file&& other) noexcept
        : handle(std::exchange(other.handle, -1)), stamp(other.stamp) {}
    readable_file& operator=(readable_file&& other) noexcept {
        std::swap(handle, other.handle);
        stamp = other.stamp;
        return *this;
    }
    readable_file(const readable_file&) = delete;
    readable_file& operator=(const readable_file&) = delete;

    std::intptr_t handle = -1;
    file_stamp stamp;  // size and time of the last change, at the open
};

enum class file_open { ok, absent, unopenable, not_a_file };

// Why a file could not be opened for reading when a folder is in its place.
inline constexpr char folder_in_the_way[] = "it is a folder";

// Opens the file at `path` for reading. absent: there is no such file.
// unopenable: something is there but can't be opened (a folder, no access, a
// name too long, another program holds it). not_a_file: it is something
// other than a regular file (a named pipe, a device, a socket); it is refused
// at once, without waiting for anything to be written to it. For each but ok,
// `reason` says why in the same words on every system: "there is no such
// file", folder_in_the_way, "permission denied", "the name is too long", "it
// is in use by another program", "it is not a regular file", or the system's
// own words for rarer reasons.
file_open open_for_reading(const std::string& path, readable_file& file, std::string& reason);
// The same for the file `name` of an open folder.
file_open open_for_reading(const readable_folder& folder, const std::string& name,
                           readable_file& file, std::string& reason);

// Reads `into.size()` bytes from `offset` of `file`. False (and `error` says
// why) when the read failed or the file ends before them.
bool read_at(const readable_file& file, std::uint64_t offset, std::span<std::uint8_t> into,
             std::string& error);

// True when the file's size or time of last change is no longer what it was
// at the open: it was written while it was read.
bool changed_since_open(const readable_file& file);

// Flushes to the disk the file open for reading, which is kept as it is (it
// holds already what would be written over it): so that it survives a power
// cut as a file written anew would. False when the system could not (then
// it is written anew instead).
bool flush_file_as_it_is(const readable_file& file);

// Memory for pictures and files: `size` bytes (at least one), or
// std::bad_alloc. On Linux a block of 2 MiB or more is 2 MiB aligned and
// advised for transparent huge pages, so that the kernel fills it with a
// fault per 2 MiB rather than per 4 KiB page (where the system has no huge
// pages, the advice is refused and nothing else changes).
std::uint8_t* allocate_pixels(std::size_t size);
void free_pixels(std::uint8_t* block) noexcept;

// Prepares the process for writing files: an interruption (Ctrl-C, the
// window or terminal closed, a request to stop) removes the temporary file
// being written before the program ends, and a write past a file-size limit
// fails as an ordinary error instead of ending the program.
void guard_interruptions();

enum class file_write {
    ok,
    cannot_create,
    read_only,
    failed,
    no_room,
    folder_refused,
    not_kept,
    set_aside
};

// Looks at the file that a new one has taken the place of (`previous`,
// open for reading: the very file that held the name at that moment) and
// says whether it holds something the new file does not, so that it goes to
// the Trash. It may take the file over (move from it).
using previous_check = std::function<bool(readable_file& previous)>;

// Writes the concatenation of `parts` to a new file beside `path` (beside the
// file it points to, when `path` is a symbolic link), flushes it to the disk
// and renames it over that file. On failure nothing is left behind, an
// existing file is untouched, and `error` says why: cannot_create (the file
// can't be made there), read_only (the existing file may not be written),
// failed (a write or the rename failed), no_room (the disk, the user's quota
// or a size limit is full, at whichever step: later files won't fit either),
// folder_refused (the folder itself takes no file: a read-only disk, no
// permission to write or search it; later files in it fail too). An existing
// file keeps its permissions, and its owner where the system allows.
//
// With a `check`, the file replaced is kept in the Trash (the Recycle Bin)
// when the check says so, and `kept` tells whether it was. The new file
// takes the old one's place first, in one step, and only then is the old
// one looked at and kept: so what is kept is exactly the file that was
// replaced, whatever a program saved there meanwhile, and an interruption
// at any moment leaves the name with the old file or the new one. Where the
// file system can't exchange two names in one step (FAT, exFAT), a copy of
// the old file goes to the Trash before the new one takes its name. Windows
// exchanges no names: there the old file first gets a second name of its
// own (a hard link, else a copy) in a folder beside it, the new file takes
// the name in one step, and the old one is looked at and kept from there.
// not_kept: the Trash could not take it; the old file is as it was, the new
// one gone, and `error` says why. set_aside: the Trash could not take it for
// sure, nor could it get its name back: the new file is in place, and
// `error` says why and where the old one is.
file_write replace_file(const std::string& path,
                        std::span<const std::span<const std::uint8_t>> parts, std::string& error,
                        const previous_check& check = {}, bool* kept = nullptr);

// Finishes what runs that ended without a chance to clean up (killed, or
// the machine went down) left beside the file at `path`: their temporary
// files are removed and the files they had taken away kept (see
// replace_file, which does this before its first file in a folder). For a
// command that may find nothing to write there.
void finish_earlier_runs_beside(const std::string& path);

// A file of a batch that could not be put in place when the batch finished.
struct unfinished_file {
    std::string path;
    file_write result;
    std::string error;
};

// Files written as one batch (the files of an extract): write() writes each
// file beside its target and sets the disk on its way, without waiting;
// finish() then waits until every file is on the disk and only then renames
// each over its target. The disk takes the files in one go rather than one
// by one, with the same guarantee as replace_file.
//
// The batch never needs more room than replacing the files one by one: when
// a file does not fit, the files written before it are put in place (which
// frees the room of the old files they replace) and it is tried again, the
// batch from then on half as long, down to a single file; no_room means that
// the file alone does not fit.
//
// finish() returns one entry per file that failed only at the flush (a disk
// that fills late); once the disk is full, the later files are dropped and
// their targets stay as they were. A batch that goes unfinished (an
// exception) is abandoned: its files not yet in place are removed, their
// targets untouched. Where the system offers nothing better, each file is
// simply finished as it is written.
class write_batch {
public:
    write_batch();
    ~write_batch();
    write_batch(const write_batch&) = delete;
    write_batch& operator=(const write_batch&) = delete;

    // As replace_file, within the batch. Every file of the batch is on the
    // disk before any of them takes its name; once the Trash could not take
    // a replaced file, no more are replaced (not_kept or set_aside for this
    // file, not_kept for those after it, with the Trash's reason).
    file_write write(const std::string& path, std::span<const std::span<const std::uint8_t>> parts,
                     std::string& error, const previous_check& check = {});
    // Puts every written file in place; the batch is then empty.
    std::vector<unfinished_file> finish();
    // The paths (as written) whose previous files went to the Trash so far.
    const std::vector<std::string>& kept() const;

    struct pending;  // the files written and not yet in place

private:
    std::unique_ptr<pending> pending_;
};

// A folder whose flush failed, and why in a player's words; both empty when
// every flush went through.
struct folder_failure {
    std::string folder;
    std::string reason;
};

// Flushes to the disk the folders that replace_file renamed files into, so
// that the new names survive a power cut. Called once a command's files are
// written; says which flush failed first, if any.
folder_failure flush_written_folders();

// ---- Keeping a player's files ----

// What players call the place deleted files go: "Recycle Bin" on Windows,
// "Trash" elsewhere.
const char* trash_name();

// Puts the regular file at `path` (the file it points to, for a symbolic
// link) into the player's Trash or Recycle Bin, from where the desktop's
// Restore puts it back at `path`. Its bytes are never copied.
//
// Linux and other POSIX systems: the freedesktop.org Trash of the user
// ($XDG_DATA_HOME/Trash, by default ~/.local/share/Trash) for a file on the
// same filesystem as that folder, else the Trash at the top of the file's
// own filesystem ($topdir/.Trash/$uid, or $topdir/.Trash-$uid); the folders
// are made as needed. The file is hard-linked into the Trash, so it stays
// at `path` too until a new file is renamed over it; only where the
// filesystem allows no hard link is it moved there instead. The entry is
// flushed to the disk before the call returns, so a power cut keeps it.
//
// Windows: the file is moved to the Recycle Bin of its drive; it is no
// longer at `path` afterwards. A drive whose deleted files the system would
// destroy rather than keep (a network drive, say) is refused.
//
// So after a true return the file may or may not still be at `path`: a
// caller writes the new file there either way. False when the file could
// not be kept; then it is at `path` as it was, nothing of the attempt is
// left in the Trash, and `reason` says why in a player's words (lower case,
// no full stop: "can't make the folder /media/stick/.Trash-1000: the disk
// is read-only").
bool keep_in_trash(const std::string& path, std::string& reason);

// Puts the file at `path` in the Trash as keep_in_trash does, for a file
// nothing is written over: afterwards it is no longer at `path`. False (and
// `reason`) when it could not be kept, or not taken away from `path`.
bool move_to_trash(const std::string& path, std::string& reason);

// True when `a` and `b` name one and the same file (following symbolic
// links): the same device and inode, or on Windows the same volume and file
// index, whatever names lead to it. False when either is missing.
bool same_file(const std::string& a, const std::string& b);

// True when the file at `path` is there and may not be replaced: Linux, no
// write permission (for root, no write bit at all); Windows, the read-only
// attribute. replace_file refuses such a file; a caller asks before it puts
// the file in the Trash, which on Windows would move it out of the way.
bool file_is_read_only(const std::string& path);

// ---- The end of a command ----

// Called by a command once every file it writes is in place and its folders
// are flushed: an interruption (Ctrl-C, the window or terminal closed, a
// request to stop) from then on ends the program with status 0, since
// nothing is left undone.
void mark_all_in_place();
