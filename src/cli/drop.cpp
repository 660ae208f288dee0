#include "cli/drop.hpp"

#include <cstdio>

#include "platform/platform.hpp"

namespace {

bool is_separator(char c) { return c == '/' || c == path_separator; }

// Where the last name of `path` starts.
std::size_t name_start(const std::string& path) {
    std::size_t at = path.size();
    while (at > 0 && !is_separator(path[at - 1])) --at;
    return at;
}

// "180 tiles and Right.bmp, Bottom.bmp", "1 tile", "Right.bmp", "no files".
std::string files_written(const written_files& written) {
    std::string margins;
    if (written.right) margins = "Right.bmp";
    if (written.bottom) margins += margins.empty() ? "Bottom.bmp" : ", Bottom.bmp";
    if (written.tiles == 0) return margins.empty() ? "no files" : margins;
    std::string tiles = std::to_string(written.tiles) + (written.tiles == 1 ? " tile" : " tiles");
    return margins.empty() ? tiles : tiles + " and " + margins;
}

}  // namespace

drop_job job_for_file(const std::string& path) {
    const std::size_t start = name_start(path);
    drop_job job{drop_job::kind::extract, path.substr(start), path, {}};
    // The name without its extension; a name without one (or only one, as
    // ".bmp") stays whole, and its folder can't be made beside it.
    const std::size_t dot = job.name.rfind('.');
    job.folder = path.substr(0, start) +
                 (dot != std::string::npos && dot > 0 ? job.name.substr(0, dot) : job.name);
    return job;
}

drop_job job_for_folder(const std::string& path) {
    std::string trimmed = path;
    while (!trimmed.empty() && is_separator(trimmed.back())) trimmed.pop_back();
    drop_job job{drop_job::kind::rebuild, trimmed.substr(name_start(trimmed)), {}, path};
    if (job.name.empty() || job.name == "." || job.name == ".." || job.name.back() == ':') {
        job.what = drop_job::kind::unnamed;
        job.name = path;
        return job;
    }
    job.sheet = trimmed + ".bmp";
    return job;
}

std::string job_summary(const drop_job& job, const written_files& written) {
    if (job.what == drop_job::kind::extract)
        return job.name + ": " + files_written(written) + " written to " + written.target + ".";
    return job.name + ": " + written.target + " rebuilt from " + files_written(written) + ".";
}

bool names_files(const std::vector<std::string>& paths) {
    if (paths.empty()) return false;
    for (const std::string& path : paths) {
        if (kind_of_path(path) == path_kind::nothing) return false;
    }
    return true;
}

int run_drop(const std::vector<std::string>& paths) {
    int status = 0;
    for (const std::string& path : paths) {
        const drop_job job =
            kind_of_path(path) == path_kind::folder ? job_for_folder(path) : job_for_file(path);
        written_files written;
        bool done = false;
        switch (job.what) {
            case drop_job::kind::extract:
                done = extract_tiles(job.sheet, job.folder, &written);
                break;
            case drop_job::kind::rebuild:
                done = rebuild_sheet(job.sheet, job.folder, &written);
                break;
            case drop_job::kind::unnamed:
                std::fprintf(stderr,
                             "Error: Can't name a sheet after the folder %s; name both: vemdra "
                             "rebuild <sheet> <folder>.\n",
                             job.name.c_str());
                break;
        }
        if (!written.target.empty())
            std::fprintf(stderr, "%s\n", job_summary(job, written).c_str());
        if (!done) status = 1;
    }
    if (status == 0) mark_all_in_place();
    return status;
}
