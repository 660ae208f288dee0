// vemdra: splits a terrain tile sheet into a tile set folder and back.
//
// Exit status: 0 when the command did all of its job (or no argument was
// given and the usage text was shown, or --help or --version asked for the
// usage text or the version, which then go to the standard output), 1 when
// something was not done, 2 when the arguments ask for nothing it can do
// (the first is no command word and names no file, or a command word has
// more than two paths after it).
#include <cstdio>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/arguments.hpp"
#include "cli/drop.hpp"
#include "cli/usage.hpp"
#include "cli/version.hpp"
#include "cli/watch.hpp"
#include "platform/platform.hpp"
#include "sheet/commands.hpp"
#include "sheet/index.hpp"
#include "sheet/mod_commands.hpp"

namespace {

// After a command that failed: when its first path names nothing, but that
// path and the next joined by a space name a file, the player typed a path
// with a space without quotes.
void suggest_joined_path(const invocation& run) {
    if (run.paths.size() != 2 || kind_of_path(run.paths[0]) != path_kind::nothing) return;
    const std::string joined = run.paths[0] + " " + run.paths[1];
    if (kind_of_path(joined) != path_kind::file) return;
    std::fprintf(stderr, "(did you mean \"%s\"? Put paths with spaces in quotes.)\n",
                 joined.c_str());
}

// Closes a typed command that has returned, and gives the program's status:
// once it did all of its job every file it wrote is in place (from then on
// an interruption ends the program with status 0), and a command that went
// to its end says so with "Done!" (`says_done`: it has a line of its own).
int close_command(const invocation& run, bool finished, bool all_done, bool says_done = true) {
    if (all_done) mark_all_in_place();
    if (finished && says_done) std::fputs("Done!\n", stderr);
    if (!all_done) suggest_joined_path(run);
    return all_done ? 0 : 1;
}

int close_command(const invocation& run, const command_result& result) {
    return close_command(run, result.finished, result.all_done);
}

// The commands for mods: 0 when the command did all of its job, 1 when
// not, 2 for paths it does not take.
int run_mod_command(const invocation& run) {
    bool done = false;
    switch (run.what) {
        case command::apply:
            if (run.watch) return watch_apply(run.sheet, run.mods);
            done = apply_mods(run.sheet, run.mods);
            break;
        case command::changes:
            done = list_changes(run.sheet, run.folder,
                                run.mods.empty() ? std::nullopt : std::optional(run.mods[0]));
            break;
        case command::restore:
            done = restore_original(run.sheet);
            break;
        default: {
            const char* takes = run.word == "apply"     ? "a sheet and one or more folders"
                                : run.word == "changes" ? "a sheet, a folder and perhaps a new one"
                                                        : "one sheet";
            const char* form = run.word == "apply"     ? "<sheet> <folder> [<folder>...]"
                               : run.word == "changes" ? "<sheet> <folder> [<new folder>]"
                                                       : "<sheet>";
            // Too many paths are a path with spaces typed without quotes.
            const bool too_many =
                run.paths.size() > (run.word == "changes" ? 3u : 1u) && run.word != "apply";
            std::fprintf(stderr, "Error: %s takes %s, but was given %s path%s%s: vemdra %s %s\n",
                         run.word.c_str(), takes, std::to_string(run.paths.size()).c_str(),
                         run.paths.size() == 1 ? "" : "s",
                         too_many ? "; put a path with spaces in quotes" : "", run.word.c_str(),
                         form);
            return 2;
        }
    }
    return close_command(run, done, done);
}

int run_command(const invocation& run) {
    switch (run.what) {
        case command::apply:
        case command::changes:
        case command::restore:
        case command::mod_paths:
            return run_mod_command(run);
        case command::extract:
        case command::rebuild: {
            if (run.watch) return watch_rebuild(run.sheet, run.folder);
            return close_command(run, run.what == command::extract
                                          ? extract_tiles(run.sheet, run.folder)
                                          : rebuild_sheet(run.sheet, run.folder));
        }
        case command::too_many_paths: {
            // The example in the paths the player's own system writes.
            const bool index = run.word == "index";
            const std::string folder = path_separator == '\\'
                                           ? "C:\\Program Files\\Orvek\\Graphics\\"
                                           : "/home/you/Orvek/Graphics/";
            const std::string example = "\"" + folder + "Terrain96x48.bmp\" \"" + folder +
                                        (index ? "Terrain96x48.index.bmp" : "Tiles") + "\"";
            std::fprintf(stderr,
                         "Error: %s takes a sheet and a %s, but was given %s paths; put a "
                         "path with spaces in quotes: vemdra %s %s\n",
                         run.word.c_str(), index ? "picture" : "folder",
                         std::to_string(run.paths.size()).c_str(), run.word.c_str(),
                         example.c_str());
            return 2;
        }
        // ---- the flags and index ----
        case command::help:
            print_usage(stdout);
            return 0;
        case command::version:
            std::printf("vemdra %s\n", program_version);
            return 0;
        case command::index: {
            // The index's own line closes it.
            const bool done = index_sheet(run.sheet, run.picture);
            return close_command(run, done, done, false);
        }
        // ---- end of the flags and index ----
        case command::other:
            // Files dropped on the program: each one is a job.
            if (names_files(run.paths)) return run_drop(run.paths);
            print_usage();
            return 2;
        case command::usage:
            break;
    }
    print_usage();
    if (own_console()) {
        std::fputs(
            "To extract a sheet, drop it on vemdra.exe; to rebuild, drop its tile folder "
            "on vemdra.exe.\n",
            stderr);
    }
    return 0;
}

// The arguments as the player typed them: on Windows the program splits its
// command line itself (see split_command_line).
std::vector<std::string> player_arguments(int argc, char** argv) {
    std::string line;
    if (system_command_line(line)) return split_command_line(line);
    return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

int run_arguments(int argc, char** argv) {
    try {
        const std::vector<std::string> typed = player_arguments(argc, argv);
        const std::vector<std::string_view> args(typed.begin(), typed.end());
        return run_command(parse_arguments(args));
    } catch (const std::bad_alloc&) {
        // Files are replaced only once complete, and the temporary file being
        // written is removed as this unwinds, so stopping here loses nothing.
        std::fputs("Error: Not enough memory.\n", stderr);
        return 1;
    }
}

}  // namespace

int main(int argc, char** argv) {
    guard_interruptions();
    const int status = run_arguments(argc, argv);
    hold_own_console();
    return status;
}
