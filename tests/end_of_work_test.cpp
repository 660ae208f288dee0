// An interruption at a chosen moment of the built program: the program runs
// under ptrace, is held at the entry of one chosen system call (the line
// "Done!" being written, a temporary file being created, a file being
// renamed into place), gets the signal there and is let go. The signal is
// then handled as the call returns, at exactly that point of the work.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "test_support.hpp"

namespace {

// `length` bytes (or up to a null, for a name) at `address` in the stopped
// process `child`.
std::string memory_of(pid_t child, std::uint64_t address, std::size_t length, bool name) {
    std::string text;
    while (text.size() < length) {
        errno = 0;
        const long word = ::ptrace(PTRACE_PEEKDATA, child, address + text.size(), nullptr);
        if (errno != 0) break;
        char bytes[sizeof word];
        std::memcpy(bytes, &word, sizeof word);
        for (const char c : bytes) {
            if ((name && c == '\0') || text.size() == length) return text;
            text += c;
        }
    }
    return text;
}

// Which system call entry the program is held at.
using moment = std::function<bool(pid_t child, const __ptrace_syscall_info& call)>;

struct held_run {
    int status = -1;    // exit status, or 128 + signal
    bool held = false;  // the moment came
    std::string err;
};

// Runs vemdra with `args` in `folder` under ptrace; at the `count`th entry
// of a system call that `at` picks, sends `signal_number` and lets the
// program go on untraced.
held_run run_held(const std::vector<std::string>& args, const fs::path& folder, const moment& at,
                  int signal_number, int count = 1) {
    held_run result;
    int err_pipe[2];
    if (::pipe2(err_pipe, O_CLOEXEC) != 0) return result;
    const pid_t child = ::fork();
    if (child == 0) {
        std::vector<char*> argv{const_cast<char*>(VEMDRA_EXE)};
        for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        const int nothing = ::open("/dev/null", O_RDONLY);
        if (::chdir(folder.c_str()) != 0 || nothing < 0 || ::dup2(nothing, 0) < 0 ||
            ::dup2(err_pipe[1], 2) < 0 || ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0)
            ::_exit(126);
        ::raise(SIGSTOP);  // the parent sets its options before the program starts
        ::execv(VEMDRA_EXE, argv.data());
        ::_exit(127);
    }
    ::close(err_pipe[1]);
    int status = 0;
    ::waitpid(child, &status, 0);
    ::ptrace(PTRACE_SETOPTIONS, child, nullptr,
             PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL | PTRACE_O_TRACEEXEC);
    int pass = 0;  // a signal to hand on to the program
    for (;;) {
        if (::ptrace(PTRACE_SYSCALL, child, nullptr, pass) != 0) break;
        pass = 0;
        if (::waitpid(child, &status, 0) < 0 || WIFEXITED(status) || WIFSIGNALED(status)) break;
        const int stop = WSTOPSIG(status);
        if (stop == (SIGTRAP | 0x80)) {
            __ptrace_syscall_info call{};
            if (::ptrace(PTRACE_GET_SYSCALL_INFO, child, sizeof call, &call) > 0 &&
                call.op == PTRACE_SYSCALL_INFO_ENTRY && at(child, call) && --count == 0) {
                result.held = true;
                ::kill(child, signal_number);  // pending until the call returns
                ::ptrace(PTRACE_DETACH, child, nullptr, 0);
                ::waitpid(child, &status, 0);
                break;
            }
        } else if (stop != SIGTRAP && (status >> 16) == 0) {
            pass = stop;
        }
    }
    char buffer[4096];
    for (ssize_t got; (got = ::read(err_pipe[0], buffer, sizeof buffer)) > 0;)
        result.err.append(buffer, static_cast<std::size_t>(got));
    ::close(err_pipe[0]);
    if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.status = 128 + WTERMSIG(status);
    return result;
}

// The moments.
bool writing_done(pid_t child, const __ptrace_syscall_info& call) {
    return call.entry.nr == SYS_write && call.entry.args[0] == 2 &&
           memory_of(child, call.entry.args[1], 5, false) == "Done!";
}
bool creating_a_temporary(pid_t child, const __ptrace_syscall_info& call) {
    return call.entry.nr == SYS_openat && (call.entry.args[2] & O_CREAT) != 0 &&
           memory_of(child, call.entry.args[1], 4096, true).starts_with(".vemdra");
}
bool renaming(pid_t, const __ptrace_syscall_info& call) {
    return call.entry.nr == SYS_rename || call.entry.nr == SYS_renameat ||
           call.entry.nr == SYS_renameat2;
}

std::vector<std::string> leftovers(const fs::path& folder) {
    std::vector<std::string> found;
    if (!fs::exists(folder)) return found;
    for (const std::string& name : file_names(folder)) {
        if (name.starts_with(".vemdra")) found.push_back(name);
    }
    return found;
}

// ---- A signal once every file is in place ----

struct done_case {
    const char* name;
    bool extract;
    int signal_number;
};

void PrintTo(const done_case& c, std::ostream* out) { *out << c.name; }

class SignalAfterTheWorkTest : public testing::TestWithParam<done_case> {};

// The signal comes as "Done!" is written: every file is in place, so the
// program ends with status 0, and the files are the new ones.
TEST_P(SignalAfterTheWorkTest, EndsWithStatusZero) {
    const done_case& c = GetParam();
    temp_folder work;
    fs::create_directory(work / "Tiles");
    write_test_bitmap(work / "sheet.bmp", 874, 1461, 1);
    if (!c.extract) write_test_bitmap(work / "Tiles" / "tile_r00_c00.bmp", 96, 72, 2);
    const fs::path written = c.extract ? work / "Tiles" / "tile_r19_c08.bmp" : work / "sheet.bmp";
    const bytes old_file = fs::exists(written) ? read_file_bytes(written) : bytes{};

    const held_run r = run_held({c.extract ? "extract" : "rebuild", "sheet.bmp", "Tiles"},
                                work.path, writing_done, c.signal_number);
    ASSERT_TRUE(r.held) << "no \"Done!\" was written: " << r.err;
    EXPECT_EQ(r.status, 0) << r.err;
    // The rebuild replaces a sheet whose grid lines differ: it is kept.
    EXPECT_EQ(r.err, c.extract
                         ? "Done!\n"
                         : "179 of the 180 tiles are missing in Tiles; their cells are grey.\n"
                           "The previous sheet.bmp is in the Trash.\nDone!\n");
    EXPECT_NE(read_file_bytes(written), old_file) << written << " is not the new file";
    EXPECT_EQ(leftovers(work.path), std::vector<std::string>{});
    EXPECT_EQ(leftovers(work / "Tiles"), std::vector<std::string>{});
}

const done_case done_cases[] = {
    {"rebuild_ctrl_c", false, SIGINT},
    {"rebuild_terminated", false, SIGTERM},
    {"rebuild_terminal_closed", false, SIGHUP},
    {"extract_ctrl_c", true, SIGINT},
};

INSTANTIATE_TEST_SUITE_P(Signals, SignalAfterTheWorkTest, testing::ValuesIn(done_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- An extract interrupted before its folder holds anything ----

struct folder_case {
    const char* name;
    bool folder_existed;      // the player's own folder, empty
    bool first_file_renamed;  // held at the first rename, which completes: one file is in place
    bool folder_stays;
};

void PrintTo(const folder_case& c, std::ostream* out) { *out << c.name; }

class InterruptedExtractFolderTest : public testing::TestWithParam<folder_case> {};

TEST_P(InterruptedExtractFolderTest, RemovesOnlyTheEmptyFolderItMade) {
    const folder_case& c = GetParam();
    temp_folder work;
    write_test_bitmap(work / "sheet.bmp", 1000, 1500, 3);
    if (c.folder_existed) fs::create_directory(work / "Tiles");

    const held_run r =
        c.first_file_renamed
            ? run_held({"extract", "sheet.bmp", "Tiles"}, work.path, renaming, SIGINT)
            : run_held({"extract", "sheet.bmp", "Tiles"}, work.path, creating_a_temporary, SIGINT);
    ASSERT_TRUE(r.held) << r.err;
    EXPECT_EQ(r.status, 128 + SIGINT) << r.err;
    EXPECT_EQ(fs::is_directory(work / "Tiles"), c.folder_stays);
    if (c.folder_stays) {
        EXPECT_EQ(file_names(work / "Tiles").size(), c.first_file_renamed ? 1u : 0u);
        EXPECT_EQ(leftovers(work / "Tiles"), std::vector<std::string>{});
    }
    EXPECT_EQ(file_names(work.path), c.folder_stays
                                         ? (std::vector<std::string>{"Tiles", "sheet.bmp"})
                                         : (std::vector<std::string>{"sheet.bmp"}));
}

const folder_case folder_cases[] = {
    {"new_folder_still_empty_goes", false, false, false},
    {"players_own_empty_folder_stays", true, false, true},
    {"new_folder_with_a_file_in_place_stays", false, true, true},
};

INSTANTIATE_TEST_SUITE_P(Folders, InterruptedExtractFolderTest, testing::ValuesIn(folder_cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
