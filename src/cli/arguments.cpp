#include "cli/arguments.hpp"

#include "sheet/layout.hpp"

namespace {

// The folder that holds `sheet`: everything before its last '/' or '\', or
// "." when it has neither.
std::string folder_of(const std::string& sheet) {
    const auto cut = sheet.find_last_of("/\\");
    return cut == std::string::npos ? "." : sheet.substr(0, cut);
}

}  // namespace

invocation parse_arguments(std::span<const std::string_view> args) {
    invocation run{command::usage, default_sheet_name, "."};
    if (args.empty()) return run;
    if (args[0] == "extract") {
        run.what = command::extract;
    } else if (args[0] == "rebuild") {
        run.what = command::rebuild;
    } else {
        return run;
    }
    if (args.size() > 1) {
        run.sheet = args[1];
        if (run.what == command::rebuild) run.folder = folder_of(run.sheet);
    }
    if (args.size() > 2) run.folder = args[2];
    return run;
}
