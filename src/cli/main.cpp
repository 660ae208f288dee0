// vemdra: splits a terrain tile sheet into a tile set folder and back.
//
// Exit status: 0 when the command did all of its job (or no command word was
// given and the usage text was shown), 1 when something was not done, 2 when
// the first argument is not a command word.
#include <cstdio>
#include <new>
#include <string_view>
#include <vector>

#include "cli/arguments.hpp"
#include "cli/usage.hpp"
#include "platform/platform.hpp"
#include "sheet/commands.hpp"

namespace {

int run_command(const invocation& run) {
    switch (run.what) {
        case command::extract:
            return extract_tiles(run.sheet, run.folder) ? 0 : 1;
        case command::rebuild:
            return rebuild_sheet(run.sheet, run.folder) ? 0 : 1;
        case command::unrecognised:
            print_usage();
            return 2;
        case command::usage:
            break;
    }
    print_usage();
    return 0;
}

int run_arguments(int argc, char** argv) {
    try {
        const std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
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
