// The file work of each job, as the system calls show it: every tile read
// with one read and written with one write and one flush, the folder opened
// once or twice per command (extract lists it, then writes into it), not
// once per file. A change that quietly doubles the calls per file (a second
// read for the pixels, an open of the folder for each file) costs a
// player's extract a third of its time; these catch it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "test_support.hpp"

namespace {

// What the trace says about the files whose names match one pattern.
struct call_counts {
    std::size_t files = 0;         // opened
    std::size_t reads = 0;         // read/pread64/readv calls on them
    std::size_t writes = 0;        // write/writev calls on them
    std::size_t flushes = 0;       // fsync/fdatasync calls on them
    std::size_t folder_opens = 0;  // opens of the job's folder by its path
};

struct traced_job {
    const char* name;
    std::vector<std::string> args;
    std::string file_pattern;  // the files counted, as opened
    std::string folder;        // the folder the job writes into or reads from
    std::size_t files;         // how many of them there are
    std::size_t reads_each;
    std::size_t writes_each;
    std::size_t flushes_each;
    std::size_t folder_opens;  // opens of the folder by its path
    // The set's files hold their pixels in other bytes: an extract over it
    // writes each anew (else it leaves each as it is).
    bool set_marked = false;
};

void PrintTo(const traced_job& job, std::ostream* out) { *out << job.name; }

call_counts count_calls(const fs::path& trace_path, const traced_job& job) {
    const std::regex opened(R"re(openat\(([0-9]+|AT_FDCWD), "([^"]*)", ([^)]*)\) = ([0-9]+))re");
    const std::regex io(
        R"re(^[0-9]+ +(read|pread64|readv|write|writev|fsync|fdatasync)\(([0-9]+)[,)])re");
    const std::regex closed(R"re(^[0-9]+ +close\(([0-9]+)\))re");
    const std::regex counted(job.file_pattern);
    std::map<std::string, bool> open_files;  // descriptor -> counted
    call_counts counts;
    std::ifstream trace(trace_path);
    for (std::string line; std::getline(trace, line);) {
        std::smatch m;
        if (std::regex_search(line, m, opened)) {
            const bool ours = std::regex_search(m[2].str(), counted);
            open_files[m[4]] = ours;
            counts.files += ours;
            if (m[1] == "AT_FDCWD" && m[2] == job.folder &&
                (m[3].str().find("O_DIRECTORY") != std::string::npos ||
                 m[3].str().find("O_PATH") != std::string::npos))
                ++counts.folder_opens;
        } else if (std::regex_search(line, m, io)) {
            if (open_files[m[2]]) {
                const std::string call = m[1].str();
                if (call.find("sync") != std::string::npos)
                    ++counts.flushes;
                else
                    (call.find("read") != std::string::npos ? counts.reads : counts.writes) += 1;
            }
        } else if (std::regex_search(line, m, closed)) {
            open_files.erase(m[1]);
        }
    }
    return counts;
}

class FileWorkTest : public testing::TestWithParam<traced_job> {};

TEST_P(FileWorkTest, EachFileTakesOneReadOrWriteAndTheFolderFewOpens) {
    const traced_job& job = GetParam();
    if (std::system("strace -V >/dev/null 2>&1") != 0) GTEST_SKIP() << "strace is not installed";
    temp_folder work;
    // A sheet with both margins, and its tile set beside it.
    write_test_bitmap(work / "sheet.bmp", 1000, 1500, 7);
    ASSERT_EQ(
        run_vemdra({"extract", (work / "sheet.bmp").string(), (work / "Tiles").string()}).status,
        0);
    if (job.set_marked) mark_bitmaps_in(work / "Tiles");
    std::string command =
        "cd '" + work.path.string() +
        "' && ASAN_OPTIONS=detect_leaks=0 strace -f -o trace -e "
        "trace=openat,read,pread64,readv,write,writev,fsync,fdatasync,close '" VEMDRA_EXE "'";
    for (const std::string& arg : job.args) command += " " + arg;
    ASSERT_EQ(std::system((command + " 2>/dev/null").c_str()), 0);

    const call_counts counts = count_calls(work / "trace", job);
    EXPECT_EQ(counts.files, job.files);
    EXPECT_EQ(counts.reads, job.files * job.reads_each);
    EXPECT_EQ(counts.writes, job.files * job.writes_each);
    EXPECT_EQ(counts.flushes, job.files * job.flushes_each);
    EXPECT_EQ(counts.folder_opens, job.folder_opens)
        << "the folder " << job.folder << " was opened " << counts.folder_opens << " times";
}

// Extract writes each of its 182 files as a temporary file, one write and
// one flush each; rebuild reads each tile file (20,790 bytes) with one read.
// Extract lists the folder first, for files of the set under other names.
const traced_job traced_jobs[] = {
    {"extract_into_a_new_folder",
     {"extract", "sheet.bmp", "New"},
     R"(^\.vemdra[0-9]+-[0-9]+\.tmp$)",
     "New",
     182,
     0,
     1,
     1,
     2},
    {"extract_over_a_tile_set",
     {"extract", "sheet.bmp", "Tiles"},
     R"(^\.vemdra[0-9]+-[0-9]+\.tmp$)",
     "Tiles",
     182,
     0,
     1,
     1,
     2,
     true},
    // A file that holds what would be written is read once and left as it
    // is, flushed as a new one would be: no temporary file, no write.
    {"extract_over_an_unchanged_set",
     {"extract", "sheet.bmp", "Tiles"},
     R"(^(tile_r[0-9]{2}_c[0-9]{2}|Right|Bottom)\.bmp$|^\.vemdra)",
     "Tiles",
     182,
     1,
     0,
     1,
     2},
    // (opened by their names in the folder, opened once)
    {"rebuild_reads_each_tile_once",
     {"rebuild", "new.bmp", "Tiles"},
     R"(^tile_r[0-9]{2}_c[0-9]{2}\.bmp$)",
     "Tiles",
     180,
     1,
     0,
     0,
     1},
};

INSTANTIATE_TEST_SUITE_P(Jobs, FileWorkTest, testing::ValuesIn(traced_jobs),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
