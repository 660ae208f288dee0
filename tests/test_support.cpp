/*
 * Gives tests scratch folders, a private home folder, generated bitmaps and a way to run the built
 * program as a child process. A file-scope object points HOME and XDG_DATA_HOME at a folder named
 * after the process id, and child processes get them through the copied environment. Pictures are
 * generated as bottom-up padded rows, joined to a header, written to disk and read back into the
 * same row layout, so tests can compare them byte for byte. A run prepares its arguments and
 * environment before forking, reads both pipes to their end, and only then collects the exit
 * status.
 */
#include "test_support.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string_view>

// create_directory returns false for a folder that already exists, such as one left by an earlier
// process with the same id, so the loop tries the next number. Other failures throw. The atomic
// counter keeps names distinct across threads.
temp_folder::temp_folder() {
    static std::atomic<unsigned> counter{0};
    const auto base = fs::temp_directory_path();
    for (;;) {
        path =
            base / ("vemdra-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
        if (fs::create_directory(path)) break;
    }
}

// The error_code overload reports a failed removal without throwing, since an exception leaving a
// destructor would end the test program.
temp_folder::~temp_folder() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
}

namespace {

// The tests' own home folder: the files the program keeps before replacing
// them go to the Trash under it, never to the Trash of whoever runs the
// tests. Set before any test runs, and passed on to the program.
struct test_home {
    fs::path path;
    test_home() {
        path = fs::temp_directory_path() / ("vemdra-test-home-" + std::to_string(::getpid()));
        fs::create_directories(path / ".local" / "share");
        ::setenv("HOME", path.c_str(), 1);
        ::setenv("XDG_DATA_HOME", (path / ".local" / "share").c_str(), 1);
    }
    // Runs at normal exit of the test program. A forked child must leave through exec or _exit, or
    // it would delete this folder while tests still use it.
    ~test_home() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};
const test_home home;

}  // namespace

// Needs `home` to be constructed already, so don't call it from another source file's static
// initialiser: the order between files is unspecified.
fs::path trash_folder() { return fs::path(std::getenv("XDG_DATA_HOME")) / "Trash"; }

// A file that can't be opened fails the test but doesn't stop it: the caller gets an empty vector.
bytes read_file_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in.good()) << "can't open " << path;
    return bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// ASSERT_TRUE returns from this function only, so the caller goes on after a failure.
void write_file_bytes(const fs::path& path, const bytes& contents) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(contents.data()),
              static_cast<std::streamsize>(contents.size()));
    ASSERT_TRUE(out.good()) << "can't write " << path;
}

bytes test_pixels(std::int32_t width, std::int32_t height, std::uint32_t seed) {
    const std::int32_t stride = row_stride(width);
    bytes rows(static_cast<std::size_t>(pixel_bytes(width, height)), 0);
    for (std::int32_t y = 0; y < height; ++y) {  // y from the top
        std::uint8_t* row = rows.data() + static_cast<std::size_t>(height - 1 - y) * stride;
        for (std::int32_t x = 0; x < width; ++x) {
            // Unsigned arithmetic wraps, so large coordinates and seeds are well defined. With
            // seed 0, pixel (1, 0) has v = 7919 and gets blue 1, green 989 mod 256 = 221 and red
            // 3.
            const std::uint32_t v = (static_cast<std::uint32_t>(x) * 7919u) ^
                                    (static_cast<std::uint32_t>(y) * 104729u) ^
                                    (seed * 2654435761u);
            row[3 * x + 0] = static_cast<std::uint8_t>(x + 3 * y + seed);
            row[3 * x + 1] = static_cast<std::uint8_t>(v >> 3);
            row[3 * x + 2] = static_cast<std::uint8_t>(y + (v >> 11));
        }
        // Padding bytes get a value of their own, so a writer that zeroes
        // them, or a copy that carries them along, shows.
        for (std::int32_t p = 3 * width; p < stride; ++p) row[p] = 0xA5;
    }
    return rows;
}

// With height 4 and stride 12, pixel (2, 1) is at (4 - 1 - 1) * 12 + 3 * 2 = byte 30. Nothing
// checks the range, and the pointer lasts only as long as `rows`.
const std::uint8_t* pixel_at(const std::uint8_t* rows, std::int32_t stride, std::int32_t height,
                             std::int32_t x, std::int32_t y) {
    return rows + static_cast<std::size_t>(height - 1 - y) * static_cast<std::size_t>(stride) +
           3 * static_cast<std::size_t>(x);
}

// at() throws if the field reaches past the end; the file is never grown. Bits above the low 16
// are dropped, which put_u32 relies on.
void put_u16(bytes& file, std::size_t at, std::uint32_t value) {
    file.at(at) = static_cast<std::uint8_t>(value);
    file.at(at + 1) = static_cast<std::uint8_t>(value >> 8);
}

void put_u32(bytes& file, std::size_t at, std::uint32_t value) {
    put_u16(file, at, value);
    put_u16(file, at + 2, value >> 16);
}

bytes bitmap_file(std::int32_t width, std::int32_t height, const bytes& rows) {
    const auto header = encode_header(width, height);
    bytes file(header.size() + rows.size());
    std::copy(header.begin(), header.end(), file.begin());
    std::copy(rows.begin(), rows.end(), file.begin() + static_cast<std::ptrdiff_t>(header.size()));
    return file;
}

bytes alpha_mask_bitmap_head(std::int32_t width, std::int32_t height) {
    bytes file = bitmap_file(1, 1, bytes(4, 0));
    // Starting from a 1 x 1 file keeps the header fields not set below. The new size is 14 + 56
    // bytes, which is also where the pixels start.
    file.resize(70);
    put_u32(file, 10, 70);
    put_u32(file, 14, 56);
    put_u32(file, 18, static_cast<std::uint32_t>(width));
    // A negative height is stored in two's complement: -2 becomes 0xFFFFFFFE.
    put_u32(file, 22, static_cast<std::uint32_t>(height));
    put_u16(file, 28, 32);
    put_u32(file, 30, 3);  // bit fields
    put_u32(file, 54, 0xFF0000);
    put_u32(file, 58, 0xFF00);
    put_u32(file, 62, 0xFF);
    put_u32(file, 66, 0xFF000000);
    return file;
}

bytes write_test_bitmap(const fs::path& path, std::int32_t width, std::int32_t height,
                        std::uint32_t seed) {
    bytes rows = test_pixels(width, height, seed);
    write_file_bytes(path, bitmap_file(width, height, rows));
    return rows;
}

// Rewrites a 24-bit bitmap written bottom-up as the same picture stored top
// row first (a negative height).
void mark_bitmaps_in(const fs::path& folder) {
    for (const std::string& name : file_names(folder)) {
        // The comparison is case-sensitive, so a name ending in ".BMP" is left alone.
        if (fs::path(name).extension() != ".bmp") continue;
        bytes file = read_file_bytes(folder / name);
        put_u16(file, 6, 0x5656);
        write_file_bytes(folder / name, file);
    }
}

// Expects a 54-byte header and a positive height. On a file already stored top-down the loop would
// not run, and only the header would be written back.
void store_top_down(const fs::path& path) {
    bytes file = read_file_bytes(path);
    const std::int32_t width =
        static_cast<std::int32_t>(file[18] | file[19] << 8 | file[20] << 16 | file[21] << 24);
    const std::int32_t height =
        static_cast<std::int32_t>(file[22] | file[23] << 8 | file[24] << 16 | file[25] << 24);
    const auto stride = static_cast<std::size_t>(row_stride(width));
    bytes flipped(file.begin(), file.begin() + 54);
    // Copies whole rows, padding included, from the last stored to the first: for height 3, rows
    // 2, 1, 0.
    for (std::int32_t row = height - 1; row >= 0; --row) {
        const auto from =
            file.begin() + 54 + static_cast<std::ptrdiff_t>(stride * static_cast<std::size_t>(row));
        flipped.insert(flipped.end(), from, from + static_cast<std::ptrdiff_t>(stride));
    }
    put_u32(flipped, 22, static_cast<std::uint32_t>(-height));
    write_file_bytes(path, flipped);
}

decoded read_test_bitmap(const fs::path& path) {
    pixel_image image;
    decoded result;
    const read_result read = read_picture(path.string(), image);
    EXPECT_TRUE(read.ok()) << path << ": " << read.reason;
    // EXPECT_TRUE doesn't end the function, so a failed read returns here with zero sizes and no
    // rows.
    if (!read.ok()) return result;
    result.width = image.width;
    result.height = image.height;
    EXPECT_EQ(image.stride, row_stride(image.width));
    const auto size = static_cast<std::size_t>(pixel_bytes(image.width, image.height));
    result.rows.assign(image.pixels(), image.pixels() + size);
    return result;
}

namespace {

// Takes over `fd` and closes it. The end comes only when every copy of the pipe's write end is
// closed, which is why run_vemdra closes its own first. A read interrupted by a signal is retried.
std::string drain(int fd) {
    std::string text;
    char chunk[4096];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n > 0) {
            text.append(chunk, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    ::close(fd);
    return text;
}

}  // namespace

run_result run_vemdra(const std::vector<std::string>& args, const run_options& options) {
    int err_pipe[2], out_pipe[2];
    if (::pipe(err_pipe) != 0 || ::pipe(out_pipe) != 0) {
        ADD_FAILURE() << "pipe failed";
        return {};
    }
    // Holds pointers into the strings of `launcher`, `exe` and `copies`, so those must not change
    // or go away before exec. The first entry is the launcher if there is one, otherwise the
    // program.
    std::vector<char*> argv;
    std::vector<std::string> launcher(options.launcher);
    for (auto& a : launcher) argv.push_back(a.data());
    std::string exe = VEMDRA_EXE;
    argv.push_back(exe.data());
    std::vector<std::string> copies(args);
    for (auto& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> variables;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view variable = *entry;
        // The '=' check stops a name from matching a longer one: setting HOME replaces "HOME=/a"
        // but keeps "HOMEDIR=/a". The size test comes first to keep the index in range.
        const bool replaced = std::any_of(
            options.environment.begin(), options.environment.end(), [&](const auto& set) {
                return variable.size() > set.first.size() && variable.starts_with(set.first) &&
                       variable[set.first.size()] == '=';
            });
        if (!replaced) variables.emplace_back(variable);
    }
    for (const auto& [name, value] : options.environment) variables.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (auto& v : variables) envp.push_back(v.data());
    envp.push_back(nullptr);

    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(err_pipe[1], 2);
        ::dup2(out_pipe[1], 1);
        ::close(err_pipe[0]);
        ::close(out_pipe[0]);
        ::close(err_pipe[1]);
        ::close(out_pipe[1]);
        // With empty input, the program can't wait for someone to type at the terminal.
        const int null_in = ::open("/dev/null", O_RDONLY);
        if (null_in >= 0) ::dup2(null_in, 0);
        if (!options.folder.empty() && ::chdir(options.folder.c_str()) != 0) ::_exit(126);
        // Limits are set in the child, so the test program keeps its own, and they last across
        // exec. They bind a launcher too.
        if (options.file_size_limit != 0) {
            const rlimit limit{options.file_size_limit, options.file_size_limit};
            ::setrlimit(RLIMIT_FSIZE, &limit);
        }
        if (options.open_files_limit != 0) {
            const rlimit limit{options.open_files_limit, options.open_files_limit};
            ::setrlimit(RLIMIT_NOFILE, &limit);
        }
        if (options.memory_limit != 0) {
            const rlimit limit{options.memory_limit, options.memory_limit};
            ::setrlimit(RLIMIT_AS, &limit);
        }
        if (options.without_file_privileges) {
            // Dropped from the bounding set, they are not regained at exec.
            for (const int privilege : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER})
                ::prctl(PR_CAPBSET_DROP, privilege, 0, 0, 0);
        }
        ::alarm(options.time_limit);  // kept across exec: a program that hangs is ended
        ::execvpe(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(err_pipe[1]);
    ::close(out_pipe[1]);
    // The child may not have reached exec yet. Its output isn't being read either, so a callback
    // that waits for it to finish can hang once a pipe is full.
    if (options.while_running) options.while_running(child);
    run_result result;
    // Stdout is expected to stay empty; read standard error first, then it.
    result.err = drain(err_pipe[0]);
    result.out = drain(out_pipe[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // An exit with 3 gives 3; an end by SIGALRM (14) at the time limit gives 142. 126 can also
    // mean the working folder couldn't be entered, and 127 that exec failed.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

std::vector<std::string> file_names(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename());
    // Directory order is unspecified, so sorting lets tests compare the whole list.
    std::sort(names.begin(), names.end());
    return names;
}
