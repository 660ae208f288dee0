// Watching folders for saved files, without polling: the process sleeps
// until the system reports a change in a watched folder or an interruption
// (Linux: inotify and a self-pipe for the signals; Windows:
// ReadDirectoryChangesW on overlapped folder handles and an event set by the
// console's Ctrl-C handler).
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// A file of a watched folder that changed: created, written, renamed into
// the folder, or (removed) deleted or renamed out of it.
struct folder_change {
    std::size_t folder = 0;  // the watched folder, as counted by add()
    std::string name;        // the file's name in it; empty: the system lost count (too many)
    bool removed = false;    // its last change took it away
    bool operator==(const folder_change&) const = default;
};

enum class watch_event {
    changes,      // files changed and the folders have been quiet since
    interrupted,  // Ctrl-C, a request to stop, the terminal or console closed
    folder_gone,  // a watched folder was removed or renamed
    failed,       // the system stopped reporting changes
};

// Watches folders until it goes. From its making until it goes it owns the
// interruptions: one that comes while the program does other work (a build)
// is held, and the next call of next() reports it at once, so that the work
// is never cut off half-way. A second one while the work still runs is left
// to the handler that was there before (guard_interruptions: the temporary
// file being written is removed and the program ends).
class folder_watcher {
public:
    folder_watcher();
    ~folder_watcher();
    folder_watcher(const folder_watcher&) = delete;
    folder_watcher& operator=(const folder_watcher&) = delete;

    // Starts watching the folder at `path` (its files, not its subfolders).
    // False when it can't be watched; `error` then says why in a player's
    // words ("there is no such folder", "permission denied", ...).
    bool add(const std::string& path, std::string& error);

    // Sleeps until a file whose name `wanted` accepts has changed in a
    // watched folder and no further such change came for `settle`, then
    // returns `changes` with each changed file once (its last change counts).
    // Changes that came while the program was busy are reported too, so that
    // a file saved during a build starts one more. On folder_gone, `which` is
    // the folder; on failed, `error` says why.
    watch_event next(const std::function<bool(std::string_view)>& wanted,
                     std::chrono::milliseconds settle, std::vector<folder_change>& changes,
                     std::size_t& which, std::string& error);

    struct state;

private:
    std::unique_ptr<state> state_;
};
