// vemdra: splits a terrain tile sheet into a tile set folder and back.
#include <string_view>
#include <vector>

#include "cli/arguments.hpp"
#include "cli/usage.hpp"
#include "sheet/commands.hpp"

int main(int argc, char** argv) {
    const std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    const invocation run = parse_arguments(args);
    switch (run.what) {
    case command::extract:
        return extract_tiles(run.sheet, run.folder) ? 0 : 1;
    case command::rebuild:
        return rebuild_sheet(run.sheet, run.folder) ? 0 : 1;
    case command::usage:
        break;
    }
    print_usage();
    return 0;
}
