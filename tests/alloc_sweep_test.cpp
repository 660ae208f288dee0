// The allocation sweep: the built vemdra runs once for every memory
// allocation it makes, with that one failing (fail_alloc.cpp, preloaded), for
// an extract over an earlier tile set, an extract into a new folder and a
// rebuild over an existing sheet. Every run must end with status 0 (the
// failure did not matter) or with status 1 and exactly "Error: Not enough
// memory." -- never abort -- and leave no temporary file, each file either as
// it was or completely new.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "sheet/layout.hpp"
#include "test_support.hpp"

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool sanitized = true;  // its runtime must come first; no library may be preloaded
#else
constexpr bool sanitized = false;
#endif

std::map<std::string, bytes> files_of(const fs::path& folder) {
    std::map<std::string, bytes> files;
    for (const std::string& name : file_names(folder)) files[name] = read_file_bytes(folder / name);
    return files;
}

// The inputs every run shares: a sheet, the tile set and sheet it gives, and
// an earlier tile set and sheet that differ from them in part; in memory where the
// machine has some (a run then costs no disk time), removed when they go.
struct sweep_inputs {
    fs::path folder;
    fs::path sheet = folder / "sheet.bmp", old_sheet = folder / "old.bmp";
    fs::path new_set = folder / "new-set", old_set = folder / "old-set";
    std::map<std::string, bytes> new_files, old_files;
    bytes new_sheet_bytes, old_sheet_bytes;
    explicit sweep_inputs(const std::string& name)
        : folder(
              (::access("/dev/shm", W_OK) == 0 ? fs::path("/dev/shm") : fs::temp_directory_path()) /
              ("vemdra-sweep-" + std::to_string(::getpid()) + "-" + name)) {
        fs::remove_all(folder);
        fs::create_directory(folder);
        write_test_bitmap(sheet, 1000, 1500, 21);
        write_test_bitmap(old_sheet, 1100, 1600, 22);
        EXPECT_EQ(run_vemdra({"extract", sheet.string(), new_set.string()}).status, 0);
        // The earlier set: the sheet's own, three tiles of it edited, and no
        // right margin (an extract over it compares every file, leaves the
        // unchanged ones as they are, and keeps the edited ones in the
        // Trash).
        EXPECT_EQ(run_vemdra({"extract", sheet.string(), old_set.string()}).status, 0);
        for (int i = 0; i < 3; ++i)
            write_test_bitmap(old_set / tile_name(i, 2 * i), 96, 72, 30 + i);
        fs::remove(old_set / "Right.bmp");
        EXPECT_EQ(run_vemdra({"rebuild", (folder / "new.bmp").string(), new_set.string()}).status,
                  0);
        new_files = files_of(new_set);
        old_files = files_of(old_set);
        new_sheet_bytes = read_file_bytes(folder / "new.bmp");
        old_sheet_bytes = read_file_bytes(old_sheet);
    }
    ~sweep_inputs() {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
    sweep_inputs(const sweep_inputs&) = delete;
    sweep_inputs& operator=(const sweep_inputs&) = delete;
};

// The allocations of each run are swept in eight parts, each a test of its
// own, so that the parts run side by side and none takes long.
constexpr unsigned long parts = 8;

struct sweep_case {
    std::string name;
    bool rebuild;
    bool over;           // over an earlier tile set or sheet
    unsigned long part;  // 0 to parts - 1
};

void PrintTo(const sweep_case& c, std::ostream* out) { *out << c.name; }

class AllocationSweepTest : public testing::TestWithParam<sweep_case> {};

TEST_P(AllocationSweepTest, EveryFailureEndsWithOneLineAndLeavesNothingHalfDone) {
    const sweep_case& c = GetParam();
    if (sanitized) GTEST_SKIP() << "AddressSanitizer's runtime allows no preloaded allocator";
    const sweep_inputs inputs(c.name);
    const std::vector<std::string> args =
        c.rebuild ? std::vector<std::string>{"rebuild", "out.bmp", inputs.new_set.string()}
                  : std::vector<std::string>{"extract", inputs.sheet.string(), "Tiles"};
    // A fresh work folder for each run, prepared as the case asks.
    const auto run_once = [&](const fs::path& work, run_options options) {
        fs::create_directory(work);
        if (c.over && c.rebuild) fs::create_hard_link(inputs.old_sheet, work / "out.bmp");
        if (c.over && !c.rebuild) {
            // Hard links: a file replaced gets a new one, the earlier set stays.
            fs::create_directory(work / "Tiles");
            for (const auto& [name, contents] : inputs.old_files)
                fs::create_hard_link(inputs.old_set / name, work / "Tiles" / name);
        }
        options.folder = work;
        // The Trash of each run is its own, on the work's filesystem, and
        // goes with it: thousands of runs would otherwise fill one Trash
        // with numbered names.
        options.environment.emplace_back("XDG_DATA_HOME", (work / ".data").string());
        return run_vemdra(args, options);
    };
    const fs::path work = inputs.folder / "run";

    // How many allocations a run makes when none fails.
    run_options counting;
    counting.environment = {{"LD_PRELOAD", FAIL_ALLOC_LIBRARY},
                            {"VEMDRA_COUNT_ALLOC", (inputs.folder / "count").string()}};
    ASSERT_EQ(run_once(work, counting).status, 0);
    fs::remove_all(work);
    unsigned long count = 0;
    std::ifstream(inputs.folder / "count") >> count;
    ASSERT_GT(count, 100u);

    std::vector<std::string> faults;
    for (unsigned long n = count * c.part / parts + 1; n <= count * (c.part + 1) / parts; ++n) {
        run_options failing;
        failing.environment = {{"LD_PRELOAD", FAIL_ALLOC_LIBRARY},
                               {"VEMDRA_FAIL_ALLOC", std::to_string(n)}};
        const run_result r = run_once(work, failing);
        std::string fault;
        if (r.status != 0 && !(r.status == 1 && r.err == "Error: Not enough memory.\n"))
            fault += "status " + std::to_string(r.status) + ": " + r.err.substr(0, 200);
        for (const fs::path& folder : {work, work / "Tiles"}) {
            if (!fs::exists(folder)) continue;
            for (const std::string& name : file_names(folder))
                if (name.starts_with(".vemdra")) fault += "; left behind: " + name;
        }
        if (r.status != 0 && fs::exists(work / "Tiles")) {
            for (const auto& [name, contents] : files_of(work / "Tiles")) {
                const auto fresh = inputs.new_files.find(name),
                           earlier = inputs.old_files.find(name);
                if (!(fresh != inputs.new_files.end() && fresh->second == contents) &&
                    !(earlier != inputs.old_files.end() && earlier->second == contents))
                    fault += "; neither old nor new: " + name;
            }
        }
        if (r.status != 0 && fs::exists(work / "out.bmp")) {
            const bytes sheet = read_file_bytes(work / "out.bmp");
            if (sheet != inputs.new_sheet_bytes && sheet != inputs.old_sheet_bytes)
                fault += "; out.bmp is neither old nor new";
        }
        if (!fault.empty())
            faults.push_back("allocation " + std::to_string(n) + " of " + std::to_string(count) +
                             ": " + fault);
        fs::remove_all(work);
    }
    EXPECT_TRUE(faults.empty()) << faults.size() << " of " << count
                                << " runs went wrong; the first: " << faults.front();
}

std::vector<sweep_case> sweep_cases() {
    std::vector<sweep_case> cases;
    for (const auto& [name, rebuild, over] : {std::tuple{"extract_over_a_tile_set", false, true},
                                              std::tuple{"extract_into_a_new_folder", false, false},
                                              std::tuple{"rebuild_over_a_sheet", true, true}}) {
        for (unsigned long part = 0; part < parts; ++part) {
            cases.push_back({std::string(name) + "_part_" + std::to_string(part + 1) + "_of_" +
                                 std::to_string(parts),
                             rebuild, over, part});
        }
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Runs, AllocationSweepTest, testing::ValuesIn(sweep_cases()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
