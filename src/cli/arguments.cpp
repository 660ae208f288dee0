#include "cli/arguments.hpp"

#include "sheet/layout.hpp"

namespace {

// The folder that holds `sheet`: everything before its last '/' or '\', or
// "." when it has neither.
std::string folder_of(const std::string& sheet) {
    const auto cut = sheet.find_last_of("/\\");
    return cut == std::string::npos ? "." : sheet.substr(0, cut);
}

std::string path_argument(std::string_view arg, bool windows_paths) {
    std::string path(arg);
    if (windows_paths && path.ends_with('"')) path.back() = '\\';
    return path;
}

}  // namespace

invocation parse_arguments(std::span<const std::string_view> args, bool windows_paths) {
    invocation run{command::usage, default_sheet_name, "."};
    if (args.empty()) return run;
    if (args[0] == "extract") {
        run.what = command::extract;
    } else if (args[0] == "rebuild") {
        run.what = command::rebuild;
    } else {
        run.what = command::unrecognised;
        return run;
    }
    if (args.size() > 1) {
        run.sheet = path_argument(args[1], windows_paths);
        if (run.what == command::rebuild) run.folder = folder_of(run.sheet);
    }
    if (args.size() > 2) run.folder = path_argument(args[2], windows_paths);
    return run;
}
