/*
 * Runs a job once, then again for each batch of saved tile files, until the player stops it or a
 * folder can no longer be watched. watch_rebuild and watch_apply only wrap their command in a
 * watched_job; watch_job owns the watcher, the loop and the exit status. The job returns its
 * outcome as text, and print_run puts the time and the cause before it.
 */
#include "cli/watch.hpp"

#include <cstdio>
#include <ctime>

#include "platform/watch.hpp"
#include "sheet/commands.hpp"
#include "sheet/layout.hpp"
#include "sheet/mod_commands.hpp"
#include "sheet/report.hpp"
#include "sheet/tile_set.hpp"

namespace {

// The local time of day, "21:40:03".
std::string time_of_day() {
    const std::time_t now = std::time(nullptr);
    const std::tm* local = std::localtime(&now);
    char text[16] = {};
    // Without a usable local time the text is empty, and the line is still printed.
    if (local == nullptr || std::strftime(text, sizeof text, "%H:%M:%S", local) == 0) return "";
    return text;
}

// "Tiles", "MyMod and OtherMod", "A, B and C".
std::string folder_list(const std::vector<std::string>& folders) {
    std::string list;
    for (std::size_t i = 0; i < folders.size(); ++i) {
        // For three folders, i = 1 adds ", " and i = 2, the last, adds " and ": "A, B and C".
        if (i > 0) list += i + 1 == folders.size() ? " and " : ", ";
        list += folder_for_people(folders[i]);
    }
    return list;
}

// What set a run off: "tile_r03_c04.png changed", "Right.bmp removed",
// "3 files changed". A file of one of several folders is named with its
// folder.
std::string cause_of(const std::vector<folder_change>& changes,
                     const std::vector<std::string>& folders) {
    if (changes.size() != 1) return std::to_string(changes.size()) + " files changed";
    const folder_change& change = changes.front();
    if (change.name.empty()) return "many files changed";  // the system lost count
    const std::string name =
        folders.size() == 1 ? change.name : path_in(folders[change.folder], change.name);
    // `change.folder` is an index into the folders, so they must be in the order they were added
    // to the watcher.
    return name + (change.removed ? " removed" : " changed");
}

// The first run has no cause, so its line goes straight from the time to the outcome.
void print_run(const std::string& cause, const std::string& outcome) {
    const std::string time = time_of_day();
    std::fprintf(stderr, "%s %s%s.\n", time.c_str(), cause.empty() ? "" : (cause + ": ").c_str(),
                 outcome.c_str());
    std::fflush(stderr);
}

}  // namespace

int watch_job(const watched_job& job) {
    // Watching starts before the first run, so that a save during it counts.
    folder_watcher watcher;
    for (const std::string& folder : job.folders) {
        std::string error;
        if (!watcher.add(folder_itself(folder), error)) {
            // The player still gets one run when a folder can't be watched. Its outcome text is
            // dropped, and the status is 1 however the run went.
            job.run();
            std::fprintf(stderr, "Error: Can't watch %s: %s.\n",
                         folder == "." ? folder_for_people(folder).c_str()
                                       : ("the folder " + folder).c_str(),
                         error.c_str());
            return 1;
        }
    }
    print_run("", job.run());
    std::fprintf(stderr, "Watching %s for saved tiles; press Ctrl-C to stop.\n",
                 folder_list(job.folders).c_str());
    std::fflush(stderr);
    // The filter also keeps a rebuild from setting itself off: a sheet such as Terrain96x48.bmp
    // written into the watched folder is no tile or margin name.
    const auto wanted = [](std::string_view name) {
        return is_tile_set_picture(std::string(name));
    };
    std::vector<folder_change> changes;
    for (;;) {
        std::size_t which = 0;
        std::string error;
        switch (watcher.next(wanted, settle_time, changes, which, error)) {
            case watch_event::changes: {
                const std::string cause = cause_of(changes, job.folders);
                // A run that fails shows only in its line; watching goes on, so the next save
                // tries again.
                print_run(cause, job.run());
                break;
            }
            case watch_event::interrupted:
                std::fprintf(stderr, "Stopped watching %s.\n", folder_list(job.folders).c_str());
                return 0;
            case watch_event::folder_gone:
                std::fprintf(stderr,
                             "Error: Stopped watching %s: the folder was removed or renamed.\n",
                             folder_for_people(job.folders[which]).c_str());
                // `which` tells the folder that is gone; losing one of several ends the watch for
                // all of them.
                return 1;
            case watch_event::failed:
                std::fprintf(stderr, "Error: Stopped watching %s: %s.\n",
                             folder_list(job.folders).c_str(), error.c_str());
                return 1;
        }
    }
}

int watch_rebuild(const std::string& sheet_path, const std::string& folder) {
    watched_job job;
    job.folders = {folder};
    // The lambda refers to the parameters instead of copying them. That holds because watch_job
    // runs it only before this function returns; a job kept for longer would need its own copies.
    job.run = [&] {
        const command_result result = rebuild_sheet(sheet_path, folder);
        // Judged by whether a sheet was written, not by all_done, so a rebuild that wrote its
        // sheet but left something undone still reads "rebuilt".
        return sheet_path + (result.written.target.empty() ? " was not rebuilt" : " rebuilt");
    };
    return watch_job(job);
}

int watch_apply(const std::string& sheet_path, const std::vector<std::string>& folders) {
    watched_job job;
    job.folders = folders;
    job.run = [&] {
        // apply_mods gives only a yes or no, so here anything short of success reads "was not
        // painted".
        const bool painted = apply_mods(sheet_path, folders);
        return sheet_path + (painted ? " painted" : " was not painted");
    };
    return watch_job(job);
}
