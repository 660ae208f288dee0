#include "cli/arguments.hpp"

#include <algorithm>
#include <cstdint>

#include "sheet/layout.hpp"

namespace {

// The folder of a sheet typed alone, as the command has always taken it
// (on every system, and unlike folder_in_path): everything before its last
// '/' or '\', or "." when it has neither; "" (the top of the drive, see
// folder_itself) for "/new.bmp".
std::string folder_of(const std::string& sheet) {
    const auto cut = sheet.find_last_of("/\\");
    return cut == std::string::npos ? "." : sheet.substr(0, cut);
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// "index", then the sheet (default Terrain96x48.bmp) and the picture.
invocation parse_index(std::span<const std::string_view> args) {
    invocation run{command::index, default_sheet_name, ".", "index", {}, {}, false, {}};
    run.paths.assign(args.begin() + 1, args.end());
    if (run.paths.size() > 2) {
        run.what = command::too_many_paths;
        return run;
    }
    if (!run.paths.empty()) run.sheet = run.paths[0];
    if (run.paths.size() > 1) run.picture = run.paths[1];
    return run;
}

// The commands for mods and the paths each takes.
struct mod_word {
    std::string_view word;
    command what;
    std::size_t fewest, most;
};
constexpr mod_word mod_words[] = {
    {"apply", command::apply, 2, SIZE_MAX},
    {"changes", command::changes, 2, 3},
    {"restore", command::restore, 0, 1},
};

// Fills in `run` for a command for mods; false when `word` is none.
bool parse_mod_command(std::string_view word, invocation& run) {
    for (const mod_word& known : mod_words) {
        if (known.word != word) continue;
        run.word = word;
        const std::size_t count = run.paths.size();
        run.what = count < known.fewest || count > known.most ? command::mod_paths : known.what;
        if (run.what == command::mod_paths) return true;
        if (count > 0) run.sheet = run.paths[0];
        if (known.what == command::apply) run.mods.assign(run.paths.begin() + 1, run.paths.end());
        if (known.what == command::changes) {
            run.folder = run.paths[1];
            if (count == 3) run.mods = {run.paths[2]};
        }
        return true;
    }
    return false;
}

}  // namespace

invocation parse_arguments(std::span<const std::string_view> args) {
    invocation run{command::usage, default_sheet_name, ".", {}, {}, {}, false, {}};
    if (args.empty()) return run;
    if (args.size() == 1) {
        if (args[0] == "--help" || args[0] == "-h" || args[0] == "/?") run.what = command::help;
        if (args[0] == "--version" || args[0] == "-V") run.what = command::version;
        if (run.what != command::usage) return run;
    }
    if (args[0] == "index") return parse_index(args);
    if (args[0] != "extract" && args[0] != "rebuild") {
        run.paths.assign(args.begin() + 1, args.end());
        // apply --watch, anywhere among its paths
        if (args[0] == "apply") {
            const auto watch = std::find(run.paths.begin(), run.paths.end(), "--watch");
            run.watch = watch != run.paths.end();
            if (run.watch) run.paths.erase(watch);
        }
        if (parse_mod_command(args[0], run)) return run;
        run.what = command::other;
        run.paths.assign(args.begin(), args.end());
        return run;
    }
    run.word = args[0];
    run.what = args[0] == "extract" ? command::extract : command::rebuild;
    run.paths.assign(args.begin() + 1, args.end());
    // rebuild --watch
    if (run.what == command::rebuild) {
        const auto watch = std::find(run.paths.begin(), run.paths.end(), "--watch");
        run.watch = watch != run.paths.end();
        if (run.watch) run.paths.erase(watch);
    }
    if (run.paths.size() > 2) {
        run.what = command::too_many_paths;
        return run;
    }
    if (!run.paths.empty()) {
        run.sheet = run.paths[0];
        if (run.what == command::rebuild) run.folder = folder_of(run.sheet);
    }
    if (run.paths.size() > 1) run.folder = run.paths[1];
    return run;
}

std::vector<std::string> split_command_line(std::string_view line) {
    std::size_t at = 0;
    // The program's name: up to the next quote when quoted, else up to a blank.
    if (at < line.size() && line[at] == '"') {
        const std::size_t end = line.find('"', 1);
        at = end == std::string_view::npos ? line.size() : end + 1;
    }
    while (at < line.size() && !is_blank(line[at])) ++at;

    std::vector<std::string> args;
    while (true) {
        while (at < line.size() && is_blank(line[at])) ++at;
        if (at >= line.size()) break;
        std::string arg;
        bool quoted = false;
        for (; at < line.size() && (quoted || !is_blank(line[at])); ++at) {
            if (line[at] == '\\') {
                std::size_t run = 0;
                while (at + run < line.size() && line[at + run] == '\\') ++run;
                const bool before_quote = at + run < line.size() && line[at + run] == '"';
                arg.append(before_quote && run % 2 == 0 ? run / 2 : run, '\\');
                at += run - 1;
            } else if (line[at] == '"') {
                quoted = !quoted;
            } else {
                arg += line[at];
            }
        }
        args.push_back(std::move(arg));
    }
    return args;
}
