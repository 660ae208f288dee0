/*
 * Turns each dropped path into a drop_job, runs the jobs in the order given and prints a line for
 * each one that wrote something. A file becomes an extract job and a folder a rebuild job, whose
 * sheet find_folder_sheet then looks for on disk. Every job is built before the first one runs, so
 * dropped_together can compare them all and refuse the whole drop while nothing has been written.
 * After that a failing job does not stop the ones behind it; it only turns the exit status to 1.
 */
#include "cli/drop.hpp"

#include <cstdio>
#include <vector>

#include "platform/paths.hpp"
#include "platform/platform.hpp"
#include "sheet/layout.hpp"
#include "sheet/tile_set.hpp"

namespace {

// "180 tiles and Right.bmp, Bottom.bmp", "1 tile", "Right.png", "no files".
std::string files_written(const written_files& written) {
    // The margins are joined first because they decide the rest: with 180 tiles and both margins
    // the text is "180 tiles and Right.bmp, Bottom.bmp", with 0 tiles the margins stand alone.
    std::string margins;
    if (written.right) margins = written.right_file;
    if (written.bottom) margins += (margins.empty() ? "" : ", ") + written.bottom_file;
    if (written.tiles == 0) return margins.empty() ? "no files" : margins;
    std::string tiles = std::to_string(written.tiles) + (written.tiles == 1 ? " tile" : " tiles");
    return margins.empty() ? tiles : tiles + " and " + margins;
}

// A path made only of separators, such as "/", comes back empty; job_for_folder relies on that to
// find it unnamed.
std::string without_separators_at_end(std::string path) {
    while (!path.empty() && is_path_separator(path.back())) path.pop_back();
    return path;
}

// The path of the file named `name` in any letter case in `folder` (listed
// as `listed`), written as `folder`'s path + the name: the exact name if it
// is there, else the first in byte order; empty when there is none. Only
// files count, not folders.
std::string file_named(const std::string& folder, const std::string& listed,
                       const std::string& name) {
    // Entries are appended to `folder` as they are, so it must be empty or end in a separator.
    std::vector<std::string> names;
    readable_folder opened;
    std::string error;
    // A folder that can't be listed counts as one without the file, so the caller goes on to its
    // next place.
    if (list_folder(listed, names, opened, error) != folder_listing::ok) return {};
    const std::string folded = folded_name(name);
    std::string chosen;
    for (const std::string& entry : names) {
        if (folded_name(entry) != folded || kind_of_path(folder + entry) != path_kind::file)
            continue;
        // The result does not depend on the listing order. Looking for "Terrain96x48.bmp",
        // "terrain96x48.bmp" is taken first, "TERRAIN96X48.BMP" replaces it as smaller in byte
        // order, and the exact name replaces either and is then kept.
        if (chosen.empty() || entry == name || (chosen != name && entry < chosen)) chosen = entry;
    }
    return chosen.empty() ? chosen : folder + chosen;
}

}  // namespace

drop_job job_for_file(const std::string& path) {
    const std::size_t start = name_start(path);
    drop_job job{drop_job::kind::extract, path.substr(start), path, {}, {}};
    // The name without its extension; a name without one (or only one, as
    // ".bmp") stays whole, and its folder can't be made beside it.
    const std::size_t dot = job.name.rfind('.');
    // Only the last extension goes: "G/a.b.bmp" gives the folder "G/a.b".
    job.folder = path.substr(0, start) +
                 (dot != std::string::npos && dot > 0 ? job.name.substr(0, dot) : job.name);
    return job;
}

drop_job job_for_folder(const std::string& path) {
    const std::string trimmed = without_separators_at_end(path);
    drop_job job{drop_job::kind::rebuild, trimmed.substr(name_start(trimmed)), {}, path, {}};
    // The empty test must come first, since back() on an empty string is undefined.
    if (job.name.empty() || job.name == "." || job.name == ".." || job.name.back() == ':') {
        job.what = drop_job::kind::unnamed;
        // The whole path serves as the name here, so that run_drop's error line has something to
        // show for "/".
        job.name = path;
        return job;
    }
    job.sheet = trimmed + ".bmp";
    return job;
}

void find_folder_sheet(drop_job& job) {
    if (job.what != drop_job::kind::rebuild) return;
    const std::string trimmed = without_separators_at_end(job.folder);
    const std::string beside = trimmed.substr(0, name_start(trimmed));  // "G/", or ""
    // For a bare "Tiles" the current folder is listed as ".", while `beside` stays empty, so the
    // sheet found is named without a "./" in front.
    const std::string listed = beside.empty() ? "." : beside;
    std::string sheet = file_named(beside, listed, job.name + ".bmp");
    if (sheet.empty()) {
        // Each further place is tried only while no sheet is found, and `why` is set only when
        // such a place supplies one.
        sheet = file_named(beside, listed, default_sheet_name);
        if (!sheet.empty()) job.why = "the sheet beside " + job.name;
    }
    if (sheet.empty()) {
        const std::string inside = path_in(trimmed, "");
        sheet = file_named(inside, inside, default_sheet_name);
        if (!sheet.empty()) job.why = "the sheet inside " + job.name;
    }
    if (!sheet.empty()) job.sheet = sheet;
}

std::string job_summary(const drop_job& job, const written_files& written) {
    if (job.what == drop_job::kind::extract)
        return job.name + ": " + files_written(written) + " written to " + written.target + ".";
    // With a `why` the line reads "Tiles: G/Terrain96x48.bmp (the sheet beside Tiles) rebuilt from
    // 180 tiles."
    const std::string why = job.why.empty() ? "" : " (" + job.why + ")";
    return job.name + ": " + written.target + why + " rebuilt from " + files_written(written) + ".";
}

bool names_files(const std::vector<std::string>& paths) {
    if (paths.empty()) return false;
    for (const std::string& path : paths) {
        // One path that names nothing makes the whole list fail, and run_command then shows the
        // usage text instead of doing part of the work.
        if (kind_of_path(path) == path_kind::nothing) return false;
    }
    return true;
}

namespace {

// True when a dropped sheet's tile folder is dropped too, or a dropped
// folder's sheet (one line for each such pair).
bool dropped_together(const std::vector<drop_job>& jobs) {
    bool together = false;
    for (const drop_job& sheet : jobs) {
        if (sheet.what != drop_job::kind::extract) continue;
        for (const drop_job& folder : jobs) {
            if (folder.what != drop_job::kind::rebuild) continue;
            // Either match is enough. The second catches "Tiles" dropped with "Terrain96x48.bmp",
            // whose names don't correspond; it needs the sheet that find_folder_sheet has settled
            // on.
            if (!same_file(sheet.folder, folder.folder) && !same_file(sheet.sheet, folder.sheet))
                continue;
            std::fprintf(stderr,
                         "Error: %s and its tile folder %s were dropped together; drop the folder "
                         "alone to rebuild the sheet, or the sheet alone to extract it.\n",
                         sheet.name.c_str(), folder.name.c_str());
            together = true;
        }
    }
    return together;
}

}  // namespace

int run_drop(const std::vector<std::string>& paths) {
    std::vector<drop_job> jobs;
    for (const std::string& path : paths) {
        jobs.push_back(kind_of_path(path) == path_kind::folder ? job_for_folder(path)
                                                               : job_for_file(path));
        find_folder_sheet(jobs.back());
    }
    if (dropped_together(jobs)) return 1;
    int status = 0;
    for (const drop_job& job : jobs) {
        command_result result;
        switch (job.what) {
            case drop_job::kind::extract:
                result = extract_tiles(job.sheet, job.folder);
                break;
            case drop_job::kind::rebuild:
                result = rebuild_sheet(job.sheet, job.folder);
                break;
            case drop_job::kind::unnamed:
                std::fprintf(stderr,
                             "Error: Can't name a sheet after the folder %s; name both: vemdra "
                             "rebuild <sheet> <folder>.\n",
                             job.name.c_str());
                break;
        }
        // An empty target means the job wrote nothing, so there is nothing to sum up.
        if (!result.written.target.empty())
            std::fprintf(stderr, "%s\n", job_summary(job, result.written).c_str());
        if (!result.all_done) status = 1;
    }
    // This waits until the last job is through, because from here on an interruption ends the
    // program with status 0.
    if (status == 0) mark_all_in_place();
    return status;
}
